// The SM83 interpreter: runs code that has no usable translation, one
// instruction at a time, on the same bus and clock as the translated code.
//
// Timing: opcode and operand bytes are fetched untimed at the start of an
// instruction. An instruction's one data access falls one T-cycle before its
// end; instructions carried out by a timed primitive let it tick everything;
// all others tick their table value in one call after their effect. Inside
// the clock's quiet stretch, instructions that touch nothing but registers
// and plain work RAM and high RAM owe their cycles instead, and the session
// ticks their sum as one quiet tick before anything else can see the clock
// (OwedClock below).
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_internal.h"
#include "interpreter/stub_forms.h"

// clang-format off
const uint8_t OPCODE_CYCLES[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     4, 12,  8,  8,  4,  4,  8,  4, 20,  8,  8,  8,  4,  4,  8,  4,  // 0x
     4, 12,  8,  8,  4,  4,  8,  4, 12,  8,  8,  8,  4,  4,  8,  4,  // 1x
     8, 12,  8,  8,  4,  4,  8,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 2x
     8, 12,  8,  8, 12, 12, 12,  4,  8,  8,  8,  8,  4,  4,  8,  4,  // 3x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 4x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 5x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 6x
     8,  8,  8,  8,  8,  8,  4,  8,  4,  4,  4,  4,  4,  4,  8,  4,  // 7x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 8x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // 9x
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // Ax
     4,  4,  4,  4,  4,  4,  8,  4,  4,  4,  4,  4,  4,  4,  8,  4,  // Bx
     8, 12, 12, 16, 12, 16,  8, 16,  8, 16, 12,  4, 12, 24,  8, 16,  // Cx
     8, 12, 12,  4, 12, 16,  8, 16,  8, 16, 12,  4, 12,  4,  8, 16,  // Dx
    12, 12,  8,  4,  4, 16,  8, 16, 16,  4, 16,  4,  4,  4,  8, 16,  // Ex
    12, 12,  8,  4,  4, 16,  8, 16, 12,  8, 16,  4,  4,  4,  8, 16,  // Fx
};

const uint8_t CB_OPCODE_CYCLES[256] = {
//   0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 0x RLC RRC
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 1x RL RR
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 2x SLA SRA
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 3x SWAP SRL
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 4x BIT
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 5x
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 6x
     8,  8,  8,  8,  8,  8, 12,  8,  8,  8,  8,  8,  8,  8, 12,  8,  // 7x
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 8x RES
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // 9x
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Ax
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Bx
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Cx SET
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Dx
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Ex
     8,  8,  8,  8,  8,  8, 16,  8,  8,  8,  8,  8,  8,  8, 16,  8,  // Fx
};
// clang-format on

// ---- Timed helpers ----------------------------------------------------------

uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    gb_tick(ctx, 7);
    uint8_t lo = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    gb_tick(ctx, 1);
    gb_tick(ctx, 3);
    uint8_t hi = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    gb_tick(ctx, 1);
    return (uint16_t)(lo | hi << 8);
}

namespace {

using stub_forms::final_read8;
using stub_forms::final_write8;

// The session's clock (see ImmediateClock in stub_forms.h): the cycles of
// instructions that touched nothing but registers and plain RAM inside the
// quiet stretch are owed and pass later as one quiet tick of their sum, before
// anything else can see the clock: before an instruction or a fetch that does
// anything else, before the limit or trace of an instruction, and at the end
// of the session.
struct OwedClock {
    GBContext* ctx;
    uint32_t owed = 0;

