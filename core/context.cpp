// The machine context: creation, destruction, reset to the post-boot state,
// the platform callback table and the framebuffer getter.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"
#include "persistence/persistence.h"
#include "ppu/ppu.h"

namespace {

// Post-boot I/O values that differ from 0x00, by I/O index: DMG, CGB hardware.
struct PostBootIo {
    uint8_t index;
    uint8_t dmg;
    uint8_t cgb;
};
constexpr PostBootIo k_post_boot_io[] = {
    {0x00, 0xCF, 0xCF}, {0x02, 0x7E, 0x7F}, {0x07, 0xF8, 0xF8}, {0x0F, 0xE1, 0xE1},
    {0x10, 0x80, 0x80}, {0x11, 0xBF, 0xBF}, {0x12, 0xF3, 0xF3}, {0x13, 0xFF, 0xFF}, {0x14, 0xBF, 0xBF},
    {0x16, 0x3F, 0x3F}, {0x17, 0x00, 0x00}, {0x18, 0xFF, 0xFF}, {0x19, 0xBF, 0xBF},
    {0x1A, 0x7F, 0x7F}, {0x1B, 0xFF, 0xFF}, {0x1C, 0x9F, 0x9F}, {0x1D, 0xFF, 0xFF}, {0x1E, 0xBF, 0xBF},
    {0x20, 0xFF, 0xFF}, {0x21, 0x00, 0x00}, {0x22, 0x00, 0x00}, {0x23, 0xBF, 0xBF},
    {0x24, 0x77, 0x77}, {0x25, 0xF3, 0xF3}, {0x26, 0xF1, 0xF1},
    {0x46, 0xFF, 0x00}, {0x4D, 0x00, 0x7E}, {0x4F, 0x00, 0xFE},
    {0x51, 0x00, 0xFF}, {0x52, 0x00, 0xFF}, {0x53, 0x00, 0xFF}, {0x54, 0x00, 0xFF}, {0x55, 0x00, 0xFF},
    {0x56, 0x00, 0x3E}, {0x68, 0x00, 0xC0}, {0x6A, 0x00, 0xC0}, {0x70, 0x00, 0xF8},
};

// Sum of the sixteen title bytes when the header's licensee says the boot
// ROM of a CGB would compute it, else 0.
uint8_t title_checksum(const GBContext* ctx) {
    if (!ctx->rom || ctx->rom_length < 0x14C) return 0;
    const uint8_t* rom = ctx->rom;
    const bool licensed = rom[0x14B] == 0x01 || (rom[0x14B] == 0x33 && rom[0x144] == 0x30 && rom[0x145] == 0x31);
    if (!licensed) return 0;
    uint8_t sum = 0;
    for (size_t i = 0x134; i <= 0x143; ++i) sum = (uint8_t)(sum + rom[i]);
    return sum;
}

void load_post_boot_state(GBContext* ctx) {
    const bool cgb_hardware = gb_is_cgb_hardware(ctx);
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    if (!cgb_hardware) {
        ctx->af = 0x01B0;
        ctx->bc = 0x0013;
        ctx->de = 0x00D8;
        ctx->hl = 0x014D;
        ctx->div_counter = 0xABCC;
    } else if (ctx->config.cgb_compatibility_mode == 0) {
        ctx->af = 0x1180;
        ctx->bc = 0x0000;
        ctx->de = 0xFF56;
        ctx->hl = 0x000D;
        ctx->div_counter = 0x0000;
    } else {
        const uint8_t checksum = title_checksum(ctx);
        ctx->af = 0x1180;
        ctx->b = checksum;
        ctx->c = 0x00;
        ctx->de = 0x0008;
        ctx->hl = (checksum == 0x43 || checksum == 0x58) ? 0x991A : 0x007C;
        ctx->div_counter = 0x0000;
    }
    gb_unpack_flags(ctx, ctx->f);
    ctx->f_z = 1;
    ctx->f_n = 0;

    for (const PostBootIo& entry : k_post_boot_io) {
        ctx->io[entry.index] = cgb_hardware ? entry.cgb : entry.dmg;
    }
    ctx->io[GB_IO_DIV] = (uint8_t)(ctx->div_counter >> 8);
}

}  // namespace

