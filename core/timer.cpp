// The divider and timer. TIMA counts the falling edges of its input (TAC
// enable AND the selected divider bit), whether the divider advancing, a DIV
// write or a TAC write makes them. An overflow reloads TIMA from TMA four
// cycles later and raises the timer interrupt; a four-cycle window follows.
#include <bit>

#include "apu/apu.h"
#include "core/core_internal.h"

namespace {

// One cycle: the reload state machine, then the divider.
inline void timer_cycle(GBContext* ctx) {
    if (ctx->timer_reload_state != 0) {
        const uint8_t state = (uint8_t)ctx->timer_reload_state;
        uint8_t next;
        switch (state) {
        case 4: case 3: case 2: next = (uint8_t)(state - 1); break;
        case 1:
            ctx->io[GB_IO_TIMA] = ctx->io[GB_IO_TMA];
            ctx->io[GB_IO_IF] |= GB_INT_TIMER;
            next = 0x84;
            break;
        case 0x84: case 0x83: case 0x82: next = (uint8_t)(state - 1); break;
        default: next = 0; break;  // 0x81 ends the window
        }
        ctx->timer_reload_state = (int8_t)next;
    }
    const uint8_t tac = ctx->io[GB_IO_TAC];
    const bool before = gb_timer_signal(tac, ctx->div_counter);
    ctx->div_counter++;
    if (before && !gb_timer_signal(tac, ctx->div_counter)) gb_timer_increment(ctx);
}

inline void store_div(GBContext* ctx) { ctx->io[GB_IO_DIV] = (uint8_t)(ctx->div_counter >> 8); }

}  // namespace

void gb_timer_tick_scalar(GBContext* ctx, uint32_t cycles) {
    for (uint32_t i = 0; i < cycles; ++i) timer_cycle(ctx);
    store_div(ctx);
}

void gb_timer_tick(GBContext* ctx, uint32_t cycles) {
    if (lumo_force_scalar_timer == 1) {
        gb_timer_tick_scalar(ctx, cycles);
        return;
    }
    uint32_t n = cycles;
    for (;;) {
        // Around a reload every cycle counts.
        while (n != 0 && ctx->timer_reload_state != 0) {
            timer_cycle(ctx);
            --n;
        }
        if (n == 0) break;
        const uint8_t tac = ctx->io[GB_IO_TAC];
        if (!(tac & 0x04)) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        // Count the falling edges of the selected bit arithmetically.
        const uint32_t period = 2u * gb_timer_mask(tac);
        const uint32_t first = period - (ctx->div_counter & (period - 1));
        if (n < first) {
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        const uint32_t edges = ((n - first) >> std::countr_zero(period)) + 1;
        const uint32_t tima = ctx->io[GB_IO_TIMA];
        if (edges < 256 - tima) {
            ctx->io[GB_IO_TIMA] = (uint8_t)(tima + edges);
            ctx->div_counter = (uint16_t)(ctx->div_counter + n);
            break;
        }
        // The overflow falls inside the span: stop on its cycle.
        const uint32_t to_overflow = first + (255 - tima) * period;
        ctx->div_counter = (uint16_t)(ctx->div_counter + to_overflow);
        ctx->io[GB_IO_TIMA] = 0x00;
        ctx->timer_reload_state = 4;
        n -= to_overflow;
    }
    store_div(ctx);
}

void gb_timer_catch_up(GBContext* ctx) {
    if (!ctx->quiet_timer) return;
    // The stretch ends before TIMA would overflow and TAC stays as it was:
    // the edges are those of the divider's bit over the cycles that passed,
    // those already settled and those the clock still lags by (which it adds
    // when it settles them: they count from minus themselves).
    const uint32_t period = 2u * gb_timer_mask(ctx->io[GB_IO_TAC]);
    const uint32_t lag = gb_clock_lag(ctx);
    const uint32_t passed = ctx->quiet_timer_passed + lag;
    const uint32_t edges = ((ctx->quiet_timer_div & (period - 1)) + passed) >> std::countr_zero(period);
    ctx->io[GB_IO_TIMA] = (uint8_t)(ctx->io[GB_IO_TIMA] + edges);
    ctx->quiet_timer_div = (uint16_t)(ctx->quiet_timer_div + passed);
    ctx->quiet_timer_passed = 0u - lag;
}

void gb_timer_write_div(GBContext* ctx) {
    // Batched sound cycles run against the old divider.
    lumo_audio_sync(ctx);
    const uint16_t old_div = ctx->div_counter;
    const bool signal_high = gb_timer_signal(ctx->io[GB_IO_TAC], old_div);
    ctx->div_counter = 0;
    ctx->io[GB_IO_DIV] = 0;
    if (ctx->apu) gb_audio_div_reset(ctx->apu, old_div, ctx->cgb_double_speed != 0);
    if (signal_high) gb_timer_increment(ctx);
}

void gb_timer_write_tac(GBContext* ctx, uint8_t value) {
    const uint8_t old_tac = ctx->io[GB_IO_TAC];
    const uint16_t div = ctx->div_counter;
    const bool old_signal = gb_timer_signal(old_tac, div);
    const bool new_signal = gb_timer_signal(value, div);
    const bool turns_off = (old_tac & 0x04) && !(value & 0x04);
    const bool turns_on = !(old_tac & 0x04) && (value & 0x04);
    bool increment = false;
    // A falling input counts, except when a CGB switches the timer off.
    if (old_signal && !new_signal && !(gb_is_cgb_hardware(ctx) && turns_off)) increment = true;
    // Switching on just after the selected bit fell counts that edge too.
    if (turns_on) {
        const uint16_t mask = gb_timer_mask(value);
        if (!(div & mask) && ((uint16_t)(div - 1) & mask)) increment = true;
    }
    if (increment) gb_timer_increment(ctx);
    ctx->io[GB_IO_TAC] = value;
}
