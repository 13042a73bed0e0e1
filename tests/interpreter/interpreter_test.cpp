// Interpreter sessions: where they end, the HALT bug, EI and DI, RETI, STOP,
// the unused opcodes, the test breakpoint, the traces and the instruction
// limit.
#include <gtest/gtest.h>

#include <string>

#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/interpreter/test_machine.h"

namespace {

struct SwitchGuard {
    uint8_t breakpoint = lumo_test_breakpoint_enabled;
    uint8_t trace = lumo_trace_enabled;
    ~SwitchGuard() {
        lumo_test_breakpoint_enabled = breakpoint;
        lumo_trace_enabled = trace;
    }
};

// One session from `pc`; returns the cycles it took.
uint32_t session(GBContext* ctx, uint16_t pc) {
    const uint32_t start = ctx->cycles;
    gb_interpret(ctx, pc);
    return ctx->cycles - start;
}

TEST(InterpreterSession, RunsUntilATransferItTakesItself) {
    // 0200 JR NZ,+5 (not taken: Z set); 0202 NOP; 0203 JR -5 (to 0200).
    GBTestMachine m(GBTestImage().at(0x0200, {0x20, 0x05, 0x00, 0x18, 0xFB}));
    m.ctx->f_z = 1;
    EXPECT_EQ(session(m.ctx, 0x0200), 8u + 4 + 12);
    EXPECT_EQ(m.ctx->pc, 0x0200);
    EXPECT_EQ(m.ctx->interpreter_instructions, 3u);
    EXPECT_EQ(m.ctx->hotspots[0].cycles, 24u);
}

TEST(InterpreterSession, SingleStepRunsOneInstruction) {
    GBTestMachine m;  // NOPs everywhere
    m.ctx->single_step = 1;
    EXPECT_EQ(session(m.ctx, 0x0200), 4u);
    EXPECT_EQ(m.ctx->pc, 0x0201);
    EXPECT_EQ(m.ctx->interpreter_instructions, 1u);
}

TEST(InterpreterSession, EndsAfterTheInstructionWhoseTicksRaiseTheYieldFlag) {
    GBTestMachine m;  // a NOP slide
    m.ctx->cycle_budget = 10;
    m.ctx->budget_start_cycles = m.ctx->cycles;
    EXPECT_EQ(session(m.ctx, 0x0200), 12u);  // the third NOP reaches the budget
    EXPECT_EQ(m.ctx->pc, 0x0203);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->interpreter_instructions, 3u);
}

TEST(InterpreterSession, NativeStubsRunInsideTheSessionAndTheirTransfersDoNotEndIt) {
    // In work RAM: LD A,7; LD B,3; DEC B; JR NZ,-3 (all stub forms);
    // LD BC,1234 (interpreted); RST 38 (interpreted, ends the session).
    GBTestMachine m;
    m.poke(0xC000, {0x3E, 0x07, 0x06, 0x03, 0x05, 0x20, 0xFD, 0x01, 0x34, 0x12, 0xFF});
    m.ctx->sp = 0xD000;
    EXPECT_EQ(session(m.ctx, 0xC000), 8u + 8 + 3 * 4 + 12 + 12 + 8 + 12 + 16);
    EXPECT_EQ(m.ctx->pc, 0x0038);
    EXPECT_EQ(m.ctx->a, 7);
    EXPECT_EQ(m.ctx->bc, 0x1234);
    EXPECT_EQ(gb_read16(m.ctx, 0xCFFE), 0xC00B);
    EXPECT_EQ(m.ctx->interpreter_instructions, 10u);
}

// ---- HALT and the HALT bug --------------------------------------------------------

