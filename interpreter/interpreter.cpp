// The SM83 interpreter: runs code that has no usable translation, one
// instruction at a time, on the same bus and clock as the translated code.
//
// Timing: opcode and operand bytes are fetched untimed at the start of an
// instruction. An instruction's one data access falls one T-cycle before its
// end; instructions carried out by a timed primitive let it tick everything;
// all others tick their table value in one call after their effect.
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

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t addr, uint8_t* remaining) {
    gb_tick(ctx, (uint32_t)*remaining - 1);
    uint8_t value = gb_read8_inline(ctx, addr);
    gb_tick(ctx, 1);
    *remaining = 0;
    return value;
}

void interpreter_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t* remaining) {
    gb_tick(ctx, (uint32_t)*remaining - 1);
    gb_write8_inline(ctx, addr, value);
    gb_tick(ctx, 1);
    *remaining = 0;
}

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

void set_reg8(GBContext* ctx, uint8_t index, uint8_t value) {
    if (index == 6) {
        gb_write8_inline(ctx, ctx->hl, value);
        return;
    }
    *gb_operand_register(ctx, index) = value;
}

// 16-bit pair by the two pair bits of an opcode: 0 BC, 1 DE, 2 HL, 3 SP.
static inline uint16_t* reg16(GBContext* ctx, uint8_t index) {
    switch (index & 3) {
        case 0: return &ctx->bc;
        case 1: return &ctx->de;
        case 2: return &ctx->hl;
        default: return &ctx->sp;
    }
}

// The bank that accompanies an entry-trace line for a jump or call target.
static inline uint16_t trace_bank(const GBContext* ctx, uint16_t target) {
    return target >= 0x4000 ? ctx->rom_bank : 0;
}

static inline uint8_t fetch8(GBContext* ctx) {
    uint8_t value = gb_read8_inline(ctx, ctx->pc);
    ctx->pc = (uint16_t)(ctx->pc + 1);
    return value;
}

static inline uint16_t fetch16(GBContext* ctx) {
    const uint8_t low = fetch8(ctx);
    return (uint16_t)(low | fetch8(ctx) << 8);
}

static void alu8(GBContext* ctx, uint8_t operation, uint8_t n) {
    switch (operation & 7) {
        case 0: gb_add8(ctx, n); break;
        case 1: gb_adc8(ctx, n); break;
        case 2: gb_sub8(ctx, n); break;
        case 3: gb_sbc8(ctx, n); break;
        case 4: gb_and8(ctx, n); break;
        case 5: gb_xor8(ctx, n); break;
        case 6: gb_or8(ctx, n); break;
        default: gb_cp8(ctx, n); break;
    }
}

