// Operations shared by the picture unit's sources: the line machine
// (ppu.cpp), the pixel pipeline and palettes (ppu_render.cpp) and the
// compatibility palettes (compat_palettes.cpp). Not part of the unit's
// public interface.
#pragma once

#include <cstdint>

#include "core/gb.h"
#include "ppu/ppu.h"

// The four DMG shades as RGB555, lightest first.
inline constexpr uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

// STAT line evaluation; `reason` only names the occasion in the trace.
void check_stat_interrupt(GBPpu* ppu, GBContext* ctx, const char* reason);
// STAT rewrite that shows a falling LY=LYC coincidence at once but keeps a
// rising one hidden until the next plain rewrite.
void update_stat_deferring_lyc_rise(GBPpu* ppu, GBContext* ctx);
// Start of a pixel transfer: register latch, OAM scan, mode-3 counters.
void ppu_begin_dot_transfer(GBPpu* ppu, GBContext* ctx);

// Produces the pixel at column `pixel_x` of line `ly`.
void ppu_render_pixel(GBPpu* ppu, GBContext* ctx);
// Writes `count` pixels from `pixel_x` as `count` pixel steps would, on a
// line with objects: all inside one background or window tile, and no object
// fetched at any of their columns. Leaves the counters to the caller.
void ppu_render_pixel_run(GBPpu* ppu, GBContext* ctx, uint32_t count);
// Writes the pixels of line `ly` in columns first..end-1 as the pixel steps
// of the transfer would with the registers as they stand: background up to
// `window_column`, window from there on (its first pixel at column
// `window_x` inside the window), objects merged over both.
void ppu_render_line(GBPpu* ppu, GBContext* ctx, unsigned first, unsigned end, unsigned window_column,
                     uint8_t window_x);
// Writes `count` background or window pixels from `pixel_x`, all inside one
// tile; leaves `pixel_x`, `window_x` and `mode_cycles` to the caller.
void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, uint32_t count);

uint16_t resolve_bg_color(const GBPpu* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp);
uint16_t resolve_obj_color(const GBPpu* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp);

// ARGB8888 of an RGB555 colour (5-bit channels widened as x * 255 / 31).
uint32_t ppu_rgb555_to_argb8888(uint16_t color);
// Converts the whole colour framebuffer into the ARGB8888 framebuffer.
void ppu_convert_frame(GBPpu* ppu);

// Buffer and palette part of the reset; `ctx` may be null.
void ppu_reset_buffers(GBPpu* ppu, GBContext* ctx);

// Compatibility palettes for a DMG cartridge on a CGB: the title-checksum
// entry that the cartridge header matches (-1 for none, another licensee or
// no image), the combination it selects (0 when none matches), and the load
// of a combination into both palette RAMs.
int ppu_compat_title_entry(const GBContext* ctx);
uint8_t ppu_compat_palette_combination(const GBContext* ctx);
void ppu_load_compat_palettes(GBPpu* ppu, uint8_t combination);

// Compatibility-palette tables.
extern const uint8_t compat_title_checksums[94];
extern const char compat_dup_fourth_letters[29];
extern const uint8_t compat_palette_per_checksum[94];
extern const uint8_t compat_palette_combo_offsets[176];
extern const uint16_t compat_palette_words[128];
