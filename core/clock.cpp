// The machine clock. All time passes through gb_tick: it advances the cycle
// counters, the cartridge clock, OAM DMA, the serial port and the timer,
// catches the picture unit up, batches the sound unit, raises the yield flag
// and completes the EI delay.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "core/core_internal.h"
#include "ppu/ppu.h"

namespace {

// `cycles` at the last "[TICK]" line (process-wide).
uint32_t g_last_log = 0;

inline bool interrupt_due(const GBContext* ctx) { return ctx->ime && gb_interrupt_pending(ctx); }

inline bool has_timer_cartridge(const GBContext* ctx) {
    return ctx->rom && ctx->rom_length >= 0x148 && (ctx->rom[0x147] == 0x0F || ctx->rom[0x147] == 0x10);
}

inline void complete_ei_delay(GBContext* ctx) {
    if (ctx->ime_pending) {
        ctx->ime = 1;
        ctx->ime_pending = 0;
    }
}

inline void yield_test(GBContext* ctx) {
    if (ctx->frame_done || interrupt_due(ctx)) ctx->stopped = 1;
}

inline void step_peripherals(GBContext* ctx, uint32_t n) {
    if (ctx->dma.start_pending | ctx->dma.active) gb_dma_tick(ctx, n);
    if (ctx->serial_active) gb_serial_tick(ctx, n);
}

// Runs the open sound batch and closes it.
void run_sound_batch(GBContext* ctx) {
    gb_audio_step_timed(ctx, ctx->audio_batch_div, ctx->audio_pending_cycles, ctx->audio_batch_double_speed != 0,
                        ctx->audio_batch_odd_phase);
    ctx->audio_pending_cycles = 0;
}

// Hands n CPU cycles to the sound batch, which opens at the divider `div` and
// the odd-cycle carry `remainder` of their start. The batch grows until
// something reads or changes the sound unit (lumo_audio_sync): the samples
// come out the same however the cycles are cut into batches. A batch opened
// at the other speed ends first.
inline void add_to_sound_batch(GBContext* ctx, uint16_t div, uint32_t n, uint8_t remainder) {
    const uint8_t double_speed = ctx->cgb_double_speed ? 1 : 0;
    if (ctx->audio_pending_cycles != 0 && ctx->audio_batch_double_speed != double_speed) lumo_audio_sync(ctx);
    if (ctx->audio_pending_cycles == 0) {
        if (gb_audio_cycles_until_sample(ctx->apu) == 0xFFFFFFFFu) return;  // powered off: nothing runs
        ctx->audio_batch_div = div;
        ctx->audio_batch_odd_phase = remainder;
        ctx->audio_batch_double_speed = double_speed;
    }
    ctx->audio_pending_cycles += n;
}

// Sound for one full tick: batched, or on every tick with --eager-audio and
// while the sound trace is on. `div` is the divider at the start of these
// cycles, `remainder` the odd-cycle carry on entry to the tick.
void batch_audio(GBContext* ctx, uint16_t div, uint32_t n, uint8_t remainder) {
    if (lumo_force_eager_audio || gb_audio_debug_trace_on()) {
        lumo_audio_sync(ctx);
        gb_audio_step_timed(ctx, div, n, ctx->cgb_double_speed != 0, remainder);
        return;
    }
    add_to_sound_batch(ctx, div, n, remainder);
}

void full_tick(GBContext* ctx, uint32_t n, uint32_t m, uint8_t remainder) {
    gb_count_instruction();
    if (lumo_trace_enabled == 1 && ctx->cycles - g_last_log >= 10000) {
        g_last_log = ctx->cycles;
        std::fprintf(stderr, "[TICK] Cycles: %u, PC: 0x%04X, IME: %d, IF: 0x%02X, IE: 0x%02X\n", ctx->cycles,
                     ctx->pc, ctx->ime, ctx->io[GB_IO_IF], ctx->io[GB_IO_IE]);
    }
    gb_add_cycles(ctx, m);
    if (ctx->rtc.active == 1 && has_timer_cartridge(ctx)) gb_rtc_advance(ctx, m);
    step_peripherals(ctx, n);
    const uint16_t div = ctx->div_counter;
    gb_timer_tick(ctx, n);
    if (m != 0) gb_sync(ctx);
    yield_test(ctx);
    if (n != 0 && ctx->apu) batch_audio(ctx, div, n, remainder);
    complete_ei_delay(ctx);
}

// Benchmark runs skip the instruction count, the trace, the cartridge clock
// and sound, and catch the picture unit up only every 1,024 cycles or when
// an interrupt is due.
void benchmark_tick(GBContext* ctx, uint32_t n) {
    gb_add_cycles(ctx, n);
    step_peripherals(ctx, n);
    gb_timer_tick(ctx, n);
    if ((ctx->cycles & 1023) < n || interrupt_due(ctx)) {
        gb_sync(ctx);
        yield_test(ctx);
    }
    complete_ei_delay(ctx);
}

// A plain 4-cycle benchmark tick with nothing else going on only counts.
inline bool benchmark_shortcut_applies(const GBContext* ctx) {
    return !ctx->dma.start_pending && !ctx->dma.active && !ctx->serial_active &&
           !(ctx->io[GB_IO_TAC] & 0x04) && ctx->timer_reload_state == 0 && ((ctx->cycles + 4) & 1023) >= 4 &&
           !interrupt_due(ctx);
}

}  // namespace