static uint8_t shift_op(GBContext* ctx, uint8_t operation, uint8_t v) {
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

// Bits 3-4 of a conditional opcode: 0 NZ, 1 Z, 2 NC, 3 C.
static inline bool condition_of(const GBContext* ctx, uint8_t op) {
    switch ((op >> 3) & 3) {
        case 0: return !ctx->f_z;
        case 1: return ctx->f_z != 0;
        case 2: return !ctx->f_c;
        default: return ctx->f_c != 0;
    }
}

// ---- CB-prefixed instructions ---------------------------------------------------

static void execute_cb(GBContext* ctx, uint8_t* remaining) {
    const uint8_t cb = fetch8(ctx);
    *remaining = CB_OPCODE_CYCLES[cb];
    const uint8_t operand = cb & 7;
    const uint8_t bit = (cb >> 3) & 7;
    const uint8_t group = cb >> 6;

    uint8_t value;
    if (operand == 6) {
        gb_tick(ctx, (uint32_t)*remaining - (group == 1 ? 1 : 5));
        value = gb_read8_inline(ctx, ctx->hl);
        gb_tick(ctx, 1);
        *remaining = (group == 1) ? 0 : 4;
    } else {
        value = *gb_operand_register(ctx, operand);
    }

    switch (group) {
        case 0: set_reg8(ctx, operand, shift_op(ctx, bit, value)); break;
        case 1: gb_bit(ctx, bit, value); break;
        case 2: set_reg8(ctx, operand, (uint8_t)(value & ~(1u << bit))); break;
        default: set_reg8(ctx, operand, (uint8_t)(value | (1u << bit))); break;
    }
}

// ---- One instruction ----------------------------------------------------------
// Executes the opcode `op` (already fetched, pc past it). Returns true when the
// instruction ends the session (a control transfer or HALT). The caller ticks
// what remains afterwards.

static bool execute(GBContext* ctx, uint8_t op, uint8_t* remaining) {
    switch (op) {
        // -- Loads between registers and immediates -------------------------------
        case 0x00: return false;  // NOP
        case 0x40:                // LD B,B: the test breakpoint
            if (lumo_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return false;
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *gb_operand_register(ctx, op >> 3) = fetch8(ctx);
            return false;
        case 0x01: case 0x11: case 0x21: case 0x31:
            *reg16(ctx, op >> 4) = fetch16(ctx);
            return false;
        case 0xF9: ctx->sp = ctx->hl; return false;

        // -- Memory loads and stores ---------------------------------------------
        case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x7E:
            *gb_operand_register(ctx, (op >> 3) & 7) = interpreter_final_read8(ctx, ctx->hl, remaining);
            return false;
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
            interpreter_final_write8(ctx, ctx->hl, *gb_operand_register(ctx, op & 7), remaining);
            return false;
        case 0x36: {
            uint8_t n = fetch8(ctx);
            interpreter_final_write8(ctx, ctx->hl, n, remaining);
            return false;
        }
        case 0x02: interpreter_final_write8(ctx, ctx->bc, ctx->a, remaining); return false;
        case 0x12: interpreter_final_write8(ctx, ctx->de, ctx->a, remaining); return false;
        case 0x0A: ctx->a = interpreter_final_read8(ctx, ctx->bc, remaining); return false;
        case 0x1A: ctx->a = interpreter_final_read8(ctx, ctx->de, remaining); return false;
        case 0x22: lumo_timed_hl_write_auto(ctx, ctx->a, +1); *remaining = 0; return false;
        case 0x32: lumo_timed_hl_write_auto(ctx, ctx->a, -1); *remaining = 0; return false;
        case 0x2A: ctx->a = lumo_timed_hl_read_auto(ctx, +1); *remaining = 0; return false;
        case 0x3A: ctx->a = lumo_timed_hl_read_auto(ctx, -1); *remaining = 0; return false;
        case 0xE0: {
            uint8_t n = fetch8(ctx);
            interpreter_final_write8(ctx, (uint16_t)(0xFF00 + n), ctx->a, remaining);
            return false;
        }
        case 0xF0: {
            uint8_t n = fetch8(ctx);
            ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + n), remaining);
            return false;
        }
        case 0xE2: interpreter_final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, remaining); return false;
        case 0xF2: ctx->a = interpreter_final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), remaining); return false;
        case 0xEA: {
            uint16_t nn = fetch16(ctx);
            interpreter_final_write8(ctx, nn, ctx->a, remaining);
            return false;
        }
        case 0xFA: {
            uint16_t nn = fetch16(ctx);
            ctx->a = interpreter_final_read8(ctx, nn, remaining);
            return false;
        }
        case 0x08: {
            uint16_t nn = fetch16(ctx);
            gb_write8_inline(ctx, nn, (uint8_t)(ctx->sp & 0xFF));
            gb_write8_inline(ctx, (uint16_t)(nn + 1), (uint8_t)(ctx->sp >> 8));
            return false;
        }

        // -- 8-bit arithmetic -------------------------------------------------------
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = gb_operand_register(ctx, op >> 3);
            *r = gb_inc8(ctx, *r);
            return false;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = gb_operand_register(ctx, op >> 3);
            *r = gb_dec8(ctx, *r);
            return false;
        }
        case 0x34: case 0x35: {
            gb_tick(ctx, (uint32_t)*remaining - 5);
            uint8_t v = gb_read8_inline(ctx, ctx->hl);
            gb_tick(ctx, 1);
            v = (op == 0x34) ? gb_inc8(ctx, v) : gb_dec8(ctx, v);
            gb_write8_inline(ctx, ctx->hl, v);
            gb_tick(ctx, 4);
            *remaining = 0;
            return false;
        }
        case 0x86: case 0x8E: case 0x96: case 0x9E: case 0xA6: case 0xAE: case 0xB6: case 0xBE: {
            uint8_t v = interpreter_final_read8(ctx, ctx->hl, remaining);
            alu8(ctx, op >> 3, v);
            return false;
        }
        case 0xC6: case 0xCE: case 0xD6: case 0xDE: case 0xE6: case 0xEE: case 0xF6: case 0xFE:
            alu8(ctx, op >> 3, fetch8(ctx));
            return false;
        case 0x07: gb_rlca(ctx); return false;
        case 0x0F: gb_rrca(ctx); return false;
        case 0x17: gb_rla(ctx); return false;
        case 0x1F: gb_rra(ctx); return false;
        case 0x27: gb_daa(ctx); return false;
        case 0x2F:
            ctx->a = (uint8_t)~ctx->a;
            ctx->f_n = 1;
            ctx->f_h = 1;
            return false;
        case 0x37:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = 1;
            return false;
        case 0x3F:
            ctx->f_n = 0;
            ctx->f_h = 0;
            ctx->f_c = (uint8_t)(ctx->f_c ^ 1);
            return false;

        // -- 16-bit arithmetic --------------------------------------------------------
        case 0x03: case 0x13: case 0x23: case 0x33:
            lumo_timed_inc16(ctx, reg16(ctx, op >> 4));
            *remaining = 0;
            return false;
        case 0x0B: case 0x1B: case 0x2B: case 0x3B:
            lumo_timed_dec16(ctx, reg16(ctx, op >> 4));
            *remaining = 0;
            return false;
        case 0x09: case 0x19: case 0x29: case 0x39: gb_add16(ctx, *reg16(ctx, op >> 4)); return false;
        case 0xE8:
            ctx->pc = (uint16_t)(ctx->pc + 1);
            lumo_timed_add_sp(ctx, (uint16_t)(ctx->pc - 1));
            *remaining = 0;
            return false;
        case 0xF8:
            ctx->pc = (uint16_t)(ctx->pc + 1);
            lumo_timed_ld_hl_sp_n(ctx, (uint16_t)(ctx->pc - 1));
            *remaining = 0;
            return false;

        // -- Stack ------------------------------------------------------------------
        case 0xC1: case 0xD1: case 0xE1:
            *reg16(ctx, op >> 4) = lumo_timed_pop16(ctx);
            *remaining = 0;
            return false;
        case 0xF1: {
            uint16_t v = lumo_timed_pop16(ctx);
            ctx->af = (uint16_t)(v & 0xFFF0);
            gb_unpack_flags(ctx, (uint8_t)v);
            *remaining = 0;
            return false;
        }
        case 0xC5: case 0xD5: case 0xE5:
            lumo_timed_push16(ctx, *reg16(ctx, op >> 4));
            *remaining = 0;
            return false;
        case 0xF5:
            ctx->f = gb_pack_flags(ctx);
            lumo_timed_push16(ctx, (uint16_t)(ctx->af & 0xFFF0));
            *remaining = 0;
            return false;

        // -- Control transfers --------------------------------------------------------
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {
            int8_t e = (int8_t)fetch8(ctx);
            if (op != 0x18 && !condition_of(ctx, op)) return false;  // not taken: 8 at the end
            uint16_t target = (uint16_t)(ctx->pc + e);
            lumo_log_trace(ctx, trace_bank(ctx, target), target);
            ctx->pc = target;
            *remaining = 12;
            return true;
        }
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            uint16_t nn = interpreter_read_imm16_timed(ctx);
            *remaining = 0;
            if (op != 0xC3 && !condition_of(ctx, op)) return false;
            lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
            lumo_timed_jump(ctx, nn, 4);
            return true;
        }
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC: {
            uint16_t nn = interpreter_read_imm16_timed(ctx);
            *remaining = 0;
            if (op != 0xCD && !condition_of(ctx, op)) return false;
            lumo_log_trace(ctx, trace_bank(ctx, nn), nn);
            lumo_timed_call_after_imm16(ctx, nn, ctx->pc);
            return true;
        }
        case 0xE9:
            lumo_log_trace(ctx, trace_bank(ctx, ctx->hl), ctx->hl);
            lumo_timed_jump(ctx, ctx->hl, 4);
            *remaining = 0;
            return true;
        case 0xC9: lumo_timed_ret(ctx); *remaining = 0; return true;
        case 0xD9: lumo_timed_reti(ctx); *remaining = 0; return true;
        case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            if (!condition_of(ctx, op)) return false;  // not taken: 8 at the end
            lumo_timed_ret_cc(ctx);
            *remaining = 0;
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            lumo_timed_rst(ctx, (uint16_t)(op & 0x38), ctx->pc);
            *remaining = 0;
            return true;

        // -- CPU control ------------------------------------------------------------
        case 0x76:
            lumo_execute_halt(ctx, ctx->pc, 4);
            *remaining = 0;
            return true;
        case 0x10:
            gb_stop(ctx);
            ctx->pc = (uint16_t)(ctx->pc + 1);
            return false;  // gb_stop set the yield flag
        case 0xF3:
            ctx->ime = 0;
            ctx->ime_pending = 0;
            return false;
        case 0xFB:
            ctx->ime_pending = 1;
            gb_clock_changed(ctx);  // the enable completes at the end of the next tick
            return false;

        case 0xCB: execute_cb(ctx, remaining); return false;

        case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED:
        case 0xF4: case 0xFC: case 0xFD:
            fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n",
                    (unsigned)(uint16_t)(ctx->pc - 1), (unsigned)op);
            return false;

        default:
            break;
    }

    // The regular blocks: LD r,r' (40-7F) and the ALU with a register (80-BF).
    // Their (HL) forms and HALT were handled above.
    if (op >= 0x40 && op < 0x80) {
        *gb_operand_register(ctx, (op >> 3) & 7) = *gb_operand_register(ctx, op & 7);
    } else {
        alu8(ctx, op >> 3, *gb_operand_register(ctx, op & 7));
    }
    return false;
}

