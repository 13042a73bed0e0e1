// The journal, opened with Start during the game: the gems found in each
// area, the keys, the time, and the controls, on the window layer over the
// whole screen. Start or B closes it: a new press, one that comes while the
// page is still being drawn too (the press that opened it, however long it
// is held, does not close it).
#include "world.h"

static const char* const area_names[3] = {"MOSSY MEADOW", "WHISPERING WOOD", "STILLWATER RUINS"};

static uint8_t page[18][20];

static void put(uint8_t row, uint8_t col, const char* text) {
    while (*text && col < 20) page[row][col++] = (uint8_t)*text++;
}

static uint8_t count_bits(uint8_t m) {
    uint8_t n = 0;
    while (m) {
        n += m & 1;
        m >>= 1;
    }
    return n;
}

static void compose(void) {
    for (uint8_t r = 0; r < 18; ++r)
        for (uint8_t c = 0; c < 20; ++c) page[r][c] = ' ';
    put(1, 6, "JOURNAL");
    put(2, 5, "=========");
    char text[8];
    for (uint8_t a = 0; a < 3; ++a) {
        put(4 + 2 * a, 1, area_names[a]);
        text[0] = '#';
        text[1] = (char)('0' + count_bits(game.gems[a]));
        text[2] = '/';
        text[3] = '8';
        text[4] = 0;
        put(5 + 2 * a, 3, text);
        if (a < 2 && (game.keys & (1 << a))) put(5 + 2 * a, 9, "$ KEY");
        if (game.opened & (1 << a)) put(5 + 2 * a, 15, "OPEN");
    }
    put(11, 1, "GEMS");
    format_2digits(text, game.gem_count);
    text[2] = '/';
    format_2digits(text + 3, GEMS_TOTAL);
    text[5] = 0;
    put(11, 7, text);
    put(12, 1, "TIME");
    format_time(text, game.minutes, game.seconds);
    text[5] = 0;
    put(12, 7, text);
    put(14, 1, "A PUFF   B RUN");
    put(16, 1, "START TO GO ON");
}

static uint8_t pressed;  // buttons pressed since the journal opened

// The next frame, and the buttons newly pressed in it.
static void next_frame(void) {
    wait_vblank();
    joypad_read();
    pressed |= joy_pressed;
}

// One row of the page into the window map, in the next VBlank.
static void send_row(uint8_t r) {
    for (uint8_t c = 0; c < 20; ++c) vq_row_tiles[c] = (uint8_t)(page[r][c] + 0x60);
    vq_row_addr = 0x9C00 + ((uint16_t)r << 5);
    vq_row_count = 20;
    frame_commit();  // the object table on screen stays
    next_frame();
}

void journal_run(void) {
    sfx_play(SFX_SELECT);
    pressed = 0;
    compose();
    // Rows 2-17 first, out of sight below the status bar. Rows 0-1 are the
    // status bar's: the page's first two go there through the status bar's
    // rows, in the VBlank that moves the window up.
    for (uint8_t r = 2; r < 18; ++r) send_row(r);
    for (uint8_t c = 0; c < 20; ++c) {
        hud_rows[c] = (uint8_t)(page[0][c] + 0x60);
        hud_rows[20 + c] = (uint8_t)(page[1][c] + 0x60);
    }
    uint8_t lcdc = lcdc_shadow;
    lcdc_shadow = lcdc & (uint8_t)~LCDC_OBJ_ON;
    hram_stat_mode = STAT_MODE_NONE;
    wy_shadow = 0;
    hud_dirty = 3 | HUD_WITH_WINDOW;
    // A packet with nothing else in it, until its VBlank has moved the window
    // with the rows.
    do {
        frame_commit();
        next_frame();
    } while (hud_dirty & HUD_WITH_WINDOW);
    while (!(pressed & (J_START | J_B))) next_frame();
    sfx_play(SFX_MOVE);
    // The status bar comes back over rows 0-1, written in the VBlank that
    // moves the window down; the rest is out of sight. That VBlank has
    // nothing else to write: in one with the game's next packet (the object
    // table and a map column or row), the rows would leave the window's move
    // and the objects until after the screen had started drawing, and one
    // frame would show the page under the status bar with the game's sprites
    // over it.
    far_call(BANK_HUD, hud_init);
    hud_dirty |= HUD_WITH_WINDOW;
    wy_shadow = 128;
    lcdc_shadow = lcdc;
    hram_stat_mode = STAT_MODE_SPLIT;
    do {
        frame_commit();
        wait_vblank();
    } while (hud_dirty & HUD_WITH_WINDOW);
    // The buttons stay as last read: the closing press, held on, does not
    // open the journal again.
}
