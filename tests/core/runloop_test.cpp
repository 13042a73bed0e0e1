// The run loop, driven through the mini CPU stand-in: budgets, interrupt
// dispatch, HALT and its bug, STOP and the speed switch, the debug step,
// frame bookkeeping and the idle skip while halted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "core/core_internal.h"
#include "core_fixture.h"
#include "mini_cpu.h"

using namespace gbtest;

namespace {

// A machine whose cartridge holds `code` at 0100 and `handler` at the timer
// vector 0050. The LCD is off, so no frame ends unless a test says so.
ContextPtr program(std::initializer_list<uint8_t> code, std::initializer_list<uint8_t> handler = {0xD9},
                   Model model = Model::dmg) {
    RomBuilder rom(2);
    rom.code(0x0100, code).code(0x0050, handler).code(0x0040, {0xD9});
    ContextPtr ctx = make_machine(model, rom.build());
    lcd_off(ctx.get());
    mini_cpu_trace().clear();
    return ctx;
}

std::vector<uint16_t> trace_pcs(size_t count) {
    std::vector<uint16_t> pcs;
    for (const MiniCpuStep& s : mini_cpu_trace()) {
        if (pcs.size() == count) break;
        pcs.push_back(s.pc);
    }
    return pcs;
}

// NOP, NOP, NOP, JR back to 0100: 24 cycles a round.
const std::initializer_list<uint8_t> k_nop_loop = {0x00, 0x00, 0x00, 0x18, 0xFB};

}  // namespace

TEST(RunCycles, RunsToTheBudgetAndRestoresTheOuterBudget) {
    ContextPtr ctx = program(k_nop_loop);
    GBContext* c = ctx.get();
    c->cycle_budget = 777;
    c->budget_start_cycles = 5;
    const uint32_t ran = gb_run_cycles(c, 100);
    EXPECT_GE(ran, 100u);
    EXPECT_LT(ran, 100u + 12u);  // the last instruction may overshoot
    EXPECT_EQ(c->cycle_budget, 777u);
    EXPECT_EQ(c->budget_start_cycles, 5u);
    EXPECT_EQ(c->frame_done, 0);
}

TEST(RunCycles, WithoutABudgetRunsUntilTheFrameIsDone) {
    for (uint32_t budget : {0u, 0xFFFFFFFFu}) {
        // 20 NOPs, then the test hook that ends the frame.
        ContextPtr ctx = program({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xED, 0x18, 0xFE});
        GBContext* c = ctx.get();
        c->cycle_budget = 0;
        EXPECT_EQ(gb_run_cycles(c, budget), 21u * 4u);
        EXPECT_EQ(c->frame_done, 1);
        EXPECT_EQ(c->cycle_budget, 0u);
        // A finished frame runs nothing more.
        EXPECT_EQ(gb_run_cycles(c, 100), 0u);
    }
}

TEST(RunCycles, ClearsTheYieldFlagBeforeEachRound) {
    ContextPtr ctx = program(k_nop_loop);
    ctx->stopped = 1;
    EXPECT_GE(gb_run_cycles(ctx.get(), 40), 40u);
    EXPECT_FALSE(mini_cpu_trace().empty());
}

TEST(RunCycles, EiLetsOneInstructionRunBeforeTheInterrupt) {
    // EI, NOP, NOP, loop; the timer handler increments A and returns.
    ContextPtr ctx = program({0xFB, 0x00, 0x00, 0x18, 0xFE}, {0x3C, 0xD9});
    GBContext* c = ctx.get();
    c->io[GB_IO_IE] = GB_INT_TIMER;
    c->io[GB_IO_IF] = GB_INT_TIMER;
    const uint8_t a = c->a;
    gb_run_cycles(c, 100);
    EXPECT_EQ(trace_pcs(5), (std::vector<uint16_t>{0x0100, 0x0101, 0x0050, 0x0051, 0x0102}));
    EXPECT_EQ(c->a, (uint8_t)(a + 1));
    EXPECT_EQ(c->io[GB_IO_IF] & GB_INT_TIMER, 0);
    EXPECT_EQ(c->ime, 1);  // RETI
}

TEST(RunCycles, HaltWithoutImeWakesOnAPendingInterruptWithoutDispatch) {
    // HALT, INC A, then spin.
    ContextPtr ctx = program({0x76, 0x3C, 0x18, 0xFE}, {0x3C, 0xD9});
    GBContext* c = ctx.get();
    const uint8_t a = c->a;
    c->io[GB_IO_IE] = GB_INT_TIMER;
    gb_write8(c, 0xFF07, 0x05);
    c->io[GB_IO_TIMA] = 0xFE;
    c->div_counter = 0;
    gb_run_cycles(c, 20);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->pc, 0x0101);
    gb_run_cycles(c, 200);  // TIMA overflows at cycle 32 and reloads 4 later
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->a, (uint8_t)(a + 1));
    EXPECT_NE(c->io[GB_IO_IF] & GB_INT_TIMER, 0);  // not dispatched
    for (const MiniCpuStep& s : mini_cpu_trace()) EXPECT_NE(s.pc, 0x0050);
}

