// The pixel pipeline: background, window and object pixels with their
// priorities, the DMG shades, CGB palette RAM, the background span shortcut,
// the ARGB8888 conversion and the buffer part of the reset.
#include <algorithm>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#define PPU_SHUFFLED_ROWS 1
#endif

#include "core/gb.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

namespace {

constexpr uint32_t VRAM_BANK_SIZE = 0x2000;
constexpr uint16_t DMG_RESET_COLOR = 0x67DC;
constexpr uint32_t DMG_RESET_ARGB = 0xFFE0F8D0;

inline uint16_t palette_word(const uint8_t* ram, unsigned palette, unsigned color) {
    const unsigned at = (palette & 7) * 8 + (color & 3) * 2;
    return (uint16_t)(ram[at] | ram[at + 1] << 8);
}

// Copies n bytes, at most 16, with two fixed-size moves that may overlap:
// the cut tile rows at the ends of a stretch copy a few bytes each, too few
// for a library call to pay.
[[gnu::always_inline]] inline void copy_short(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    const auto two = [&](auto word) {
        decltype(word) head, tail;
        std::memcpy(&head, s, sizeof head);
        std::memcpy(&tail, s + n - sizeof tail, sizeof tail);
        std::memcpy(d, &head, sizeof head);
        std::memcpy(d + n - sizeof tail, &tail, sizeof tail);
    };
    if (n >= 8) {
        two(uint64_t{});
    } else if (n >= 4) {
        two(uint32_t{});
    } else if (n >= 2) {
        two(uint16_t{});
    } else if (n == 1) {
        *d = *s;
    }
}

// Background or window tile row under the current pixel.
struct BgFetch {
    uint8_t low, high;   // bit planes of the row
    uint8_t attributes;  // CGB map attributes, 0 elsewhere
    unsigned x;          // horizontal position in the background or window
};

// The tile row at position (x, y) of the background or window map at `map`.
[[gnu::always_inline]] inline BgFetch fetch_tile_row(const GBContext* ctx, uint8_t lcdc, bool cgb_mode, unsigned map,
                                                     unsigned x, unsigned y) {
    const uint8_t* vram = ctx->vram;
    const unsigned map_at = (map + (y / 8) * 32 + x / 8) & (VRAM_BANK_SIZE - 1);
    const uint8_t tile = vram[map_at];
    const uint8_t attributes = cgb_mode ? vram[VRAM_BANK_SIZE + map_at] : 0;
    unsigned row = y & 7;
    if (attributes & 0x40) row = 7 - row;
    const unsigned base = (lcdc & 0x10) ? tile * 16u : (unsigned)(0x1000 + (int8_t)tile * 16);
    const unsigned bank = (attributes & 0x08) ? VRAM_BANK_SIZE : 0;
    BgFetch fetch;
    fetch.low = vram[bank + ((base + 2 * row) & (VRAM_BANK_SIZE - 1))];
    fetch.high = vram[bank + ((base + 2 * row + 1) & (VRAM_BANK_SIZE - 1))];
    fetch.attributes = attributes;
    fetch.x = x;
    return fetch;
}

inline unsigned background_map(uint8_t lcdc) { return (lcdc & 0x08) ? 0x1C00 : 0x1800; }
inline unsigned window_map(uint8_t lcdc) { return (lcdc & 0x40) ? 0x1C00 : 0x1800; }

// The background or window tile row under the current pixel.
[[gnu::always_inline]] inline BgFetch fetch_bg_tile(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode) {
    if (ppu->window_active) {
        return fetch_tile_row(ctx, ppu->lcdc, cgb_mode, window_map(ppu->lcdc), ppu->window_x, ppu->window_line);
    }
    return fetch_tile_row(ctx, ppu->lcdc, cgb_mode, background_map(ppu->lcdc), (ppu->scx + ppu->pixel_x) & 0xFF,
                          (ppu->scy + ppu->ly) & 0xFF);
}

// A byte's bits spread over the bytes of a 64-bit value, bit 7 (the leftmost
// pixel) into the lowest byte.
constexpr struct SpreadBits {
    uint64_t v[256];
} k_spread_bits = [] {
    SpreadBits t{};
    for (unsigned b = 0; b < 256; b++)
        for (unsigned i = 0; i < 8; i++) t.v[b] |= (uint64_t)((b >> (7 - i)) & 1) << (8 * i);
    return t;
}();

constexpr uint8_t reverse_bits(uint8_t v) {
    v = (uint8_t)((v & 0xF0) >> 4 | (v & 0x0F) << 4);
    v = (uint8_t)((v & 0xCC) >> 2 | (v & 0x33) << 2);
    return (uint8_t)((v & 0xAA) >> 1 | (v & 0x55) << 1);
}

// The colour numbers of a tile row, one byte per pixel from the left.
inline uint64_t row_color_numbers(const BgFetch& fetch) {
    uint8_t low = fetch.low, high = fetch.high;
    if (fetch.attributes & 0x20) {
        low = reverse_bits(low);
        high = reverse_bits(high);
    }
    return k_spread_bits.v[low] | k_spread_bits.v[high] << 1;
}

inline uint8_t bg_color_number(const BgFetch& fetch, unsigned x) {
    const unsigned bit = (fetch.attributes & 0x20) ? (x & 7) : 7 - (x & 7);
    return (uint8_t)((((fetch.high >> bit) & 1) << 1) | ((fetch.low >> bit) & 1));
}

inline bool bg_enabled(const GBPpu* ppu, bool cgb_mode) { return cgb_mode || (ppu->lcdc & 0x01); }

inline void put_bg_pixel(GBPpu* ppu, const GBContext* ctx, bool cgb_mode, unsigned at, uint8_t palette,
                         uint8_t color) {
    ppu->framebuffer[at] = cgb_mode ? color : (uint8_t)((ppu->bgp >> (2 * color)) & 3);
    ppu->color_framebuffer[at] = resolve_bg_color(ppu, ctx, palette, color, ppu->bgp);
}

// What the two buffers take for the four colour numbers under each DMG
// palette byte.
constexpr struct DmgPalettes {
    struct {
        uint8_t shades[4];
        uint16_t colors[4];
    } v[256];
} k_dmg_palettes = [] {
    DmgPalettes t{};
    for (unsigned p = 0; p < 256; p++) {
        for (unsigned c = 0; c < 4; c++) {
            t.v[p].shades[c] = (uint8_t)((p >> (2 * c)) & 3);
            t.v[p].colors[c] = dmg_palette_rgb555[t.v[p].shades[c]];
        }
    }
    return t;
}();

// Writes the background or window pixels of a run inside one tile row
// (`fetch`) from `column` on, those whose bit in `mask` is set (bit i for the
// run's pixel i): the four colour numbers go through a table of what the two
// buffers take for them. Inlined, like fetch_bg_tile, into the renderers
// that call it once a tile.
[[gnu::always_inline]] inline void write_background_row(GBPpu* ppu, const GBContext* ctx, bool cgb_mode,
                                                        const BgFetch& fetch, unsigned column, uint32_t count,
                                                        uint32_t mask) {
    const uint8_t palette = fetch.attributes & 7;
    const uint8_t bgp = ppu->bgp;
    const uint8_t* shades = k_dmg_palettes.v[bgp].shades;
    const uint16_t* colors = k_dmg_palettes.v[bgp].colors;
    uint8_t own_shades[4];
    uint16_t own_colors[4];
    if (cgb_mode) {
        for (uint8_t c = 0; c < 4; c++) {
            own_shades[c] = c;
            own_colors[c] = palette_word(ppu->bg_palette_ram, palette, c);
        }
        shades = own_shades;
        colors = own_colors;
    } else if (gb_is_cgb_hardware(ctx)) {  // compatibility palettes
        for (uint8_t c = 0; c < 4; c++) own_colors[c] = palette_word(ppu->bg_palette_ram, 0, shades[c]);
        colors = own_colors;
    }
    // The row's colour numbers from the run's first column on.
    const uint64_t numbers = row_color_numbers(fetch) >> (8 * (fetch.x & 7));
    const unsigned at = ppu->ly * GB_SCREEN_WIDTH + column;
    uint8_t* shade_out = ppu->framebuffer + at;
    uint16_t* color_out = ppu->color_framebuffer + at;
    const auto put = [&](uint32_t i) {
        const unsigned c = (unsigned)(numbers >> (8 * i)) & 3;
        shade_out[i] = shades[c];
        color_out[i] = colors[c];
    };
    if (count == 8 && (mask & 0xFF) == 0xFF) {  // a whole tile row
        for (uint32_t i = 0; i < 8; i++) put(i);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        if ((mask >> i) & 1) put(i);
    }
}

// The object that shows at the current pixel, if any.
struct ObjPixel {
    bool found;
    uint8_t color;       // 1-3
    uint8_t attributes;  // OAM byte 3
};

// The rows of the line's selected objects that pixels first..last may show,
// read from OAM and video RAM once for those pixels (neither changes while the
// picture unit draws them).
struct ObjectRows {
    int count;
    bool oam_order;  // CGB priority by OAM position instead of by x
    struct {
        bool shown;  // covers some of the pixels, on this line
        int x;       // OAM x: columns x - 8 .. x - 1
        uint8_t low, high, attributes;
    } row[10];
};

ObjectRows object_rows(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode, int first, int last) {
    ObjectRows rows;
    rows.count = (ppu->lcdc & 0x02) ? std::min<int>(ppu->sprites, 10) : 0;  // none drawn with objects off
    rows.oam_order = cgb_mode && ppu->opri == 0;
    const int height = ppu->sprite_height;
    for (int i = 0; i < rows.count; i++) {
        auto& r = rows.row[i];
        r.shown = false;
        r.x = ppu->sprite_x[i];
        if (r.x - 8 > last || r.x - 1 < first) continue;
        const uint8_t* entry = ctx->oam + (ppu->sprite_oam_index[i] % 40) * 4;
        uint8_t tile = entry[2];
        r.attributes = entry[3];
        int row = (int)ppu->ly + 16 - ppu->sprite_y[i];
        if (r.attributes & 0x40) row = height - 1 - row;
        if (row < 0 || row >= height) continue;
        if (height == 16) tile &= 0xFE;
        const unsigned addr = (tile * 16u + (unsigned)row * 2) & 0x1FFE;
        const unsigned bank = (cgb_mode && (r.attributes & 0x08)) ? VRAM_BANK_SIZE : 0;
        r.low = ctx->vram[bank + addr];
        r.high = ctx->vram[bank + addr + 1];
        r.shown = true;
    }
    return rows;
}

// The object that shows at a pixel of the rows' range, if any.
ObjPixel pick_object(const ObjectRows& rows, unsigned pixel_x) {
    ObjPixel best = {false, 0, 0};
    int best_x = 0;
    for (int i = 0; i < rows.count; i++) {
        const auto& r = rows.row[i];
        if (!r.shown) continue;
        const int column = (int)pixel_x - (r.x - 8);
        if (column < 0 || column > 7) continue;
        const unsigned bit = (r.attributes & 0x20) ? (unsigned)column : 7u - (unsigned)column;
        const uint8_t color = (uint8_t)((((r.high >> bit) & 1) << 1) | ((r.low >> bit) & 1));
        if (color == 0) continue;
        if (rows.oam_order) return {true, color, r.attributes};
        if (!best.found || r.x < best_x) {
            best = {true, color, r.attributes};
            best_x = r.x;
        }
    }
    return best;
}

}  // namespace

