// Helpers shared by the interpreter and the native stubs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gb.h"

// Register by the three operand bits of an opcode (0 B, 1 C, 2 D, 3 E, 4 H,
// 5 L, 7 A), as its place in the context; 6, the byte at HL, is the callers'
// to handle (it gives A).
inline uint8_t* gb_operand_register(GBContext* ctx, uint8_t index) {
    static constexpr uint8_t offsets[8] = {
        offsetof(GBContext, b), offsetof(GBContext, c), offsetof(GBContext, d), offsetof(GBContext, e),
        offsetof(GBContext, h), offsetof(GBContext, l), offsetof(GBContext, a), offsetof(GBContext, a),
    };
    return reinterpret_cast<uint8_t*>(ctx) + offsets[index & 7];
}

// The byte of work RAM (C000-DFFF, not its echo) or high RAM (FF80-FFFE) at
// addr when the plain bus reaches it directly (gb_read8_inline and
// gb_write8_inline take it without a call), else nullptr.
[[gnu::always_inline]] inline uint8_t* gb_plain_ram_byte(GBContext* ctx, uint16_t addr) {
    if (!gb_bus_plain_access(ctx)) return nullptr;
    if (addr >= 0xC000 && addr < 0xD000) return &ctx->wram[addr - 0xC000];
    if (addr >= 0xD000 && addr < 0xE000) return &ctx->wram[(uint32_t)(ctx->wram_bank & 7) * 0x1000 + (addr - 0xD000)];
    if (addr >= 0xFF80 && addr != 0xFFFF) return &ctx->hram[addr - 0xFF80];
    return nullptr;
}

// An instruction whose one data access falls one T-cycle before its end,
// when that access reaches work RAM or high RAM on the plain bus and all its
// cycles stay inside the clock's quiet stretch: the byte accessed, else
// nullptr. No unit reads or writes that memory while the clock only counts,
// so the access finds and leaves the same memory at either end of those
// cycles, which then pass as one quiet tick of their sum.
[[gnu::always_inline]] inline uint8_t* gb_quiet_ram_access(GBContext* ctx, uint16_t addr, uint32_t cycles) {
    if (cycles >= ctx->quiet_cycles) return nullptr;
    return gb_plain_ram_byte(ctx, addr);
}