TEST(RunCycles, HaltWithImeWakesIntoTheHandler) {
    ContextPtr ctx = program({0x76, 0x00, 0x18, 0xFE}, {0x3C, 0xD9});
    GBContext* c = ctx.get();
    c->ime = 1;
    c->io[GB_IO_IE] = GB_INT_TIMER;
    gb_run_cycles(c, 20);
    EXPECT_EQ(c->halted, 1);
    c->io[GB_IO_IF] = GB_INT_TIMER;
    gb_run_cycles(c, 40);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(trace_pcs(3), (std::vector<uint16_t>{0x0100, 0x0050, 0x0051}));
}

TEST(RunCycles, HaltBugRunsTheNextByteTwiceThroughTheInterpreter) {
    // IME clear with an interrupt pending: HALT does not halt.
    ContextPtr ctx = program({0x76, 0x3C, 0x18, 0xFE});
    GBContext* c = ctx.get();
    c->io[GB_IO_IE] = GB_INT_VBLANK;
    c->io[GB_IO_IF] = GB_INT_VBLANK;
    const uint8_t a = c->a;
    gb_run_cycles(c, 30);
    const auto& trace = mini_cpu_trace();
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[0].opcode, 0x76);
    EXPECT_EQ(trace[1].pc, 0x0101);
    EXPECT_TRUE(trace[1].interpreted);
    EXPECT_EQ(trace[2].pc, 0x0101);
    EXPECT_FALSE(trace[2].interpreted);
    EXPECT_EQ(trace[3].pc, 0x0102);
    EXPECT_EQ(c->a, (uint8_t)(a + 2));
    EXPECT_EQ(c->halt_bug, 0);
    EXPECT_EQ(c->halted, 0);
}

TEST(Halt, OutcomeByImeAndPendingInterrupt) {
    struct Case {
        uint8_t ime, ie, iflags;
        uint8_t halted, halt_bug;
    };
    const Case cases[] = {
        {1, 0x01, 0x01, 1, 0}, {1, 0x00, 0x00, 1, 0}, {0, 0x00, 0x1F, 1, 0},
        {0, 0x01, 0x01, 0, 1}, {0, 0xE0, 0xE0, 1, 0},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = program({0x00});
        GBContext* c = ctx.get();
        c->ime = k.ime;
        c->halt_bug = 1;
        c->io[GB_IO_IE] = k.ie;
        c->io[GB_IO_IF] = k.iflags;
        const uint32_t start = c->cycles;
        lumo_execute_halt(c, 0x0123, 4);
        EXPECT_EQ(c->pc, 0x0123);
        EXPECT_EQ(c->halted, k.halted) << (int)k.ime << " " << (int)k.ie;
        EXPECT_EQ(c->halt_bug, k.halt_bug) << (int)k.ime << " " << (int)k.ie;
        EXPECT_EQ(c->cycles - start, 4u);
    }
}

TEST(Halt, ARunningOamDmaDoesNotFakeAPendingInterrupt) {
    // On the DMG the bus blocks FF0F and FFFF during OAM DMA (they read 0xFF);
    // HALT must still see that nothing is pending and halt.
    ContextPtr ctx = program({0x00});
    GBContext* c = ctx.get();
    c->ime = 0;
    c->io[GB_IO_IE] = 0x00;
    c->io[GB_IO_IF] = 0x00;
    gb_write8(c, 0xFF46, 0xC0);
    gb_tick(c, 12);
    ASSERT_TRUE(c->dma.active);
    ASSERT_EQ(gb_read8(c, 0xFFFF), 0xFF);
    lumo_execute_halt(c, 0x0123, 4);
    EXPECT_EQ(c->halted, 1);
    EXPECT_EQ(c->halt_bug, 0);
}

// ---------------------------------------------------------------------------
// Interrupt dispatch
// ---------------------------------------------------------------------------

TEST(InterruptDispatch, PushesPcClearsTheFlagAndJumps) {
    ContextPtr ctx = program({0x00});
    GBContext* c = ctx.get();
    c->pc = 0x1234;
    c->sp = 0xD000;
    c->ime = 1;
    c->halted = 1;
    c->stop_mode_active = 1;
    c->io[GB_IO_IE] = 0x05;
    c->io[GB_IO_IF] = 0x05;
    const uint32_t start = c->cycles;
    gb_handle_interrupts(c);
    EXPECT_EQ(c->cycles - start, 20u);
    EXPECT_EQ(gb_read8(c, 0xCFFF), 0x12);
    EXPECT_EQ(gb_read8(c, 0xCFFE), 0x34);
    EXPECT_EQ(c->sp, 0xCFFE);
    EXPECT_EQ(c->io[GB_IO_IF], 0x04);
    EXPECT_EQ(c->pc, 0x0040);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->stop_mode_active, 0);
    EXPECT_EQ(c->stopped, 1);
}

