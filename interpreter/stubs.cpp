// Native stubs: common instruction forms in the I/O page, high RAM and work
// RAM executed directly, with the interpreter's timing. Each stub executes one
// instruction completely or declines having changed nothing; declining costs
// at most the untimed reads of the opcode and its operands.
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_internal.h"

// The OAM-DMA start-and-wait routine and its two tails.
static const uint8_t dma_wait_full[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
static const uint8_t dma_wait_delay[6] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
static const uint8_t dma_wait_loop[4] = {0x3D, 0x20, 0xFD, 0xC9};

// Untimed opcode and operand reads, with the OAM-corruption check as the
// plain bus makes it.
static inline uint8_t bus_read(GBContext* ctx, uint16_t addr) { return gb_read8_inline(ctx, addr); }
static inline uint16_t bus_read16(GBContext* ctx, uint16_t addr) {
    const uint8_t low = bus_read(ctx, addr);
    return (uint16_t)(low | bus_read(ctx, (uint16_t)(addr + 1)) << 8);
}

bool lumo_condition_true(GBContext* ctx, uint8_t condition) {
    switch (condition) {
        case 0: return ctx->f_z == 0;
        case 1: return ctx->f_z != 0;
        case 2: return ctx->f_c == 0;
        case 3: return ctx->f_c != 0;
        default: return false;
    }
}

[[gnu::always_inline]] static inline uint8_t final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles) {
    gb_tick(ctx, (uint32_t)cycles - 1);
    uint8_t value = gb_read8_inline(ctx, addr);
    gb_tick(ctx, 1);
    return value;
}

[[gnu::always_inline]] static inline void final_write8(GBContext* ctx, uint16_t addr, uint8_t value,
                                                       uint8_t cycles) {
    gb_tick(ctx, (uint32_t)cycles - 1);
    gb_write8_inline(ctx, addr, value);
    gb_tick(ctx, 1);
}

uint8_t lumo_stub_final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles) { return final_read8(ctx, addr, cycles); }

void lumo_stub_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t cycles) {
    final_write8(ctx, addr, value, cycles);
}

// Tick lead, set pc, tick 1.
static inline void tick_set_pc(GBContext* ctx, uint32_t lead, uint16_t pc) {
    gb_tick(ctx, lead);
    ctx->pc = pc;
    gb_tick(ctx, 1);
}

// ---- The OAM-DMA wait routine in high RAM -------------------------------------

bool lumo_match_hram_bytes(GBContext* ctx, uint16_t addr, const uint8_t* pattern, uint8_t length) {
    if (!ctx || !pattern) return false;
    if (addr < 0xFF80 || addr > 0xFFFE) return false;
    if ((uint32_t)addr + length > 0xFFFF) return false;
    for (uint8_t i = 0; i < length; ++i) {
        if (bus_read(ctx, (uint16_t)(addr + i)) != pattern[i]) return false;
    }
    return true;
}

void lumo_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t addr, bool starts_with_ldh, bool has_ld_a) {
    ctx->pc = addr;
    uint32_t cycles = 0;
    if (starts_with_ldh) {
        lumo_write8_impl(ctx, 0xFF46, ctx->a, true);  // starts the transfer
        cycles += 12;
    }
    uint32_t loop;
    if (has_ld_a) {
        cycles += 8;
        loop = 39 * 16;  // LD A,0x28: 39 taken turns
    } else {
        loop = (uint32_t)(uint8_t)(ctx->a - 1) * 16;
    }
    ctx->a = 0;
    ctx->f_z = 1;
    ctx->f_n = 1;
    ctx->f_h = 0;
    ctx->pc = (uint16_t)(addr + (starts_with_ldh ? 7 : has_ld_a ? 5 : 3));
    gb_tick(ctx, cycles + loop + 12);  // with the last DEC A and the JR not taken
    if (ctx->stopped) return;          // the RET runs later as an instruction of its own
    lumo_timed_stack_read16(ctx, 4, true);
    gb_tick(ctx, 4);
}