TEST(HaltBug, TheByteAfterHaltIsFetchedTwice) {
    // HALT with IME off and an interrupt pending; then INC A.
    GBTestMachine m(GBTestImage().at(0x0200, {0x76, 0x3C}));
    GBContext* ctx = m.ctx;
    ctx->ime = 0;
    ctx->io[GB_IO_IE] = GB_INT_TIMER;
    ctx->io[GB_IO_IF] = GB_INT_TIMER;
    ctx->a = 0;

    EXPECT_EQ(session(ctx, 0x0200), 4u);
    EXPECT_EQ(ctx->halt_bug, 1);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->pc, 0x0201);

    ctx->single_step = 1;
    gb_interpret(ctx, ctx->pc);  // as gb_step does while the HALT bug is pending
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->pc, 0x0201);  // not advanced
    gb_interpret(ctx, ctx->pc);
    EXPECT_EQ(ctx->pc, 0x0202);
    EXPECT_EQ(ctx->a, 2);  // INC A ran twice
}

TEST(HaltBug, AnOperandIsReadFromTheOpcodeByteAgain) {
    // HALT; LD A,05: after the bug, LD A reads its own opcode 3E as n.
    GBTestMachine m(GBTestImage().at(0x0200, {0x76, 0x3E, 0x05}));
    GBContext* ctx = m.ctx;
    ctx->io[GB_IO_IE] = GB_INT_VBLANK;
    ctx->io[GB_IO_IF] = GB_INT_VBLANK;
    session(ctx, 0x0200);
    ctx->single_step = 1;
    gb_interpret(ctx, ctx->pc);
    EXPECT_EQ(ctx->a, 0x3E);
    EXPECT_EQ(ctx->pc, 0x0202);
}

TEST(HaltBug, SkipsTheNativeStubs) {
    // In RAM a stub would run the NOP and advance pc; the HALT-bug fetch must not.
    GBTestMachine m;
    m.poke(0xC000, {0x76, 0x00});
    GBContext* ctx = m.ctx;
    ctx->io[GB_IO_IE] = GB_INT_SERIAL;
    ctx->io[GB_IO_IF] = GB_INT_SERIAL;
    session(ctx, 0xC000);
    ASSERT_EQ(ctx->halt_bug, 1);
    ctx->single_step = 1;
    gb_interpret(ctx, 0xC001);
    EXPECT_EQ(ctx->pc, 0xC001);
    EXPECT_EQ(ctx->halt_bug, 0);
}

TEST(Halt, WithNothingPendingHaltsAndEndsTheSession) {
    GBTestMachine m(GBTestImage().at(0x0200, {0x76, 0x00}));
    EXPECT_EQ(session(m.ctx, 0x0200), 4u);
    EXPECT_EQ(m.ctx->halted, 1);
    EXPECT_EQ(m.ctx->halt_bug, 0);
    EXPECT_EQ(m.ctx->pc, 0x0201);
}

// ---- EI, DI and RETI --------------------------------------------------------------

TEST(InterruptEnable, EiTakesEffectAfterItsOwnTickAndYieldsOnTheNextInstruction) {
    // EI; NOP; NOP with an interrupt pending: the EI's tick still sees IME off,
    // the first NOP's tick yields.
    GBTestMachine m(GBTestImage().at(0x0200, {0xFB, 0x00, 0x00}));
    m.ctx->io[GB_IO_IE] = GB_INT_VBLANK;
    m.ctx->io[GB_IO_IF] = GB_INT_VBLANK;
    EXPECT_EQ(session(m.ctx, 0x0200), 8u);
    EXPECT_EQ(m.ctx->ime, 1);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->pc, 0x0202);
}

TEST(InterruptEnable, DiDirectlyAfterEiKeepsInterruptsDisabled) {
    // EI; DI; NOP; JP 0300 with an interrupt pending: no yield, IME off.
    GBTestMachine m(GBTestImage().at(0x0200, {0xFB, 0xF3, 0x00, 0xC3, 0x00, 0x03}));
    m.ctx->io[GB_IO_IE] = GB_INT_VBLANK;
    m.ctx->io[GB_IO_IF] = GB_INT_VBLANK;
    EXPECT_EQ(session(m.ctx, 0x0200), 4u + 4 + 4 + 16);
    EXPECT_EQ(m.ctx->ime, 0);
    EXPECT_EQ(m.ctx->ime_pending, 0);
    EXPECT_EQ(m.ctx->stopped, 0);
    EXPECT_EQ(m.ctx->pc, 0x0300);
}

