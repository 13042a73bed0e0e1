// Native stubs: common instruction forms in the I/O page, high RAM and work
// RAM executed directly, with the interpreter's timing. Each stub executes one
// instruction completely or declines having changed nothing; declining costs
// at most the untimed reads of the opcode and its operands.
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_internal.h"
#include "interpreter/stub_forms.h"

using namespace stub_forms;

// The OAM-DMA start-and-wait routine and its two tails.
static const uint8_t dma_wait_full[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
static const uint8_t dma_wait_delay[6] = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
static const uint8_t dma_wait_loop[4] = {0x3D, 0x20, 0xFD, 0xC9};

uint8_t lumo_stub_final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles) {
    ImmediateClock clock{ctx};
    return final_read8(clock, ctx, addr, cycles);
}

void lumo_stub_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t cycles) {
    ImmediateClock clock{ctx};
    final_write8(clock, ctx, addr, value, cycles);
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

// ---- The I/O page ----------------------------------------------------------------

bool lumo_try_execute_highmem_stub(GBContext* ctx, uint16_t addr) {
    if (!ctx || addr < 0xFF00 || addr > 0xFF7F || ctx->dma.active) return false;
    return lumo_highmem_stub_execute(ctx, addr, bus_read(ctx, addr));
}

bool lumo_highmem_stub_execute(GBContext* ctx, uint16_t addr, uint8_t op) {
    ImmediateClock clock{ctx};
    switch (op) {
        case 0x00:
            ctx->pc = (uint16_t)(addr + 1);
            gb_tick(ctx, 4);
            return true;
        case 0x18: case 0x20: case 0x28: case 0x30: case 0x38:
            execute_jr(clock, ctx, addr, op);
            return true;
        case 0xC3: case 0xC2: case 0xCA: case 0xD2: case 0xDA: {
            uint16_t nn = bus_read16(ctx, (uint16_t)(addr + 1));
            if (op == 0xC3 || lumo_condition_true(ctx, (op >> 3) & 3)) {
                jump(clock, ctx, nn, 16);
            } else {
                jump(clock, ctx, (uint16_t)(addr + 3), 12);
            }
            return true;
        }
        case 0xE9:
            jump(clock, ctx, ctx->hl, 4);
            return true;
        case 0xCD: case 0xC4: case 0xCC: case 0xD4: case 0xDC:
            execute_call(clock, ctx, addr, op);
            return true;
        case 0xC9: case 0xD9: case 0xC0: case 0xC8: case 0xD0: case 0xD8:
            execute_ret_family(clock, ctx, addr, op);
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
    if (!ctx || !lumo_ram_stub_accepts(ctx, addr)) return false;
    return ram_stub_execute(ctx, addr, bus_read(ctx, addr));
}
