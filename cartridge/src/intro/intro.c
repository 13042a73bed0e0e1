// The story, told before a new game: three pages typed out letter by letter.
// A shows the rest of a page at once or turns it; Start skips the rest. Each
// acts once per press, on the frame the button goes down, however long it is
// held; the joypad is read every frame, so a press while a page is cleared
// counts too.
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

// The window layer, off while a page is typed, holds that page whole: the
// first page is written there with the screen off, each next one a line a
// frame while the page before it waits for A (or, when it is turned at once,
// while its first letters are typed). A press of A shows it over the typing
// at once.
#define TEXT_MAP 0x9800
#define WHOLE_MAP 0x9C00
static uint8_t whole_page;   // the page in the window map
static uint8_t whole_lines;  // lines of it written there

// A line of a page, whole, into its row of `map` in the next VBlank.
static void queue_line(uint16_t map, uint8_t page, uint8_t line) {
    const char* text = pages[page][line];
    for (uint8_t c = 0; c < 20; ++c) vq_row_tiles[c] = *text ? (uint8_t)(*text++ + 0x60) : 0x80;
    vq_row_addr = map + ((uint16_t)(FIRST_ROW + line * 2) << 5);
    vq_row_count = 20;
}

// The next line of `page` into the window map in the next VBlank, unless it
// holds the whole page already.
static void queue_whole_line(uint8_t page) {
    if (whole_page != page) {
        whole_page = page;
        whole_lines = 0;
    }
    if (whole_lines == 8) return;
    queue_line(WHOLE_MAP, page, whole_lines);
    ++whole_lines;
}

// Types the page letter by letter; returns 0 when Start skipped the story,
// 1 when the page is typed, 2 when A asked for the rest at once.
static uint8_t type_lines(uint8_t page) {
    for (uint8_t row = 0; row < 8; ++row) {
        const char* p = pages[page][row];
        uint8_t col = 0;
        while (*p) {
            uint8_t c = (uint8_t)*p++;
            vq_pair_addr[0] = TEXT_MAP + ((uint16_t)(FIRST_ROW + row * 2) << 5) + col;
            vq_pair_tile[0] = (uint8_t)(c + 0x60);
            vq_pair_count = 1;
            ++col;
            if (c == ' ') continue;
            queue_whole_line(page);
            frame_commit();
            next_frame();
            if (!(pressed & J_A)) {
                if ((col & 1) == 0) sfx_play(SFX_TEXT);
                next_frame();
            }
            if (pressed & J_START) return 0;
            if (pressed & J_A) return 2;
        }
    }
    return 1;
}

// The whole page at once: the window shows it as soon as it holds every
// line; under it the background takes the page a line a frame, and the
// window goes again. Returns 0 when Start skipped the story.
static uint8_t show_page(uint8_t page) {
    for (;;) {
        queue_whole_line(page);
        if (whole_lines == 8) lcdc_shadow |= LCDC_WIN_ON;
        frame_commit();
        next_frame();
        if (pressed & J_START) return 0;
        if (lcdc_shadow & LCDC_WIN_ON) break;
    }
    for (uint8_t line = 0; line < 8; ++line) {
        queue_line(TEXT_MAP, page, line);
        if (line == 7) lcdc_shadow &= (uint8_t)~LCDC_WIN_ON;  // in the VBlank that writes the last line
        frame_commit();
        next_frame();
        if (pressed & J_START) return 0;
    }
    return 1;
}

// Types one page; returns 0 when Start skipped the story.
static uint8_t type_page(uint8_t page) {
    uint8_t typed = type_lines(page);
    if (!typed) return 0;
    // The press of A that finished the typing is spent; the page waits for
    // another, a small arrow blinking in the corner, while the next page
    // goes to the window map.
    pressed &= (uint8_t)~J_A;
    if (typed == 2 && !show_page(page)) return 0;
    for (uint8_t t = 0;; ++t) {
        vq_pair_addr[0] = TEXT_MAP + (ARROW_ROW << 5) + ARROW_COL;
        vq_pair_tile[0] = (t & 16) ? 0x80 : (uint8_t)('>' + 0x60);
        vq_pair_count = 1;
        if (page < 2) queue_whole_line(page + 1);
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
    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_8X16 | LCDC_WIN_MAP_9C00;  // the window, off, over the whole screen
    scx_shadow = scy_shadow = 0;
    wy_shadow = 0;
    for (uint8_t line = 0; line < 8; ++line) draw_text(WIN_MAP, 0, FIRST_ROW + line * 2, pages[0][line]);
    whole_page = 0;
    whole_lines = 8;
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
                vq_row_addr = TEXT_MAP + ((uint16_t)row << 5);
                vq_row_count = 20;
                frame_commit();
                next_frame();
            }
        }
        if (!type_page(page)) break;
    }
    next_screen = SCREEN_GAME;
}
