// The native stubs' instruction forms, shared by the stubs, the dispatch
// loop and the interpreter's step, which runs code in RAM through them and
// thus decodes an opcode once.
#pragma once

#include "interpreter/interpreter.h"
#include "interpreter/interpreter_internal.h"

namespace stub_forms {

// Untimed opcode and operand reads, with the OAM-corruption check as the
// plain bus makes it.
inline uint8_t bus_read(GBContext* ctx, uint16_t addr) { return gb_read8_inline(ctx, addr); }
inline uint16_t bus_read16(GBContext* ctx, uint16_t addr) {
    const uint8_t low = bus_read(ctx, addr);
    return (uint16_t)(low | bus_read(ctx, (uint16_t)(addr + 1)) << 8);
}

// ---- Clocks ------------------------------------------------------------------------
// How a form lets its cycles pass. Inside the clock's quiet stretch a tick
// only counts, and nothing but the CPU reads or writes its registers, work RAM
// (C000-DFFF) and high RAM on the plain bus (gb_plain_ram_byte) meanwhile, so
// an instruction that touches nothing else may let its cycles pass as one
// quiet tick, with its access at either end of them (`fits`, then `pass`);
// anything else `settle`s first and ticks as it goes.
//
// The stubs and the dispatch loop pass the cycles at once. The interpreter's
// session may owe them across such instructions and tick their sum later
// (OwedClock in interpreter.cpp).
//
// A clock also reads the instruction's operand bytes (`operand`, untimed as
// bus_read) and finds the plain RAM byte of a data access (`plain_byte`, as
// gb_plain_ram_byte), which the interpreter's session may do more cheaply.
struct ImmediateClock {
    GBContext* ctx;

