// The story, told before a new game: three pages typed out letter by letter.
// A finishes a page or turns it; Start skips the rest.
#include "mossvale.h"
#include "world.h"

static const char* const pages[3][8] = {
    {
        "LONG AGO, MOSSVALE",
        "WAS THE GREENEST",
        "VALLEY OF ALL.",
        "",
        "ITS LIGHT CAME FROM",
        "THE HEARTSTONE, DEEP",
        "IN THE OLD SHRINE.",
        "",
    },
    {
        "BUT THE HEARTSTONE",
        "HAS FALLEN ASLEEP,",
        "AND THE MOSS IS",
        "FADING AWAY.",
        "",
        "GATHER THE MOSSGEMS,",
        "FIND THE KEYS, AND",
        "WAKE IT UP AGAIN!",
    },
    {
        "    HOW TO PLAY",
        "",
        "PAD    WALK",
        "A      SPORE PUFF",
        "B      RUN",
        "START  JOURNAL",
        "",
        "THE DOOR WANTS 16 #",
    },
};

// Types one page; returns 0 when Start skipped the story.
static uint8_t type_page(const char* const* lines) {
    uint8_t skip_typing = 0;
    for (uint8_t row = 0; row < 8; ++row) {
        const char* p = lines[row];
        uint8_t col = 0;
        while (*p) {
            uint8_t c = (uint8_t)*p++;
            vq_pair_addr[0] = 0x9800 + ((uint16_t)(4 + row * 2) << 5) + col;
            vq_pair_tile[0] = (uint8_t)(c + 0x60);
            vq_pair_count = 1;
            ++col;
            if (c == ' ') continue;
            frame_commit();
            wait_vblank();
            if (!skip_typing) {
                if ((col & 1) == 0) sfx_play(SFX_TEXT);
                wait_vblank();
            }
            joypad_read();
            if (joy_pressed & J_START) return 0;
            if (joy_pressed & J_A) skip_typing = 1;
        }
    }
    // The page waits for A, a small arrow blinking in the corner.
    for (uint8_t t = 0;; ++t) {
        vq_pair_addr[0] = 0x9800 + (16 << 5) + 18;
        vq_pair_tile[0] = (t & 16) ? 0x80 : (uint8_t)('>' + 0x60);
        vq_pair_count = 1;
        frame_commit();
        wait_vblank();
        joypad_read();
        if (joy_pressed & J_START) return 0;
        if (joy_pressed & J_A) break;
    }
    sfx_play(SFX_MOVE);
    return 1;
}

void intro_run(void) {
    fade_out(3);
    lcd_off();
    hram_stat_mode = STAT_MODE_NONE;
    clear_screen();
    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_8X16;
    scx_shadow = scy_shadow = 0;
    oam_begin();
    oam_end();
    frame_commit();
    lcd_on();
    fade_in(2);
    for (uint8_t page = 0; page < 3; ++page) {
        if (page) {
            // Clear the text for the next page, one row a frame.
            for (uint8_t row = 4; row < 18; ++row) {
                for (uint8_t c = 0; c < 20; ++c) vq_row_tiles[c] = 0x80;
                vq_row_addr = 0x9800 + ((uint16_t)row << 5);
                vq_row_count = 20;
                frame_commit();
                wait_vblank();
            }
        }
        if (!type_page(pages[page])) break;
    }
    next_screen = SCREEN_GAME;
}