TEST(InterruptDispatch, NothingWithoutImeOrPendingInterrupt) {
    for (uint8_t ime : {0, 1}) {
        ContextPtr ctx = program({0x00});
        GBContext* c = ctx.get();
        c->ime = ime;
        c->io[GB_IO_IE] = ime ? 0x00 : 0x1F;
        c->io[GB_IO_IF] = 0x1F;
        const uint32_t start = c->cycles;
        gb_handle_interrupts(c);
        EXPECT_EQ(c->cycles, start);
        EXPECT_EQ(c->pc, 0x0100);
    }
}

TEST(InterruptDispatch, PushIntoIeOrIfChangesTheOutcome) {
    struct Case {
        const char* name;
        uint16_t pc, sp;
        uint8_t ie, iflags;
        uint16_t vector;
        uint8_t ie_after, if_after;
    };
    const Case cases[] = {
        // The high byte of PC lands in IE and disables the timer: cancelled.
        {"cancelled at SP 0000", 0x0100, 0x0000, 0x04, 0x04, 0x0000, 0x01, 0x04},
        // The new IE enables STAT, which is also pending.
        {"IE switches to another source", 0x0300, 0x0000, 0x04, 0x06, 0x0048, 0x03, 0x04},
        // The high byte lands in IF before IF is read.
        {"high byte into IF", 0x0100, 0xFF10, 0x05, 0x04, 0x0040, 0x05, 0x00},
        // The low byte lands in IF: the value read before that write counts.
        {"low byte into IF", 0x0100, 0xFF11, 0x05, 0x04, 0x0050, 0x05, 0x00},
        {"lowest bit wins", 0x0100, 0xD000, 0x1F, 0x18, 0x0058, 0x1F, 0x10},
        {"joypad", 0x0100, 0xD000, 0x10, 0x10, 0x0060, 0x10, 0x00},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = program({0x00}, {0xD9}, Model::dmg);
        GBContext* c = ctx.get();
        c->pc = k.pc;
        c->sp = k.sp;
        c->ime = 1;
        c->io[GB_IO_IE] = k.ie;
        c->io[GB_IO_IF] = k.iflags;
        const uint32_t start = c->cycles;
        gb_handle_interrupts(c);
        SCOPED_TRACE(k.name);
        EXPECT_EQ(c->cycles - start, 20u);
        EXPECT_EQ(c->pc, k.vector);
        EXPECT_EQ(c->io[GB_IO_IE], k.ie_after);
        EXPECT_EQ(c->io[GB_IO_IF], k.if_after);
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->ime, 0);
    }
}

// ---------------------------------------------------------------------------
// gb_step and gb_debug_step
// ---------------------------------------------------------------------------

TEST(Step, RunsTheDispatcherAndReturnsItsCycles) {
    SwitchGuard guard;
    ContextPtr ctx = program({0x00, 0x00, 0x76});
    lumo_instruction_limit = std::numeric_limits<uint64_t>::max();
    lumo_instruction_count = 0;
    EXPECT_EQ(gb_step(ctx.get()), 12u);
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(lumo_instruction_count, 1u + 3u);  // the step itself, then three ticks
}

TEST(Step, HaltBugStepReturnsZero) {
    ContextPtr ctx = program({0x00, 0x3C});
    ctx->pc = 0x0101;
    ctx->halt_bug = 1;
    EXPECT_EQ(gb_step(ctx.get()), 0u);
    ASSERT_EQ(mini_cpu_trace().size(), 1u);
    EXPECT_TRUE(mini_cpu_trace()[0].interpreted);
    EXPECT_EQ(ctx->pc, 0x0101);
}

TEST(DebugStep, RunsExactlyOneInstruction) {
    for (bool interpreter : {false, true}) {
        ContextPtr ctx = program({0x3C, 0x3C, 0x3C});
        GBContext* c = ctx.get();
        c->fallback_taken = 1;
        EXPECT_EQ(gb_debug_step(c, interpreter), 4u);
        ASSERT_EQ(mini_cpu_trace().size(), 1u);
        EXPECT_EQ(mini_cpu_trace()[0].interpreted, interpreter);
        EXPECT_EQ(c->pc, 0x0101);
        EXPECT_EQ(c->single_step, 0);
        EXPECT_EQ(c->fallback_taken, 0);
    }
}

