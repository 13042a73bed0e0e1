// Timed CPU operations: stack, call, return, restart, jump, 16-bit
// increment, HL with auto-increment and the SP arithmetic, each with its bus
// accesses on their cycles. An access falls after 3 of the 4 cycles of its
// machine cycle. These operations make their own DMG OAM corruption checks,
// so their stack and HL accesses pass oam_bug = false to the bus.
#include "core/gb.h"

namespace {

// The corruption checks act only on FE00-FEFF; skip the call for the rest.
inline void oam_bug_write_check(GBContext* ctx, uint16_t addr) {
    if ((addr >> 8) == 0xFE) lumo_trigger_oam_bug_write(ctx, addr);
}
inline void oam_bug_read_check(GBContext* ctx, uint16_t addr) {
    if ((addr >> 8) == 0xFE) lumo_trigger_oam_bug_read(ctx, addr);
}

inline void set_sp_offset_flags(GBContext* ctx, uint8_t e) {
    ctx->f_z = 0;
    ctx->f_n = 0;
    ctx->f_h = ((ctx->sp & 0xF) + (e & 0xF)) > 0xF ? 1 : 0;
    ctx->f_c = ((ctx->sp & 0xFF) + e) > 0xFF ? 1 : 0;
}

}  // namespace

namespace {

// Inside the clock's quiet stretch, ticks that only register changes (and
// corruption checks that cannot act off FE00-FEFF) separate pass as one tick
// of their sum: a quiet tick only counts. `fits` tells whether `cycles` stay
// inside the stretch.
[[gnu::always_inline]] inline bool fits(const GBContext* ctx, uint32_t cycles) { return cycles < ctx->quiet_cycles; }
inline bool on_oam_page(uint16_t addr) { return (addr >> 8) == 0xFE; }

[[gnu::always_inline]] inline void stack_write16(GBContext* ctx, uint16_t value, uint32_t lead, bool set_pc,
                                                 uint16_t new_pc) {
    // tick lead - 4; W(SP); tick 4; SP - 1; W(SP); tick 3
    if (fits(ctx, lead + 3) && !on_oam_page(ctx->sp) && !on_oam_page((uint16_t)(ctx->sp - 1))) {
        gb_tick_quiet(ctx, lead + 3);
        ctx->sp--;
    } else {
        gb_tick(ctx, lead - 4);
        oam_bug_write_check(ctx, ctx->sp);
        gb_tick(ctx, 4);
        ctx->sp--;
        oam_bug_write_check(ctx, ctx->sp);
        gb_tick(ctx, 3);
    }
    lumo_write8_impl(ctx, ctx->sp, (uint8_t)(value >> 8), false);
    // tick 1; SP - 1; W(SP); tick 3
    if (fits(ctx, 4) && !on_oam_page((uint16_t)(ctx->sp - 1))) {
        gb_tick_quiet(ctx, 4);
        ctx->sp--;
    } else {
        gb_tick(ctx, 1);
        ctx->sp--;
        oam_bug_write_check(ctx, ctx->sp);
        gb_tick(ctx, 3);
    }
    lumo_write8_impl(ctx, ctx->sp, (uint8_t)(value & 0xFF), false);
    if (set_pc) ctx->pc = new_pc;
    gb_tick(ctx, 1);
}

// The stack read with `trailing` further cycles ticked after its last one.
[[gnu::always_inline]] inline uint16_t stack_read16(GBContext* ctx, uint32_t lead, bool set_pc, uint32_t trailing) {
    // tick lead; R(SP); tick 3
    if (fits(ctx, lead + 3) && !on_oam_page(ctx->sp)) {
        gb_tick_quiet(ctx, lead + 3);
    } else {
        gb_tick(ctx, lead);
        oam_bug_read_check(ctx, ctx->sp);
        gb_tick(ctx, 3);
    }
    const uint8_t low = lumo_read8_impl(ctx, ctx->sp, false);
    ctx->sp++;
    // tick 1; R(SP); tick 3
    if (fits(ctx, 4) && !on_oam_page(ctx->sp)) {
        gb_tick_quiet(ctx, 4);
    } else {
        gb_tick(ctx, 1);
        oam_bug_read_check(ctx, ctx->sp);
        gb_tick(ctx, 3);
    }
    const uint8_t high = lumo_read8_impl(ctx, ctx->sp, false);
    ctx->sp++;
    const uint16_t value = (uint16_t)(low | (high << 8));
    if (set_pc) ctx->pc = value;
    // tick 1; tick trailing
    if (trailing != 0 && fits(ctx, 1 + trailing)) {
        gb_tick_quiet(ctx, 1 + trailing);
    } else {
        gb_tick(ctx, 1);
        if (trailing != 0) gb_tick(ctx, trailing);
    }
    return value;
}

// 16-bit increment or decrement: tick 4; W(old); register = old + delta; tick 4.
[[gnu::always_inline]] inline void step16(GBContext* ctx, uint16_t* reg, int delta) {
    const uint16_t old = *reg;
    if (fits(ctx, 8) && !on_oam_page(old)) {
        gb_tick_quiet(ctx, 8);
        *reg = (uint16_t)(old + delta);
        return;
    }
    gb_tick(ctx, 4);
    oam_bug_write_check(ctx, old);
    *reg = (uint16_t)(old + delta);
    gb_tick(ctx, 4);
}

// HL with auto-increment: tick 4; HL = old + delta; check(old); tick 3; then
// the access at old.
[[gnu::always_inline]] inline uint16_t hl_auto_lead(GBContext* ctx, int8_t delta, bool write) {
    const uint16_t old = ctx->hl;
    if (fits(ctx, 7) && !on_oam_page(old)) {
        gb_tick_quiet(ctx, 7);
        ctx->hl = (uint16_t)(old + delta);
        return old;
    }
    gb_tick(ctx, 4);
    ctx->hl = (uint16_t)(old + delta);
    if (write) {
        oam_bug_write_check(ctx, old);
    } else {
        oam_bug_read_check(ctx, old);
    }
    gb_tick(ctx, 3);
    return old;
}

}  // namespace

