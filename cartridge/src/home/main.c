// Mossvale's main program: sets the machine up and moves between the
// screens: title, the story, the game and the ending.
#include "world.h"

Game game;
uint8_t next_screen;
uint8_t title_choice;
uint8_t demo_mode;
uint8_t new_best;
uint8_t finished_minutes, finished_seconds, finished_gems;

// The game as it was before the demonstration: the demonstration plays on
// `game` and this copy is put back after it, so what it played is thrown
// away.
static Game kept_game;

static void copy_game(Game* to, const Game* from) {
    uint8_t* d = (uint8_t*)to;
    const uint8_t* s = (const uint8_t*)from;
    for (uint8_t i = 0; i < sizeof(Game); ++i) d[i] = s[i];
}

void main(void) {
    rand_state = 0x5EED;
    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_ON | LCDC_OBJ_8X16 | LCDC_WIN_MAP_9C00;
    bgp_shadow = 0xE4;
    obp0_shadow = OBP0_NORMAL;
    obp1_shadow = OBP1_NORMAL;
    wy_shadow = 144;
    clear_screen();

    // Interrupts: VBlank for the frame, LY=LYC for the picture effects, the
    // timer (4096 Hz counted to 64) for sound, the joypad for key presses.
    rSTAT = STAT_LYC_IRQ;
    rLYC = 0xFF;
    rTMA = 0xC0;
    rTIMA = 0xC0;
    rTAC = 0x04;
    rIF = 0;
    rIE = IRQ_VBLANK | IRQ_STAT | IRQ_TIMER | IRQ_JOYPAD;
    sound_init();
    __asm__("ei");

    next_screen = SCREEN_TITLE;
    for (;;) {
        uint8_t screen = next_screen;
        if (screen == SCREEN_TITLE) {
            far_call(BANK_TITLE, title_run);
        } else if (screen == SCREEN_INTRO) {
            far_call(BANK_INTRO, intro_run);
        } else if (screen == SCREEN_GAME) {
            far_call(BANK_WORLD, game_run);
        } else if (screen == SCREEN_DEMO) {
            copy_game(&kept_game, &game);
            demo_mode = 1;
            far_call(BANK_WORLD, game_run);
            demo_mode = 0;
            copy_game(&game, &kept_game);
        } else {
            far_call(BANK_ENDING, ending_run);
        }
    }
}