uint16_t resolve_bg_color(const GBPpu* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t bgp) {
    if (ctx && gb_is_cgb_hardware(ctx)) {
        if (ctx->config.cgb_compatibility_mode == 0) return palette_word(ppu->bg_palette_ram, palette, color);
        return palette_word(ppu->bg_palette_ram, 0, (bgp >> (2 * color)) & 3);
    }
    return dmg_palette_rgb555[(bgp >> (2 * color)) & 3];
}

uint16_t resolve_obj_color(const GBPpu* ppu, const GBContext* ctx, uint8_t palette, uint8_t color, uint8_t obp) {
    if (ctx && gb_is_cgb_hardware(ctx)) {
        if (ctx->config.cgb_compatibility_mode == 0) return palette_word(ppu->obj_palette_ram, palette, color);
        return palette_word(ppu->obj_palette_ram, palette & 1, (obp >> (2 * color)) & 3);
    }
    return dmg_palette_rgb555[(obp >> (2 * color)) & 3];
}

namespace {

// Writes the pixel at `column` of line `ly`: the background colour given, or
// the object pixel that wins over it.
void compose_pixel(GBPpu* ppu, GBContext* ctx, bool cgb_mode, const ObjectRows& objects, unsigned column,
                   uint8_t bg_color, uint8_t bg_palette, uint8_t bg_priority) {
    const unsigned at = ppu->ly * GB_SCREEN_WIDTH + column;
    ObjPixel obj = {false, 0, 0};
    if (ppu->sprites && (ppu->lcdc & 0x02)) obj = pick_object(objects, column);

    bool show_obj = obj.found;
    if (show_obj && bg_color != 0) {
        const bool obj_behind = (obj.attributes & 0x80) != 0;
        show_obj = cgb_mode ? !((ppu->lcdc & 0x01) && (bg_priority || obj_behind)) : !obj_behind;
    }

    if (!show_obj) {
        put_bg_pixel(ppu, ctx, cgb_mode, at, bg_palette, bg_color);
        return;
    }
    const uint8_t palette = cgb_mode ? (obj.attributes & 7) : ((obj.attributes >> 4) & 1);
    const uint8_t obp = palette ? ppu->obp1 : ppu->obp0;
    ppu->framebuffer[at] = cgb_mode ? obj.color : (uint8_t)((obp >> (2 * obj.color)) & 3);
    ppu->color_framebuffer[at] = resolve_obj_color(ppu, ctx, palette, obj.color, obp);
}

}  // namespace

void ppu_render_pixel(GBPpu* ppu, GBContext* ctx) {
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x >= GB_SCREEN_WIDTH) return;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    uint8_t bg_color = 0, bg_palette = 0, bg_priority = 0;
    if (bg_enabled(ppu, cgb_mode)) {
        const BgFetch fetch = fetch_bg_tile(ppu, ctx, cgb_mode);
        bg_color = bg_color_number(fetch, fetch.x);
        bg_palette = fetch.attributes & 7;
        bg_priority = fetch.attributes >> 7;
    }
    const ObjectRows objects = object_rows(ppu, ctx, cgb_mode, ppu->pixel_x, ppu->pixel_x);
    compose_pixel(ppu, ctx, cgb_mode, objects, ppu->pixel_x, bg_color, bg_palette, bg_priority);
}