    bool fits(uint32_t cycles) const { return cycles < ctx->quiet_cycles; }
    uint8_t operand(uint16_t addr) const { return bus_read(ctx, addr); }
    uint16_t operand16(uint16_t addr) const { return bus_read16(ctx, addr); }
    uint8_t* plain_byte(uint16_t addr) const { return gb_plain_ram_byte(ctx, addr); }
    void pass(uint32_t cycles) { gb_tick_quiet(ctx, cycles); }
    void settle() {}
    // The last cycles of an instruction that touched only registers and
    // plain RAM.
    void tick(uint32_t cycles) { gb_tick(ctx, cycles); }
};

// The instruction's one data access, one T-cycle before the end of its
// `cycles`: tick cycles - 1, access, tick 1. With `closing` (the
// interpreter's forms), ticked split, they end with a tick of nothing, which
// outside the quiet stretch still takes the full path; after a pass it would
// find the clock quiet and change nothing.
template <class Clock>
[[gnu::always_inline]] inline uint8_t final_read8(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t cycles,
                                                  bool closing = false) {
    if (clock.fits(cycles)) {
        if (const uint8_t* byte = clock.plain_byte(addr)) {
            const uint8_t value = *byte;
            clock.pass(cycles);
            return value;
        }
    }
    clock.settle();
    gb_tick(ctx, (uint32_t)cycles - 1);
    uint8_t value = gb_read8_inline(ctx, addr);
    gb_tick(ctx, 1);
    if (closing) gb_tick(ctx, 0);
    return value;
}

template <class Clock>
[[gnu::always_inline]] inline void final_write8(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t value,
                                                uint8_t cycles, bool closing = false) {
    if (clock.fits(cycles)) {
        if (uint8_t* byte = clock.plain_byte(addr)) {
            *byte = value;
            clock.pass(cycles);
            return;
        }
    }
    clock.settle();
    gb_tick(ctx, (uint32_t)cycles - 1);
    gb_write8_inline(ctx, addr, value);
    gb_tick(ctx, 1);
    if (closing) gb_tick(ctx, 0);
}

// A jump: pc = target between the last tick of `cycles` and the one before.
template <class Clock>
[[gnu::always_inline]] inline void jump(Clock& clock, GBContext* ctx, uint16_t target, uint32_t cycles) {
    if (clock.fits(cycles)) {
        ctx->pc = target;
        clock.pass(cycles);
        return;
    }
    clock.settle();
    gb_tick(ctx, cycles - 1);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

// The stack's word: pushed below SP or popped at SP in `cycles`, where both
// its bytes are plain RAM and the cycles fit (true); else nothing happens
// (false) and the caller settles and runs the timed operation, which also
// makes the corruption checks of the OAM page.
template <class Clock>
[[gnu::always_inline]] inline bool pass_push16(Clock& clock, GBContext* ctx, uint16_t value, uint32_t cycles) {
    if (!clock.fits(cycles)) return false;
    uint8_t* high = clock.plain_byte((uint16_t)(ctx->sp - 1));
    uint8_t* low = clock.plain_byte((uint16_t)(ctx->sp - 2));
    if (!high || !low) return false;
    *high = (uint8_t)(value >> 8);
    *low = (uint8_t)(value & 0xFF);
    ctx->sp = (uint16_t)(ctx->sp - 2);
    clock.pass(cycles);
    return true;
}

template <class Clock>
[[gnu::always_inline]] inline bool pass_pop16(Clock& clock, GBContext* ctx, uint32_t cycles, uint16_t* value) {
    if (!clock.fits(cycles)) return false;
    const uint8_t* low = clock.plain_byte(ctx->sp);
    const uint8_t* high = clock.plain_byte((uint16_t)(ctx->sp + 1));
    if (!low || !high) return false;
    *value = (uint16_t)(*low | *high << 8);
    ctx->sp = (uint16_t)(ctx->sp + 2);
    clock.pass(cycles);
    return true;
}

// LD (HL+),A, LD (HL-),A, LD A,(HL+) and LD A,(HL-): 8 cycles, the access at
// the end; timed where the access is not to plain RAM, then with `closing` a
// tick of nothing (as in final_read8).
template <class Clock>
[[gnu::always_inline]] inline void hl_auto(Clock& clock, GBContext* ctx, uint8_t op, bool closing = false) {
    const int8_t delta = (op & 0x10) ? -1 : +1;
    const uint16_t old = ctx->hl;
    if (clock.fits(8)) {
        if (uint8_t* byte = clock.plain_byte(old)) {
            if (op & 0x08) {
                ctx->a = *byte;
            } else {
                *byte = ctx->a;
            }
            ctx->hl = (uint16_t)(old + delta);
            clock.pass(8);
            return;
        }
    }
    clock.settle();
    if (op & 0x08) {
        ctx->a = lumo_timed_hl_read_auto(ctx, delta);
    } else {
        lumo_timed_hl_write_auto(ctx, ctx->a, delta);
    }
    if (closing) gb_tick(ctx, 0);
}

// ---- Forms that the interpreter shares ------------------------------------------
// `next` is the address after the opcode. For these instructions the RAM
// family and the interpreter act alike.

// INC r and DEC r (not (HL)).
template <class Clock>
[[gnu::always_inline]] inline void inc_dec_r(Clock& clock, GBContext* ctx, uint8_t op, uint16_t next) {
    uint8_t* r = gb_operand_register(ctx, op >> 3);
    *r = (op & 1) ? gb_dec8(ctx, *r) : gb_inc8(ctx, *r);
    ctx->pc = next;
    clock.tick(4);
}

// LD r,n (not (HL)).
template <class Clock>
[[gnu::always_inline]] inline void ld_r_n(Clock& clock, GBContext* ctx, uint8_t op, uint16_t next) {
    *gb_operand_register(ctx, op >> 3) = clock.operand(next);
    ctx->pc = (uint16_t)(next + 1);
    clock.tick(8);
}

// ---- Transfers shared by the I/O-page and RAM families ----------------------------

// JR e and JR cc,e: 12 cycles taken, 8 not.
template <class Clock>
[[gnu::always_inline]] inline void execute_jr(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    int8_t e = (int8_t)clock.operand((uint16_t)(addr + 1));
    uint16_t next = (uint16_t)(addr + 2);
    if (op == 0x18 || lumo_condition_true(ctx, (op >> 3) & 3)) {
        ctx->pc = (uint16_t)(next + e);
        clock.tick(12);
    } else {
        ctx->pc = next;
        clock.tick(8);
    }
}

// CALL nn and CALL cc,nn: 24 cycles taken, 12 not.
template <class Clock>
[[gnu::always_inline]] inline void execute_call(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    const uint16_t nn = clock.operand16((uint16_t)(addr + 1));
    if (op == 0xCD || lumo_condition_true(ctx, (op >> 3) & 3)) {
        if (pass_push16(clock, ctx, (uint16_t)(addr + 3), 24)) {
            ctx->pc = nn;
            return;
        }
        clock.settle();
        lumo_timed_stack_write16(ctx, (uint16_t)(addr + 3), 16, true, nn);
    } else {
        jump(clock, ctx, (uint16_t)(addr + 3), 12);
    }
}

// RET: 16 cycles; RET cc: 20 taken, 8 not; RETI: 16, interrupts enabled.
template <class Clock>
[[gnu::always_inline]] inline void execute_ret_family(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    if (op == 0xD9) {
        clock.settle();
        lumo_timed_reti(ctx);
        return;
    }
    const bool taken = op == 0xC9 || lumo_condition_true(ctx, (op >> 3) & 3);
    if (!taken) {
        jump(clock, ctx, (uint16_t)(addr + 1), 8);
        return;
    }
    uint16_t target;
    if (pass_pop16(clock, ctx, op == 0xC9 ? 16 : 20, &target)) {
        ctx->pc = target;
        return;
    }
    clock.settle();
    if (op == 0xC9) {
        lumo_timed_ret(ctx);
    } else {
        lumo_timed_ret_cc(ctx);
    }
}

// ---- The RAM family's own forms ----------------------------------------------------
// For an opcode read at an address that lumo_ram_stub_accepts. Those that
// return bool decline (false, no effect) at the top of memory. Those without
// a clock tick as they go.

// LD B,B: the test breakpoint yields after its cycles.
inline void ram_ld_b_b(GBContext* ctx, uint16_t addr) {
    ctx->pc = (uint16_t)(addr + 1);
    gb_tick(ctx, 4);
    if (lumo_test_breakpoint_enabled == 1) ctx->stopped = 1;
}

// LD (HL+/-),A and LD A,(HL+/-): the RAM family sets pc after the access,
// the interpreter before it.
template <class Clock>
[[gnu::always_inline]] inline void ram_hl_auto(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    hl_auto(clock, ctx, op);
    ctx->pc = (uint16_t)(addr + 1);
}

// LD (HL),A and LD A,(HL).
template <class Clock>
[[gnu::always_inline]] inline void ram_hl_a(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    if (op == 0x77) {
        final_write8(clock, ctx, ctx->hl, ctx->a, 8);
    } else {
        ctx->a = final_read8(clock, ctx, ctx->hl, 8);
    }
    ctx->pc = (uint16_t)(addr + 1);
}

// LDH (n),A, LDH A,(n), LD (C),A and LD A,(C): E0, F0, E2, F2.
template <class Clock>
[[gnu::always_inline]] inline void ram_ldh(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    const bool with_n = (op & 0x02) == 0;
    const uint16_t target = (uint16_t)(0xFF00 + (with_n ? clock.operand((uint16_t)(addr + 1)) : ctx->c));
    const uint8_t cycles = with_n ? 12 : 8;
    if (op & 0x10) {
        ctx->a = final_read8(clock, ctx, target, cycles);
    } else {
        final_write8(clock, ctx, target, ctx->a, cycles);
    }
    ctx->pc = (uint16_t)(addr + (with_n ? 2 : 1));
}

// LD (nn),A and LD A,(nn).
template <class Clock>
[[gnu::always_inline]] inline bool ram_ld_nn(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    if (addr > 0xFFFD) return false;
    uint16_t nn = clock.operand16((uint16_t)(addr + 1));
    if (op == 0xEA) {
        final_write8(clock, ctx, nn, ctx->a, 16);
    } else {
        ctx->a = final_read8(clock, ctx, nn, 16);
    }
    ctx->pc = (uint16_t)(addr + 3);
    return true;
}

// ADD SP,e and LD HL,SP+e.
inline void ram_sp_offset(GBContext* ctx, uint16_t addr, uint8_t op) {
    ctx->pc = (uint16_t)(addr + 2);
    if (op == 0xE8) {
        lumo_timed_add_sp(ctx, (uint16_t)(addr + 1));
    } else {
        lumo_timed_ld_hl_sp_n(ctx, (uint16_t)(addr + 1));
    }
}

// JP nn and JP cc,nn: 16 cycles taken, 12 not.
template <class Clock>
[[gnu::always_inline]] inline bool ram_jp(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    if (op != 0xC3 && addr > 0xFFFD) return false;
    const uint16_t nn = clock.operand16((uint16_t)(addr + 1));
    if (op == 0xC3 || lumo_condition_true(ctx, (op >> 3) & 3)) {
        jump(clock, ctx, nn, 16);
    } else {
        jump(clock, ctx, (uint16_t)(addr + 3), 12);
    }
    return true;
}

// CALL nn and CALL cc,nn.
template <class Clock>
[[gnu::always_inline]] inline bool ram_call(Clock& clock, GBContext* ctx, uint16_t addr, uint8_t op) {
    if (addr > 0xFFFC) return false;
    execute_call(clock, ctx, addr, op);
    return true;
}

// The RAM family's forms, for callers that have read the opcode at an
// address that lumo_ram_stub_accepts.
[[gnu::always_inline]] inline bool ram_stub_execute(GBContext* ctx, uint16_t addr, uint8_t op) {
    ImmediateClock clock{ctx};
    const uint16_t next = (uint16_t)(addr + 1);
    switch (op) {
        case 0x00:
            ctx->pc = next;
            gb_tick(ctx, 4);
            return true;
        case 0x40: ram_ld_b_b(ctx, addr); return true;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
            inc_dec_r(clock, ctx, op, next);
            return true;
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            ld_r_n(clock, ctx, op, next);
            return true;
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
            execute_jr(clock, ctx, addr, op);
            return true;
        case 0x22: case 0x32: case 0x2A: case 0x3A: ram_hl_auto(clock, ctx, addr, op); return true;
        case 0x77: case 0x7E: ram_hl_a(clock, ctx, addr, op); return true;
        case 0xAF:
            gb_xor8(ctx, ctx->a);
            ctx->pc = next;
            gb_tick(ctx, 4);
            return true;
        case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
            uint8_t n = bus_read(ctx, next);
            if (op == 0xE6) gb_and8(ctx, n);
            else if (op == 0xEE) gb_xor8(ctx, n);
            else if (op == 0xF6) gb_or8(ctx, n);
            else gb_cp8(ctx, n);
            ctx->pc = (uint16_t)(addr + 2);
            gb_tick(ctx, 8);
            return true;
        }
        case 0xE0: case 0xF0: case 0xE2: case 0xF2: ram_ldh(clock, ctx, addr, op); return true;
        case 0xEA: case 0xFA: return ram_ld_nn(clock, ctx, addr, op);
        case 0xE8: case 0xF8: ram_sp_offset(ctx, addr, op); return true;
        case 0xE9: jump(clock, ctx, ctx->hl, 4); return true;
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: return ram_jp(clock, ctx, addr, op);
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC: return ram_call(clock, ctx, addr, op);
        case 0xC9: case 0xD9: case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            execute_ret_family(clock, ctx, addr, op);
            return true;
        default:
            return false;
    }
}

// Offers the instruction at addr, where lumo_ram_stub_accepts holds and `op`
// was read (without effect), to the high-RAM routine and then the RAM family,
// which decodes it once: true when one executed it.
[[gnu::always_inline]] inline bool run_ram_stubs(GBContext* ctx, uint16_t addr, uint8_t op) {
    if (addr >= 0xFF80 && lumo_hram_routine_starts_with(op) && lumo_try_execute_hram_stub(ctx, addr)) return true;
    return ram_stub_execute(ctx, addr, op);
}

}  // namespace stub_forms