TEST(InterruptEnable, RetiEnablesAtOnceAndYieldsWhenAnInterruptIsPending) {
    for (const bool pending : {false, true}) {
        GBTestMachine m(GBTestImage().at(0x0200, {0xD9}));
        m.ctx->sp = 0xD000;
        gb_write16(m.ctx, 0xD000, 0x4321);
        m.ctx->io[GB_IO_IE] = GB_INT_STAT;
        m.ctx->io[GB_IO_IF] = pending ? GB_INT_STAT : 0;
        EXPECT_EQ(session(m.ctx, 0x0200), 16u);
        EXPECT_EQ(m.ctx->pc, 0x4321);
        EXPECT_EQ(m.ctx->ime, 1);
        EXPECT_EQ(m.ctx->stopped, pending ? 1 : 0) << pending;
    }
}

// ---- STOP, unused opcodes and the test breakpoint ----------------------------------

TEST(Stop, SkipsTheNextByteAndYields) {
    GBTestMachine m(GBTestImage().at(0x0200, {0x10, 0x3C, 0x3C}));  // STOP; (INC A skipped)
    EXPECT_EQ(session(m.ctx, 0x0200), 4u);
    EXPECT_EQ(m.ctx->pc, 0x0202);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->stop_mode_active, 1);
    EXPECT_EQ(m.ctx->interpreter_instructions, 1u);
}

TEST(UnusedOpcodes, EachReportsItselfAndRunsAsAFourCycleNop) {
    for (uint8_t op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD}) {
        // The unused opcode at 0250, then JP 0300.
        GBTestMachine m(GBTestImage().at(0x0250, {op, 0xC3, 0x00, 0x03}));
        const uint8_t a = m.ctx->a;
        testing::internal::CaptureStderr();
        const uint32_t cycles = session(m.ctx, 0x0250);
        const std::string err = testing::internal::GetCapturedStderr();

        char expected[80];
        std::snprintf(expected, sizeof expected, "[GB] Interpreter (0x0250): Executed unused opcode 0x%02X\n", op);
        EXPECT_EQ(err, expected);
        EXPECT_EQ(cycles, 4u + 16) << (int)op;  // the session goes on to the JP
        EXPECT_EQ(m.ctx->pc, 0x0300);
        EXPECT_EQ(m.ctx->a, a);
    }
}

TEST(TestBreakpoint, LdBBYieldsOnlyWhenTheSwitchIsExactlyOne) {
    SwitchGuard guard;
    const struct {
        uint8_t value;
        bool yields;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        lumo_test_breakpoint_enabled = c.value;
        // LD B,B; JP 0300
        GBTestMachine m(GBTestImage().at(0x0200, {0x40, 0xC3, 0x00, 0x03}));
        const uint32_t cycles = session(m.ctx, 0x0200);
        if (c.yields) {
            EXPECT_EQ(cycles, 4u);
            EXPECT_EQ(m.ctx->pc, 0x0201);
            EXPECT_EQ(m.ctx->stopped, 1);
        } else {
            EXPECT_EQ(cycles, 4u + 16) << (int)c.value;
            EXPECT_EQ(m.ctx->pc, 0x0300);
            EXPECT_EQ(m.ctx->stopped, 0);
        }
    }
}

// ---- Traces --------------------------------------------------------------------------