    bool fits(uint32_t cycles) const { return owed + cycles < ctx->quiet_cycles; }
    void pass(uint32_t cycles) { owed += cycles; }
    void settle() {
        if (owed != 0) {
            gb_tick_quiet(ctx, owed);
            owed = 0;
        }
    }
    void tick(uint32_t cycles) {
        if (fits(cycles)) {
            pass(cycles);
            return;
        }
        settle();
        gb_tick(ctx, cycles);
    }
};

// 16-bit pair by the two pair bits of an opcode: 0 BC, 1 DE, 2 HL, 3 SP.
inline uint16_t* reg16(GBContext* ctx, uint8_t index) {
    static constexpr uint8_t offsets[4] = {offsetof(GBContext, bc), offsetof(GBContext, de),
                                           offsetof(GBContext, hl), offsetof(GBContext, sp)};
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(ctx) + offsets[index & 3]);
}

// The bank that accompanies an entry-trace line for a jump or call target.
inline uint16_t trace_bank(const GBContext* ctx, uint16_t target) {
    return target >= 0x4000 ? ctx->rom_bank : 0;
}

inline uint8_t fetch8(GBContext* ctx) {
    uint8_t value = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return value;
}

inline uint16_t fetch16(GBContext* ctx) {
    const uint8_t low = fetch8(ctx);
    return (uint16_t)(low | fetch8(ctx) << 8);
}

// The condition in bits 3-4 of a conditional opcode.
inline bool condition_of(const GBContext* ctx, uint8_t op) { return lumo_condition_true(ctx, (op >> 3) & 3); }

// Read-modify-write of the byte at addr: tick lead, read, tick 1, write the
// modified byte, tick 4, with `closing` a tick of nothing after that (as in
// final_read8).
template <class Modify>
[[gnu::always_inline]] inline void read_modify_write(OwedClock& clock, GBContext* ctx, uint16_t addr,
                                                     uint32_t lead, bool closing, Modify modify) {
    if (clock.fits(lead + 5)) {
        if (uint8_t* byte = gb_plain_ram_byte(ctx, addr)) {
            *byte = modify(*byte);
            clock.pass(lead + 5);
            return;
        }
    }
    clock.settle();
    gb_tick(ctx, lead);
    const uint8_t value = gb_read8_inline(ctx, addr);
    gb_tick(ctx, 1);
    gb_write8_inline(ctx, addr, modify(value));
    gb_tick(ctx, 4);
    if (closing) gb_tick(ctx, 0);
}

using AluOperation = void (*)(GBContext*, uint8_t);

// ALU A,r and ALU A,(HL), the operand by the low three bits.
template <AluOperation operation>
[[gnu::always_inline]] inline void alu_a_r(OwedClock& clock, GBContext* ctx, uint8_t op, uint16_t next) {
    ctx->pc = next;
    if ((op & 7) == 6) {
        operation(ctx, final_read8(clock, ctx, ctx->hl, 8, true));
        return;
    }
    operation(ctx, *gb_operand_register(ctx, op));
    clock.tick(4);
}

// ALU A,n (the RAM family's forms of AND, XOR, OR and CP n act alike).
template <AluOperation operation>
[[gnu::always_inline]] inline void alu_a_n(OwedClock& clock, GBContext* ctx, uint16_t next) {
    operation(ctx, gb_read8_inline(ctx, next));
    ctx->pc = (uint16_t)(next + 1);
    clock.tick(8);
}

inline uint8_t shift_op(GBContext* ctx, uint8_t operation, uint8_t v) {
    switch (operation & 7) {
        case 0: return gb_rlc(ctx, v);
        case 1: return gb_rrc(ctx, v);
        case 2: return gb_rl(ctx, v);
        case 3: return gb_rr(ctx, v);
        case 4: return gb_sla(ctx, v);
        case 5: return gb_sra(ctx, v);
        case 6: return gb_swap(ctx, v);
        default: return gb_srl(ctx, v);
    }
}

// ---- CB-prefixed instructions ---------------------------------------------------
// Registers: 8 cycles. BIT n,(HL): 12, the read at the end. The others on
// (HL): 16, the read after 11, the write after 12.

