// A bare machine for the picture unit: a context with its I/O block, video
// RAM, OAM and configuration, and a picture unit after reset. The clock is
// the test itself: it hands the unit dots with `tick`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/gb.h"
#include "ppu/ppu.h"

// Number of calls of the H-blank hook since the last reset of the counter.
extern int g_hblank_hook_calls;

struct PpuMachine {
    GBContext* ctx;
    GBPpu* ppu;

    explicit PpuMachine(uint32_t model = 0, uint8_t compatibility = 0, const std::vector<uint8_t>& rom = {}) {
        ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
        ctx->config.model = model;
        ctx->config.cgb_compatibility_mode = compatibility;
        ctx->io = static_cast<uint8_t*>(std::calloc(1, GB_IO_SIZE));
        ctx->vram = static_cast<uint8_t*>(std::calloc(1, GB_VRAM_SIZE));
        ctx->oam = static_cast<uint8_t*>(std::calloc(1, GB_OAM_SIZE));
        if (!rom.empty()) {
            ctx->rom = static_cast<uint8_t*>(std::malloc(rom.size()));
            std::memcpy(ctx->rom, rom.data(), rom.size());
            ctx->rom_length = rom.size();
        }
        ppu = static_cast<GBPpu*>(std::calloc(1, sizeof(GBPpu)));
        ppu_init(ppu);
        ctx->ppu = ppu;
        ppu_reset(ppu, ctx);
    }
    ~PpuMachine() {
        if (ctx->ppu_trace_file) std::fclose(ctx->ppu_trace_file);
        std::free(ctx->io);
        std::free(ctx->vram);
        std::free(ctx->oam);
        std::free(ctx->rom);
        std::free(ppu);
        std::free(ctx);
    }
    PpuMachine(const PpuMachine&) = delete;
    PpuMachine& operator=(const PpuMachine&) = delete;

    void tick(uint32_t dots) { ppu_tick(ppu, ctx, dots); }
    void write(uint16_t addr, uint8_t value) { ppu_write_register(ppu, ctx, addr, value); }
    uint8_t read(uint16_t addr) { return ppu_read_register(ppu, addr); }
    uint8_t stat_mode() { return read(0xFF41) & 3; }
    uint8_t& if_reg() { return ctx->io[GB_IO_IF]; }

    // Switches the LCD off and on again with `lcdc` (bit 7 forced on): the
    // unit then stands at dot 0 of the shortened start-up line.
    void restart_lcd(uint8_t lcdc = 0x91) {
        write(0xFF40, lcdc & 0x7F);
        write(0xFF40, lcdc | 0x80);
        since_lcd_on = 0;
    }

    // Dot count from the LCD switch-on to dot `dot` of line `line` of frame
    // `frame` (frame 0 begins with the 452-dot start-up line).
    static uint64_t position(uint32_t frame, uint32_t line, uint32_t dot) {
        if (frame == 0) return line == 0 ? dot : 452 + (uint64_t)(line - 1) * 456 + dot;
        return 70220 + (uint64_t)(frame - 1) * 70224 + (uint64_t)line * 456 + dot;
    }
    // Runs forward to that point (never backward).
    void run_to(uint32_t frame, uint32_t line, uint32_t dot) {
        const uint64_t target = position(frame, line, dot);
        while (since_lcd_on < target) {
            const uint64_t step = std::min<uint64_t>(target - since_lcd_on, 1u << 20);
            tick((uint32_t)step);
            since_lcd_on += step;
        }
    }
    void run_to(uint32_t line, uint32_t dot) { run_to(0, line, dot); }

    // Places OAM entry `index`.
    void put_object(int index, uint8_t y, uint8_t x, uint8_t tile = 0, uint8_t attributes = 0) {
        uint8_t* e = ctx->oam + index * 4;
        e[0] = y;
        e[1] = x;
        e[2] = tile;
        e[3] = attributes;
    }

    uint64_t since_lcd_on = 0;
};

// The frame hash of the frame dumps: h = h * 33 ^ pixel over the ARGB frame.
inline uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < GB_SCREEN_PIXELS; i++) h = (h * 33) ^ pixels[i];
    return h;
}
