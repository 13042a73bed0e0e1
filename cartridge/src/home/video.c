// The VBlank handler and the screen services of bank 0: register shadows,
// the frame packet (object table, scroll, map column and row), the status
// bar rows, fades, text, and the joypad.
#include "mossvale.h"

uint8_t lcdc_shadow, bgp_shadow, obp0_shadow, obp1_shadow, wy_shadow, scx_shadow, scy_shadow;
uint8_t frame_count;
uint8_t obp0_full = OBP0_NORMAL, obp1_full = OBP1_NORMAL;

// The frame packet.
static uint8_t committed;          // the VBlank handler applies the packet
static uint8_t oam_page_shown;     // 0xC0 or 0xC1: the table on screen
static uint8_t scx_committed, scy_committed;
uint8_t* oam_next;
uint8_t oam_used;
static uint8_t oam_filled[2];      // objects in each table when it was last filled
uint8_t vq_col_count, vq_row_count;
uint16_t vq_col_addr, vq_row_addr;
uint8_t vq_col_tiles[18], vq_row_tiles[22];
uint8_t* vq_tile_dst;
uint8_t vq_tile_pixels[16];

uint8_t hud_rows[40];
uint8_t hud_dirty;

uint8_t joy_held, joy_pressed;
uint16_t rand_state;

void oam_dma_page(uint8_t page);
void flush_column(void);
void flush_row(void);
void flush_tile(void);
void flush_hud_row(uint8_t row);
void flush_pairs(void);
extern uint8_t vq_pair_count;

// Lines of VBlank left for the optional writes below (a status-bar row takes
// a little over one line, a tile's pixels a little under). Both rows of the
// status bar with the window's move come first and start no later than
// BOTH_ROWS_LAST_LINE, so that the object table still fits after them; their
// packet carries no map column or row (HUD_WITH_WINDOW).
#define OPTIONAL_WRITES_LAST_LINE 151
#define BOTH_ROWS_LAST_LINE 146

// The window's place and the layers as the screen last took them: they
// change only with the status-bar rows that go with them (HUD_WITH_WINDOW).
static uint8_t lcdc_applied, wy_applied;

void vblank_handler(void) {
    // Everything that touches video RAM comes in the frame packet, so it
    // never meets a half-written queue. The status bar's two rows when the
    // window moves with them, then the object table, the column and row that
    // scrolled in and single tiles; the water's pixels and a status-bar row
    // only while VBlank has time left, else a later one.
    if (committed) {
        uint8_t ly = rLY;
        if ((hud_dirty & HUD_WITH_WINDOW) && ly >= 144 && ly <= BOTH_ROWS_LAST_LINE) {
            flush_hud_row(0);
            flush_hud_row(1);
            hud_dirty = 0;
        }
        oam_dma_page(oam_page_shown);
        flush_column();
        flush_row();
        flush_pairs();
        rSCX = scx_committed;
        rSCY = scy_committed;
        committed = 0;
        ly = rLY;
        if (ly >= 144 && ly <= OPTIONAL_WRITES_LAST_LINE) {
            flush_tile();
            // Rows that go with the window's move wait for it.
            uint8_t rows = hud_dirty & HUD_WITH_WINDOW ? 0 : hud_dirty;
            if (rows & 1) {
                flush_hud_row(0);
                hud_dirty &= (uint8_t)~1;
            } else if (rows & 2) {
                flush_hud_row(1);
                hud_dirty &= (uint8_t)~2;
            }
        }
    }
    if (!(hud_dirty & HUD_WITH_WINDOW)) {
        lcdc_applied = lcdc_shadow;
        wy_applied = wy_shadow;
    }
    rLCDC = lcdc_applied | LCDC_ON;  // objects on again after the status-bar split
    rBGP = bgp_shadow;
    rOBP0 = obp0_shadow;
    rOBP1 = obp1_shadow;
    rWY = wy_applied;
    if (hram_stat_mode == STAT_MODE_RIPPLE) {
        rSCX = hram_ripple_base;
        rLYC = hram_ripple_top;
        if (frame_count & 1) ++hram_ripple_phase;
    } else if (hram_stat_mode == STAT_MODE_SPLIT) {
        rLYC = hram_split_line;
    }
    ++frame_count;
}

void wait_vblank(void) {
    hram_vblank_flag = 0;
    while (!hram_vblank_flag) __asm__("halt");
}

void lcd_off(void) {
    if (!(rLCDC & LCDC_ON)) return;
    // Off only in VBlank: right after the handler, while LY is 144-153.
    do {
        wait_vblank();
    } while (rLY < 144);
    rLCDC = 0;
}

void lcd_on(void) {
    // With the screen still off, the status bar goes straight to the window.
    if (hud_dirty & 1) flush_hud_row(0);
    if (hud_dirty & 2) flush_hud_row(1);
    hud_dirty = 0;
    rSCX = scx_shadow;
    rSCY = scy_shadow;
    rBGP = bgp_shadow;
    rOBP0 = obp0_shadow;
    rOBP1 = obp1_shadow;
    rWY = wy_shadow;
    rWX = 7;
    rLCDC = lcdc_shadow | LCDC_ON;
}