GBContext* gb_context_create(const GBConfig* config) {
    lumo_trace_read_environment();

    GBContext* ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;

    if (config) {
        std::memcpy(&ctx->config, config, sizeof(GBConfig));
        if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;
    } else {
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.reserved_word = 100;
    }

    ctx->wram = static_cast<uint8_t*>(std::calloc(1, GB_WRAM_SIZE));
    ctx->vram = static_cast<uint8_t*>(std::calloc(1, GB_VRAM_SIZE));
    ctx->oam = static_cast<uint8_t*>(std::calloc(1, GB_OAM_SIZE));
    ctx->hram = static_cast<uint8_t*>(std::calloc(1, GB_HRAM_SIZE));
    ctx->io = static_cast<uint8_t*>(std::calloc(1, GB_IO_SIZE));
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        gb_context_destroy(ctx);
        return nullptr;
    }

    ctx->ppu = static_cast<GBPpu*>(std::calloc(1, sizeof(GBPpu)));
    if (ctx->ppu) ppu_init(ctx->ppu);

    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }

    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    gb_context_reset(ctx, true);

    lumo_trace_open_files(ctx);
    return ctx;
}

void gb_context_destroy(GBContext* ctx) {
    if (!ctx) return;
    lumo_port_detach(ctx);
    lumo_data_mod_unload(ctx);

    if (ctx->eram && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected) {
        gb_context_save_ram(ctx);
    } else if (ctx->persistence_rejected) {
        std::fprintf(stderr,
                     "[LUMO] Automatic persistence save suppressed because persisted data was rejected during "
                     "load\n");
    }

    lumo_trace_close_files(ctx);

    std::free(ctx->wram);
    std::free(ctx->vram);
    std::free(ctx->oam);
    std::free(ctx->hram);
    std::free(ctx->io);
    std::free(ctx->eram);
    std::free(ctx->ppu);
    if (ctx->apu) gb_audio_destroy(ctx->apu);
    std::free(ctx->rom);
    std::free(ctx);
}

void gb_context_reset(GBContext* ctx, bool hard) {
    if (!ctx) return;
    gb_clock_settle(ctx);
    if (ctx->apu) gb_audio_reset(ctx->apu);
    if (ctx->config.model != 1) ctx->config.cgb_compatibility_mode = 0;

    std::memset(&ctx->dma, 0, sizeof(ctx->dma));
    std::memset(&ctx->hdma, 0, sizeof(ctx->hdma));
    ctx->hdma_stall_cycles = 0;
    ctx->hdma_stall_running = 0;

    ctx->ime = 0;
    ctx->ime_pending = 0;
    ctx->halted = 0;
    ctx->stopped = 0;
    ctx->stop_mode_active = 0;
    ctx->halt_bug = 0;
    ctx->single_step = 0;
    ctx->cgb_double_speed = 0;
    ctx->cgb_system_cycle_remainder = 0;

    ctx->audio_pending_cycles = 0;
    ctx->audio_batch_div = 0;
    ctx->audio_batch_odd_phase = 0;
    ctx->audio_batch_double_speed = 0;

    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;

    ctx->fallback_taken = 0;
    ctx->fallback_bank = 0;
    ctx->fallback_pc = 0;
    ctx->frame_fallbacks = 0;

    ctx->lcd_off = 0;
    ctx->lcd_off_start_cycles = 0;
    ctx->lcd_off_start_frame_cycles = 0;
    ctx->frame_lcd_off_cycles = 0;
    ctx->lcd_transitions = 0;
    ctx->lcd_spans = 0;
    ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = 0;
    ctx->total_lcd_transitions = 0;
    ctx->lcd_span_index = 0;

    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;

    // dispatch_fallbacks .. coverage_gap_pc as one block.
    constexpr size_t stats_begin = offsetof(GBContext, dispatch_fallbacks);
    constexpr size_t stats_end = offsetof(GBContext, coverage_gap_pc) + sizeof(uint16_t);
    std::memset(reinterpret_cast<uint8_t*>(ctx) + stats_begin, 0, stats_end - stats_begin);
    std::memset(ctx->hotspots, 0, sizeof(ctx->hotspots));
    std::memset(ctx->fallback_sites, 0, sizeof(ctx->fallback_sites));
    ctx->fallback_site_count = 0;
    ctx->fallback_sites_dropped = 0;
    ctx->completed_frames = 0;
    std::memset(&ctx->perf, 0, sizeof(ctx->perf));

    ctx->last_joypad = 0xFF;

    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    std::memset(ctx->io, 0, GB_IO_SIZE);

    if (hard) load_post_boot_state(ctx);

    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

uint32_t* gb_get_framebuffer(GBContext* ctx) {
    if (!ctx || !ctx->ppu) return nullptr;
    return ppu_get_framebuffer(ctx->ppu);
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) {
    if (!ctx || !callbacks) return;
    const bool load_was_empty = ctx->callbacks.load_battery_ram == nullptr;
    ctx->callbacks = *callbacks;
    if (load_was_empty && ctx->callbacks.load_battery_ram) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}
