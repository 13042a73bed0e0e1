#include "mini_cpu.h"

#include <gtest/gtest.h>

namespace gbtest {

std::vector<MiniCpuStep>& mini_cpu_trace() {
    static std::vector<MiniCpuStep> trace;
    return trace;
}

namespace {

uint8_t fetch(GBContext* ctx, uint16_t addr) { return lumo_read8_impl(ctx, addr, false); }

// Executes the instruction at pc. `operands` is where its operand bytes
// start and `next` the address after it (both one less after HALT's bug).
void execute(GBContext* ctx, uint8_t opcode, uint16_t operands, uint16_t next) {
    const uint8_t n = fetch(ctx, operands);
    const uint16_t nn = (uint16_t)(n | (fetch(ctx, (uint16_t)(operands + 1)) << 8));
    switch (opcode) {
    case 0x00: ctx->pc = next; gb_tick(ctx, 4); break;
    case 0x3C: ctx->a = gb_inc8(ctx, ctx->a); ctx->pc = next; gb_tick(ctx, 4); break;
    case 0x3E: ctx->a = n; ctx->pc = (uint16_t)(next + 1); gb_tick(ctx, 8); break;
    case 0xE0:
        ctx->pc = (uint16_t)(next + 1);
        gb_tick(ctx, 11);
        gb_write8(ctx, (uint16_t)(0xFF00 | n), ctx->a);
        gb_tick(ctx, 1);
        break;
    case 0xF0:
        ctx->pc = (uint16_t)(next + 1);
        gb_tick(ctx, 11);
        ctx->a = gb_read8(ctx, (uint16_t)(0xFF00 | n));
        gb_tick(ctx, 1);
        break;
    case 0xEA:
        ctx->pc = (uint16_t)(next + 2);
        gb_tick(ctx, 15);
        gb_write8(ctx, nn, ctx->a);
        gb_tick(ctx, 1);
        break;
    case 0x18: lumo_timed_jump(ctx, (uint16_t)(next + 1 + (int8_t)n), 12); break;
    case 0xC3: lumo_timed_jump(ctx, nn, 16); break;
    case 0xCD: lumo_timed_call(ctx, nn, (uint16_t)(next + 2)); break;
    case 0xC9: lumo_timed_ret(ctx); break;
    case 0xD9: lumo_timed_reti(ctx); break;
    case 0xC5: ctx->pc = next; lumo_timed_push16(ctx, ctx->bc); break;
    case 0xF3: ctx->ime = 0; ctx->ime_pending = 0; ctx->pc = next; gb_tick(ctx, 4); break;
    // Like the translated code, EI and the frame hook tell the clock that its
    // next tick has more to do than counting.
    case 0xFB: ctx->ime_pending = 1; gb_clock_changed(ctx); ctx->pc = next; gb_tick(ctx, 4); break;
    case 0x76: lumo_execute_halt(ctx, next, 4); break;
    case 0x10: ctx->pc = (uint16_t)(next + 1); gb_stop(ctx); gb_tick(ctx, 4); break;
    case 0xED: ctx->frame_done = 1; gb_clock_changed(ctx); ctx->pc = next; gb_tick(ctx, 4); break;
    default:
        ADD_FAILURE() << "mini CPU: unexpected opcode " << std::hex << (int)opcode << " at " << ctx->pc;
        ctx->stopped = 1;
        break;
    }
}

void step(GBContext* ctx, bool interpreted) {
    const uint16_t pc = ctx->pc;
    const uint8_t opcode = fetch(ctx, pc);
    // After HALT's bug the opcode fetch does not advance PC.
    const uint16_t after_opcode = ctx->halt_bug ? pc : (uint16_t)(pc + 1);
    ctx->halt_bug = 0;
    mini_cpu_trace().push_back({pc, opcode, interpreted});
    execute(ctx, opcode, after_opcode, after_opcode);
}

}  // namespace
}  // namespace gbtest

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    do {
        gbtest::step(ctx, false);
    } while (!ctx->stopped && !ctx->halted && !ctx->single_step && !ctx->halt_bug);
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    gbtest::step(ctx, true);
}