void execute_cb(OwedClock& clock, GBContext* ctx, uint16_t next) {
    const uint8_t cb = gb_read8_inline(ctx, next);
    ctx->pc = (uint16_t)(next + 1);
    const uint8_t operand = cb & 7;
    const uint8_t bit = (cb >> 3) & 7;
    const uint8_t group = cb >> 6;
    auto modify = [ctx, group, bit](uint8_t value) -> uint8_t {
        switch (group) {
            case 0: return shift_op(ctx, bit, value);
            case 2: return (uint8_t)(value & ~(1u << bit));
            default: return (uint8_t)(value | (1u << bit));
        }
    };

    if (operand != 6) {
        uint8_t* r = gb_operand_register(ctx, operand);
        if (group == 1) {
            gb_bit(ctx, bit, *r);
        } else {
            *r = modify(*r);
        }
        clock.tick(8);
    } else if (group == 1) {
        gb_bit(ctx, bit, final_read8(clock, ctx, ctx->hl, 12, true));
    } else {
        read_modify_write(clock, ctx, ctx->hl, 11, false, modify);
    }
}

// ---- One instruction ----------------------------------------------------------
// Fetches and runs the instruction at pc. In work RAM, its echo and high RAM
// (where lumo_ram_stub_accepts holds) the high-RAM routine and the RAM
// family's forms (stub_forms.h) run what they take, with their own timing;
// their transfers keep the session going. Everything else runs in the
// interpreter's own form, which sets pc past the opcode first. True when the
// instruction ends the session (an interpreted control transfer or HALT).
// `instructions` also counts the further turns of an idle jump. Instructions
// that touch more than registers and plain RAM settle the clock first.

