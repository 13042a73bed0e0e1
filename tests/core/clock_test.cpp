// The clock: double speed, the counter step and budget, the yield flag and
// the EI delay, picture-unit catch-up with the HDMA stall, the benchmark
// path and shortcut, the trace line and the sound batch.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core_fixture.h"

using namespace gbtest;

namespace {
// Starting point for most of the clock tests: a fresh context put through lcd_off before its first
// tick. Sound stays on by default because the batch tests need a sound unit; a test that wants the
// context untouched calls make_context directly.
ContextPtr quiet(Model model = Model::dmg, bool audio = true) {
    ContextPtr ctx = make_context(model, audio);
    lcd_off(ctx.get());
    return ctx;
}
}  // namespace

TEST(Clock, DoubleSpeedHalvesMachineTimeButNotThePeripherals) {
    ContextPtr ctx = quiet(Model::cgb);
    GBContext* c = ctx.get();
    c->cgb_double_speed = 1;
    c->serial_active = 1;
    c->serial_cycles_remaining = 100;
    // Starts an OAM DMA so the test can see which time base its start delay uses. The delay falls
    // from 8 to 5 and then to 2, three per tick, so it counts undivided CPU cycles like DIV and
    // serial do.
    gb_write8(c, 0xFF46, 0xC0);
    const uint32_t start = c->cycles;
    const uint16_t div = c->div_counter;

    gb_tick(c, 3);
    // Half of 3 is 1 with 1 left over. The odd cycle is kept in the remainder, otherwise short
    // ticks would lose time.
    EXPECT_EQ(c->cycles - start, 1u);
    EXPECT_EQ(c->cgb_system_cycle_remainder, 1);
    EXPECT_EQ(c->total_cycles, (uint64_t)(c->cycles));
    EXPECT_EQ((uint16_t)(c->div_counter - div), 3);
    EXPECT_EQ(c->serial_cycles_remaining, 97u);
    EXPECT_EQ(c->dma.start_delay, 5);

    gb_tick(c, 3);
    // The carried cycle joins the next tick: 1 + 3 = 4, halved to 2, so the total goes from 1 to 3
    // and nothing is left over.
    EXPECT_EQ(c->cycles - start, 3u);
    EXPECT_EQ(c->cgb_system_cycle_remainder, 0);
    EXPECT_EQ((uint16_t)(c->div_counter - div), 6);
    EXPECT_EQ(c->serial_cycles_remaining, 94u);
    EXPECT_EQ(c->dma.start_delay, 2);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);

    // Back at normal speed the carried cycle is dropped.
    gb_tick(c, 3);
    c->cgb_double_speed = 0;
    gb_tick(c, 3);
    EXPECT_EQ(c->cgb_system_cycle_remainder, 0);
    // The third double-speed tick adds 1 (3 to 4) and leaves a remainder of 1. The normal-speed
    // tick then adds its full 3 and clears that remainder instead of paying it out.
    EXPECT_EQ(c->cycles - start, 4u + 3u);
}

TEST(Clock, CounterStepSetsTheYieldFlagWhenTheBudgetIsUsed) {
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    c->cycles = 0xFFFFFFC0u;  // the budget test works across the wrap
    c->budget_start_cycles = c->cycles;
    c->cycle_budget = 100;
    const uint64_t total = c->total_cycles;
    // One cycle short of the budget must not stop the run; the next single cycle reaches exactly
    // 100 and does, so the limit is inclusive.
    gb_add_cycles(c, 99);
    EXPECT_EQ(c->stopped, 0);
    gb_add_cycles(c, 1);
    EXPECT_EQ(c->stopped, 1);
    // The start lies 64 cycles before the 32-bit wrap, so 100 cycles end at 36, or 0x24. Elapsed
    // time has to come from an unsigned difference; comparing the counter with start plus budget
    // directly would go wrong here.
    EXPECT_EQ(c->cycles, 0x24u);
    EXPECT_EQ(c->total_cycles, total + 100);
    EXPECT_EQ(c->frame_cycles, 100u);

    c->stopped = 0;
    // A budget of zero means unlimited, not already used up, so even 100000 cycles leave the flag
    // clear.
    c->cycle_budget = 0;  // no budget
    gb_add_cycles(c, 100000);
    EXPECT_EQ(c->stopped, 0);
}

