// The title screen: the name over a night valley whose lake sways line by
// line (the LY=LYC effect), fireflies, and the menu: NEW GAME, and CONTINUE
// when the save holds a game. The picture fades in slowly; any key pressed
// meanwhile (the joypad interrupt) shows it at once.
#include "world.h"
#include "gfx_font.h"
#include "gfx_sprites.h"
#include "gfx_title.h"
#include "screen_title.h"

#define MENU_ROW 11
#define MENU_COL 7
#define TITLE_IDLE_FRAMES 600  // ten seconds

// Fireflies: a start point each, and a slow sway. They keep off the menu's
// rows (screen lines 88-103): two over the dark strip below the hills, two
// over the lake. A spark's light is lines y - 12 to y - 8 of its object, and
// the sway moves it 3 lines up or down.
static const uint8_t fly_x[4] = {30, 70, 118, 146};
static const uint8_t fly_y[4] = {92, 122, 90, 130};
static const int8_t sway[16] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};

static uint8_t choice;
static uint8_t choices;

static void draw_objects(uint8_t t) {
    oam_begin();
    // The leaf points at the chosen line, bobbing.
    uint8_t bob = (t >> 4) & 1;
    oam_add((uint8_t)((MENU_ROW + choice) * 8 + 16 - 4 + bob), (MENU_COL - 2) * 8 + 8, T_LEAF_0, 0);
    for (uint8_t i = 0; i < 4; ++i) {
        uint8_t phase = (uint8_t)(t + i * 37);
        uint8_t x = (uint8_t)(fly_x[i] + sway[(phase >> 3) & 15] + ((t >> 2) & 63));
        uint8_t y = (uint8_t)(fly_y[i] + sway[((phase >> 2) + 4) & 15]);
        if (x > 168) continue;
        uint8_t tile = ((phase >> 4) & 1) ? T_FIREFLY_A_0 : T_FIREFLY_B_0;
        oam_add(y, x, tile, 0);
    }
    oam_end();
}

void title_run(void) {
    fade_out(3);
    lcd_off();
    hram_stat_mode = STAT_MODE_NONE;
    music_stop();
    clear_screen();
    bank_copy(VRAM_BG_TILES_LO, BANK_TITLE, gfx_title_tiles, GFX_TITLE_TILE_COUNT * 16);
    bank_copy(VRAM_BG_TILES_HI, BANK_GFX, gfx_font_tiles, GFX_FONT_TILE_COUNT * 16);
    bank_copy(VRAM_OBJ_TILES, BANK_GFX, gfx_sprites_tiles, GFX_SPRITES_TILE_COUNT * 16);
    vram_copy(BG_MAP, screen_title_map, SCREEN_TITLE_WIDTH * SCREEN_TITLE_HEIGHT);

    // The menu offers what the battery RAM holds, whatever was played in
    // memory since (the demonstration).
    save_load();
    draw_text(BG_MAP, MENU_COL, MENU_ROW, "NEW GAME");
    choices = 1;
    if (save_has_game) {
        draw_text(BG_MAP, MENU_COL, MENU_ROW + 1, "CONTINUE");
        choices = 2;
    }
    if (best_seconds != 0xFFFF) {
        char text[11] = "BEST 00:00";
        uint16_t s = best_seconds;
        uint8_t m = 0;
        while (s >= 60) {
            s -= 60;
            ++m;
        }
        format_time(text + 5, m > 99 ? 99 : m, (uint8_t)s);
        draw_text(BG_MAP, 5, 6, text);
    }
    choice = choices - 1;  // a saved game is the likelier wish

    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_ON | LCDC_OBJ_8X16;
    scx_shadow = scy_shadow = 0;
    wy_shadow = 144;
    hram_ripple_base = 0;
    hram_ripple_top = 103;
    hram_ripple_bottom = 142;
    hram_ripple_phase = 0;
    rLYC = 103;
    hram_stat_mode = STAT_MODE_RIPPLE;
    draw_objects(0);
    frame_commit();
    bgp_shadow = obp0_shadow = 0x00;  // white
    lcd_on();
    music_play(SONG_TITLE);

    // The slow fade from white; a key press shows the picture at once.
    static const uint8_t steps[4] = {0x00, 0x40, 0x90, 0xE4};
    static const uint8_t object_steps[4] = {0x00, 0x40, 0x90, 0xE0};
    uint8_t events = hram_joypad_events;
    uint8_t t = 0;
    for (uint8_t step = 1; step < 4; ++step) {
        for (uint8_t f = 0; f < 20 && hram_joypad_events == events; ++f) {
            draw_objects(t++);
            frame_commit();
            wait_vblank();
        }
        if (hram_joypad_events != events) step = 3;
        bgp_shadow = steps[step];
        obp0_shadow = object_steps[step];
    }
    joypad_read();
    joy_pressed = 0;

    // Left alone for a while, the title shows a game playing itself.
    uint16_t idle = 0;
    for (;;) {
        joypad_read();
        if (joy_held) idle = 0;
        if (++idle >= TITLE_IDLE_FRAMES) {
            next_screen = SCREEN_DEMO;
            fade_out(4);
            hram_stat_mode = STAT_MODE_NONE;
            return;
        }
        if ((joy_pressed & J_UP) && choice > 0) {
            --choice;
            sfx_play(SFX_MOVE);
        } else if ((joy_pressed & (J_DOWN | J_SELECT)) && choice + 1 < choices) {
            ++choice;
            sfx_play(SFX_MOVE);
        } else if (joy_pressed & (J_A | J_START)) {
            break;
        }
        draw_objects(t++);
        frame_commit();
        wait_vblank();
    }
    sfx_play(SFX_SELECT);
    title_choice = choice;
    next_screen = choice == 0 ? SCREEN_INTRO : SCREEN_GAME;
    for (uint8_t f = 0; f < 20; ++f) {
        draw_objects(t++);
        frame_commit();
        wait_vblank();
    }
    fade_out(4);
    hram_stat_mode = STAT_MODE_NONE;
}