[[gnu::always_inline]] inline bool step(OwedClock& clock, GBContext* ctx, uint32_t* instructions) {
    const uint16_t addr = ctx->pc;
    uint16_t next = (uint16_t)(addr + 1);  // past the opcode
    uint8_t op;
    bool ram = true;  // the RAM family runs code at addr
    if (addr >= 0xC000 && addr < 0xE000 && gb_bus_plain_access(ctx) && !ctx->halt_bug) [[likely]] {
        // Work RAM on the plain bus: the fetch touches nothing else.
        op = *gb_plain_ram_byte(ctx, addr);
    } else {
        clock.settle();
        if (ctx->halt_bug) {
            // The HALT bug: the byte after HALT is fetched without advancing pc.
            op = gb_read8_inline(ctx, addr);
            ctx->halt_bug = 0;
            next = addr;
            ram = false;
        } else if (addr >= 0xFF00 && addr <= 0xFF7F) {
            if (lumo_try_execute_highmem_stub(ctx, addr)) return false;
            op = gb_read8_inline(ctx, addr);
            ram = false;
        } else {
            op = gb_read8_inline(ctx, addr);
            ram = lumo_ram_stub_accepts(ctx, addr);
            if (ram && addr >= 0xFF80 && lumo_hram_routine_starts_with(op) && lumo_try_execute_hram_stub(ctx, addr)) {
                return false;
            }
        }
    }

    using namespace stub_forms;
    switch (op) {
        // -- Loads between registers and immediates -------------------------------
        case 0x00:  // NOP
            ctx->pc = next;
            clock.tick(4);
            return false;
        case 0x40:  // LD B,B: the test breakpoint
            clock.settle();
            if (ram) {
                ram_ld_b_b(ctx, addr);
                return false;
            }
            ctx->pc = next;
            if (lumo_test_breakpoint_enabled == 1) ctx->stopped = 1;
            gb_tick(ctx, 4);
            return false;
        case 0x41 ... 0x45: case 0x47 ... 0x4D: case 0x4F ... 0x55: case 0x57 ... 0x5D:
        case 0x5F ... 0x65: case 0x67 ... 0x6D: case 0x6F: case 0x78 ... 0x7D: case 0x7F:  // LD r,r'
            ctx->pc = next;
            *gb_operand_register(ctx, op >> 3) = *gb_operand_register(ctx, op);
            clock.tick(4);
            return false;
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:  // LD r,n
            ld_r_n(clock, ctx, op, next);
            return false;
        case 0x01: case 0x11: case 0x21: case 0x31:  // LD rr,nn
            ctx->pc = next;
            *reg16(ctx, op >> 4) = fetch16(ctx);
            clock.tick(12);
            return false;
        case 0xF9:  // LD SP,HL
            ctx->pc = next;
            ctx->sp = ctx->hl;
            clock.tick(8);
            return false;

        // -- Memory loads and stores: the access at the end ------------------------
        case 0x7E:
            if (ram) {
                ram_hl_a(clock, ctx, addr, op);
                return false;
            }
            [[fallthrough]];
        case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E:  // LD r,(HL)
            ctx->pc = next;
            *gb_operand_register(ctx, op >> 3) = final_read8(clock, ctx, ctx->hl, 8, true);
            return false;
        case 0x77:
            if (ram) {
                ram_hl_a(clock, ctx, addr, op);
                return false;
            }
            [[fallthrough]];
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75:  // LD (HL),r
            ctx->pc = next;
            final_write8(clock, ctx, ctx->hl, *gb_operand_register(ctx, op), 8, true);
            return false;
        case 0x36:  // LD (HL),n
            ctx->pc = next;
            final_write8(clock, ctx, ctx->hl, fetch8(ctx), 12, true);
            return false;
        case 0x02: case 0x12:  // LD (BC),A and LD (DE),A
            ctx->pc = next;
            final_write8(clock, ctx, *reg16(ctx, op >> 4), ctx->a, 8, true);
            return false;
        case 0x0A: case 0x1A:  // LD A,(BC) and LD A,(DE)
            ctx->pc = next;
            ctx->a = final_read8(clock, ctx, *reg16(ctx, op >> 4), 8, true);
            return false;
        case 0x22: case 0x32: case 0x2A: case 0x3A:  // LD (HL+/-),A and LD A,(HL+/-)
            if (ram) {
                ram_hl_auto(clock, ctx, addr, op);
                return false;
            }
            ctx->pc = next;
            hl_auto(clock, ctx, op, true);
            return false;
        case 0xE0: case 0xF0: case 0xE2: case 0xF2: {  // LDH (n),A, LDH A,(n), LD (C),A, LD A,(C)
            if (ram) {
                ram_ldh(clock, ctx, addr, op);
                return false;
            }
            ctx->pc = next;
            const bool with_n = (op & 0x02) == 0;
            const uint16_t target = (uint16_t)(0xFF00 + (with_n ? fetch8(ctx) : ctx->c));
            const uint8_t cycles = with_n ? 12 : 8;
            if (op & 0x10) {
                ctx->a = final_read8(clock, ctx, target, cycles, true);
            } else {
                final_write8(clock, ctx, target, ctx->a, cycles, true);
            }
            return false;
        }
        case 0xEA: case 0xFA: {  // LD (nn),A and LD A,(nn)
            if (ram && ram_ld_nn(clock, ctx, addr, op)) return false;
            ctx->pc = next;
            const uint16_t nn = fetch16(ctx);
            if (op == 0xFA) {
                ctx->a = final_read8(clock, ctx, nn, 16, true);
            } else {
                final_write8(clock, ctx, nn, ctx->a, 16, true);
            }
            return false;
        }
        case 0x08: {  // LD (nn),SP: untimed writes, 20 cycles
            clock.settle();
            ctx->pc = next;
            const uint16_t nn = fetch16(ctx);
            gb_write8_inline(ctx, nn, (uint8_t)(ctx->sp & 0xFF));
            gb_write8_inline(ctx, (uint16_t)(nn + 1), (uint8_t)(ctx->sp >> 8));
            gb_tick(ctx, 20);
            return false;
        }

        // -- 8-bit arithmetic -------------------------------------------------------
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:  // INC r
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:  // DEC r
            inc_dec_r(clock, ctx, op, next);
            return false;
        case 0x34: case 0x35:  // INC (HL) and DEC (HL): 12 cycles, the read after 7
            ctx->pc = next;
            read_modify_write(clock, ctx, ctx->hl, 7, true,
                              [ctx, op](uint8_t v) { return op == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v); });
            return false;
        case 0x80 ... 0x87: alu_a_r<gb_add8>(clock, ctx, op, next); return false;
        case 0x88 ... 0x8F: alu_a_r<gb_adc8>(clock, ctx, op, next); return false;
        case 0x90 ... 0x97: alu_a_r<gb_sub8>(clock, ctx, op, next); return false;
        case 0x98 ... 0x9F: alu_a_r<gb_sbc8>(clock, ctx, op, next); return false;
        case 0xA0 ... 0xA7: alu_a_r<gb_and8>(clock, ctx, op, next); return false;
        case 0xA8 ... 0xAF: alu_a_r<gb_xor8>(clock, ctx, op, next); return false;  // the RAM family's XOR A acts alike
        case 0xB0 ... 0xB7: alu_a_r<gb_or8>(clock, ctx, op, next); return false;
        case 0xB8 ... 0xBF: alu_a_r<gb_cp8>(clock, ctx, op, next); return false;
        case 0xC6: alu_a_n<gb_add8>(clock, ctx, next); return false;
        case 0xCE: alu_a_n<gb_adc8>(clock, ctx, next); return false;
        case 0xD6: alu_a_n<gb_sub8>(clock, ctx, next); return false;
        case 0xDE: alu_a_n<gb_sbc8>(clock, ctx, next); return false;
        case 0xE6: alu_a_n<gb_and8>(clock, ctx, next); return false;
        case 0xEE: alu_a_n<gb_xor8>(clock, ctx, next); return false;
        case 0xF6: alu_a_n<gb_or8>(clock, ctx, next); return false;
        case 0xFE: alu_a_n<gb_cp8>(clock, ctx, next); return false;
        case 0x07: case 0x0F: case 0x17: case 0x1F: case 0x27: case 0x2F: case 0x37: case 0x3F:
            ctx->pc = next;
            switch (op) {
                case 0x07: gb_rlca(ctx); break;
                case 0x0F: gb_rrca(ctx); break;
                case 0x17: gb_rla(ctx); break;
                case 0x1F: gb_rra(ctx); break;
                case 0x27: gb_daa(ctx); break;
                case 0x2F:  // CPL
                    ctx->a = (uint8_t)~ctx->a;
                    ctx->f_n = 1;
                    ctx->f_h = 1;
                    break;
                case 0x37:  // SCF
                    ctx->f_n = 0;
                    ctx->f_h = 0;
                    ctx->f_c = 1;
                    break;
                default:  // CCF
                    ctx->f_n = 0;
                    ctx->f_h = 0;
                    ctx->f_c = (uint8_t)(ctx->f_c ^ 1);
                    break;
            }
            clock.tick(4);
            return false;

        // -- 16-bit arithmetic: INC rr, DEC rr and the SP offsets timed --------------
        case 0x03: case 0x13: case 0x23: case 0x33:
            clock.settle();
            ctx->pc = next;
            lumo_timed_inc16(ctx, reg16(ctx, op >> 4));
            gb_tick(ctx, 0);
            return false;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            clock.settle();
            ctx->pc = next;
            lumo_timed_dec16(ctx, reg16(ctx, op >> 4));
            gb_tick(ctx, 0);
            return false;
        case 0x09: case 0x19: case 0x29: case 0x39:  // ADD HL,rr
            ctx->pc = next;
            gb_add16(ctx, *reg16(ctx, op >> 4));
            clock.tick(8);
            return false;
        case 0xE8: case 0xF8:  // ADD SP,e and LD HL,SP+e
            clock.settle();
            if (ram) {
                ram_sp_offset(ctx, addr, op);
                return false;
            }
            ctx->pc = (uint16_t)(next + 1);
            if (op == 0xE8) {
                lumo_timed_add_sp(ctx, next);
            } else {
                lumo_timed_ld_hl_sp_n(ctx, next);
            }
            gb_tick(ctx, 0);
            return false;

        // -- Stack: timed ---------------------------------------------------------------
        case 0xC1: case 0xD1: case 0xE1: case 0xF1: {  // POP rr: 12 cycles
            ctx->pc = next;
            uint16_t v;
            if (!pass_pop16(clock, ctx, 12, &v)) {
                clock.settle();
                v = lumo_timed_pop16(ctx);
                gb_tick(ctx, 0);
            }
            if (op == 0xF1) {
                ctx->af = (uint16_t)(v & 0xFFF0);
                gb_unpack_flags(ctx, (uint8_t)v);
            } else {
                *reg16(ctx, op >> 4) = v;
            }
            return false;
        }
        case 0xC5: case 0xD5: case 0xE5: case 0xF5: {  // PUSH rr: 16 cycles
            ctx->pc = next;
            if (op == 0xF5) ctx->f = gb_pack_flags(ctx);
            const uint16_t v = op == 0xF5 ? (uint16_t)(ctx->af & 0xFFF0) : *reg16(ctx, op >> 4);
            if (!pass_push16(clock, ctx, v, 16)) {
                clock.settle();
                lumo_timed_push16(ctx, v);
                gb_tick(ctx, 0);
            }
            return false;
        }

        // -- Control transfers: an interpreted one that is taken ends the session ---------
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {  // JR e, JR cc,e: 12 taken, 8 not
            if (ram) {
                execute_jr(clock, ctx, addr, op);
                // Further turns of a jump to itself that would each only
                // count their cycles pass as one tick.
                if (ctx->pc == addr && !ctx->stopped) {
                    clock.settle();
                    if (const uint32_t turns = lumo_idle_jump_turns(ctx, addr, op)) {
                        gb_tick(ctx, 12 * turns);
                        *instructions += turns;
                    }
                }
                return false;
            }
            ctx->pc = next;
            const int8_t e = (int8_t)fetch8(ctx);
            if (op != 0x18 && !condition_of(ctx, op)) {
                clock.tick(8);
                return false;
            }
            const uint16_t target = (uint16_t)(ctx->pc + e);
            lumo_log_trace(ctx, trace_bank(ctx, target), target);
            ctx->pc = target;
            clock.tick(12);
            return true;
        }
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: {  // JP nn, JP cc,nn
            if (ram && ram_jp(clock, ctx, addr, op)) return false;
            clock.settle();
            ctx->pc = next;
            const uint16_t nn = interpreter_read_imm16_timed(ctx);
            if (op != 0xC3 && !condition_of(ctx, op)) {
                gb_tick(ctx, 0);
                return false;
            }
            lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
            lumo_timed_jump(ctx, nn, 4);
            gb_tick(ctx, 0);
            return true;
        }
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC: {  // CALL nn, CALL cc,nn
            if (ram && ram_call(clock, ctx, addr, op)) return false;
            clock.settle();
            ctx->pc = next;
            const uint16_t nn = interpreter_read_imm16_timed(ctx);
            if (op != 0xCD && !condition_of(ctx, op)) {
                gb_tick(ctx, 0);
                return false;
            }
            lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
            lumo_timed_call_after_imm16(ctx, nn, ctx->pc);
            gb_tick(ctx, 0);
            return true;
        }
        case 0xE9:  // JP HL
            if (ram) {
                jump(clock, ctx, ctx->hl, 4);
                return false;
            }
            clock.settle();
            ctx->pc = next;
            lumo_log_trace(ctx, trace_bank(ctx, ctx->hl), ctx->hl);
            lumo_timed_jump(ctx, ctx->hl, 4);
            gb_tick(ctx, 0);
            return true;
        case 0xC9: case 0xD9: case 0xC0: case 0xC8: case 0xD0: case 0xD8:  // RET, RETI, RET cc
            if (ram) {
                execute_ret_family(clock, ctx, addr, op);
                return false;
            }
            clock.settle();
            ctx->pc = next;
            if (op == 0xC9) {
                lumo_timed_ret(ctx);
            } else if (op == 0xD9) {
                lumo_timed_reti(ctx);
            } else if (condition_of(ctx, op)) {
                lumo_timed_ret_cc(ctx);
            } else {
                gb_tick(ctx, 8);
                return false;
            }
            gb_tick(ctx, 0);
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:  // RST
            clock.settle();
            ctx->pc = next;
            lumo_timed_rst(ctx, (uint16_t)(op & 0x38), ctx->pc);
            gb_tick(ctx, 0);
            return true;

        // -- CPU control ------------------------------------------------------------
        case 0x76:  // HALT
            clock.settle();
            ctx->pc = next;
            lumo_execute_halt(ctx, ctx->pc, 4);
            gb_tick(ctx, 0);
            return true;
        case 0x10:  // STOP: gb_stop sets the yield flag
            clock.settle();
            ctx->pc = next;
            gb_stop(ctx);
            ctx->pc = (uint16_t)(ctx->pc + 1);
            gb_tick(ctx, 4);
            return false;
        case 0xF3:  // DI
            clock.settle();
            ctx->pc = next;
            ctx->ime = 0;
            ctx->ime_pending = 0;
            gb_tick(ctx, 4);
            return false;
        case 0xFB:  // EI
            clock.settle();
            ctx->pc = next;
            ctx->ime_pending = 1;
            gb_clock_changed(ctx);  // the enable completes at the end of the next tick
            gb_tick(ctx, 4);
            return false;

        case 0xCB:
            execute_cb(clock, ctx, next);
            return false;

        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED:
        case 0xF4: case 0xFC: case 0xFD:
            clock.settle();
            ctx->pc = next;
            fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                    (unsigned)(uint16_t)(next - 1), (unsigned)op);
            gb_tick(ctx, 4);
            return false;
    }
    __builtin_unreachable();
}

