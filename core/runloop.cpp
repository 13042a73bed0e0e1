// The run loop: slices of a frame under a cycle budget, one dispatch step,
// the single-instruction debug step and the idle skip while halted. This is
// the only file of the core that calls the code runners (gb_dispatch and
// gb_interpret).
#include <algorithm>

#include "core/core_internal.h"
#include "ppu/ppu.h"

namespace {

constexpr uint32_t k_dots_per_line = 456;
constexpr uint32_t k_vblank_start_dot = 144 * k_dots_per_line;                       // 65,664
constexpr uint32_t k_next_vblank_start_dot = k_vblank_start_dot + GB_CYCLES_PER_FRAME;  // 135,888

// The idle skip needs a quiet machine whose only clock is the picture unit:
// a DMG with the LCD on, the timer stopped and no DMA or serial transfer.
bool idle_skip_possible(const GBContext* ctx) {
    return ctx->ppu && (ctx->io[GB_IO_LCDC] & 0x80) && ctx->config.model == 0 && !(ctx->io[GB_IO_TAC] & 0x04) &&
           ctx->timer_reload_state == 0 && !ctx->dma.start_pending && !ctx->dma.active && !ctx->serial_active;
}

// Benchmark runs with only VBlank enabled sleep straight to line 144.
bool cycles_to_vblank(const GBContext* ctx, uint32_t* d) {
    const GBPpu* ppu = ctx->ppu;
    uint32_t dot;
    switch (ppu->mode) {
    case 0: dot = ppu->mode_cycles + ppu->mode3_dots + 80; break;
    case 1: case 2: dot = ppu->mode_cycles; break;
    case 3: dot = ppu->mode_cycles + 80; break;
    default: dot = 0; break;
    }
    if (dot > 455 || ppu->line_counter > 153) return false;
    const uint32_t f = ppu->line_counter * k_dots_per_line + dot;
    const uint32_t target = f < k_vblank_start_dot ? k_vblank_start_dot : k_next_vblank_start_dot;
    *d = (target - f) & ~3u;
    if (*d == 0) *d = 4;
    return true;
}

// Otherwise sleep to the end of the picture unit's current mode.
uint32_t cycles_to_mode_end(const GBContext* ctx) {
    const GBPpu* ppu = ctx->ppu;
    uint32_t end;
    switch (ppu->mode) {
    case 0: end = ppu->hblank_dots; break;
    case 1: end = (ppu->line_counter == 153 && ppu->mode_cycles < 4) ? 4 : k_dots_per_line; break;
    case 2: end = 80; break;
    case 3: end = ppu->mode_cycles + 4; break;
    default: end = 0; break;
    }
    uint32_t d = end > ppu->mode_cycles ? (end - ppu->mode_cycles) & ~3u : 0;
    return d == 0 ? 4 : d;
}

// One instruction (or one idle round) of the differential tester.
void debug_step(GBContext* ctx, bool use_interpreter) {
    gb_handle_interrupts(ctx);
    if (ctx->halted && gb_interrupt_pending(ctx)) ctx->halted = 0;
    ctx->stopped = 0;
    if (ctx->stop_mode_active) {
        if (!gb_stop_should_resume(ctx)) {
            gb_tick(ctx, 4);
            return;
        }
        ctx->stop_mode_active = 0;
    }
    if (ctx->halted) {
        gb_tick(ctx, 4);
        return;
    }
    const uint8_t kept_single_step = ctx->single_step;
    ctx->single_step = 1;
    ctx->fallback_taken = 0;
    if (use_interpreter || ctx->halt_bug) {
        gb_interpret(ctx, ctx->pc);
    } else {
        gb_dispatch(ctx, ctx->pc);
    }
    ctx->single_step = kept_single_step;
}

}  // namespace

uint32_t gb_idle_cycles(GBContext* ctx, uint32_t budget, uint32_t start) {
    if (!idle_skip_possible(ctx)) return 4;
    uint32_t d = 0;
    const bool vblank_only = (ctx->io[GB_IO_IE] & 0x1F) == 0x01 && !(ctx->io[GB_IO_IF] & 0x01);
    if (!(lumo_benchmark_fast_tick_enabled && vblank_only && cycles_to_vblank(ctx, &d))) {
        d = cycles_to_mode_end(ctx);
    }
    if (budget != 0) {
        const int64_t left = (int64_t)budget - (int64_t)(uint32_t)(gb_cycles_now(ctx) - start);
        if (left <= 0) {
            d = 4;
        } else if (d > (uint64_t)left) {
            d = left >= 4 ? (uint32_t)left & ~3u : (uint32_t)left;
        }
    }
    return d;
}

uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget) {
    const uint32_t start = ctx->cycles;
    const bool sets_budget = budget != 0 && budget != 0xFFFFFFFFu;
    const uint32_t kept_budget = ctx->cycle_budget;
    const uint32_t kept_budget_start = ctx->budget_start_cycles;
    if (sets_budget) {
        ctx->cycle_budget = budget;
        ctx->budget_start_cycles = start;
    }
    gb_clock_enter_run(ctx);
    while (!ctx->frame_done) {
        if (budget != 0 && ctx->cycles - start >= budget) break;
        if (ctx->ime && gb_interrupt_pending(ctx)) gb_handle_interrupts(ctx);
        // Any pending interrupt ends HALT, whatever IME; with IME clear the
        // CPU just carries on after the HALT.
        if (ctx->halted && gb_interrupt_pending(ctx)) ctx->halted = 0;
        ctx->stopped = 0;
        if (ctx->stop_mode_active) {
            if (!gb_stop_should_resume(ctx)) {
                // Rounds of 4 cycles, each catching the picture unit up.
                // While the clock stays quiet nothing else can end STOP or
                // the frame, so the rounds before the picture unit's next
                // interrupt or frame end pass as one tick.
                uint32_t d = 4;
                if (lumo_idle_rounds_batched && ctx->quiet_cycles > d) {
                    uint32_t rounds = (ctx->quiet_cycles - 1) / d;
                    if (!ctx->quiet_full && ctx->ppu) {
                        // In a benchmark run the quiet stretch does not stop
                        // there; the last round caught the unit up.
                        const uint32_t to_event =
                            ctx->last_sync_cycles != ctx->cycles ? 0 : ppu_dots_to_observable_event(ctx->ppu, ctx);
                        rounds = to_event == 0 ? 0 : std::min(rounds, (to_event - 1) / d);
                    }
                    if (rounds > 1) d *= rounds;
                }
                gb_tick(ctx, d);
                gb_sync(ctx);
                continue;
            }
            ctx->stop_mode_active = 0;
        }
        if (!ctx->halted) {
            gb_step(ctx);
        } else {
            // The counters and, outside benchmark runs, the picture unit's
            // position lag in the quiet stretch; the idle skip reads them.
            gb_clock_settle(ctx);
            uint32_t d = gb_idle_cycles(ctx, budget, start);
            if (ctx->quiet_cycles > d) {
                if (!ctx->quiet_full) {
                    // In a benchmark run the picture unit is caught up only
                    // at its 1,024-cycle points, so while the clock stays
                    // quiet every idle round finds the same state and sleeps
                    // the same cycles: those rounds pass as one tick.
                    d *= (ctx->quiet_cycles - 1) / d;
                } else if (!idle_skip_possible(ctx)) {
                    // Rounds of 4 cycles: while the clock stays quiet each
                    // finds the same state (nothing pending, the budget not
                    // reached), so they pass as one tick.
                    d *= (ctx->quiet_cycles - 1) / d;
                } else if (lumo_idle_rounds_batched && d == 4 && ctx->ppu->mode == 3) {
                    // In the pixel transfer the idle skip sleeps 4 cycles a
                    // round; the rounds that start before the transfer can
                    // end pass as one tick.
                    const uint32_t rounds = (ppu_min_transfer_dots(ctx->ppu) + 3) / 4;
                    d *= std::min(rounds, (ctx->quiet_cycles - 1) / d);
                }
            }
            gb_tick(ctx, d);
        }
    }
    gb_clock_leave_run(ctx);
    if (sets_budget) {
        ctx->cycle_budget = kept_budget;
        ctx->budget_start_cycles = kept_budget_start;
    }
    return ctx->cycles - start;
}

uint32_t gb_step(GBContext* ctx) {
    gb_count_instruction();
    if (ctx->halt_bug) {
        // The interpreter's first fetch repeats the byte after HALT.
        gb_interpret(ctx, ctx->pc);
        return 0;
    }
    const uint32_t start = gb_cycles_now(ctx);
    gb_dispatch(ctx, ctx->pc);
    return gb_cycles_now(ctx) - start;
}

uint32_t gb_debug_step(GBContext* ctx, bool use_interpreter) {
    const uint32_t start = ctx->cycles;
    gb_clock_enter_run(ctx);
    debug_step(ctx, use_interpreter);
    gb_clock_leave_run(ctx);
    return ctx->cycles - start;
}