void ppu_render_pixel_run(GBPpu* ppu, GBContext* ctx, uint32_t count) {
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x + count > GB_SCREEN_WIDTH) return;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool background = bg_enabled(ppu, cgb_mode);
    BgFetch fetch = {0, 0, 0, 0};
    if (background) fetch = fetch_bg_tile(ppu, ctx, cgb_mode);
    // The run's pixels that some selected object covers; only those need the
    // object pick.
    const int first = ppu->pixel_x;
    uint32_t covered = 0;
    if (ppu->lcdc & 0x02) {
        const int selected = std::min<int>(ppu->sprites, 10);
        for (int i = 0; i < selected; i++) {
            const int left = (int)ppu->sprite_x[i] - 8;  // columns left .. left + 7
            const int from = std::max(left, first), to = std::min(left + 7, first + (int)count - 1);
            for (int c = from; c <= to; c++) covered |= 1u << (c - first);
        }
    }
    const uint32_t all = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    if (background && (fetch.x & 7) + count <= 8) {
        write_background_row(ppu, ctx, cgb_mode, fetch, ppu->pixel_x, count, all & ~covered);
    } else {
        covered = all;
    }
    const ObjectRows objects = object_rows(ppu, ctx, cgb_mode, first, first + (int)count - 1);
    for (uint32_t i = 0; i < count; i++) {
        if (!((covered >> i) & 1)) continue;
        const uint8_t bg_color = background ? bg_color_number(fetch, fetch.x + i) : 0;
        compose_pixel(ppu, ctx, cgb_mode, objects, ppu->pixel_x + i, bg_color, background ? fetch.attributes & 7 : 0,
                      background ? fetch.attributes >> 7 : 0);
    }
}

void ppu_render_background_span(GBPpu* ppu, GBContext* ctx, uint32_t count) {
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x + count > GB_SCREEN_WIDTH) return;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const unsigned at = ppu->ly * GB_SCREEN_WIDTH + ppu->pixel_x;
    if (!bg_enabled(ppu, cgb_mode)) {
        const uint8_t shade = ppu->bgp & 3;
        const uint16_t color = resolve_bg_color(ppu, ctx, 0, 0, ppu->bgp);
        std::memset(ppu->framebuffer + at, shade, count);
        std::fill_n(ppu->color_framebuffer + at, count, color);
        return;
    }
    const BgFetch fetch = fetch_bg_tile(ppu, ctx, cgb_mode);
    const uint8_t palette = fetch.attributes & 7;
    const unsigned fine = fetch.x & 7;
    if (fine + count > 8) {  // not within one tile: pixel by pixel, wrapping inside the fetched row
        for (uint32_t i = 0; i < count; i++)
            put_bg_pixel(ppu, ctx, cgb_mode, at + i, palette, bg_color_number(fetch, fetch.x + i));
        return;
    }
    write_background_row(ppu, ctx, cgb_mode, fetch, ppu->pixel_x, count, 0xFF);
}