TEST(Clock, LcdOffCyclesAreCounted) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    gb_add_cycles(c, 10);
    EXPECT_EQ(c->total_lcd_off_cycles, 0u);
    c->lcd_off = 1;
    gb_add_cycles(c, 10);
    gb_tick(c, 4);
    // The first 10 cycles ran with the flag clear and are left out. The 10 from gb_add_cycles and
    // the 4 from gb_tick both count, giving 14.
    EXPECT_EQ(c->frame_lcd_off_cycles, 14u);
    EXPECT_EQ(c->total_lcd_off_cycles, 14u);
}

TEST(Clock, EiTakesEffectAfterItsOwnTickAndTheNextTickYields) {
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    // The interrupt is enabled and requested from the start, so IME is the one thing holding it
    // back. Were IME raised before the yield check, the first tick would already stop.
    c->io[GB_IO_IE] = 0x01;
    c->io[GB_IO_IF] = 0x01;
    c->ime_pending = 1;
    gb_tick(c, 4);  // EI's own tick
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->ime_pending, 0);
    EXPECT_EQ(c->stopped, 0);
    gb_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
}

TEST(Clock, YieldsOnFrameEndOrDueInterruptOnly) {
    struct Case {
        uint8_t frame_done, ime, ie, iflags;
        uint8_t stopped;
    };
    // Columns are frame_done, ime, ie, iflags and the expected stopped. In turn: IME off blocks
    // everything, an empty IE blocks everything, a matching bit yields, bits 5 to 7 are no
    // interrupt sources even when set in both registers, and a finished frame yields without IME.
    const Case cases[] = {
        {0, 0, 0x1F, 0x1F, 0}, {0, 1, 0x00, 0x1F, 0}, {0, 1, 0x04, 0x04, 1},
        {0, 1, 0xE0, 0xE0, 0}, {1, 0, 0x00, 0x00, 1},
    };
    for (const Case& k : cases) {
        // A new context for each case keeps a stopped flag raised by one row from leaking into the
        // next.
        ContextPtr ctx = quiet();
        ctx->frame_done = k.frame_done;
        ctx->ime = k.ime;
        ctx->io[GB_IO_IE] = k.ie;
        ctx->io[GB_IO_IF] = k.iflags;
        gb_tick(ctx.get(), 4);
        EXPECT_EQ(ctx->stopped, k.stopped);
    }
}

TEST(Clock, TicksCatchThePictureUnitUp) {
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    gb_tick(c, 12);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
    c->cycles += 40;  // as a benchmark shortcut would leave it
    gb_tick(c, 0);    // no machine time: no catch-up
    // The 40 cycles added by hand stay owed after a zero-length tick; the explicit gb_sync below
    // is what settles them.
    EXPECT_EQ(c->last_sync_cycles + 40, c->cycles);
    gb_sync(c);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
}

TEST(Clock, HdmaStallIsPaidInsideTheSameTick) {
    ContextPtr ctx = quiet(Model::cgb);
    GBContext* c = ctx.get();
    for (uint16_t r = 0xFF51; r <= 0xFF54; ++r) gb_write8(c, r, 0x00);
    gb_write8(c, 0xFF51, 0xC0);
    gb_write8(c, 0xFF53, 0x00);
    // Bit 7 selects H-blank mode and the low bits give the length as blocks minus one, so 0x81
    // asks for two blocks of 16 bytes. One H-blank moves one block and owes 32 stall cycles.
    gb_write8(c, 0xFF55, 0x81);
    lumo_hdma_hblank(c);  // as the picture unit does at an H-blank
    ASSERT_EQ(c->hdma_stall_cycles, 32);
    const uint32_t start = c->cycles;
    gb_tick(c, 4);
    // The tick's own 4 cycles plus the 32 owed. The picture unit is caught up over the stall as
    // well, which the last_sync_cycles check below confirms.
    EXPECT_EQ(c->cycles - start, 36u);
    EXPECT_EQ(c->hdma_stall_cycles, 0);
    EXPECT_EQ(c->hdma_stall_running, 0);
    EXPECT_EQ(c->last_sync_cycles, c->cycles);

    // While a payment runs no second one starts.
    c->hdma_stall_cycles = 32;
    // Paying the stall advances the clock again, so this flag guards against nested payment. With
    // it set by hand, the tick must leave the debt of 32 untouched.
    c->hdma_stall_running = 1;
    gb_tick(c, 4);
    EXPECT_EQ(c->hdma_stall_cycles, 32);
}