// ---- Sessions ---------------------------------------------------------------------

void count_instruction_against_limit(void) {
    if (lumo_instruction_limit == 0) [[likely]] return;
    if (lumo_instruction_count >= lumo_instruction_limit) {
        fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", (unsigned long long)lumo_instruction_limit);
        if (lumo_instruction_limit_callback) lumo_instruction_limit_callback();
        exit(0);
    }
    ++lumo_instruction_count;
}

void trace_registers(const GBContext* ctx) {
    fprintf(stderr,
            "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X HL=%04X\n",
            (unsigned)ctx->pc, (unsigned)ctx->a, (unsigned)ctx->b, (unsigned)ctx->c, (unsigned)ctx->d,
            (unsigned)ctx->e, (unsigned)ctx->h, (unsigned)ctx->l, (unsigned)ctx->sp, (unsigned)ctx->hl);
}

}  // namespace

[[gnu::flatten]] void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    const uint16_t entry_pc = pc;
    const uint16_t entry_bank = pc >= 0x8000 ? 0 : gb_resolve_rom_bank(ctx, pc);
    const uint32_t start_cycles = ctx->cycles;
    lumo_log_trace(ctx, entry_bank, entry_pc);

    // The instruction limit, the register trace and single-stepping are set
    // before a session and stay as they are during it.
    const bool watched = lumo_instruction_limit != 0 || lumo_trace_enabled == 1;
    const bool single_step = ctx->single_step != 0;
    OwedClock clock{ctx};
    uint32_t instructions = 0;
    while (!ctx->stopped) {
        if (watched) [[unlikely]] {
            clock.settle();
            count_instruction_against_limit();
            if (lumo_trace_enabled == 1) trace_registers(ctx);
        }
        const bool ends = step(clock, ctx, &instructions);
        ++instructions;
        if (ends || ctx->stopped || single_step) break;
    }
    clock.settle();

    lumo_note_interpreter_session(ctx, entry_bank, entry_pc, instructions, ctx->cycles - start_cycles);
}