void lumo_timed_stack_write16_bus(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc) {
    stack_write16(ctx, value, lead, set_pc, new_pc);
}

uint16_t lumo_timed_stack_read16_bus(GBContext* ctx, uint8_t lead, bool set_pc, uint8_t trailing) {
    return stack_read16(ctx, lead, set_pc, trailing);
}

void lumo_timed_reti(GBContext* ctx) {
    stack_read16(ctx, 4, true, 4);
    ctx->ime = 1;
    ctx->ime_pending = 0;
    // With nothing pending the quiet stretch goes on: IME bounds none.
    if (gb_interrupt_pending(ctx)) {
        gb_clock_changed(ctx);
        ctx->stopped = 1;
    }
}

void lumo_timed_jump_ticks(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles == 0) {
        ctx->pc = target;
        return;
    }
    gb_tick(ctx, (uint32_t)cycles - 1);
    ctx->pc = target;
    gb_tick(ctx, 1);
}

void lumo_timed_step16_bus(GBContext* ctx, uint16_t* reg, int8_t delta) { step16(ctx, reg, delta); }

uint8_t lumo_timed_hl_read_auto_bus(GBContext* ctx, int8_t delta) {
    const uint16_t old = hl_auto_lead(ctx, delta, false);
    const uint8_t value = lumo_read8_impl(ctx, old, false);
    gb_tick(ctx, 1);
    return value;
}

void lumo_timed_hl_write_auto_bus(GBContext* ctx, uint8_t value, int8_t delta) {
    const uint16_t old = hl_auto_lead(ctx, delta, true);
    lumo_write8_impl(ctx, old, value, false);
    gb_tick(ctx, 1);
}

namespace {

// The operand read after 7 cycles, then `trailing` cycles. An operand in ROM
// reads the same before or after quiet ticks (only writes switch banks), so
// inside the stretch the ticks pass as one.
inline uint8_t timed_operand(GBContext* ctx, uint16_t operand_addr, uint32_t trailing) {
    if (operand_addr < 0x8000 && fits(ctx, 7 + trailing)) {
        gb_tick_quiet(ctx, 7 + trailing);
        return lumo_read8_impl(ctx, operand_addr, true);
    }
    gb_tick(ctx, 7);
    const uint8_t e = lumo_read8_impl(ctx, operand_addr, true);
    gb_tick(ctx, trailing);
    return e;
}

}  // namespace

void lumo_timed_add_sp(GBContext* ctx, uint16_t operand_addr) {
    const uint8_t e = timed_operand(ctx, operand_addr, 9);
    set_sp_offset_flags(ctx, e);
    ctx->sp = (uint16_t)(ctx->sp + (int8_t)e);
}

void lumo_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_addr) {
    const uint8_t e = timed_operand(ctx, operand_addr, 5);
    set_sp_offset_flags(ctx, e);
    ctx->hl = (uint16_t)(ctx->sp + (int8_t)e);
}
