// The ending: dawn over the valley, the time the game took, the gems found,
// the best time, and fireflies rising. The objects here are copied to OAM by
// this bank's own routine (ending_dma.s) right after each VBlank instead of
// by the VBlank handler, through a table in video RAM at 9F00.
#include "world.h"
#include "gfx_ending.h"
#include "gfx_font.h"
#include "gfx_sprites.h"
#include "screen_ending.h"

void ending_oam_dma(uint8_t page, uint8_t count);

#define FLIES 6
static uint8_t fly_x[FLIES], fly_y[FLIES], fly_t[FLIES];

static void put_line(uint8_t row, uint8_t col, const char* label, const char* value) {
    draw_text(BG_MAP, col, row, label);
    draw_text(BG_MAP, col + 10, row, value);
}

static void draw_page(void) {
    draw_text(BG_MAP, 0, 8, "THE HEARTSTONE WAKES");
    draw_text(BG_MAP, 1, 9, "AND MOSSVALE GLOWS");
    draw_text(BG_MAP, 2, 10, "GREEN ONCE MORE!");
    char text[8];
    format_time(text, finished_minutes, finished_seconds);
    text[5] = 0;
    put_line(12, 3, "TIME", text);
    format_2digits(text, finished_gems);
    text[2] = '/';
    format_2digits(text + 3, GEMS_TOTAL);
    text[5] = 0;
    put_line(13, 3, "GEMS", text);
    uint16_t s = best_seconds;
    uint8_t m = 0;
    while (s >= 60) {
        s -= 60;
        ++m;
    }
    format_time(text, m > 99 ? 99 : m, (uint8_t)s);
    text[5] = 0;
    put_line(14, 3, "BEST", text);
    if (new_best) draw_text(BG_MAP, 3, 15, "A NEW BEST TIME!");
    draw_text(BG_MAP, 0, 17, "THANK YOU, WANDERER!");
}

// The fireflies keep to the sky and the hills above the text: their object
// y (screen line + 16) stays between FLY_TOP and FLY_BOTTOM, where the lit
// pixels of their pictures (lines 4-8 of the 8x16 object) stay above line 64,
// the first line of the text.
#define FLY_TOP 8
#define FLY_BOTTOM 71

static void flies_start(void) {
    for (uint8_t i = 0; i < FLIES; ++i) {
        fly_x[i] = (uint8_t)(20 + i * 24 + (rand8() & 15));
        fly_y[i] = (uint8_t)(FLY_TOP + (rand8() & 63));
        fly_t[i] = rand8();
    }
}

// The fireflies rise slowly out of the hills, swaying, and start again from
// there.
static void flies_draw(void) {
    oam_begin();
    for (uint8_t i = 0; i < FLIES; ++i) {
        uint8_t t = ++fly_t[i];
        if ((t & 3) == 0) --fly_y[i];
        if (fly_y[i] < FLY_TOP) fly_y[i] = FLY_BOTTOM;
        uint8_t x = fly_x[i] + (((t >> 5) & 1) ? ((t >> 2) & 7) : 7 - ((t >> 2) & 7));
        oam_add(fly_y[i], x, (t & 32) ? T_FIREFLY_A_0 : T_FIREFLY_B_0, 0);
    }
    oam_end();
}

void ending_run(void) {
    fade_out(8);
    lcd_off();
    hram_stat_mode = STAT_MODE_NONE;
    clear_screen();
    bank_copy(VRAM_BG_TILES_LO, BANK_ENDING, gfx_ending_tiles, GFX_ENDING_TILE_COUNT * 16);
    bank_copy(VRAM_BG_TILES_HI, BANK_GFX, gfx_font_tiles, GFX_FONT_TILE_COUNT * 16);
    bank_copy(VRAM_OBJ_TILES, BANK_GFX, gfx_sprites_tiles, GFX_SPRITES_TILE_COUNT * 16);
    vram_copy(BG_MAP, screen_ending_map, SCREEN_ENDING_WIDTH * SCREEN_ENDING_HEIGHT);
    draw_page();
    vram_fill((uint8_t*)0x9F00, 0, 160);  // the object table the copy starts from
    flies_start();
    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_ON | LCDC_OBJ_8X16;
    scx_shadow = scy_shadow = 0;
    wy_shadow = 144;
    lcd_on();
    music_play(SONG_ENDING);
    fade_in(8);
    for (uint16_t frame = 0;; ++frame) {
        flies_draw();
        wait_vblank();
        ending_oam_dma((uint8_t)((uint16_t)oam_next >> 8), FLIES * 4);
        joypad_read();
        if (frame > 120 && (joy_pressed & (J_START | J_A))) break;
    }
    sfx_play(SFX_SELECT);
    fade_out(6);
    music_stop();
    next_screen = SCREEN_TITLE;
}