TEST(DebugStep, HaltedCpuTicksFourAndRunsNothing) {
    ContextPtr ctx = program({0x3C});
    ctx->halted = 1;
    EXPECT_EQ(gb_debug_step(ctx.get(), false), 4u);
    EXPECT_TRUE(mini_cpu_trace().empty());
    EXPECT_EQ(ctx->halted, 1);
}

TEST(DebugStep, DispatchesAPendingInterruptThenRunsTheHandlersFirstInstruction) {
    ContextPtr ctx = program({0x00}, {0x3C, 0xD9});
    GBContext* c = ctx.get();
    c->ime = 1;
    c->halted = 1;
    c->io[GB_IO_IE] = GB_INT_TIMER;
    c->io[GB_IO_IF] = GB_INT_TIMER;
    EXPECT_EQ(gb_debug_step(c, false), 24u);
    ASSERT_EQ(mini_cpu_trace().size(), 1u);
    EXPECT_EQ(mini_cpu_trace()[0].pc, 0x0050);
}

TEST(DebugStep, HaltBugGoesToTheInterpreter) {
    ContextPtr ctx = program({0x00, 0x3C});
    ctx->pc = 0x0101;
    ctx->halt_bug = 1;
    gb_debug_step(ctx.get(), false);
    ASSERT_EQ(mini_cpu_trace().size(), 1u);
    EXPECT_TRUE(mini_cpu_trace()[0].interpreted);
}

// ---------------------------------------------------------------------------
// STOP and the speed switch
// ---------------------------------------------------------------------------

TEST(Stop, DmgWaitsForAJoypadLine) {
    SwitchGuard guard;
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    // STOP (two bytes), INC A, spin.
    ContextPtr ctx = program({0x10, 0x00, 0x3C, 0x18, 0xFE});
    GBContext* c = ctx.get();
    const uint8_t a = c->a;
    gb_write8(c, 0xFF00, 0x20);  // d-pad selected
    gb_run_cycles(c, 400);
    EXPECT_EQ(c->stop_mode_active, 1);
    EXPECT_EQ(c->a, a);
    EXPECT_EQ(c->pc, 0x0102);
    g_joypad_dpad = 0xFB;  // up
    gb_run_cycles(c, 40);
    EXPECT_EQ(c->stop_mode_active, 0);
    EXPECT_EQ(c->a, (uint8_t)(a + 1));
}

TEST(Stop, ResumeConditions) {
    SwitchGuard guard;
    struct Case {
        uint8_t stop_mode, p1, dpad, ie, iflags;
        bool resume;
    };
    const Case cases[] = {
        {0, 0x20, 0xFE, 0x01, 0x01, false},  // not in STOP mode
        {1, 0x30, 0xFF, 0x01, 0x01, true},   // pending interrupt, whatever IME
        {1, 0x30, 0xFE, 0x00, 0x01, false},  // pressed but not selected
        {1, 0x20, 0xFE, 0x00, 0x00, true},
        {1, 0x20, 0xFF, 0x00, 0x00, false},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = program({0x00});
        ctx->stop_mode_active = k.stop_mode;
        ctx->io[GB_IO_P1] = k.p1;
        g_joypad_dpad = k.dpad;
        ctx->io[GB_IO_IE] = k.ie;
        ctx->io[GB_IO_IF] = k.iflags;
        EXPECT_EQ(gb_stop_should_resume(ctx.get()), k.resume);
    }
}

