// The picture unit: a dot-based model of the LCD controller. Its state record
// is stored byte for byte in savestates, so the layout below is a file format.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

constexpr int GB_SCREEN_WIDTH = 160;
constexpr int GB_SCREEN_HEIGHT = 144;
constexpr int GB_SCREEN_PIXELS = GB_SCREEN_WIDTH * GB_SCREEN_HEIGHT;

struct GBPpu {
    uint8_t lcdc;
    uint8_t stat;
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;
    uint8_t line_counter;
    uint8_t lyc;
    uint8_t dma;
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;
    uint8_t obpi;
    uint8_t opri;
    uint8_t draw_latch[8];  // lcdc, scy, scx, bgp, obp0, obp1, wy, wx at mode-3 start
    uint8_t stat_irq_state;
    uint8_t reserved25[3];
    uint32_t mode;
    uint8_t visible_mode;
    uint8_t irq_mode;
    uint8_t vblank_oam_source;
    uint8_t lcd_startup_phase;
    uint32_t mode_cycles;
    uint16_t mode3_dots;
    uint16_t hblank_dots;
    uint16_t pixel_x;
    uint8_t fetch_delay;
    uint8_t stall_dots;
    uint8_t sprites;
    uint8_t sprite_oam_index[10];
    uint8_t sprite_x[10];
    uint8_t sprite_y[10];
    uint8_t sprite_height;
    uint16_t sprite_fetched;
    uint8_t reserved82[6];
    uint64_t penalty_tiles;
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t window_wy_matched;
    uint8_t window_active;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[GB_SCREEN_PIXELS];
    uint16_t color_framebuffer[GB_SCREEN_PIXELS];
    uint8_t reserved69222[2];
    uint32_t rgb_framebuffer[GB_SCREEN_PIXELS];
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
    uint8_t reserved161513[7];
};

static_assert(sizeof(GBPpu) == 161520);
static_assert(offsetof(GBPpu, lcdc) == 0);
static_assert(offsetof(GBPpu, stat) == 1);
static_assert(offsetof(GBPpu, ly) == 4);
static_assert(offsetof(GBPpu, line_counter) == 5);
static_assert(offsetof(GBPpu, lyc) == 6);
static_assert(offsetof(GBPpu, dma) == 7);
static_assert(offsetof(GBPpu, wx) == 12);
static_assert(offsetof(GBPpu, opri) == 15);
static_assert(offsetof(GBPpu, draw_latch) == 16);
static_assert(offsetof(GBPpu, stat_irq_state) == 24);
static_assert(offsetof(GBPpu, mode) == 28);
static_assert(offsetof(GBPpu, visible_mode) == 32);
static_assert(offsetof(GBPpu, irq_mode) == 33);
static_assert(offsetof(GBPpu, vblank_oam_source) == 34);
static_assert(offsetof(GBPpu, lcd_startup_phase) == 35);
static_assert(offsetof(GBPpu, mode_cycles) == 36);
static_assert(offsetof(GBPpu, mode3_dots) == 40);
static_assert(offsetof(GBPpu, hblank_dots) == 42);
static_assert(offsetof(GBPpu, pixel_x) == 44);
static_assert(offsetof(GBPpu, fetch_delay) == 46);
static_assert(offsetof(GBPpu, stall_dots) == 47);
static_assert(offsetof(GBPpu, sprites) == 48);
static_assert(offsetof(GBPpu, sprite_oam_index) == 49);
static_assert(offsetof(GBPpu, sprite_x) == 59);
static_assert(offsetof(GBPpu, sprite_y) == 69);
static_assert(offsetof(GBPpu, sprite_height) == 79);
static_assert(offsetof(GBPpu, sprite_fetched) == 80);
static_assert(offsetof(GBPpu, penalty_tiles) == 88);
static_assert(offsetof(GBPpu, window_line) == 96);
static_assert(offsetof(GBPpu, window_triggered) == 97);
static_assert(offsetof(GBPpu, window_wy_matched) == 98);
static_assert(offsetof(GBPpu, window_active) == 99);
static_assert(offsetof(GBPpu, window_drawn) == 100);
static_assert(offsetof(GBPpu, window_x) == 101);
static_assert(offsetof(GBPpu, framebuffer) == 102);
static_assert(offsetof(GBPpu, color_framebuffer) == 23142);
static_assert(offsetof(GBPpu, rgb_framebuffer) == 69224);
static_assert(offsetof(GBPpu, bg_palette_ram) == 161384);
static_assert(offsetof(GBPpu, obj_palette_ram) == 161448);
static_assert(offsetof(GBPpu, frame_ready) == 161512);

// 1 (default): convert each collected frame to ARGB8888. The driver clears it
// for --benchmark.
extern uint8_t lumo_rgb_framebuffer_enabled;
// 1 (default): catch-ups of 8 dots or more run the pixel transfer from event
// to event and draw its pixels with the line renderer; 0 keeps every
// transfer on the dot machine (the same result, for comparison).
extern uint8_t lumo_ppu_line_renderer_enabled;
// 1 (default): the line renderer draws tile rows with the processor's byte
// shuffle where it has one; 0 keeps the table lookups (the same result, for
// comparison).
extern uint8_t lumo_ppu_shuffled_rows_enabled;
// 1 (default): where the processor shuffles bytes on 256-bit vectors, those
// tile rows drawn with the byte shuffle that carry no object data go four
// at a time, and the frame conversion to ARGB8888 takes 16 pixels at a
// time; 0 keeps them two and eight at a time (the same result, for
// comparison).
extern uint8_t lumo_ppu_wide_rows_enabled;
// 1 (default): a catch-up that reaches from an H-blank of lines 0-142 or
// from an OAM scan to the start of the next pixel transfer, where the STAT
// interrupt line cannot rise on the way, takes that stretch in one step; 0
// keeps its steps one by one (the same result, for comparison).
extern uint8_t lumo_ppu_quiet_gaps_enabled;

void ppu_init(GBPpu* ppu);
void ppu_reset(GBPpu* ppu, GBContext* ctx);
void ppu_tick(GBPpu* ppu, GBContext* ctx, uint32_t dots);
// Dots that ppu_tick can take from now on with no effect but counting them
// in `mode_cycles`: 0 when the next dot may do more (the pixel transfer
// always), 0xFFFFFFFF while the LCD is off (ppu_tick then does nothing).
uint32_t ppu_dots_to_next_event(const GBPpu* ppu);
// Dots that may pass from now on before the unit can do anything that the
// running code sees without reading the unit: raise the STAT or V-blank
// interrupt, end the frame, or start an H-blank with H-blank HDMA armed. The
// clock lets the unit lag that long (at least 1, but 0 in a traced run when
// the next dot may do more; 0xFFFFFFFF while the LCD is off): the bus catches
// it up before video RAM, OAM and its registers.
uint32_t ppu_dots_to_observable_event(const GBPpu* ppu, const GBContext* ctx);
// In the pixel transfer, the fewest dots in which it can end (each pixel
// left takes a dot, and so does every wait or stall dot owed); 1 elsewhere.
uint32_t ppu_min_transfer_dots(const GBPpu* ppu);
uint8_t ppu_read_register(GBPpu* ppu, uint16_t addr);
void ppu_write_register(GBPpu* ppu, GBContext* ctx, uint16_t addr, uint8_t value);
void ppu_clear_frame_ready(GBPpu* ppu);
uint32_t* ppu_get_framebuffer(GBPpu* ppu);
// The ARGB8888 colour that the frame conversion gives DMG shade 0..3
// (lightest first) outside CGB hardware.
uint32_t ppu_dmg_shade_argb8888(int shade);