// ---- Sessions ---------------------------------------------------------------------

static void count_instruction_against_limit(void) {
    if (lumo_instruction_limit == 0) [[likely]] return;
    if (lumo_instruction_count >= lumo_instruction_limit) {
        fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", (unsigned long long)lumo_instruction_limit);
        if (lumo_instruction_limit_callback) lumo_instruction_limit_callback();
        exit(0);
    }
    ++lumo_instruction_count;
}

static void trace_registers(const GBContext* ctx) {
    fprintf(stderr,
            "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X HL=%04X\n",
            (unsigned)ctx->pc, (unsigned)ctx->a, (unsigned)ctx->b, (unsigned)ctx->c, (unsigned)ctx->d,
            (unsigned)ctx->e, (unsigned)ctx->h, (unsigned)ctx->l, (unsigned)ctx->sp, (unsigned)ctx->hl);
}

// Fetches and runs one instruction at pc: through a native stub where one
// takes it (with its own timing), else here. True when the instruction ends
// the session. `ram_op` receives the opcode when the RAM family ran it.
static inline bool step(GBContext* ctx, int* ram_op) {
    const uint16_t pc = ctx->pc;
    uint8_t op;
    if (ctx->halt_bug) [[unlikely]] {
        // The HALT bug: the byte after HALT is fetched without advancing pc.
        op = gb_read8_inline(ctx, pc);
        ctx->halt_bug = 0;
    } else if (pc >= 0xFF00 && pc <= 0xFF7F) [[unlikely]] {
        if (lumo_try_execute_highmem_stub(ctx, pc)) return false;
        op = gb_read8_inline(ctx, pc);
        ctx->pc = (uint16_t)(pc + 1);
    } else {
        op = gb_read8_inline(ctx, pc);
        if (lumo_ram_stub_accepts(ctx, pc) && stub_forms::run_ram_stubs(ctx, pc, op)) {
            *ram_op = op;
            return false;
        }
        ctx->pc = (uint16_t)(pc + 1);
    }
    uint8_t remaining = OPCODE_CYCLES[op];
    const bool ends = execute(ctx, op, &remaining);
    gb_tick(ctx, remaining);
    return ends;
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    const uint16_t entry_pc = pc;
    const uint16_t entry_bank = pc >= 0x8000 ? 0 : gb_resolve_rom_bank(ctx, pc);
    const uint32_t start_cycles = ctx->cycles;
    lumo_log_trace(ctx, entry_bank, entry_pc);

    uint32_t instructions = 0;
    while (!ctx->stopped) {
        count_instruction_against_limit();
        if (lumo_trace_enabled == 1) [[unlikely]] trace_registers(ctx);
        int ram_op = -1;
        const uint16_t at = ctx->pc;
        const bool ends = step(ctx, &ram_op);
        ++instructions;
        if (ctx->single_step || ends || ctx->stopped) break;
        // Further turns of a jump to itself that would each only count their
        // cycles pass as one tick.
        if (ram_op >= 0) {
            if (const uint32_t turns = lumo_idle_jump_turns(ctx, at, (uint8_t)ram_op)) {
                gb_tick(ctx, 12 * turns);
                instructions += turns;
            }
        }
    }

    lumo_note_interpreter_session(ctx, entry_bank, entry_pc, instructions, ctx->cycles - start_cycles);
}