bool lumo_try_execute_hram_stub(GBContext* ctx, uint16_t addr) {
    if (!ctx) return false;
    if (lumo_match_hram_bytes(ctx, addr, dma_wait_full, sizeof dma_wait_full)) {
        lumo_execute_oam_dma_wait_loop(ctx, addr, true, true);
    } else if (lumo_match_hram_bytes(ctx, addr, dma_wait_delay, sizeof dma_wait_delay)) {
        lumo_execute_oam_dma_wait_loop(ctx, addr, false, true);
    } else if (lumo_match_hram_bytes(ctx, addr, dma_wait_loop, sizeof dma_wait_loop)) {
        lumo_execute_oam_dma_wait_loop(ctx, addr, false, false);
    } else {
        return false;
    }
    return true;
}

// ---- Transfers shared by the I/O-page and RAM families ----------------------------
// Each returns true when it executed the opcode at addr.

[[gnu::always_inline]] static inline bool execute_jr(GBContext* ctx, uint16_t addr, uint8_t op) {
    int8_t e = (int8_t)bus_read(ctx, (uint16_t)(addr + 1));
    uint16_t next = (uint16_t)(addr + 2);
    if (op == 0x18 || lumo_condition_true(ctx, (op >> 3) & 3)) {
        ctx->pc = (uint16_t)(next + e);
        gb_tick(ctx, 12);
    } else {
        ctx->pc = next;
        gb_tick(ctx, 8);
    }
    return true;
}

// CALL nn and CALL cc,nn.
static void execute_call(GBContext* ctx, uint16_t addr, uint8_t op) {
    const uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
    if (op == 0xCD || lumo_condition_true(ctx, (op >> 3) & 3)) {
        lumo_timed_stack_write16(ctx, (uint16_t)(addr + 3), 16, true, nn);
    } else {
        tick_set_pc(ctx, 11, (uint16_t)(addr + 3));
    }
}

static void execute_ret_family(GBContext* ctx, uint16_t addr, uint8_t op) {
    if (op == 0xC9) {
        lumo_timed_ret(ctx);
    } else if (op == 0xD9) {
        lumo_timed_reti(ctx);
    } else if (lumo_condition_true(ctx, (op >> 3) & 3)) {
        lumo_timed_ret_cc(ctx);
    } else {
        tick_set_pc(ctx, 7, (uint16_t)(addr + 1));
    }
}

// ---- The I/O page ----------------------------------------------------------------

bool lumo_try_execute_highmem_stub(GBContext* ctx, uint16_t addr) {
    if (!ctx || addr < 0xFF00 || addr > 0xFF7F || ctx->dma.active) return false;
    return lumo_highmem_stub_execute(ctx, addr, bus_read(ctx, addr));
}

bool lumo_highmem_stub_execute(GBContext* ctx, uint16_t addr, uint8_t op) {
    switch (op) {
        case 0x00:
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
            return execute_jr(ctx, addr, op);
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
            if (op == 0xC3 || lumo_condition_true(ctx, (op >> 3) & 3)) {
                tick_set_pc(ctx, 15, nn);
            } else {
                tick_set_pc(ctx, 11, (uint16_t)(addr + 3));
            }
            return true;
        }
        case 0xE9:
            tick_set_pc(ctx, 3, ctx->hl);
            return true;
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            execute_call(ctx, addr, op);
            return true;
        case 0xC9: case 0xD9: case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            execute_ret_family(ctx, addr, op);
            return true;
        case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
            lumo_timed_stack_write16(ctx, (uint16_t)(addr + 1), 8, true, (uint16_t)(op & 0x38));
            return true;
        case 0xF3:
            // DI cancels a pending enable too, as in the interpreter and the
            // translated code: otherwise its own tick would turn IME back on.
            ctx->ime = 0;
            ctx->ime_pending = 0;
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        case 0xFB:
            ctx->ime = 1;  // at once, without the EI delay
            gb_clock_changed(ctx);
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        default:
            return false;
    }
}

// ---- Work RAM, its echo and high RAM ---------------------------------------------

bool lumo_try_execute_ram_stub(GBContext* ctx, uint16_t addr) {
    if (!ctx) return false;
    const bool in_hram = addr >= 0xFF80 && addr <= 0xFFFE;
    const bool in_wram = addr >= 0xC000 && addr <= 0xFDFF;
    if (!in_hram && !(in_wram && !ctx->dma.active)) return false;
    return lumo_ram_stub_execute(ctx, addr, bus_read(ctx, addr));
}

