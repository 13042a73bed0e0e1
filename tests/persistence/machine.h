// A whole machine for persistence tests: a context running a cartridge
// image on the interpreter, with its sound samples and completed pictures
// recorded, plus a fingerprint of everything a savestate load may change.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/gb.h"
#include "persistence/persistence.h"
#include "ppu/ppu.h"
#include "tests/support/temp_dir.h"

namespace gbtest {

namespace fs = std::filesystem;

// Every sound sample that a context produced, left and right packed.
inline std::map<const GBContext*, std::vector<uint32_t>>& recorded_samples() {
    static std::map<const GBContext*, std::vector<uint32_t>> samples;
    return samples;
}

inline void record_sample(GBContext* ctx, int16_t left, int16_t right) {
    recorded_samples()[ctx].push_back((uint32_t)(uint16_t)left << 16 | (uint16_t)right);
}

inline uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

struct Machine {
    GBContext* ctx = nullptr;
    std::vector<uint64_t> frame_hashes;

    // A machine with the default configuration (or `config`) running `rom`
    // from its post-boot state, as the cartridge start-up routine does.
    explicit Machine(const std::vector<uint8_t>& rom, const GBConfig* config = nullptr) {
        create(config);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        ctx->mbc_type = rom[0x147];
        gb_context_reset(ctx, true);
    }
    // A machine started by a cartridge start-up routine (the program's own).
    Machine(void (*start_up)(GBContext*), const GBConfig* config) {
        create(config);
        start_up(ctx);
    }
    ~Machine() {
        recorded_samples().erase(ctx);
        gb_context_destroy(ctx);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::vector<uint32_t>& samples() { return recorded_samples()[ctx]; }

    void create(const GBConfig* config) {
        ctx = gb_context_create(config);
        GBPlatformCallbacks table = {};
        table.audio_sample = record_sample;
        gb_set_platform_callbacks(ctx, &table);
    }

    // Runs slices of at most one frame's cycles until the running frame is
    // complete, then records the picture's hash.
    void finish_frame() {
        while (!ctx->frame_done) gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
        frame_hashes.push_back(fnv1a(gb_get_framebuffer(ctx), GB_SCREEN_PIXELS * 4));
    }
    // Starts a frame as the frame loop does.
    void start_frame() {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
    }
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) {
            start_frame();
            finish_frame();
        }
    }
    // `n` slices of one frame's cycles whether or not frames complete (a
    // machine with the LCD off completes none).
    void run_slices(int n) {
        for (int i = 0; i < n; ++i) {
            start_frame();
            gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
        }
    }
};

// Everything a savestate load writes, and the fields it must leave alone.
inline std::vector<uint8_t> fingerprint(const GBContext* ctx) {
    std::vector<uint8_t> out(GB_CORE_STATE_SIZE);
    lumo_capture_core_state(ctx, out.data());
    auto add = [&out](const void* p, size_t n) {
        if (p) out.insert(out.end(), (const uint8_t*)p, (const uint8_t*)p + n);
    };
    add(ctx->eram, ctx->eram ? (size_t)ctx->eram_size : 0);
    add(ctx->wram, GB_WRAM_SIZE);
    add(ctx->vram, GB_VRAM_SIZE);
    add(ctx->oam, GB_OAM_SIZE);
    add(ctx->hram, GB_HRAM_SIZE);
    add(ctx->io, GB_IO_SIZE);
    add(ctx->ppu, ctx->ppu ? sizeof(GBPpu) : 0);
    add(ctx->apu, ctx->apu ? sizeof(GBApu) : 0);
    add(&ctx->audio_pending_cycles, sizeof ctx->audio_pending_cycles);
    add(&ctx->persistence_rejected, 1);
    return out;
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

}  // namespace gbtest