// ---------------------------------------------------------------------------
// Benchmark path and shortcut
// ---------------------------------------------------------------------------

TEST(BenchmarkTick, ShortcutOnlyCountsUntilA1024CycleBoundary) {
    SwitchGuard guard;
    lumo_benchmark_fast_tick_enabled = 1;
    lumo_instruction_limit = 1000;
    lumo_instruction_count = 0;
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    c->cycles = 1000;
    c->last_sync_cycles = 1000;
    // 0x00FE + 4 = 0x0102, a carry into the high byte. It shows that the shortcut still refreshes
    // the DIV register from the counter.
    c->div_counter = 0x00FE;
    gb_tick(c, 4);
    EXPECT_EQ(c->cycles, 1004u);
    EXPECT_EQ(c->last_sync_cycles, 1000u);  // the picture unit lags
    EXPECT_EQ(c->div_counter, 0x0102);
    EXPECT_EQ(c->io[GB_IO_DIV], 0x01);
    EXPECT_EQ(lumo_instruction_count, 0u);

    // 1020 + 4 lands exactly on 1024, which already counts as crossing. The earlier tick from 1000
    // to 1004 stayed inside its 1024-cycle block and therefore did not sync.
    c->cycles = 1020;
    gb_tick(c, 4);
    EXPECT_EQ(c->cycles, 1024u);
    EXPECT_EQ(c->last_sync_cycles, 1024u);  // crossing: the benchmark path syncs
    EXPECT_EQ(lumo_instruction_count, 0u);
}

TEST(BenchmarkTick, ShortcutKeepsTheBudgetAndEiDelay) {
    SwitchGuard guard;
    lumo_benchmark_fast_tick_enabled = 1;
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    c->cycles = 100;
    c->budget_start_cycles = 100;
    // The budget equals one tick, so this single shortcut tick has to raise stopped, promote the
    // pending IME and count 4 LCD-off cycles.
    c->cycle_budget = 4;
    c->ime_pending = 1;
    c->lcd_off = 1;
    c->total_lcd_off_cycles = 0;
    gb_tick(c, 4);
    EXPECT_EQ(c->stopped, 1);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->total_lcd_off_cycles, 4u);
}

TEST(BenchmarkTick, PathRunsPeripheralsAndSyncsOnlyAtBoundariesOrDueInterrupts) {
    SwitchGuard guard;
    lumo_benchmark_fast_tick_enabled = 1;
    ContextPtr ctx = make_machine(Model::dmg, RomBuilder(2).type(0x10).ram_size_code(0x03).build());
    GBContext* c = ctx.get();
    lcd_off(c);
    // One cycle short of a full second: if this path advanced the cartridge clock at all, the 32
    // cycles below would roll the seconds over.
    c->rtc.last_time = GB_CYCLES_PER_SECOND - 1;
    // TAC 0x05 enables the timer at one count per 16 cycles, so 4 + 28 cycles from a zeroed
    // divider give TIMA 2. The clock reaches 2032, still below the 2048 boundary.
    gb_write8(c, 0xFF07, 0x05);  // timer on: no shortcut
    c->div_counter = 0;
    c->io[GB_IO_TIMA] = 0;
    c->cycles = 2000;
    c->last_sync_cycles = 2000;
    gb_tick(c, 4);
    EXPECT_EQ(c->last_sync_cycles, 2000u);
    gb_tick(c, 28);
    EXPECT_EQ(c->io[GB_IO_TIMA], 2);  // the timer ran: 32 cycles, two edges
    EXPECT_EQ(c->last_sync_cycles, 2000u);
    EXPECT_EQ(c->rtc.last_time, GB_CYCLES_PER_SECOND - 1);  // no cartridge clock
    EXPECT_EQ(c->rtc.s, 0);

    c->cycles = 2040;
    gb_tick(c, 16);  // 2040 -> 2056 crosses 2048
    EXPECT_EQ(c->last_sync_cycles, 2056u);

    c->ime = 1;
    c->io[GB_IO_IE] = 0x04;
    c->io[GB_IO_IF] = 0x04;
    gb_tick(c, 4);
    // 2056 to 2060 crosses no boundary, so this sync comes from the due interrupt alone.
    EXPECT_EQ(c->last_sync_cycles, c->cycles);
    EXPECT_EQ(c->stopped, 1);
}

