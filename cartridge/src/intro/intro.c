// The story, told before a new game: three pages typed out letter by letter.
// A finishes a page or turns it; Start skips the rest. Each acts once per
// press, on the frame the button goes down, however long it is held; the
// joypad is read every frame, so a press while a page is cleared counts too.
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

// The lines of a page on the screen's rows 2, 4, ... 16; the arrow that
// waits for A below them, in the corner.
#define FIRST_ROW 2
#define ARROW_ROW 17
#define ARROW_COL 19

static uint8_t pressed;  // buttons pressed and not yet acted on

// The next frame, and the buttons newly pressed in it.
static void next_frame(void) {
    wait_vblank();
    joypad_read();
    pressed |= joy_pressed;
}

// Types one page; returns 0 when Start skipped the story.
static uint8_t type_page(const char* const* lines) {
    for (uint8_t row = 0; row < 8; ++row) {
        const char* p = lines[row];
        uint8_t col = 0;
        while (*p) {
            uint8_t c = (uint8_t)*p++;
            vq_pair_addr[0] = 0x9800 + ((uint16_t)(FIRST_ROW + row * 2) << 5) + col;
            vq_pair_tile[0] = (uint8_t)(c + 0x60);
            vq_pair_count = 1;
            ++col;
            if (c == ' ') continue;
            frame_commit();
            next_frame();
            // A press of A types the rest of the page at once.
            if (!(pressed & J_A)) {
                if ((col & 1) == 0) sfx_play(SFX_TEXT);
                next_frame();
            }
            if (pressed & J_START) return 0;
        }
    }
    // The press of A that finished the typing is spent; the page waits for
    // another, a small arrow blinking in the corner.
    pressed &= (uint8_t)~J_A;
    for (uint8_t t = 0;; ++t) {
        vq_pair_addr[0] = 0x9800 + (ARROW_ROW << 5) + ARROW_COL;
        vq_pair_tile[0] = (t & 16) ? 0x80 : (uint8_t)('>' + 0x60);
        vq_pair_count = 1;
        frame_commit();
        next_frame();
        if (pressed & J_START) return 0;
        if (pressed & J_A) break;
    }
    pressed = 0;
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
    pressed = 0;
    for (uint8_t page = 0; page < 3; ++page) {
        if (page) {
            // Clear the text for the next page, one row a frame.
            for (uint8_t row = FIRST_ROW; row <= ARROW_ROW; ++row) {
                for (uint8_t c = 0; c < 20; ++c) vq_row_tiles[c] = 0x80;
                vq_row_addr = 0x9800 + ((uint16_t)row << 5);
                vq_row_count = 20;
                frame_commit();
                next_frame();
            }
        }
        if (!type_page(pages[page])) break;
    }
    next_screen = SCREEN_GAME;
}