namespace {

// A line drawn in one step: the background and window go straight into both
// buffers a tile row at a time, their colour numbers and CGB attributes kept
// on the side for the objects, which are then put over the columns they win.

// Palette slots of the line: 0-7 background palettes, 8-15 object palettes
// (on the DMG and in compatibility mode only 0, 8 and 9 occur: BGP, OBP0,
// OBP1); slot x 4 + colour number indexes what the two buffers take.
constexpr unsigned OBJECT_SLOTS = 8;

struct LinePalettes {
    uint8_t shades[64];
    uint16_t colors[64];
};

// The slots that the line may use: the background's, and the objects' when
// objects are drawn. Outside CGB mode a slot's shades come from a palette
// register through the table of DMG palettes, and so do its colours on the
// DMG.
LinePalettes line_palettes(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode, bool objects) {
    LinePalettes t;
    if (!cgb_mode) {
        const bool compatibility = gb_is_cgb_hardware(ctx);
        const auto put = [&](unsigned slot, uint8_t palette_register, const uint8_t* palette_ram, unsigned palette) {
            const auto& dmg = k_dmg_palettes.v[palette_register];
            std::memcpy(t.shades + slot * 4, dmg.shades, 4);
            if (!compatibility) {
                std::memcpy(t.colors + slot * 4, dmg.colors, 8);
                return;
            }
            for (unsigned c = 0; c < 4; c++) t.colors[slot * 4 + c] = palette_word(palette_ram, palette, dmg.shades[c]);
        };
        put(0, ppu->bgp, ppu->bg_palette_ram, 0);
        if (objects) {
            put(OBJECT_SLOTS, ppu->obp0, ppu->obj_palette_ram, 0);
            put(OBJECT_SLOTS + 1, ppu->obp1, ppu->obj_palette_ram, 1);
        }
        return t;
    }
    for (unsigned slot = 0; slot < 8; slot++) {
        for (uint8_t c = 0; c < 4; c++) {
            t.shades[slot * 4 + c] = c;
            t.colors[slot * 4 + c] = palette_word(ppu->bg_palette_ram, slot, c);
        }
    }
    if (!objects) return t;
    for (unsigned slot = 0; slot < 8; slot++) {
        for (uint8_t c = 0; c < 4; c++) {
            t.shades[(OBJECT_SLOTS + slot) * 4 + c] = c;
            t.colors[(OBJECT_SLOTS + slot) * 4 + c] = palette_word(ppu->obj_palette_ram, slot, c);
        }
    }
    return t;
}

// What the two buffers take for four pixels of a tile row, for every pair
// of bit-plane nibbles under one palette: entry (low | high << 4) holds the
// four shades as bytes and the four colours as 16-bit words, the leftmost
// pixel lowest. Kept per palette slot and thread, and rebuilt only when the
// palette's shades or colours differ from those it was made for.
struct ExpandedPalette {
    bool made;
    uint32_t shade_key;   // the four shades, one byte each
    uint64_t color_key;   // the four colours, 16 bits each
    uint32_t shades[256];
    uint64_t colors[256];
};

thread_local ExpandedPalette t_expanded_palettes[16];

const ExpandedPalette& expanded_palette(const LinePalettes& palettes, unsigned slot) {
    uint32_t shade_key;
    uint64_t color_key;
    std::memcpy(&shade_key, palettes.shades + slot * 4, sizeof(shade_key));
    std::memcpy(&color_key, palettes.colors + slot * 4, sizeof(color_key));
    ExpandedPalette& e = t_expanded_palettes[slot];
    if (e.made && e.shade_key == shade_key && e.color_key == color_key) return e;
    e.made = true;
    e.shade_key = shade_key;
    e.color_key = color_key;
    for (unsigned index = 0; index < 256; index++) {
        uint32_t shades = 0;
        uint64_t colors = 0;
        for (unsigned i = 0; i < 4; i++) {
            const unsigned bit = 3 - i;
            const unsigned n = ((index >> bit) & 1) | ((index >> (bit + 4)) & 1) << 1;
            shades |= (uint32_t)palettes.shades[slot * 4 + n] << (8 * i);
            colors |= (uint64_t)palettes.colors[slot * 4 + n] << (16 * i);
        }
        e.shades[index] = shades;
        e.colors[index] = colors;
    }
    return e;
}

constexpr struct ReversedBytes {
    uint8_t v[256];
} k_reversed_bytes = [] {
    ReversedBytes t{};
    for (unsigned b = 0; b < 256; b++) t.v[b] = reverse_bits((uint8_t)b);
    return t;
}();

struct LineBuffers {
    uint8_t* shades;   // the line in the framebuffer
    uint16_t* colors;  // the line in the colour framebuffer
    // Background colour numbers and CGB map attributes per column, kept
    // when objects are drawn over the line.
    bool for_objects;
    uint8_t numbers[GB_SCREEN_WIDTH];
    uint8_t attributes[GB_SCREEN_WIDTH];
};

// The background palettes of the line, expanded when first used.
struct LineExpansions {
    const LinePalettes* palettes;
    const ExpandedPalette* slot[8];
};

// A tile row as the buffers take it, the leftmost pixel lowest.
struct RowPixels {
    uint64_t shades;     // eight shade bytes
    uint64_t colors[2];  // eight colour words
    uint64_t numbers;    // eight colour numbers, when objects are drawn
    uint8_t attributes;  // CGB map attributes
};

// Where the tile rows of one line of a map lie: the line's 32 map entries
// (their CGB attributes 8 KiB further on) and the tile data, a tile number
// giving its row at data + ((number ^ flip) << 4) + 2 * row, which covers
// both addressing modes: 0x0000 + number * 16 unsigned, and 0x1000 +
// (int8_t)number * 16 = 0x0800 + (number ^ 0x80) * 16 signed. Neither the
// map line (0x1800 or 0x1C00, plus at most 31 * 32) nor a tile row (below
// 0x1800) can run past the bank.
struct MapLine {
    const uint8_t* entries;
    const uint8_t* data;
    unsigned flip;
    unsigned fine_y;
};

inline MapLine map_line(const GBContext* ctx, uint8_t lcdc, unsigned map, unsigned y) {
    const bool unsigned_numbers = (lcdc & 0x10) != 0;
    return {ctx->vram + map + (y / 8) * 32, ctx->vram + (unsigned_numbers ? 0 : 0x800),
            unsigned_numbers ? 0u : 0x80u, y & 7};
}

// Draws columns from..to-1 from the tile rows of a map, the pixel at column
// `from` being at (x, y) of the map; x wraps at 256. Every whole tile row
// becomes one 8-byte store of shades and two 8-byte stores of colours; the
// rows cut by the ends of the range are copied from a scratch row.
// Made for CGB mode and for the other modes, whose rows have no attributes
// and one palette, with and without the colour numbers kept for objects.
template <bool cgb_mode, bool for_objects>
void draw_tile_rows(LineBuffers& line, const GBContext* ctx, uint8_t lcdc, LineExpansions& expansions,
                    unsigned map, unsigned from, unsigned to, unsigned x, unsigned y) {
    uint8_t* const shades_out = line.shades;
    uint16_t* const colors_out = line.colors;
    uint8_t* const numbers_out = line.numbers;
    uint8_t* const attributes_out = line.attributes;
    if (!cgb_mode && !expansions.slot[0]) expansions.slot[0] = &expanded_palette(*expansions.palettes, 0);
    const ExpandedPalette* const dmg_palette = expansions.slot[0];
    const MapLine m = map_line(ctx, lcdc, map, y);
    // The tile row of map column `tile_x` (0-31).
    const auto row_at = [&](unsigned tile_x) {
        const unsigned number = m.entries[tile_x];
        const uint8_t* data = m.data;
        unsigned row = m.fine_y;
        uint8_t attributes = 0;
        if (cgb_mode) {
            attributes = m.entries[VRAM_BANK_SIZE + tile_x];
            if (attributes & 0x40) row = 7 - row;
            if (attributes & 0x08) data += VRAM_BANK_SIZE;
        }
        const uint8_t* planes = data + ((number ^ m.flip) << 4) + 2 * row;
        unsigned low = planes[0], high = planes[1];
        const ExpandedPalette* palette = dmg_palette;
        if (cgb_mode) {
            if (attributes & 0x20) {
                low = k_reversed_bytes.v[low];
                high = k_reversed_bytes.v[high];
            }
            const unsigned slot = attributes & 7;
            palette = expansions.slot[slot];
            if (!palette) palette = expansions.slot[slot] = &expanded_palette(*expansions.palettes, slot);
        }
        const unsigned left = (low >> 4) | (high & 0xF0), right = (low & 0x0F) | (high << 4 & 0xF0);
        RowPixels px;
        px.shades = palette->shades[left] | (uint64_t)palette->shades[right] << 32;
        px.colors[0] = palette->colors[left];
        px.colors[1] = palette->colors[right];
        px.numbers = for_objects ? k_spread_bits.v[low] | k_spread_bits.v[high] << 1 : 0;
        px.attributes = attributes;
        return px;
    };
    // A row cut by the ends of the range: its columns skip..skip+n-1.
    const auto put_part = [&](int column, const RowPixels& px) {
        const int skip = std::max((int)from - column, 0);
        const int n = std::min((int)to - column, 8) - skip;
        copy_short(shades_out + column + skip, (const uint8_t*)&px.shades + skip, (size_t)n);
        copy_short(colors_out + column + skip, (const uint16_t*)px.colors + skip, 2 * (size_t)n);
        if (for_objects) {
            copy_short(numbers_out + column + skip, (const uint8_t*)&px.numbers + skip, (size_t)n);
            std::memset(attributes_out + column + skip, px.attributes, (size_t)n);
        }
    };
    int column = (int)from - (int)(x & 7);  // the tile row's leftmost pixel
    unsigned tile_x = (x >> 3) & 31;
    if (column < (int)from || column + 8 > (int)to) {
        put_part(column, row_at(tile_x));
        column += 8;
        tile_x = (tile_x + 1) & 31;
    }
    for (; column + 8 <= (int)to; column += 8, tile_x = (tile_x + 1) & 31) {
        const RowPixels px = row_at(tile_x);
        std::memcpy(shades_out + column, &px.shades, 8);
        std::memcpy(colors_out + column, px.colors, 16);
        if (for_objects) {
            std::memcpy(numbers_out + column, &px.numbers, 8);
            if (cgb_mode) std::memset(attributes_out + column, px.attributes, 8);
        }
    }
    if (column < (int)to) put_part(column, row_at(tile_x));
}

#if defined(PPU_SHUFFLED_ROWS)
// The processor's byte shuffle (SSSE3), asked for once.
bool cpu_shuffles_bytes() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}
const bool k_cpu_shuffles_bytes = cpu_shuffles_bytes();

// The byte shuffle on 256-bit vectors (AVX2), asked for once.
bool cpu_shuffles_wide_vectors() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool k_cpu_shuffles_wide_vectors = cpu_shuffles_wide_vectors();