TEST(BenchmarkTick, DoubleSpeedIgnoresTheBenchmarkSwitch) {
    SwitchGuard guard;
    lumo_benchmark_fast_tick_enabled = 1;
    lumo_instruction_limit = 1000;
    lumo_instruction_count = 0;
    ContextPtr ctx = quiet(Model::cgb);
    ctx->cgb_double_speed = 1;
    gb_tick(ctx.get(), 4);
    // The instruction count moves here, while under the benchmark switch at normal speed it stayed
    // at 0. That difference shows the ordinary path ran.
    EXPECT_EQ(lumo_instruction_count, 1u);
    EXPECT_EQ(ctx->last_sync_cycles, ctx->cycles);
}

// ---------------------------------------------------------------------------
// Trace line and sound batches
// ---------------------------------------------------------------------------

TEST(Clock, TraceLineAtMostEvery10000Cycles) {
    SwitchGuard guard;
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    lumo_trace_enabled = 1;
    const uint32_t base = c->cycles;
    ::testing::internal::CaptureStderr();
    gb_tick(c, 20000);
    gb_tick(c, 20000);
    gb_tick(c, 4);
    gb_tick(c, 4);
    const std::string err = ::testing::internal::GetCapturedStderr();
    char line[128];
    // PC, IME, IF and IE are still the post-boot values, since ticking alone executes no
    // instruction.
    std::snprintf(line, sizeof(line), "[TICK] Cycles: %u, PC: 0x0100, IME: 0, IF: 0xE1, IE: 0x00\n", base + 20000);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    std::snprintf(line, sizeof(line), "[TICK] Cycles: %u,", base + 40000);
    EXPECT_NE(err.find(line), std::string::npos) << err;
    std::snprintf(line, sizeof(line), "[TICK] Cycles: %u,", base + 40004);
    // Just 4 cycles have passed since the line at base + 40000, well under the 10000 needed. The
    // comma in the pattern makes the whole number match.
    EXPECT_EQ(err.find(line), std::string::npos) << err;
}

TEST(SoundBatch, SyncRunsThePendingCyclesAndClosesTheBatch) {
    ContextPtr ctx = quiet();
    GBContext* c = ctx.get();
    for (int i = 0; i < 50; ++i) gb_tick(c, 4);
    lumo_audio_sync(c);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
}

TEST(SoundBatch, NothingWithoutASoundUnit) {
    ContextPtr ctx = quiet(Model::dmg, /*audio=*/false);
    GBContext* c = ctx.get();
    for (int i = 0; i < 50; ++i) gb_tick(c, 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    // Without a sound unit no batch is even opened, so the divider snapshot stays at zero along
    // with the pending count.
    EXPECT_EQ(c->audio_batch_div, 0);
}

TEST(SoundBatch, ABatchNeverSpansASpeedChange) {
    ContextPtr ctx = quiet(Model::cgb);
    GBContext* c = ctx.get();
    for (int i = 0; i < 10; ++i) gb_tick(c, 4);
    c->cgb_double_speed = 1;
    gb_tick(c, 4);
    // The normal-speed cycles ran first; the batch holds the new tick only.
    EXPECT_EQ(c->audio_batch_double_speed, 1);
    // The 40 earlier cycles are gone from the batch, and the new tick counts as 4 rather than 2,
    // because the batch holds undivided cycles.
    EXPECT_EQ(c->audio_pending_cycles, 4u);
}
