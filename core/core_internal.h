// Helpers shared by the machine core's own files. Other areas use core/gb.h.
#pragma once

#include <cstdint>

#include "core/gb.h"

// ---------------------------------------------------------------------------
// Cartridge controllers
// ---------------------------------------------------------------------------

enum GBControllerKind : uint8_t {
    GB_CONTROLLER_ROM_ONLY,
    GB_CONTROLLER_MBC1,
    GB_CONTROLLER_MBC2,
    GB_CONTROLLER_MBC3,
    GB_CONTROLLER_MBC5,
    GB_CONTROLLER_GENERIC,  // a 5-bit bank register at 2000-3FFF, no RAM enable
};

inline GBControllerKind gb_controller_kind(uint8_t mbc_type) {
    switch (mbc_type) {
    case 0x00: case 0x08: case 0x09: return GB_CONTROLLER_ROM_ONLY;
    case 0x01: case 0x02: case 0x03: return GB_CONTROLLER_MBC1;
    case 0x05: case 0x06: return GB_CONTROLLER_MBC2;
    case 0x0F: case 0x10: case 0x11: case 0x12: case 0x13: return GB_CONTROLLER_MBC3;
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: return GB_CONTROLLER_MBC5;
    default: return GB_CONTROLLER_GENERIC;
    }
}

// The ROM bank mapped at addr (0000-7FFF) now, reduced modulo the image's
// bank count. Inline because every ROM read of the bus goes through it.
inline uint16_t gb_rom_bank_at(const GBContext* ctx, uint16_t addr) {
    const uint64_t count = ctx->rom_length >> 14;
    if (addr >= 0x8000 || count == 0) return 0;
    uint32_t bank;
    switch (gb_controller_kind(ctx->mbc_type)) {
    case GB_CONTROLLER_MBC1: {
        const unsigned shift = ctx->mbc1_multicart ? 4 : 5;
        const uint32_t high = (uint32_t)(ctx->rom_bank_upper & 3) << shift;
        if (addr < 0x4000) {
            bank = ctx->mbc_mode == 1 ? high : 0;
        } else {
            const uint32_t low5 = ctx->rom_bank_low & 0x1F;
            const uint32_t low = low5 == 0 ? 1 : (ctx->mbc1_multicart ? (low5 & 0x0F) : low5);
            bank = high | low;
        }
        break;
    }
    case GB_CONTROLLER_MBC2:
        if (addr < 0x4000) return 0;
        bank = ctx->rom_bank_low & 0x0F;
        if (bank == 0) bank = 1;
        break;
    case GB_CONTROLLER_MBC3:
        if (addr < 0x4000) return 0;
        bank = ctx->rom_bank_low & 0x7F;
        if (bank == 0) bank = 1;
        break;
    case GB_CONTROLLER_MBC5:
        if (addr < 0x4000) return 0;
        bank = ((uint32_t)(ctx->rom_bank_upper & 1) << 8) | ctx->rom_bank_low;
        break;
    case GB_CONTROLLER_ROM_ONLY:
        if (addr < 0x4000) return 0;
        bank = count == 1 ? 0 : 1;
        break;
    default:
        if (addr < 0x4000) return 0;
        bank = ctx->rom_bank;
        break;
    }
    if (bank >= count) bank = (uint32_t)(bank % count);
    return (uint16_t)bank;
}

inline bool gb_rom_offset_at(const GBContext* ctx, uint16_t addr, uint64_t* offset) {
    if (addr >= 0x8000) return false;
    const uint64_t off = (uint64_t)(addr & 0x3FFF) | ((uint64_t)gb_rom_bank_at(ctx, addr) << 14);
    if (off >= ctx->rom_length) return false;
    *offset = off;
    return true;
}

// Bank-controller register write (0000-7FFF).
void gb_controller_write(GBContext* ctx, uint16_t addr, uint8_t value);
// Cartridge RAM or clock register (A000-BFFF).
uint8_t gb_cart_ram_read(GBContext* ctx, uint16_t addr);
void gb_cart_ram_write(GBContext* ctx, uint16_t addr, uint8_t value);

// ---------------------------------------------------------------------------
// I/O page (FF00-FF7F)
// ---------------------------------------------------------------------------

uint8_t gb_io_read(GBContext* ctx, uint16_t addr);
void gb_io_write(GBContext* ctx, uint16_t addr, uint8_t value);

// ---------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------

// The timer's input: TAC enabled and the selected divider bit set.
inline bool gb_timer_signal(uint8_t tac, uint16_t div) {
    return (tac & 0x04) && (div & gb_timer_mask(tac));
}
// TIMA + 1; an overflow leaves 0x00 and starts the reload countdown.
inline void gb_timer_increment(GBContext* ctx) {
    if (ctx->io[GB_IO_TIMA] == 0xFF) {
        ctx->io[GB_IO_TIMA] = 0x00;
        ctx->timer_reload_state = 4;
    } else {
        ctx->io[GB_IO_TIMA]++;
    }
}
// Bit 7 of the reload state marks the window right after a reload.
inline bool gb_timer_in_reload_window(const GBContext* ctx) {
    return ((uint8_t)ctx->timer_reload_state & 0x80) != 0;
}

// ---------------------------------------------------------------------------
// Clock and run loop
// ---------------------------------------------------------------------------

// Counts one unit against the instruction limit; at the limit prints the
// limit line, runs the limit callback and ends the process with status 0.
void gb_instruction_limit_reached(void);
inline void gb_count_instruction(void) {
    if (lumo_instruction_limit != 0 && ++lumo_instruction_count >= lumo_instruction_limit) {
        gb_instruction_limit_reached();
    }
}

// A run of the machine (gb_run_cycles, gb_debug_step) begins or ends: inside
// one the clock takes its quick path through quiet stretches.
void gb_clock_enter_run(GBContext* ctx);
void gb_clock_leave_run(GBContext* ctx);

// Advances the cartridge clock by m machine cycles.
void gb_rtc_advance(GBContext* ctx, uint32_t m);

// Cycles that one idle round of the run loop ticks while the CPU is halted;
// `budget` and `start` are the running slice's (budget 0 = none).
uint32_t gb_idle_cycles(GBContext* ctx, uint32_t budget, uint32_t start);
