// The cartridge bank controllers: their register writes at 0000-7FFF and the
// cartridge RAM and clock registers at A000-BFFF. Bank resolution lives in
// core_internal.h because every ROM read needs it.
#include "core/core_internal.h"

namespace {

// Turns writes below 8000 into bank and enable registers, and uses those registers to reach
// cartridge RAM or the clock at A000-BFFF. gb_controller_write picks one handler by controller
// kind; a handler that may move the ROM mapping must store its registers first and refresh
// rom_bank after. RAM accesses test ram_enabled, then rtc_mode, then the MBC2 layout before they
// index eram. The clock has live registers, which gb_rtc_advance and register writes change, and
// latched copies, which are what reads return.
inline bool ram_enable_value(uint8_t value) { return (value & 0x0F) == 0x0A; }

// After a write that can move the mapping, rom_bank names the bank now at
// 4000-7FFF.
inline void remap(GBContext* ctx) { ctx->rom_bank = gb_rom_bank_at(ctx, 0x4000); }

void mbc1_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    switch (addr >> 13) {
    case 0:  // 0000-1FFF
        ctx->ram_enabled = ram_enable_value(value);
        return;
    case 1:  // 2000-3FFF
        ctx->rom_bank_low = value & 0x1F;
        break;
    case 2:  // 4000-5FFF
        ctx->rom_bank_upper = value & 3;
        // The same two bits serve ROM and RAM; in mode 0 the RAM bank stays at the 0 set by the
        // mode write.
        if (ctx->mbc_mode == 1) ctx->ram_bank = value & 3;
        break;
    default:  // 6000-7FFF
        ctx->mbc_mode = value & 1;
        // Bits written earlier take effect on the switch: with upper bits 2, mode 1 selects RAM
        // bank 2 and mode 0 goes back to bank 0.
        ctx->ram_bank = ctx->mbc_mode == 1 ? ctx->rom_bank_upper : 0;
        break;
    }
    remap(ctx);
}

void mbc2_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr >= 0x4000) return;
    // Address bit 8 picks the register: a write at 2100 sets the ROM bank, one at 2000 the RAM
    // enable.
    if (addr & 0x0100) {
        ctx->rom_bank_low = value & 0x0F;
        remap(ctx);
    } else {
        ctx->ram_enabled = ram_enable_value(value);
    }
}

void rtc_latch_write(GBContext* ctx, uint8_t value) {
    GBRealTimeClock& rtc = ctx->rtc;
    if (rtc.latch_state == 0) {
        if (value == 0x00) rtc.latch_state = 1;
        return;
    }
    // The second write ends the sequence whatever its value, but only 01 copies the time. Copying
    // all five registers together keeps the time from moving between the reads of a game.
    rtc.latch_state = 0;
    if (value == 0x01) {
        rtc.latched_s = rtc.s;
        rtc.latched_m = rtc.m;
        rtc.latched_h = rtc.h;
        rtc.latched_dl = rtc.dl;
        rtc.latched_dh = rtc.dh;
    }
}

void mbc3_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    switch (addr >> 13) {
    case 0:
        ctx->ram_enabled = ram_enable_value(value);
        return;
    case 1:
        ctx->rom_bank_low = value & 0x7F;
        remap(ctx);
        return;
    case 2:
        // 00-03 selects a RAM bank and leaves clock mode, 08-0C selects a clock register; other
        // values keep the current choice.
        if (value <= 0x03) {
            ctx->rtc_mode = 0;
            ctx->ram_bank = value;
        } else if (value >= 0x08 && value <= 0x0C) {
            ctx->rtc_mode = 1;
            ctx->rtc_reg = value;
        }
        return;
    default:
        rtc_latch_write(ctx, value);
        return;
    }
}

void mbc5_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr < 0x2000) {
        ctx->ram_enabled = ram_enable_value(value);
    } else if (addr < 0x3000) {
        ctx->rom_bank_low = value;
        remap(ctx);
    } else if (addr < 0x4000) {
        // The ninth bit of the bank number; the write at 2000-2FFF holds the lower eight.
        ctx->rom_bank_upper = value & 1;
        remap(ctx);
    } else if (addr < 0x6000) {
        ctx->ram_bank = value & 0x0F;
    }
}

// ROM-only and generic cartridges: one 5-bit bank register, no RAM enable.
void simple_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr < 0x2000 || addr >= 0x4000) return;
    ctx->rom_bank_low = value & 0x1F;
    // Values 0 and 1 both give bank 1, and so does 0x21, which the mask cuts to 1.
    ctx->rom_bank = ctx->rom_bank_low <= 1 ? 1 : ctx->rom_bank_low;
}