void gb_instruction_limit_reached(void) {
    std::printf("Instruction limit reached (%llu)\n", (unsigned long long)lumo_instruction_limit);
    if (lumo_instruction_limit_callback) lumo_instruction_limit_callback();
    std::exit(0);
}

namespace {

void tick(GBContext* ctx, uint32_t cycles) {
    const uint8_t remainder = ctx->cgb_system_cycle_remainder;
    if (ctx->cgb_double_speed) {
        const uint32_t total = cycles + remainder;
        ctx->cgb_system_cycle_remainder = (uint8_t)(total & 1);
        full_tick(ctx, cycles, total >> 1, remainder);
        return;
    }
    ctx->cgb_system_cycle_remainder = 0;
    if (lumo_benchmark_fast_tick_enabled) {
        if (cycles == 4 && benchmark_shortcut_applies(ctx)) {
            gb_add_cycles(ctx, 4);
            ctx->div_counter = (uint16_t)(ctx->div_counter + 4);
            ctx->io[GB_IO_DIV] = (uint8_t)(ctx->div_counter >> 8);
            complete_ei_delay(ctx);
            return;
        }
        benchmark_tick(ctx, cycles);
        return;
    }
    full_tick(ctx, cycles, cycles, remainder);
}

// The CPU cycles that may pass from now on before any unit has something to
// do that the running code could see without reading it, as the full tick
// would find them: the picture unit's next interrupt, frame end or H-blank
// HDMA step (in benchmark runs at normal speed, its next 1,024-cycle
// catch-up instead), the timer edge that overflows TIMA (TIMA lags until
// then; with the scalar timer, the next edge), the end of a serial transfer,
// the end of the budget. No bound while anything needs the full tick on
// every call. The sound unit needs no bound: its batch takes the cycles.
[[gnu::always_inline]] inline void recompute_quiet(GBContext* ctx) {
    gb_clock_changed(ctx);
    if (!ctx->in_run) return;
    const bool double_speed = ctx->cgb_double_speed != 0;
    if (!double_speed && ctx->cgb_system_cycle_remainder) return;  // the next tick clears the carry
    if (ctx->ime_pending || interrupt_due(ctx)) return;
    if (ctx->dma.start_pending || ctx->dma.active || ctx->timer_reload_state) return;
    if (ctx->hdma_stall_cycles || ctx->hdma_stall_running) return;
    // Bounds in system cycles (the budget, the picture unit) and in CPU
    // cycles (the divider's clients); in double speed a system cycle is two
    // CPU cycles.
    uint32_t system = 0xFFFFFFFFu;
    uint32_t cpu = 0xFFFFFFFFu;
    if (ctx->cycle_budget != 0) {
        const uint32_t used = ctx->cycles - ctx->budget_start_cycles;
        if (used >= ctx->cycle_budget) return;
        system = ctx->cycle_budget - used;
    }
    // A serial transfer's count lags; the tick that ends it takes the full path.
    if (ctx->serial_active) cpu = std::min(cpu, ctx->serial_cycles_remaining);
    const uint8_t tac = ctx->io[GB_IO_TAC];
    bool timer_lags = false;
    if (tac & 0x04) {
        const uint32_t period = 2u * gb_timer_mask(tac);
        const uint32_t next_edge = period - (ctx->div_counter & (period - 1));
        if (lumo_force_scalar_timer == 1) {
            cpu = std::min(cpu, next_edge);
        } else {
            // TIMA may lag up to the edge that overflows it.
            cpu = std::min(cpu, next_edge + (255u - ctx->io[GB_IO_TIMA]) * period);
            timer_lags = true;
        }
    }
    if (lumo_benchmark_fast_tick_enabled && !double_speed) {
        ctx->quiet_full = 0;
        system = std::min(system, 1024 - (ctx->cycles & 1023));
    } else {
        if (lumo_instruction_limit != 0 || lumo_trace_enabled == 1 || ctx->frame_done) return;
        if (ctx->apu && gb_audio_debug_trace_on()) return;  // the sound trace wants every tick
        if (ctx->rtc.active == 1 && has_timer_cartridge(ctx)) return;
        if (ctx->last_sync_cycles != ctx->cycles) return;  // the picture unit is behind: the next tick catches it up
        ctx->quiet_full = 1;
        if (ctx->ppu) system = std::min(system, ppu_dots_to_observable_event(ctx->ppu, ctx));
    }
    uint32_t quiet = cpu;
    if (system != 0xFFFFFFFFu) {
        // k CPU cycles pass (k + carry) / 2 system cycles: the stretch ends
        // at the tick that reaches the bound. A bound of 0 (the picture unit
        // steps dot by dot) leaves no stretch, whatever the carry.
        const uint64_t in_cpu =
            double_speed && system != 0 ? 2ull * system - ctx->cgb_system_cycle_remainder : system;
        quiet = (uint32_t)std::min<uint64_t>(quiet, in_cpu);
    }
    ctx->quiet_cycles = quiet;
    ctx->quiet_counted = quiet;
    if (timer_lags) {
        ctx->quiet_timer = 1;
        ctx->quiet_timer_div = ctx->div_counter;
        ctx->quiet_timer_passed = 0;
    }
}

}  // namespace