TEST(InterpreterTraces, RegisterLineForEveryInstructionWhenTheSwitchIsOne) {
    SwitchGuard guard;
    GBTestMachine m(GBTestImage().at(0x0200, {0x3C, 0xC3, 0x00, 0x03}));  // INC A; JP 0300
    GBContext* ctx = m.ctx;
    ctx->a = 0x01;
    ctx->bc = 0x0203;
    ctx->de = 0x0405;
    ctx->hl = 0xC0DE;
    ctx->sp = 0xDFF0;

    lumo_trace_enabled = 1;
    testing::internal::CaptureStderr();
    session(ctx, 0x0200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[GB] Interpreter (0x0200): Regs A=01 B=02 C=03 D=04 E=05 H=C0 L=DE SP=DFF0 HL=C0DE\n"
              "[GB] Interpreter (0x0201): Regs A=02 B=02 C=03 D=04 E=05 H=C0 L=DE SP=DFF0 HL=C0DE\n");

    lumo_trace_enabled = 2;
    testing::internal::CaptureStderr();
    session(ctx, 0x0200);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(InterpreterTraces, EntryTraceAtTheEntryAndAtEveryJumpOrCallTarget) {
    const struct {
        const char* name;
        std::initializer_list<uint8_t> code;
        std::vector<GBTraceEntry> traces;
    } cases[] = {
        // The bank of a target at 4000 or above is the bank register, below it 0.
        {"JP to 4000", {0xC3, 0x00, 0x40}, {{0, 0x0200}, {5, 0x4000}}},
        {"JP to RAM", {0xC3, 0x00, 0xC0}, {{0, 0x0200}, {5, 0xC000}}},
        {"JP to 3FFF", {0xC3, 0xFF, 0x3F}, {{0, 0x0200}, {0, 0x3FFF}}},
        {"JR", {0x18, 0x10}, {{0, 0x0200}, {0, 0x0212}}},
        {"CALL", {0xCD, 0x00, 0x50}, {{0, 0x0200}, {5, 0x5000}}},
        {"JP HL", {0xE9}, {{0, 0x0200}, {5, 0xD123}}},
        {"not-taken JP Z", {0xCA, 0x00, 0x40, 0xC9}, {{0, 0x0200}}},  // then RET: no line
        {"RST", {0xFF}, {{0, 0x0200}}},
    };
    for (const auto& c : cases) {
        GBTestMachine m(GBTestImage().at(0x0200, c.code));
        m.ctx->rom_bank = 5;
        m.ctx->hl = 0xD123;
        m.ctx->sp = 0xD000;
        m.ctx->f_z = 0;
        gb_trace_log_start(m.ctx);
        session(m.ctx, 0x0200);
        EXPECT_EQ(gb_trace_log_stop(), c.traces) << c.name;
    }
}

// ---- Instruction limit ------------------------------------------------------------------

struct LimitGuard {
    uint64_t limit = lumo_instruction_limit;
    uint64_t count = lumo_instruction_count;
    void (*callback)(void) = lumo_instruction_limit_callback;
    ~LimitGuard() {
        lumo_instruction_limit = limit;
        lumo_instruction_count = count;
        lumo_instruction_limit_callback = callback;
    }
};

void report_limit_callback() { fprintf(stderr, "limit callback ran\n"); }

TEST(InstructionLimitDeathTest, EndsTheProcessBeforeAnInstructionOnceTheCountHasReachedTheLimit) {
    LimitGuard guard;
    GBTestMachine m;
    lumo_instruction_limit = 5;
    lumo_instruction_count = 5;
    lumo_instruction_limit_callback = report_limit_callback;
    EXPECT_EXIT(gb_interpret(m.ctx, 0x0200), testing::ExitedWithCode(0),
                "\\[LIMIT\\] Reached instruction limit 5\nlimit callback ran\n");
}

TEST(InstructionLimit, CountsEveryInterpretedInstructionAndZeroMeansNoLimit) {
    LimitGuard guard;
    GBTestMachine m(GBTestImage().at(0x0200, {0x00, 0x00, 0xC3, 0x00, 0x02}));
    lumo_instruction_limit = 0;
    lumo_instruction_count = 1000;
    session(m.ctx, 0x0200);
    EXPECT_EQ(lumo_instruction_count, 1000u);  // nothing counts without a limit

    // With a limit, each instruction counts once here, and every tick call once
    // more in the clock: one per NOP; for the JP four operand-read segments,
    // the jump's two and the closing tick of nothing, which is still made.
    lumo_instruction_limit = 1000000;
    lumo_instruction_count = 0;
    session(m.ctx, 0x0200);
    const uint64_t tick_calls = 1 + 1 + (4 + 2 + 1);
    EXPECT_EQ(lumo_instruction_count, 3u + tick_calls);
}

}  // namespace