bool lumo_ram_stub_execute(GBContext* ctx, uint16_t addr, uint8_t op) {
    switch (op) {
        case 0x00:
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        case 0x40:  // LD B,B: the test breakpoint yields after its cycles
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            if (lumo_test_breakpoint_enabled == 1) ctx->stopped = 1;
            return true;
        case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C: {
            uint8_t* r = gb_operand_register(ctx, op >> 3);
            *r = gb_inc8(ctx, *r);
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        }
        case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D: {
            uint8_t* r = gb_operand_register(ctx, op >> 3);
            *r = gb_dec8(ctx, *r);
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        }
        case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
            *gb_operand_register(ctx, op >> 3) = bus_read(ctx, (uint16_t)(addr + 1));
            ctx->pc = (uint16_t)(addr + 2);
            gb_tick(ctx, 8);
            return true;
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
            return execute_jr(ctx, addr, op);
        case 0x22: case 0x32:
            lumo_timed_hl_write_auto(ctx, ctx->a, op == 0x22 ? +1 : -1);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0x2A: case 0x3A:
            ctx->a = lumo_timed_hl_read_auto(ctx, op == 0x2A ? +1 : -1);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0x77:
            final_write8(ctx, ctx->hl, ctx->a, 8);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0x7E:
            ctx->a = final_read8(ctx, ctx->hl, 8);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0xAF:
            gb_xor8(ctx, ctx->a);
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        case 0xE6: case 0xEE: case 0xF6: case 0xFE: {
            uint8_t n = bus_read(ctx, (uint16_t)(addr + 1));
            if (op == 0xE6) gb_and8(ctx, n);
            else if (op == 0xEE) gb_xor8(ctx, n);
            else if (op == 0xF6) gb_or8(ctx, n);
            else gb_cp8(ctx, n);
            ctx->pc = (uint16_t)(addr + 2);
            gb_tick(ctx, 8);
            return true;
        }
        case 0xE0: case 0xF0: {
            uint16_t target = (uint16_t)(0xFF00 + bus_read(ctx, (uint16_t)(addr + 1)));
            if (op == 0xE0) final_write8(ctx, target, ctx->a, 12);
            else ctx->a = final_read8(ctx, target, 12);
            ctx->pc = (uint16_t)(addr + 2);
            return true;
        }
        case 0xE2:
            final_write8(ctx, (uint16_t)(0xFF00 + ctx->c), ctx->a, 8);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0xF2:
            ctx->a = final_read8(ctx, (uint16_t)(0xFF00 + ctx->c), 8);
            ctx->pc = (uint16_t)(addr + 1);
            return true;
        case 0xEA: case 0xFA: {
            if (addr > 0xFFFD) return false;
            uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
            if (op == 0xEA) final_write8(ctx, nn, ctx->a, 16);
            else ctx->a = final_read8(ctx, nn, 16);
            ctx->pc = (uint16_t)(addr + 3);
            return true;
        }
        case 0xE8:
            ctx->pc = (uint16_t)(addr + 2);
            lumo_timed_add_sp(ctx, (uint16_t)(addr + 1));
            return true;
        case 0xF8:
            ctx->pc = (uint16_t)(addr + 2);
            lumo_timed_ld_hl_sp_n(ctx, (uint16_t)(addr + 1));
            return true;
        case 0xE9:
            tick_set_pc(ctx, 3, ctx->hl);
            return true;
        case 0xC3: {
            uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
            tick_set_pc(ctx, 15, nn);
            return true;
        }
        case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            if (addr > 0xFFFD) return false;
            uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
            if (lumo_condition_true(ctx, (op >> 3) & 3)) {
                lumo_timed_jump(ctx, nn, 16);
            } else {
                lumo_timed_jump(ctx, (uint16_t)(addr + 3), 12);
            }
            return true;
        }
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            if (addr > 0xFFFC) return false;
            execute_call(ctx, addr, op);
            return true;
        case 0xC9: case 0xD9: case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            execute_ret_family(ctx, addr, op);
            return true;
        default:
            return false;
    }
}
