// The pixel pipeline: background, window and object pixels with their
// priorities, the DMG shades, CGB palette RAM, the background span shortcut,
// the ARGB8888 conversion and the buffer part of the reset.
#include <algorithm>
#include <cstring>

#include "core/gb.h"
#include "ppu/ppu.h"
#include "ppu/ppu_internal.h"

const uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

namespace {

constexpr uint32_t VRAM_BANK_SIZE = 0x2000;
constexpr uint16_t DMG_RESET_COLOR = 0x67DC;
constexpr uint32_t DMG_RESET_ARGB = 0xFFE0F8D0;

inline uint16_t palette_word(const uint8_t* ram, unsigned palette, unsigned color) {
    const unsigned at = (palette & 7) * 8 + (color & 3) * 2;
    return (uint16_t)(ram[at] | ram[at + 1] << 8);
}

// Background or window tile row under the current pixel.
struct BgFetch {
    uint8_t low, high;   // bit planes of the row
    uint8_t attributes;  // CGB map attributes, 0 elsewhere
    unsigned x;          // horizontal position in the background or window
};

BgFetch fetch_bg_tile(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode) {
    unsigned x, y, map;
    if (ppu->window_active) {
        x = ppu->window_x;
        y = ppu->window_line;
        map = (ppu->lcdc & 0x40) ? 0x1C00 : 0x1800;
    } else {
        x = (ppu->scx + ppu->pixel_x) & 0xFF;
        y = (ppu->scy + ppu->ly) & 0xFF;
        map = (ppu->lcdc & 0x08) ? 0x1C00 : 0x1800;
    }
    const uint8_t* vram = ctx->vram;
    const unsigned map_at = (map + (y / 8) * 32 + x / 8) & (VRAM_BANK_SIZE - 1);
    const uint8_t tile = vram[map_at];
    const uint8_t attributes = cgb_mode ? vram[VRAM_BANK_SIZE + map_at] : 0;
    unsigned row = y & 7;
    if (attributes & 0x40) row = 7 - row;
    const unsigned base = (ppu->lcdc & 0x10) ? tile * 16u : (unsigned)(0x1000 + (int8_t)tile * 16);
    const unsigned bank = (attributes & 0x08) ? VRAM_BANK_SIZE : 0;
    BgFetch fetch;
    fetch.low = vram[bank + ((base + 2 * row) & (VRAM_BANK_SIZE - 1))];
    fetch.high = vram[bank + ((base + 2 * row + 1) & (VRAM_BANK_SIZE - 1))];
    fetch.attributes = attributes;
    fetch.x = x;
    return fetch;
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

// The object that shows at the current pixel, if any.
struct ObjPixel {
    bool found;
    uint8_t color;       // 1-3
    uint8_t attributes;  // OAM byte 3
};

ObjPixel pick_object(const GBPpu* ppu, const GBContext* ctx, bool cgb_mode) {
    ObjPixel best = {false, 0, 0};
    int best_x = 0;
    const bool oam_order = cgb_mode && ppu->opri == 0;
    const int count = std::min<int>(ppu->sprites, 10);
    const int height = ppu->sprite_height;
    for (int i = 0; i < count; i++) {
        const int sprite_x = ppu->sprite_x[i];
        const int column = (int)ppu->pixel_x - (sprite_x - 8);
        if (column < 0 || column > 7) continue;
        const uint8_t* entry = ctx->oam + (ppu->sprite_oam_index[i] % 40) * 4;
        uint8_t tile = entry[2];
        const uint8_t attributes = entry[3];
        int row = (int)ppu->ly + 16 - ppu->sprite_y[i];
        if (attributes & 0x40) row = height - 1 - row;
        if (row < 0 || row >= height) continue;
        if (height == 16) tile &= 0xFE;
        const unsigned addr = (tile * 16u + (unsigned)row * 2) & 0x1FFE;
        const unsigned bank = (cgb_mode && (attributes & 0x08)) ? VRAM_BANK_SIZE : 0;
        const uint8_t low = ctx->vram[bank + addr];
        const uint8_t high = ctx->vram[bank + addr + 1];
        const unsigned bit = (attributes & 0x20) ? (unsigned)column : 7u - (unsigned)column;
        const uint8_t color = (uint8_t)((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
        if (color == 0) continue;
        if (oam_order) return {true, color, attributes};
        if (!best.found || sprite_x < best_x) {
            best = {true, color, attributes};
            best_x = sprite_x;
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

void ppu_render_pixel(GBPpu* ppu, GBContext* ctx) {
    if (ppu->ly >= GB_SCREEN_HEIGHT || ppu->pixel_x >= GB_SCREEN_WIDTH) return;
    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const unsigned at = ppu->ly * GB_SCREEN_WIDTH + ppu->pixel_x;

    uint8_t bg_color = 0, bg_palette = 0, bg_priority = 0;
    if (bg_enabled(ppu, cgb_mode)) {
        const BgFetch fetch = fetch_bg_tile(ppu, ctx, cgb_mode);
        bg_color = bg_color_number(fetch, fetch.x);
        bg_palette = fetch.attributes & 7;
        bg_priority = fetch.attributes >> 7;
    }

    ObjPixel obj = {false, 0, 0};
    if (ppu->sprites && (ppu->lcdc & 0x02)) obj = pick_object(ppu, ctx, cgb_mode);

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
    for (uint32_t i = 0; i < count; i++) put_bg_pixel(ppu, ctx, cgb_mode, at + i, palette, bg_color_number(fetch, fetch.x + i));
}

uint32_t ppu_rgb555_to_argb8888(uint16_t color) {
    const uint32_t r = color & 0x1F, g = (color >> 5) & 0x1F, b = (color >> 10) & 0x1F;
    return 0xFF000000u | (r * 255 / 31) << 16 | (g * 255 / 31) << 8 | (b * 255 / 31);
}

uint32_t ppu_dmg_shade_argb8888(int shade) { return ppu_rgb555_to_argb8888(dmg_palette_rgb555[shade & 3]); }

void ppu_convert_frame(GBPpu* ppu) {
    static constexpr auto widen = [] {
        struct Table { uint32_t v[32]; } t{};
        for (uint32_t i = 0; i < 32; i++) t.v[i] = i * 255 / 31;
        return t;
    }();
    for (int i = 0; i < GB_SCREEN_PIXELS; i++) {
        const uint16_t c = ppu->color_framebuffer[i];
        ppu->rgb_framebuffer[i] =
            0xFF000000u | widen.v[c & 0x1F] << 16 | widen.v[(c >> 5) & 0x1F] << 8 | widen.v[(c >> 10) & 0x1F];
    }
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
