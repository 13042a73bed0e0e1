// Shared helpers of the machine-core tests: machines of the three models,
// cartridge images, and a picture unit held still so that tests can set its
// mode fields directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/gb.h"
#include "ppu/ppu.h"
#include "tests/support/rom_builder.h"

namespace gbtest {

enum class Model { dmg, cgb, cgb_compat };

inline const char* model_name(Model model) {
    switch (model) {
    case Model::dmg: return "DMG";
    case Model::cgb: return "CGB";
    default: return "CGB-compat";
    }
}

struct ContextDeleter {
    void operator()(GBContext* ctx) const { gb_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

inline GBConfig make_config(Model model, bool audio = true) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.model = model == Model::dmg ? 0 : 1;
    config.cgb_compatibility_mode = model == Model::cgb_compat ? 1 : 0;
    config.audio_enabled = audio ? 1 : 0;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    return config;
}

inline ContextPtr make_context(Model model = Model::dmg, bool audio = true) {
    const GBConfig config = make_config(model, audio);
    return ContextPtr(gb_context_create(&config));
}

// Loads an image and hard-resets, as the cartridge start-up routine does.
inline void load_image(GBContext* ctx, const std::vector<uint8_t>& image) {
    ASSERT_TRUE(gb_context_load_rom(ctx, image.data(), image.size()));
    if (image.size() >= 0x148) ctx->mbc_type = image[0x147];
    gb_context_reset(ctx, true);
}

inline ContextPtr make_machine(Model model, const std::vector<uint8_t>& image) {
    ContextPtr ctx = make_context(model);
    load_image(ctx.get(), image);
    return ctx;
}

// The LCD switched off: the picture unit then neither advances its modes
// nor ends frames, whichever picture unit is linked.
inline void lcd_off(GBContext* ctx) { gb_write8(ctx, 0xFF40, 0x11); }

// Catches the picture unit up, then sets its mode fields and the STAT copy.
// Holds as long as no cycle passes.
inline void set_ppu_mode(GBContext* ctx, uint32_t mode, uint8_t visible_mode, uint8_t stat_mode) {
    gb_sync(ctx);
    ctx->ppu->mode = mode;
    ctx->ppu->visible_mode = visible_mode;
    ctx->io[GB_IO_STAT] = (uint8_t)((ctx->io[GB_IO_STAT] & ~3u) | (stat_mode & 3u));
}

// Restores the process-wide switches that some tests change.
struct SwitchGuard {
    uint8_t benchmark = lumo_benchmark_fast_tick_enabled;
    uint8_t eager_audio = lumo_force_eager_audio;
    uint8_t scalar_timer = lumo_force_scalar_timer;
    uint8_t idle_batched = lumo_idle_rounds_batched;
    uint64_t limit = lumo_instruction_limit;
    uint64_t count = lumo_instruction_count;
    uint8_t trace = lumo_trace_enabled;
    uint8_t dpad = g_joypad_dpad;
    uint8_t buttons = g_joypad_buttons;
    ~SwitchGuard() {
        lumo_benchmark_fast_tick_enabled = benchmark;
        lumo_force_eager_audio = eager_audio;
        lumo_force_scalar_timer = scalar_timer;
        lumo_idle_rounds_batched = idle_batched;
        lumo_instruction_limit = limit;
        lumo_instruction_count = count;
        lumo_trace_enabled = trace;
        g_joypad_dpad = dpad;
        g_joypad_buttons = buttons;
    }
};

}  // namespace gbtest