// Palette steps from the full picture (0) to white (3).
static const uint8_t fade_bg[4] = {0xE4, 0x90, 0x40, 0x00};
// Objects: colour 1 is white (the highlights), 2 dark grey, 3 black.
static const uint8_t fade_obj[4] = {0xE0, 0x90, 0x40, 0x00};

static void fade_step(uint8_t step, uint8_t frames) {
    bgp_shadow = fade_bg[step];
    obp0_shadow = step ? fade_obj[step] : obp0_full;
    obp1_shadow = step ? 0x00 : obp1_full;
    while (frames--) wait_vblank();
}

// With the screen off there is no VBlank to wait for: fades then only set
// the palette. A picture already faded to white stays white: a screen that
// starts with a fade out after one that ended with its own does not show
// the last one again on the way.
void fade_out(uint8_t frames) {
    if (!(rLCDC & LCDC_ON) || bgp_shadow == fade_bg[3]) frames = 0;
    for (uint8_t step = 1; step < 4; ++step) fade_step(step, frames);
}

void fade_in(uint8_t frames) {
    if (!(rLCDC & LCDC_ON)) frames = 0;
    for (uint8_t step = 3; step-- > 0;) fade_step(step, frames);
}

void clear_screen(void) {
    vram_fill(BG_MAP, 0x80, 0x400);   // 0x80: the font's space
    vram_fill(WIN_MAP, 0x80, 0x400);
    vram_fill((uint8_t*)0xFE00, 0, 160);
    for (uint8_t i = 0; i < 40; ++i) hud_rows[i] = 0x80;
    // Both shadow tables empty.
    uint8_t* p = (uint8_t*)0xC000;
    for (uint16_t i = 0; i < 0x200; ++i) p[i] = 0;
    oam_filled[0] = oam_filled[1] = 0;
    oam_page_shown = 0xC0;
    oam_next = (uint8_t*)0xC100;
}

void draw_text(uint8_t* map, uint8_t x, uint8_t y, const char* text) {
    uint8_t* dst = map + ((uint16_t)y << 5) + x;
    while (*text) *dst++ = (uint8_t)(*text++ + 0x60);  // ' ' (0x20) is tile 0x80
}

// ---- Objects -------------------------------------------------------------------

void oam_begin(void) {
    oam_next = (uint8_t*)(oam_page_shown == 0xC0 ? 0xC100 : 0xC000);
    oam_used = 0;
}

void oam_add(uint8_t y, uint8_t x, uint8_t tile, uint8_t attr) {
    if (oam_used >= OAM_COUNT) return;
    uint8_t* p = oam_next + (oam_used << 2);
    p[0] = y;
    p[1] = x;
    p[2] = tile;
    p[3] = attr;
    ++oam_used;
}

void oam_end(void) {
    uint8_t which = (uint16_t)oam_next == 0xC000 ? 0 : 1;
    uint8_t* p = oam_next + (oam_used << 2);
    for (uint8_t i = oam_used; i < oam_filled[which]; ++i) {
        *p = 0;  // off screen
        p += 4;
    }
    oam_filled[which] = oam_used;
}

void frame_commit(void) {
    __asm__("di");
    oam_page_shown = (uint8_t)((uint16_t)oam_next >> 8);
    scx_committed = scx_shadow;
    scy_committed = scy_shadow;
    committed = 1;
    __asm__("ei");
}

void vq_tile_update(uint8_t* dst, const uint8_t* pixels16) {
    for (uint8_t i = 0; i < 16; ++i) vq_tile_pixels[i] = pixels16[i];
    vq_tile_dst = dst;
}

// ---- Input and chance ------------------------------------------------------------

void joypad_read(void) {
    rP1 = 0x20;  // the d-pad
    uint8_t pad = rP1;
    pad = rP1;
    pad = (uint8_t)~rP1 & 0x0F;
    rP1 = 0x10;  // the buttons
    uint8_t buttons = rP1;
    buttons = rP1;
    buttons = rP1;
    buttons = (uint8_t)~rP1 & 0x0F;
    // Both groups selected between reads: any new press raises the joypad
    // interrupt.
    rP1 = 0x00;
    uint8_t now = (uint8_t)(buttons << 4) | pad;
    joy_pressed = now & (uint8_t)~joy_held;
    joy_held = now;
}

uint8_t rand8(void) {
    // 16-bit xorshift (7, 9, 8).
    uint16_t x = rand_state;
    x ^= x << 7;
    x ^= x >> 9;
    x ^= x << 8;
    rand_state = x;
    return (uint8_t)x;
}

// Two decimal digits of v (below 100).
void format_2digits(char* out, uint8_t v) {
    uint8_t tens = 0;
    while (v >= 10) {
        v -= 10;
        ++tens;
    }
    out[0] = (char)('0' + tens);
    out[1] = (char)('0' + v);
}

void format_time(char* out, uint8_t minutes, uint8_t seconds) {
    format_2digits(out, minutes);
    out[2] = ':';
    format_2digits(out + 3, seconds);
}