TEST(Stop, CgbModeSwitchesSpeedWhenArmed) {
    struct Case {
        Model model;
        uint8_t key1;
        bool switches;
    };
    const Case cases[] = {
        {Model::cgb, 0x01, true}, {Model::cgb, 0x00, false}, {Model::cgb_compat, 0x01, false},
        {Model::dmg, 0x01, false},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = program({0x00}, {0xD9}, k.model);
        GBContext* c = ctx.get();
        c->io[GB_IO_KEY1] = (uint8_t)((c->io[GB_IO_KEY1] & ~1u) | k.key1);
        gb_stop(c);
        SCOPED_TRACE(model_name(k.model));
        EXPECT_EQ(c->stopped, 1);
        EXPECT_EQ(c->cgb_double_speed, k.switches ? 1 : 0);
        EXPECT_EQ(c->stop_mode_active, k.switches ? 0 : 1);
        if (k.switches) {
            EXPECT_EQ(c->io[GB_IO_KEY1] & 1, 0);
            c->io[GB_IO_KEY1] |= 1;
            gb_stop(c);  // and back
            EXPECT_EQ(c->cgb_double_speed, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------

TEST(ResetFrame, CountsAFrameOnceAndClearsPerFrameState) {
    ContextPtr ctx = program({0x00});
    GBContext* c = ctx.get();
    c->frame_done = 1;
    c->frame_cycles = 70224;
    c->frame_fallbacks = 3;
    c->frame_lcd_off_cycles = 4;
    c->lcd_transitions = 2;
    c->lcd_spans = 1;
    c->first_fallback_pc = 0x1234;
    c->last_fallback_bank = 2;
    c->frame_interpreter_instructions = 9;
    c->frame_interpreter_cycles = 99;
    c->stopped = 1;
    c->ppu->frame_ready = 1;
    gb_reset_frame(c);
    gb_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 1u);
    EXPECT_EQ(c->frame_done, 0);
    EXPECT_EQ(c->frame_cycles, 0u);
    EXPECT_EQ(c->frame_fallbacks, 0u);
    EXPECT_EQ(c->frame_lcd_off_cycles, 0u);
    EXPECT_EQ(c->lcd_transitions, 0u);
    EXPECT_EQ(c->lcd_spans, 0u);
    EXPECT_EQ(c->first_fallback_pc, 0);
    EXPECT_EQ(c->last_fallback_bank, 0);
    EXPECT_EQ(c->frame_interpreter_instructions, 0u);
    EXPECT_EQ(c->frame_interpreter_cycles, 0u);
    EXPECT_EQ(c->ppu->frame_ready, 0);
    EXPECT_EQ(c->stopped, 1);
    // A frame that only ran cycles (LCD off) counts too.
    gb_run_cycles(c, 8);
    gb_reset_frame(c);
    EXPECT_EQ(c->completed_frames, 2u);
}

// ---------------------------------------------------------------------------
// Idle skip while halted
// ---------------------------------------------------------------------------

namespace {
struct IdleCase {
    const char* name;
    uint32_t model;
    bool lcd_on, timer_on, dma, serial, benchmark, picture_unit;
    uint32_t mode, mode_cycles;
    uint16_t mode3_dots, hblank_dots;
    uint8_t line, ie, iflags;
    uint32_t budget, elapsed;
    uint32_t expected;
};
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.name; }

IdleCase idle(const char* name, uint32_t mode, uint32_t mode_cycles, uint8_t line, uint32_t expected) {
    return IdleCase{name, 0, true, false, false, false, false, true, mode, mode_cycles, 172, 204, line, 0x00,
                    0x00, 0, 0, expected};
}
template <class F>
IdleCase with(IdleCase c, F change) {
    change(c);
    return c;
}
}  // namespace

class IdleSkip : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleSkip, SleepsToTheEndOfTheModeOrToVblank) {
    SwitchGuard guard;
    const IdleCase& k = GetParam();
    GBConfig config = make_config(Model::dmg, false);
    config.model = k.model;
    ContextPtr ctx(gb_context_create(&config));
    GBContext* c = ctx.get();
    lumo_benchmark_fast_tick_enabled = k.benchmark ? 1 : 0;
    c->io[GB_IO_LCDC] = k.lcd_on ? 0x91 : 0x11;
    c->io[GB_IO_TAC] = k.timer_on ? 0xFD : 0xF8;
    c->dma.active = k.dma ? 1 : 0;
    c->serial_active = k.serial ? 1 : 0;
    c->io[GB_IO_IE] = k.ie;
    c->io[GB_IO_IF] = k.iflags;
    c->ppu->mode = k.mode;
    c->ppu->mode_cycles = k.mode_cycles;
    c->ppu->mode3_dots = k.mode3_dots;
    c->ppu->hblank_dots = k.hblank_dots;
    c->ppu->line_counter = k.line;
    if (!k.picture_unit) {
        std::free(c->ppu);
        c->ppu = nullptr;
    }
    c->cycles = 1000 + k.elapsed;
    EXPECT_EQ(gb_idle_cycles(c, k.budget, 1000), k.expected);
    c->dma.active = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleSkip,
    ::testing::Values(
        idle("Mode2", 2, 10, 5, 68), idle("Mode2NearEnd", 2, 77, 5, 4), idle("Mode2AtEnd", 2, 80, 5, 4),
        idle("Mode3", 3, 50, 5, 4), idle("Mode0", 0, 100, 5, 104), idle("Mode0Rounded", 0, 101, 5, 100),
        idle("Mode1", 1, 6, 150, 448), idle("Mode1Line153Start", 1, 1, 153, 4),
        idle("Mode1Line153Later", 1, 8, 153, 448), idle("OtherModeValue", 7, 0, 5, 4),
        with(idle("Cgb", 2, 10, 5, 4), [](IdleCase& c) { c.model = 1; }),
        with(idle("ModelTwo", 2, 10, 5, 4), [](IdleCase& c) { c.model = 2; }),
        with(idle("LcdOff", 2, 10, 5, 4), [](IdleCase& c) { c.lcd_on = false; }),
        with(idle("TimerOn", 2, 10, 5, 4), [](IdleCase& c) { c.timer_on = true; }),
        with(idle("Dma", 2, 10, 5, 4), [](IdleCase& c) { c.dma = true; }),
        with(idle("Serial", 2, 10, 5, 4), [](IdleCase& c) { c.serial = true; }),
        with(idle("NoPictureUnit", 2, 10, 5, 4), [](IdleCase& c) { c.picture_unit = false; }),
        with(idle("BudgetClamp", 2, 10, 5, 48), [](IdleCase& c) { c.budget = 50; }),
        with(idle("BudgetClampBelowFour", 2, 10, 5, 2), [](IdleCase& c) { c.budget = 50, c.elapsed = 48; }),
        with(idle("BudgetUsed", 2, 10, 5, 4), [](IdleCase& c) { c.budget = 50, c.elapsed = 60; }),
        with(idle("BudgetRoomy", 2, 10, 5, 68), [](IdleCase& c) { c.budget = 1000, c.elapsed = 100; }),
        with(idle("BenchmarkToVblank", 2, 0, 10, 61104), [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkFromMode0", 0, 20, 10, 65664 - (10 * 456 + 20 + 172 + 80)),
             [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkFromMode3", 3, 20, 10, 65664 - (10 * 456 + 100)),
             [](IdleCase& c) { c.benchmark = true, c.ie = 0xE1; }),
        with(idle("BenchmarkInVblank", 1, 0, 150, 135888 - 150 * 456),
             [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkAtVblank", 1, 0, 144, 70224), [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkVblankPending", 2, 10, 10, 68),
             [](IdleCase& c) { c.benchmark = true, c.ie = 0x01, c.iflags = 0x01; }),
        with(idle("BenchmarkOtherSources", 2, 10, 10, 68), [](IdleCase& c) { c.benchmark = true, c.ie = 0x03; }),
        with(idle("BenchmarkBadDot", 1, 500, 10, 4), [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkBadLine", 2, 10, 160, 68), [](IdleCase& c) { c.benchmark = true, c.ie = 0x01; }),
        with(idle("BenchmarkClamped", 2, 0, 10, 1000), [](IdleCase& c) { c.benchmark = true, c.ie = 0x01,
                                                                          c.budget = 1002; })),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST(IdleSkipLoop, OneRoundTicksTheWholeSkip) {
    SwitchGuard guard;
    struct Case {
        Model model;
        bool benchmark;
        uint8_t ie;
        uint32_t budget;
        uint64_t ticks;
    };
    const Case cases[] = {
        {Model::dmg, false, 0x00, 68, 1},
        {Model::dmg, true, 0x01, 65664 - (10 * 456 + 12), 1},  // line 10, dot 10: to line 144
        {Model::cgb, false, 0x00, 68, 17},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = make_context(k.model);
        GBContext* c = ctx.get();
        lumo_benchmark_fast_tick_enabled = k.benchmark ? 1 : 0;
        lumo_instruction_limit = std::numeric_limits<uint64_t>::max();
        lumo_instruction_count = 0;
        c->halted = 1;
        c->io[GB_IO_IE] = k.ie;
        c->io[GB_IO_IF] = 0x00;
        gb_sync(c);
        c->ppu->mode = 2;
        c->ppu->mode_cycles = 10;
        c->ppu->line_counter = 10;
        c->ppu->mode3_dots = 172;
        c->ppu->hblank_dots = 204;
        EXPECT_EQ(gb_run_cycles(c, k.budget), k.budget);
        // The benchmark path counts no ticks; the others count one per round.
        EXPECT_EQ(lumo_instruction_count, k.benchmark ? 0 : k.ticks) << model_name(k.model);
    }
}

// With the timer running, TIMA lags through the clock's quiet stretches and
// catches up before the bus reads it and when a run ends. A program that
// polls TIMA under timer interrupts, run in slices of varying budgets, must
// see and leave what the scalar timer (which never lags) gives: the same
// values read, registers, interrupt flags and instruction trace.
TEST(QuietStretch, LaggingTimerMatchesTheScalarTimer) {
    struct Stop {
        uint32_t cycles;
        uint8_t a, tima, iflag, stored;
        uint16_t pc;
        bool operator==(const Stop&) const = default;
    };
    SwitchGuard guard;
    const auto run = [](bool scalar, bool benchmark) {
        // TAC 05 (16-cycle edges), TMA F0, the timer interrupt enabled; then
        // read TIMA, wait, store it at C000, again and again.
        ContextPtr ctx = program({0x3E, 0x05, 0xE0, 0x07, 0x3E, 0xF0, 0xE0, 0x06, 0x3E, 0x04, 0xE0, 0xFF, 0xFB,
                                  0xF0, 0x05, 0x00, 0x00, 0x00, 0xEA, 0x00, 0xC0, 0x18, 0xF6});
        GBContext* c = ctx.get();
        lumo_force_scalar_timer = scalar ? 1 : 0;
        lumo_benchmark_fast_tick_enabled = benchmark ? 1 : 0;
        std::vector<Stop> stops;
        for (int round = 0; round < 40; round++) {
            for (uint32_t budget : {5u, 64u, 300u, 1000u, 4096u}) {
                gb_run_cycles(c, budget);
                stops.push_back({c->cycles, c->a, c->io[GB_IO_TIMA], c->io[GB_IO_IF], c->wram[0], c->pc});
            }
        }
        std::vector<uint16_t> pcs;
        for (const MiniCpuStep& s : mini_cpu_trace()) pcs.push_back(s.pc);
        return std::make_pair(stops, pcs);
    };
    for (bool benchmark : {false, true}) {
        const auto lagging = run(false, benchmark);
        const auto scalar = run(true, benchmark);
        EXPECT_TRUE(lagging.first == scalar.first) << "benchmark " << benchmark;
        EXPECT_TRUE(lagging.second == scalar.second) << "benchmark " << benchmark;
        // The handler ran: the interrupt came through in both.
        EXPECT_NE(std::count(scalar.second.begin(), scalar.second.end(), 0x0050), 0);
    }
}

// A CPU halted under a running timer sleeps in rounds of 4 cycles. Inside
// the clock's quiet stretch those rounds pass several at a time (sample
// points included). With the LCD on, sound playing and the timer and mode-0 STAT
// interrupts waking the CPU, slices of varying budgets must see and leave
// what the full tick on every round gives (the instruction limit keeps the
// clock off its quick paths).
TEST(QuietStretch, HaltedRoundsMatchTheFullTick) {
    struct Stop {
        uint32_t cycles;
        uint8_t a, tima, iflag, ly, stat;
        uint16_t pc;
        bool operator==(const Stop&) const = default;
    };
    SwitchGuard guard;
    lumo_benchmark_fast_tick_enabled = 0;
    const auto run = [](bool full_ticks) {
        RomBuilder rom(2);
        rom.code(0x0100, {0x3E, 0x91, 0xE0, 0x40,   // LCD on
                          0x3E, 0x80, 0xE0, 0x26,   // sound on, a square wave playing
                          0x3E, 0x77, 0xE0, 0x24, 0x3E, 0xFF, 0xE0, 0x25, 0x3E, 0x80, 0xE0, 0x16,
                          0x3E, 0xF3, 0xE0, 0x17, 0x3E, 0x87, 0xE0, 0x19,
                          0x3E, 0x08, 0xE0, 0x41,   // STAT interrupt on mode 0
                          0x3E, 0x05, 0xE0, 0x07,   // timer on, 16-cycle edges
                          0x3E, 0x06, 0xE0, 0xFF,   // IE: STAT and timer
                          0xFB, 0x76, 0x3C, 0x18, 0xFC})  // EI; HALT; INC A; JR to the HALT
            .code(0x0048, {0xD9})
            .code(0x0050, {0xD9});
        ContextPtr ctx = make_machine(Model::dmg, rom.build());
        GBContext* c = ctx.get();
        mini_cpu_trace().clear();
        lumo_instruction_limit = full_ticks ? std::numeric_limits<uint64_t>::max() : 0;
        lumo_instruction_count = 0;
        std::vector<Stop> stops;
        for (int round = 0; round < 30; round++) {
            for (uint32_t budget : {5u, 64u, 300u, 1000u, 4096u, 17556u}) {
                if (c->frame_done) gb_reset_frame(c);  // as the driver starts each frame
                gb_run_cycles(c, budget);
                stops.push_back({c->cycles, c->a, c->io[GB_IO_TIMA], c->io[GB_IO_IF], c->io[0x44], c->io[0x41], c->pc});
            }
        }
        std::vector<uint16_t> pcs;
        for (const MiniCpuStep& s : mini_cpu_trace()) pcs.push_back(s.pc);
        lumo_audio_sync(c);
        std::vector<uint8_t> sound(gb_audio_state_size());
        EXPECT_TRUE(gb_audio_save_state(c->apu, sound.data(), sound.size()));
        return std::make_tuple(stops, pcs, sound);
    };
    const auto quick = run(false);
    const auto full = run(true);
    EXPECT_TRUE(std::get<0>(quick) == std::get<0>(full));
    EXPECT_TRUE(std::get<1>(quick) == std::get<1>(full));
    EXPECT_TRUE(std::get<2>(quick) == std::get<2>(full));
    // Several frames passed, and both interrupts woke the CPU.
    EXPECT_GT(std::get<0>(full).back().cycles, 5u * GB_CYCLES_PER_FRAME);
    EXPECT_NE(std::count(std::get<1>(full).begin(), std::get<1>(full).end(), 0x0048), 0);
    EXPECT_NE(std::count(std::get<1>(full).begin(), std::get<1>(full).end(), 0x0050), 0);
}

// A CPU in STOP mode sleeps in rounds of 4 cycles that catch the picture unit
// up; one halted on the DMG sleeps to the end of the picture unit's mode, 4
// cycles a round in the pixel transfer. While the clock stays quiet the run
// loop lets such rounds pass several at a time. With the LCD on, the V-blank
// or LY=LYC interrupt ending STOP or HALT (or nothing but a button press),
// at both speeds and in benchmark runs, slices of varying budgets must see
// and leave what one round at a time gives.
TEST(QuietStretch, StopAndTransferRoundsMatchOneRoundAtATime) {
    struct Stop {
        uint32_t cycles;
        uint8_t a, iflag, ly, stat, stop_mode, halted, double_speed;
        uint16_t pc;
        bool operator==(const Stop&) const = default;
    };
    struct Case {
        Model model;
        bool double_speed, benchmark, halt;
        uint8_t ie;
    };
    SwitchGuard guard;
    const auto run = [](const Case& k, bool batched) {
        lumo_idle_rounds_batched = batched ? 1 : 0;
        lumo_benchmark_fast_tick_enabled = k.benchmark ? 1 : 0;
        g_joypad_dpad = 0xFF;
        g_joypad_buttons = 0xFF;
        std::vector<uint8_t> code = {0x3E, 0x91, 0xE0, 0x40,   // LCD on
                                     0x3E, 0x30, 0xE0, 0x45,   // LYC 48
                                     0x3E, 0x40, 0xE0, 0x41,   // STAT interrupt on LY=LYC
                                     0x3E, 0x20, 0xE0, 0x00};  // the d-pad selected
        if (k.double_speed) code.insert(code.end(), {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});  // armed STOP
        code.insert(code.end(), {0x3E, k.ie, 0xE0, 0xFF, 0xFB});                           // IE; EI
        // STOP or HALT; INC A; JR back to it.
        if (k.halt) {
            code.insert(code.end(), {0x76, 0x3C, 0x18, 0xFC});
        } else {
            code.insert(code.end(), {0x10, 0x00, 0x3C, 0x18, 0xFB});
        }
        RomBuilder rom(2);
        rom.code(0x0040, {0xD9}).code(0x0048, {0xD9});
        for (size_t i = 0; i < code.size(); i++) rom.set(0x0100 + i, code[i]);
        ContextPtr ctx = make_machine(k.model, rom.build());
        GBContext* c = ctx.get();
        std::vector<Stop> stops;
        for (int round = 0; round < 24; round++) {
            // A button held for a while wakes a CPU that nothing else wakes.
            g_joypad_dpad = (round >= 14 && round < 16) ? 0xFE : 0xFF;
            for (uint32_t budget : {5u, 64u, 300u, 1000u, 4096u, 17556u, 70224u}) {
                if (c->frame_done) gb_reset_frame(c);  // as the driver starts each frame
                gb_run_cycles(c, budget);
                stops.push_back({c->cycles, c->a, c->io[GB_IO_IF], c->io[0x44], c->io[0x41], c->stop_mode_active,
                                 c->halted, c->cgb_double_speed, c->pc});
            }
        }
        lumo_audio_sync(c);
        std::vector<uint8_t> state(sizeof(GBPpu));
        std::memcpy(state.data(), c->ppu, sizeof(GBPpu));
        return std::make_pair(stops, state);
    };
    const Case cases[] = {
        {Model::dmg, false, false, false, 0x00}, {Model::dmg, false, false, false, 0x01},
        {Model::dmg, false, false, false, 0x02}, {Model::dmg, false, true, false, 0x00},
        {Model::dmg, false, true, false, 0x01},  {Model::dmg, false, true, false, 0x02},
        {Model::cgb, false, false, false, 0x00}, {Model::cgb, false, true, false, 0x01},
        {Model::cgb, true, false, false, 0x00},  {Model::cgb, true, false, false, 0x02},
        {Model::cgb, true, true, false, 0x00},   {Model::cgb, true, true, false, 0x01},
        {Model::dmg, false, false, true, 0x01},  {Model::dmg, false, false, true, 0x02},
        {Model::dmg, false, true, true, 0x01},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(model_name(k.model)) + (k.double_speed ? " double speed" : "") +
                     (k.benchmark ? " benchmark" : "") + (k.halt ? " HALT" : " STOP") + " IE " +
                     std::to_string(k.ie));
        const auto batched = run(k, true);
        const auto single = run(k, false);
        EXPECT_TRUE(batched.first == single.first);
        EXPECT_TRUE(batched.second == single.second);
        // The CPU slept, and woke where something could wake it.
        const auto& stops = single.first;
        EXPECT_NE(std::count_if(stops.begin(), stops.end(), [](const Stop& s) { return s.stop_mode || s.halted; }), 0);
        EXPECT_NE(stops.back().a, stops.front().a);
        if (k.double_speed) {
            EXPECT_EQ(stops.back().double_speed, 1);
        }
    }
}