// A register just written reads back its old value until the next latch.
uint8_t rtc_register_read(const GBContext* ctx) {
    const GBRealTimeClock& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
    case 0x08: return rtc.latched_s;
    case 0x09: return rtc.latched_m;
    case 0x0A: return rtc.latched_h;
    case 0x0B: return rtc.latched_dl;
    case 0x0C: return rtc.latched_dh;
    default: return 0xFF;
    }
}

// Writes reach the live registers; the sub-second count stays as it is.
void rtc_register_write(GBContext* ctx, uint8_t value) {
    GBRealTimeClock& rtc = ctx->rtc;
    switch (ctx->rtc_reg) {
    // The modulo keeps the value below the limit gb_rtc_advance counts to: 63 is stored as 3.
    case 0x08: rtc.s = value % 60; break;
    case 0x09: rtc.m = value % 60; break;
    case 0x0A: rtc.h = value % 24; break;
    case 0x0B: rtc.dl = value; break;
    case 0x0C:
        rtc.dh = value;
        // Bit 6 is the halt bit, so active is its inverse.
        rtc.active = (value & 0x40) ? 0 : 1;
        gb_clock_changed(ctx);  // the clock starts or stops ticking
        break;
    default: break;
    }
}

inline bool is_mbc2(const GBContext* ctx) { return ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06; }

}  // namespace

void gb_controller_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    switch (gb_controller_kind(ctx->mbc_type)) {
    case GB_CONTROLLER_MBC1: mbc1_write(ctx, addr, value); break;
    case GB_CONTROLLER_MBC2: mbc2_write(ctx, addr, value); break;
    case GB_CONTROLLER_MBC3: mbc3_write(ctx, addr, value); break;
    case GB_CONTROLLER_MBC5: mbc5_write(ctx, addr, value); break;
    default: simple_write(ctx, addr, value); break;
    }
}

uint8_t gb_cart_ram_read(GBContext* ctx, uint16_t addr) {
    if (!ctx->ram_enabled) return 0xFF;
    // Tested before the RAM lookup, so the clock answers even without any eram.
    if (ctx->rtc_mode) return rtc_register_read(ctx);
    if (is_mbc2(ctx)) {
        // 512 half-bytes, mirrored over A000-BFFF.
        const uint32_t index = addr & 0x1FF;
        if (!ctx->eram || index >= ctx->eram_size) return 0xFF;
        // Only four bits are stored, and the upper four read as ones: a stored 5 reads as F5.
        return ctx->eram[index] | 0xF0;
    }
    // Bank 2 at A010 gives index 4010. A bank beyond eram_size is not wrapped: reads give 0xFF and
    // writes are dropped.
    const uint64_t index = (uint64_t)ctx->ram_bank * 0x2000 + (uint64_t)(addr - 0xA000);
    if (!ctx->eram || index >= ctx->eram_size) return 0xFF;
    return ctx->eram[index];
}

void gb_cart_ram_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx->ram_enabled) return;
    if (ctx->rtc_mode) {
        rtc_register_write(ctx, value);
        return;
    }
    if (is_mbc2(ctx)) {
        const uint32_t index = addr & 0x1FF;
        if (ctx->eram && index < ctx->eram_size) ctx->eram[index] = value & 0x0F;
        return;
    }
    const uint64_t index = (uint64_t)ctx->ram_bank * 0x2000 + (uint64_t)(addr - 0xA000);
    if (ctx->eram && index < ctx->eram_size) ctx->eram[index] = value;
}

// Takes system cycles, not CPU cycles, so double speed does not make the clock run faster. The
// caller checks rtc.active; it is not tested here.
void gb_rtc_advance(GBContext* ctx, uint32_t m) {
    GBRealTimeClock& rtc = ctx->rtc;
    rtc.last_time += m;
    // The loop handles several seconds in one call, and last_time keeps the rest below one second
    // for the next.
    while (rtc.last_time >= GB_CYCLES_PER_SECOND) {
        rtc.last_time -= GB_CYCLES_PER_SECOND;
        if (++rtc.s < 60) continue;
        rtc.s = 0;
        if (++rtc.m < 60) continue;
        rtc.m = 0;
        if (++rtc.h < 24) continue;
        rtc.h = 0;
        // The day has nine bits, the top one in bit 0 of dh: after day 255, dl is 0 and that bit
        // is 1.
        const uint32_t day = (uint32_t)rtc.dl | ((uint32_t)(rtc.dh & 1) << 8);
        if (day >= 0x1FF) {
            rtc.dl = 0;
            // Day 511 wraps to 0 and sets the carry, bit 7, which later days keep until dh is
            // written. The halt bit is preserved.
            rtc.dh = (uint8_t)((rtc.dh & ~1u) | 0x80);
        } else {
            const uint32_t next = day + 1;
            rtc.dl = (uint8_t)(next & 0xFF);
            rtc.dh = (uint8_t)((rtc.dh & ~1u) | (next >> 8));
        }
    }
}