// The four shades of slot 0 and the low and high bytes of its four colours,
// each in the first bytes of a vector.
struct ShufflePalette {
    __m128i shade_of, low_byte_of, high_byte_of;
};

[[gnu::target("ssse3")]] inline ShufflePalette shuffle_palette(const uint8_t* four_shades, const uint16_t* four_colors) {
    uint32_t shades;
    uint64_t colors;
    std::memcpy(&shades, four_shades, sizeof(shades));
    std::memcpy(&colors, four_colors, sizeof(colors));
    const __m128i words = _mm_cvtsi64_si128((long long)colors);
    return {_mm_cvtsi32_si128((int)shades),
            _mm_shuffle_epi8(words, _mm_setr_epi8(0, 2, 4, 6, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
            _mm_shuffle_epi8(words, _mm_setr_epi8(1, 3, 5, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))};
}

// A tile row's colour numbers, and its shades and colours in the low half
// of one vector and in another.
struct ShuffledRow {
    uint64_t numbers;
    __m128i shades, colors;
};

// The tile rows of one line of a map for the shuffled drawing: where the
// row of each of the line's map entries lies in the tile data, (number ^
// flip) * 16, for the 32 entries twice over, so that a run of tile rows reads
// on past the 32nd entry without wrapping (a range of at most 160 columns
// from any of the 32 takes fewer than 53); and the rows' place in the tile
// data.
struct ShuffledMapLine {
    alignas(16) uint16_t offsets[64];
    const uint8_t* rows;  // the tile data plus 2 * fine y
};

inline void shuffled_map_line(ShuffledMapLine* line, const MapLine& m) {
    const __m128i flip = _mm_set1_epi8((char)m.flip), zero = _mm_setzero_si128();
    for (unsigned half = 0; half < 32; half += 16) {
        const __m128i numbers = _mm_xor_si128(_mm_loadu_si128((const __m128i*)(m.entries + half)), flip);
        const __m128i first = _mm_slli_epi16(_mm_unpacklo_epi8(numbers, zero), 4);
        const __m128i second = _mm_slli_epi16(_mm_unpackhi_epi8(numbers, zero), 4);
        for (unsigned copy = 0; copy < 64; copy += 32) {
            _mm_store_si128((__m128i*)(line->offsets + copy + half), first);
            _mm_store_si128((__m128i*)(line->offsets + copy + half + 8), second);
        }
    }
    line->rows = m.data + 2 * m.fine_y;
}

// The colour numbers of the tile row of map entry `entry` (0-63), one byte
// per pixel from the left.
[[gnu::always_inline]] inline uint64_t shuffled_numbers(const uint8_t* rows, const uint16_t* offsets,
                                                        unsigned entry) {
    const uint8_t* planes = rows + offsets[entry];
    return k_spread_bits.v[planes[0]] | k_spread_bits.v[planes[1]] << 1;
}
[[gnu::always_inline]] inline uint64_t shuffled_numbers(const ShuffledMapLine& m, unsigned entry) {
    return shuffled_numbers(m.rows, m.offsets, entry);
}

// The tile row of map entry `entry` through the palette.
[[gnu::target("ssse3"), gnu::always_inline]] inline ShuffledRow shuffled_row(const ShuffledMapLine& m,
                                                                              const ShufflePalette& palette,
                                                                              unsigned entry) {
    ShuffledRow row;
    row.numbers = shuffled_numbers(m, entry);
    const __m128i n = _mm_cvtsi64_si128((long long)row.numbers);
    row.shades = _mm_shuffle_epi8(palette.shade_of, n);
    row.colors = _mm_unpacklo_epi8(_mm_shuffle_epi8(palette.low_byte_of, n), _mm_shuffle_epi8(palette.high_byte_of, n));
    return row;
}

// Writes the columns of a tile row (its leftmost pixel at `column`) that lie
// in from..to-1, for a row cut by the ends of that range; `attributes` are
// the row's map attributes (CGB mode).
template <bool for_objects>
[[gnu::target("ssse3"), gnu::always_inline]] inline void put_row_part(LineBuffers& line, int column, unsigned from,
                                                                       unsigned to, const ShuffledRow& row,
                                                                       uint8_t attributes = 0) {
    alignas(16) uint8_t shades_part[16];
    alignas(16) uint16_t colors_part[8];
    _mm_store_si128((__m128i*)shades_part, row.shades);
    _mm_store_si128((__m128i*)colors_part, row.colors);
    const int skip = std::max((int)from - column, 0);
    const int n = std::min((int)to - column, 8) - skip;
    copy_short(line.shades + column + skip, shades_part + skip, (size_t)n);
    copy_short(line.colors + column + skip, colors_part + skip, 2 * (size_t)n);
    if (for_objects) {
        copy_short(line.numbers + column + skip, (const uint8_t*)&row.numbers + skip, (size_t)n);
        std::memset(line.attributes + column + skip, attributes, (size_t)n);
    }
}

// Where the shuffled drawing of columns from..to-1 goes on, the pixel at
// `from` lying at x of the map line: the leftmost column and the map entry
// of the first tile row that is whole in the range, after the row that the
// range cuts at its start (or ends inside) is written.
struct RowPosition {
    int column;
    unsigned entry;
};

template <bool for_objects>
[[gnu::target("ssse3"), gnu::always_inline]] inline RowPosition first_whole_row(LineBuffers& line,
                                                                                 const ShuffledMapLine& m,
                                                                                 const ShufflePalette& palette,
                                                                                 unsigned from, unsigned to,
                                                                                 unsigned x) {
    RowPosition at = {(int)from - (int)(x & 7), (x >> 3) & 31};
    if (at.column < (int)from || at.column + 8 > (int)to) {
        put_row_part<for_objects>(line, at.column, from, to, shuffled_row(m, palette, at.entry));
        at.column += 8;
        at.entry++;
    }
    return at;
}

// draw_tile_rows outside CGB mode, where every tile row takes the palette of
// slot 0, for processors with the byte shuffle: the eight colour numbers of
// a row pick their shades and the two bytes of their colours out of the
// palette's four with one shuffle each. The same pixels as draw_tile_rows.
template <bool for_objects>
[[gnu::target("ssse3")]] void draw_tile_rows_shuffled(LineBuffers& line, const GBContext* ctx, uint8_t lcdc,
                                                      const ShufflePalette& palette, unsigned map, unsigned from,
                                                      unsigned to, unsigned x, unsigned y) {
    ShuffledMapLine m;
    shuffled_map_line(&m, map_line(ctx, lcdc, map, y));
    uint8_t* const shades_out = line.shades;
    uint16_t* const colors_out = line.colors;
    uint8_t* const numbers_out = line.numbers;
    auto [column, entry] = first_whole_row<for_objects>(line, m, palette, from, to, x);
    // Two whole rows at a time: their sixteen colour numbers in one vector.
    for (; column + 16 <= (int)to; column += 16, entry += 2) {
        const uint64_t first = shuffled_numbers(m, entry), second = shuffled_numbers(m, entry + 1);
        const __m128i n = _mm_set_epi64x((long long)second, (long long)first);
        _mm_storeu_si128((__m128i*)(shades_out + column), _mm_shuffle_epi8(palette.shade_of, n));
        const __m128i low = _mm_shuffle_epi8(palette.low_byte_of, n), high = _mm_shuffle_epi8(palette.high_byte_of, n);
        _mm_storeu_si128((__m128i*)(colors_out + column), _mm_unpacklo_epi8(low, high));
        _mm_storeu_si128((__m128i*)(colors_out + column + 8), _mm_unpackhi_epi8(low, high));
        if (for_objects) _mm_storeu_si128((__m128i*)(numbers_out + column), n);
    }
    if (column + 8 <= (int)to) {
        const ShuffledRow row = shuffled_row(m, palette, entry);
        _mm_storel_epi64((__m128i*)(shades_out + column), row.shades);
        _mm_storeu_si128((__m128i*)(colors_out + column), row.colors);
        if (for_objects) std::memcpy(numbers_out + column, &row.numbers, 8);
        column += 8;
        entry++;
    }
    if (column < (int)to) put_row_part<for_objects>(line, column, from, to, shuffled_row(m, palette, entry));
}

// draw_tile_rows_shuffled without object data on 256-bit vectors: the whole
// rows four at a time, their 32 colour numbers picking shades and colour
// bytes with one shuffle each. The same pixels.
[[gnu::target("avx2")]] void draw_tile_rows_wide(LineBuffers& line, const GBContext* ctx, uint8_t lcdc,
                                                 const ShufflePalette& palette, unsigned map, unsigned from,
                                                 unsigned to, unsigned x, unsigned y) {
    ShuffledMapLine m;
    shuffled_map_line(&m, map_line(ctx, lcdc, map, y));
    const uint8_t* const rows = m.rows;
    const uint16_t* const offsets = m.offsets;
    uint8_t* const shades_out = line.shades;
    uint16_t* const colors_out = line.colors;
    auto [column, entry] = first_whole_row<false>(line, m, palette, from, to, x);
    const __m256i shade_of = _mm256_broadcastsi128_si256(palette.shade_of);
    const __m256i low_byte_of = _mm256_broadcastsi128_si256(palette.low_byte_of);
    const __m256i high_byte_of = _mm256_broadcastsi128_si256(palette.high_byte_of);
    for (; column + 32 <= (int)to; column += 32, entry += 4) {
        const __m256i n = _mm256_set_epi64x((long long)shuffled_numbers(rows, offsets, entry + 3),
                                            (long long)shuffled_numbers(rows, offsets, entry + 2),
                                            (long long)shuffled_numbers(rows, offsets, entry + 1),
                                            (long long)shuffled_numbers(rows, offsets, entry));
        _mm256_storeu_si256((__m256i*)(shades_out + column), _mm256_shuffle_epi8(shade_of, n));
        const __m256i low = _mm256_shuffle_epi8(low_byte_of, n), high = _mm256_shuffle_epi8(high_byte_of, n);
        // Each 128-bit half interleaves its own pixels: columns 0-7 and
        // 16-23 from the low bytes, 8-15 and 24-31 from the high ones.
        const __m256i even = _mm256_unpacklo_epi8(low, high), odd = _mm256_unpackhi_epi8(low, high);
        _mm256_storeu_si256((__m256i*)(colors_out + column), _mm256_permute2x128_si256(even, odd, 0x20));
        _mm256_storeu_si256((__m256i*)(colors_out + column + 16), _mm256_permute2x128_si256(even, odd, 0x31));
    }
    for (; column + 8 <= (int)to; column += 8, entry++) {
        const ShuffledRow row = shuffled_row(m, palette, entry);
        _mm_storel_epi64((__m128i*)(shades_out + column), row.shades);
        _mm_storeu_si128((__m128i*)(colors_out + column), row.colors);
    }
    if (column < (int)to) put_row_part<false>(line, column, from, to, shuffled_row(m, palette, entry));
}

// The low and high bytes of the four colours of each of the eight
// background palettes, each palette's in the first bytes of a vector.
struct CgbShufflePalettes {
    __m128i low_byte_of[8], high_byte_of[8];
};

[[gnu::target("ssse3")]] inline CgbShufflePalettes cgb_shuffle_palettes(const LinePalettes& palettes) {
    CgbShufflePalettes t;
    for (unsigned slot = 0; slot < 8; slot++) {
        const ShufflePalette p = shuffle_palette(palettes.shades + slot * 4, palettes.colors + slot * 4);
        t.low_byte_of[slot] = p.low_byte_of;
        t.high_byte_of[slot] = p.high_byte_of;
    }
    return t;
}

// The tile row of map column `tile_x` (0-31) in CGB mode: its attributes
// pick its bank, flips and palette, and its eight colour numbers pick the
// two bytes of their colours out of the palette's four with one shuffle each.
// Its attributes go to *attributes.
[[gnu::target("ssse3"), gnu::always_inline]] inline ShuffledRow cgb_shuffled_row(const MapLine& m,
                                                                                  const CgbShufflePalettes& palettes,
                                                                                  unsigned tile_x,
                                                                                  uint8_t* attributes) {
    const uint8_t a = m.entries[VRAM_BANK_SIZE + tile_x];
    const unsigned row = (a & 0x40) ? 7 - m.fine_y : m.fine_y;
    const uint8_t* planes = m.data + ((a & 0x08) ? VRAM_BANK_SIZE : 0) + ((m.entries[tile_x] ^ m.flip) << 4) + 2 * row;
    unsigned low = planes[0], high = planes[1];
    if (a & 0x20) {
        low = k_reversed_bytes.v[low];
        high = k_reversed_bytes.v[high];
    }
    *attributes = a;
    ShuffledRow r;
    r.numbers = k_spread_bits.v[low] | k_spread_bits.v[high] << 1;
    const __m128i n = _mm_cvtsi64_si128((long long)r.numbers);
    r.shades = n;
    r.colors = _mm_unpacklo_epi8(_mm_shuffle_epi8(palettes.low_byte_of[a & 7], n),
                                 _mm_shuffle_epi8(palettes.high_byte_of[a & 7], n));
    return r;
}

// draw_tile_rows in CGB mode for processors with the byte shuffle: the shade
// buffer takes the colour numbers as they are, the colour buffer the
// shuffled colours. The same pixels as draw_tile_rows.
template <bool for_objects>
[[gnu::target("ssse3")]] void draw_cgb_tile_rows_shuffled(LineBuffers& line, const GBContext* ctx, uint8_t lcdc,
                                                          const CgbShufflePalettes& palettes, unsigned map,
                                                          unsigned from, unsigned to, unsigned x, unsigned y) {
    const MapLine m = map_line(ctx, lcdc, map, y);
    int column = (int)from - (int)(x & 7);  // the tile row's leftmost pixel
    unsigned tile_x = (x >> 3) & 31;
    uint8_t a;
    if (column < (int)from || column + 8 > (int)to) {
        const ShuffledRow r = cgb_shuffled_row(m, palettes, tile_x, &a);
        put_row_part<for_objects>(line, column, from, to, r, a);
        column += 8;
        tile_x = (tile_x + 1) & 31;
    }
    for (; column + 8 <= (int)to; column += 8, tile_x = (tile_x + 1) & 31) {
        const ShuffledRow r = cgb_shuffled_row(m, palettes, tile_x, &a);
        std::memcpy(line.shades + column, &r.numbers, 8);
        _mm_storeu_si128((__m128i*)(line.colors + column), r.colors);
        if (for_objects) {
            std::memcpy(line.numbers + column, &r.numbers, 8);
            std::memset(line.attributes + column, a, 8);
        }
    }
    if (column < (int)to) {
        const ShuffledRow r = cgb_shuffled_row(m, palettes, tile_x, &a);
        put_row_part<for_objects>(line, column, from, to, r, a);
    }
}

// The shuffled drawer for rows without object data that suits the processor.
inline auto plain_shuffled_rows() {
    return lumo_ppu_wide_rows_enabled && k_cpu_shuffles_wide_vectors ? draw_tile_rows_wide
                                                                      : draw_tile_rows_shuffled<false>;
}
#endif

// Eight byte (or 16-bit) lanes side by side, for the object merge: GCC
// vector types, which become SIMD registers where there are any.
typedef int8_t SignedBytes __attribute__((vector_size(8)));
typedef int16_t SignedWords __attribute__((vector_size(16)));
typedef uint16_t Words __attribute__((vector_size(16)));
constexpr uint64_t BYTE_ONES = 0x0101010101010101ull;

// Puts the winning object pixel of every column of first..end-1 over the
// background where it shows.
void merge_objects(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode, const LinePalettes& palettes,
                   LineBuffers& line, unsigned first, unsigned end) {
    const ObjectRows rows = object_rows(ppu, ctx, cgb_mode, (int)first, (int)end - 1);
    // Priority order: by x, ties by scan order, unless CGB mode asks for
    // OAM order; the first opaque pixel in this order wins its column.
    int order[10];
    for (int i = 0; i < rows.count; i++) {
        int at = i;
        if (!rows.oam_order) {
            while (at > 0 && rows.row[order[at - 1]].x > rows.row[i].x) {
                order[at] = order[at - 1];
                at--;
            }
        }
        order[at] = i;
    }
    const uint8_t* bg_numbers = line.numbers;
    const uint8_t* bg_attributes = line.attributes;
    const bool bg_priority = cgb_mode && (ppu->lcdc & 0x01);
    alignas(8) uint8_t taken[GB_SCREEN_WIDTH] = {};  // 0xFF where an object pixel won the column
    const ExpandedPalette* expanded[8] = {};
    for (int k = 0; k < rows.count; k++) {
        const auto& r = rows.row[order[k]];
        if (!r.shown) continue;
        const uint8_t palette = cgb_mode ? (r.attributes & 7) : ((r.attributes >> 4) & 1);
        const bool behind = (r.attributes & 0x80) != 0;
        const int left_column = r.x - 8;
        if (left_column >= (int)first && r.x <= (int)end) {
            // All eight columns in range: the row's pixels side by side, a
            // byte (or a 16-bit word) each.
            unsigned low = r.low, high = r.high;
            if (r.attributes & 0x20) {
                low = k_reversed_bytes.v[low];
                high = k_reversed_bytes.v[high];
            }
            const uint64_t numbers = k_spread_bits.v[low] | k_spread_bits.v[high] << 1;
            const uint64_t opaque = ((numbers | numbers >> 1) & BYTE_ONES) * 0xFF;
            uint64_t taken_here;
            std::memcpy(&taken_here, taken + left_column, 8);
            uint64_t show = opaque & ~taken_here;
            if (!show) continue;
            taken_here |= opaque;
            std::memcpy(taken + left_column, &taken_here, 8);
            uint64_t bg_here;
            std::memcpy(&bg_here, bg_numbers + left_column, 8);
            const uint64_t bg_opaque = ((bg_here | bg_here >> 1) & BYTE_ONES) * 0xFF;
            if (behind && (bg_priority || !cgb_mode)) {
                show &= ~bg_opaque;
            } else if (bg_priority) {
                uint64_t attributes;
                std::memcpy(&attributes, bg_attributes + left_column, 8);
                show &= ~(bg_opaque & ((attributes >> 7) & BYTE_ONES) * 0xFF);
            }
            if (!show) continue;
            const ExpandedPalette* e = expanded[palette];
            if (!e) e = expanded[palette] = &expanded_palette(palettes, OBJECT_SLOTS + palette);
            const unsigned left = (low >> 4) | (high & 0xF0), right = (low & 0x0F) | (high << 4 & 0xF0);
            const uint64_t shades = e->shades[left] | (uint64_t)e->shades[right] << 32;
            uint64_t line_shades;
            std::memcpy(&line_shades, line.shades + left_column, 8);
            line_shades = (line_shades & ~show) | (shades & show);
            std::memcpy(line.shades + left_column, &line_shades, 8);
            const uint64_t colors[2] = {e->colors[left], e->colors[right]};
            Words object_colors, line_colors;
            std::memcpy(&object_colors, colors, 16);
            std::memcpy(&line_colors, line.colors + left_column, 16);
            const Words show_words = (Words)__builtin_convertvector((SignedBytes)show, SignedWords);
            line_colors = (line_colors & ~show_words) | (object_colors & show_words);
            std::memcpy(line.colors + left_column, &line_colors, 16);
            continue;
        }
        for (int d = 0; d < 8; d++) {  // a row cut by the ends of the range
            const int column = left_column + d;
            if (column < (int)first || column >= (int)end || taken[column]) continue;
            const unsigned bit = (r.attributes & 0x20) ? (unsigned)d : 7u - (unsigned)d;
            const uint8_t color = (uint8_t)((((r.high >> bit) & 1) << 1) | ((r.low >> bit) & 1));
            if (color == 0) continue;
            taken[column] = 0xFF;
            if (bg_numbers[column] != 0) {
                const bool bg_wins = cgb_mode ? bg_priority && ((bg_attributes[column] & 0x80) || behind) : behind;
                if (bg_wins) continue;
            }
            const unsigned code = (OBJECT_SLOTS + palette) * 4 + color;
            line.shades[column] = palettes.shades[code];
            line.colors[column] = palettes.colors[code];
        }
    }
}

}  // namespace

void ppu_render_line(GBPpu* ppu, GBContext* ctx, unsigned first, unsigned end, unsigned window_column,
                     uint8_t window_x) {
    end = std::min(end, (unsigned)GB_SCREEN_WIDTH);
    if (ppu->ly >= GB_SCREEN_HEIGHT || first >= end) return;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const uint8_t lcdc = ppu->lcdc;
    const bool objects = ppu->sprites && (lcdc & 0x02);
#if defined(PPU_SHUFFLED_ROWS)
    // The common stretch of a DMG line: background only, through BGP's own
    // shades and colours.
    if (!objects && window_column >= end && (lcdc & 0x01) && !gb_is_cgb_hardware(ctx) &&
        lumo_ppu_shuffled_rows_enabled && k_cpu_shuffles_bytes) {
        const auto& bgp = k_dmg_palettes.v[ppu->bgp];
        LineBuffers line;
        line.shades = ppu->framebuffer + ppu->ly * GB_SCREEN_WIDTH;
        line.colors = ppu->color_framebuffer + ppu->ly * GB_SCREEN_WIDTH;
        line.for_objects = false;
        plain_shuffled_rows()(line, ctx, lcdc, shuffle_palette(bgp.shades, bgp.colors), background_map(lcdc), first,
                              end, (ppu->scx + first) & 0xFF, (ppu->scy + ppu->ly) & 0xFF);
        return;
    }
#endif
    const LinePalettes palettes = line_palettes(ppu, ctx, cgb_mode, objects);
    LineBuffers line;
    line.shades = ppu->framebuffer + ppu->ly * GB_SCREEN_WIDTH;
    line.colors = ppu->color_framebuffer + ppu->ly * GB_SCREEN_WIDTH;
    line.for_objects = objects;
    window_column = std::clamp(window_column, first, end);
    if (bg_enabled(ppu, cgb_mode)) {
        LineExpansions expansions = {&palettes, {}};
        const auto rows = cgb_mode ? (objects ? draw_tile_rows<true, true> : draw_tile_rows<true, false>)
                                   : (objects ? draw_tile_rows<false, true> : draw_tile_rows<false, false>);
#if defined(PPU_SHUFFLED_ROWS)
        const bool shuffled = lumo_ppu_shuffled_rows_enabled && k_cpu_shuffles_bytes;
        CgbShufflePalettes cgb_palettes;
        if (shuffled && cgb_mode) cgb_palettes = cgb_shuffle_palettes(palettes);
#endif
        const auto draw = [&](unsigned map, unsigned from, unsigned to, unsigned x, unsigned y) {
#if defined(PPU_SHUFFLED_ROWS)
            if (shuffled && cgb_mode) {
                const auto rows_of = objects ? draw_cgb_tile_rows_shuffled<true> : draw_cgb_tile_rows_shuffled<false>;
                rows_of(line, ctx, lcdc, cgb_palettes, map, from, to, x, y);
                return;
            }
            if (shuffled) {
                const auto rows_of = objects ? draw_tile_rows_shuffled<true> : plain_shuffled_rows();
                rows_of(line, ctx, lcdc, shuffle_palette(palettes.shades, palettes.colors), map, from, to, x, y);
                return;
            }
#endif
            rows(line, ctx, lcdc, expansions, map, from, to, x, y);
        };
        if (first < window_column) {
            draw(background_map(lcdc), first, window_column, (ppu->scx + first) & 0xFF, (ppu->scy + ppu->ly) & 0xFF);
        }
        if (window_column < end) draw(window_map(lcdc), window_column, end, window_x, ppu->window_line);
    } else {  // colour number 0 through the first palette
        std::memset(line.shades + first, palettes.shades[0], end - first);
        std::fill(line.colors + first, line.colors + end, palettes.colors[0]);
        std::memset(line.numbers + first, 0, end - first);
        std::memset(line.attributes + first, 0, end - first);
    }
    if (objects) merge_objects(ppu, ctx, cgb_mode, palettes, line, first, end);
}

uint32_t ppu_rgb555_to_argb8888(uint16_t color) {
    const uint32_t r = color & 0x1F, g = (color >> 5) & 0x1F, b = (color >> 10) & 0x1F;
    return 0xFF000000u | (r * 255 / 31) << 16 | (g * 255 / 31) << 8 | (b * 255 / 31);
}

uint32_t ppu_dmg_shade_argb8888(int shade) { return ppu_rgb555_to_argb8888(dmg_palette_rgb555[shade & 3]); }

namespace {

#if defined(PPU_SHUFFLED_ROWS)
[[gnu::target("avx2")]] void convert_frame_wide(const uint16_t* in, uint32_t* out) {
    static_assert(GB_SCREEN_PIXELS % 16 == 0);
    for (int i = 0; i < GB_SCREEN_PIXELS; i += 16) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i channel = _mm256_set1_epi16(0x1F), widen = _mm256_set1_epi16(1053);
        const __m256i r = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(c, channel), widen), 7);
        const __m256i g =
            _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(c, 5), channel), widen), 7);
        const __m256i b =
            _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi16(c, 10), channel), widen), 7);
        const __m256i low = _mm256_or_si256(_mm256_slli_epi16(g, 8), b);
        const __m256i high = _mm256_or_si256(r, _mm256_set1_epi16((short)0xFF00));
        // The unpacks work within each 128-bit half: pixels 0-3 and 8-11,
        // then 4-7 and 12-15.
        const __m256i first = _mm256_unpacklo_epi16(low, high), second = _mm256_unpackhi_epi16(low, high);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_permute2x128_si256(first, second, 0x31));
    }
}
#endif

}  // namespace