void gb_tick_full(GBContext* ctx, uint32_t cycles) {
    gb_clock_changed(ctx);  // ticks nested in this one take the full path too
    tick(ctx, cycles);
    if (!ctx->hdma_stall_running) recompute_quiet(ctx);
}

void gb_clock_enter_run(GBContext* ctx) {
    ctx->in_run = 1;
    recompute_quiet(ctx);
}

void gb_clock_leave_run(GBContext* ctx) {
    ctx->in_run = 0;
    gb_clock_changed(ctx);
    // The samples due so far leave with the run, not with the next one.
    if (ctx->apu) lumo_audio_sync(ctx);
}

void gb_add_cycles(GBContext* ctx, uint32_t cycles) {
    ctx->cycles += cycles;
    ctx->total_cycles += cycles;
    ctx->frame_cycles += cycles;
    if (ctx->cycle_budget != 0 && ctx->cycles - ctx->budget_start_cycles >= ctx->cycle_budget) ctx->stopped = 1;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += cycles;
        ctx->total_lcd_off_cycles += cycles;
    }
}

namespace {

// Outside benchmark runs the sound batch takes the settled cycles (from the
// divider before them) and the picture unit keeps up: nothing it does in the
// stretch shows before its end, so it may run the stretch's dots now.
[[gnu::noinline]] void settle_units(GBContext* ctx, uint16_t div, uint32_t lag, uint8_t remainder) {
    if (ctx->apu) add_to_sound_batch(ctx, div, lag, remainder);
    if (ctx->cycles != ctx->last_sync_cycles) {
        const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
        ctx->last_sync_cycles = ctx->cycles;
        if (ctx->ppu) ppu_tick(ctx->ppu, ctx, dots);
    }
}

}  // namespace

void gb_clock_settle_lagging(GBContext* ctx) {
    const uint32_t lag = ctx->quiet_counted - ctx->quiet_cycles;  // CPU cycles
    ctx->quiet_counted = ctx->quiet_cycles;
    const uint8_t remainder = ctx->cgb_system_cycle_remainder;
    uint32_t system = lag;
    if (ctx->cgb_double_speed) [[unlikely]] {
        const uint32_t total = lag + remainder;
        system = total >> 1;
        ctx->cgb_system_cycle_remainder = (uint8_t)(total & 1);
    }
    const uint16_t div = ctx->div_counter;
    if (ctx->quiet_timer) ctx->quiet_timer_passed += lag;
    if (ctx->serial_active) ctx->serial_cycles_remaining -= lag;
    ctx->div_counter = (uint16_t)(div + lag);
    ctx->io[GB_IO_DIV] = (uint8_t)(ctx->div_counter >> 8);
    ctx->cycles += system;
    ctx->total_cycles += system;
    ctx->frame_cycles += system;
    if (ctx->lcd_off) {
        ctx->frame_lcd_off_cycles += system;
        ctx->total_lcd_off_cycles += system;
    }
    if (ctx->quiet_full) settle_units(ctx, div, lag, remainder);
}

void gb_sync(GBContext* ctx) {
    gb_clock_settle(ctx);  // the picture unit and its traces read the frame's cycles
    for (;;) {
        if (ctx->cycles != ctx->last_sync_cycles) {
            const uint32_t dots = ctx->cycles - ctx->last_sync_cycles;
            ctx->last_sync_cycles = ctx->cycles;
            if (ctx->ppu) ppu_tick(ctx->ppu, ctx, dots);
            gb_clock_changed(ctx);
        }
        // The picture unit's H-blank hook may have owed the CPU an HDMA
        // block's cycles; they are paid here, once, by a nested tick.
        if (ctx->hdma_stall_cycles == 0 || ctx->hdma_stall_running) return;
        const uint32_t stall = ctx->hdma_stall_cycles;
        ctx->hdma_stall_cycles = 0;
        ctx->hdma_stall_running = 1;
        gb_tick(ctx, stall);
        ctx->hdma_stall_running = 0;
    }
}

void lumo_audio_sync(GBContext* ctx) {
    gb_clock_settle(ctx);
    if (ctx->apu && ctx->audio_pending_cycles != 0) run_sound_batch(ctx);
}