void ppu_convert_frame(GBPpu* ppu) {
    const uint16_t* in = ppu->color_framebuffer;
    uint32_t* out = ppu->rgb_framebuffer;
#if defined(PPU_SHUFFLED_ROWS)
    if (lumo_ppu_wide_rows_enabled && k_cpu_shuffles_wide_vectors) {
        convert_frame_wide(in, out);
        return;
    }
#endif
#if defined(__SSE2__)
    static_assert(GB_SCREEN_PIXELS % 8 == 0);
    // Eight pixels at a time: each 5-bit channel widened as x * 1053 >> 7,
    // which equals x * 255 / 31 for every x from 0 to 31, then the 16-bit
    // halves G:B and A:R interleaved into ARGB8888.
    const __m128i channel = _mm_set1_epi16(0x1F), widen = _mm_set1_epi16(1053),
                  alpha = _mm_set1_epi16((short)0xFF00);
    for (int i = 0; i < GB_SCREEN_PIXELS; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i r = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(c, channel), widen), 7);
        const __m128i g = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 5), channel), widen), 7);
        const __m128i b = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 10), channel), widen), 7);
        const __m128i low = _mm_or_si128(_mm_slli_epi16(g, 8), b);
        const __m128i high = _mm_or_si128(r, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, high));
    }
#else
    for (int i = 0; i < GB_SCREEN_PIXELS; i++) out[i] = ppu_rgb555_to_argb8888(in[i]);
#endif
}

void ppu_reset_buffers(GBPpu* ppu, GBContext* ctx) {
    std::memset(ppu->framebuffer, 0, sizeof(ppu->framebuffer));
    if (ctx && gb_is_cgb_mode(ctx)) {
        std::fill_n(ppu->color_framebuffer, GB_SCREEN_PIXELS, (uint16_t)0x7FFF);
        std::fill_n(ppu->rgb_framebuffer, GB_SCREEN_PIXELS, 0xFFFFFFFFu);
        for (int i = 0; i < 64; i += 2) {
            ppu->bg_palette_ram[i] = ppu->obj_palette_ram[i] = 0xFF;
            ppu->bg_palette_ram[i + 1] = ppu->obj_palette_ram[i + 1] = 0x7F;
        }
        return;
    }
    std::fill_n(ppu->color_framebuffer, GB_SCREEN_PIXELS, DMG_RESET_COLOR);
    std::fill_n(ppu->rgb_framebuffer, GB_SCREEN_PIXELS, DMG_RESET_ARGB);
    if (ctx && gb_is_cgb_hardware(ctx)) {
        ppu_load_compat_palettes(ppu, ppu_compat_palette_combination(ctx));
    } else {
        std::memset(ppu->bg_palette_ram, 0, sizeof(ppu->bg_palette_ram));
        std::memset(ppu->obj_palette_ram, 0, sizeof(ppu->obj_palette_ram));
    }
}
