// The instruction limit: one shared counter, counted per full-path tick and
// per run-loop step; reaching it ends the process with status 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <unistd.h>

#include "core_fixture.h"
#include "mini_cpu.h"

using namespace gbtest;

namespace {
// Flushes first, because the limit message may still sit in the standard output buffer while
// stderr is unbuffered; the expected text has the message before this line.
void announce_callback() {
    std::fflush(stdout);
    std::fputs("limit callback ran\n", stderr);
}

// Standard output goes to standard error, where the death test looks.
void route_stdout_to_stderr() {
    // Text already buffered must leave through the old descriptor, or it would turn up in the
    // output the death test matches.
    std::fflush(stdout);
    dup2(2, 1);
}
}  // namespace

TEST(InstructionLimit, CountsEveryFullPathTickIncludingEmptyOnes) {
    SwitchGuard guard;
    ContextPtr ctx = make_context(Model::dmg);
    // Two counts above the expected total of 8, so the limit is never reached and the test process
    // lives on.
    lumo_instruction_limit = 10;
    lumo_instruction_count = 0;
    gb_tick(ctx.get(), 4);
    gb_tick(ctx.get(), 0);
    lumo_timed_call_after_imm16(ctx.get(), 0x2000, 0x0103);  // six ticks, one of them empty
    // One for the 4-cycle tick, one for the empty tick and six for the timed call.
    EXPECT_EQ(lumo_instruction_count, 8u);
    lumo_benchmark_fast_tick_enabled = 1;
    gb_tick(ctx.get(), 4);
    gb_tick(ctx.get(), 8);
    EXPECT_EQ(lumo_instruction_count, 8u);  // the benchmark paths count nothing
}

TEST(InstructionLimit, ZeroMeansNoLimit) {
    SwitchGuard guard;
    ContextPtr ctx = make_context(Model::dmg);
    lumo_instruction_limit = 0;
    lumo_instruction_count = 0;
    for (int i = 0; i < 100; ++i) gb_tick(ctx.get(), 4);
    // With the limit at zero the counter does not even move.
    EXPECT_EQ(lumo_instruction_count, 0u);
}

using InstructionLimitDeathTest = ::testing::Test;

// EXPECT_EXIT runs its block in a child process, so the switches set there never reach the other
// tests and no SwitchGuard is needed. If the limit fails to act, the block runs on to exit status
// 3, which does not match the expected 0.
TEST_F(InstructionLimitDeathTest, TickAtTheLimitEndsTheProcessWithStatusZero) {
    ContextPtr ctx = make_context(Model::dmg);
    // Empties the buffer before the child is made; otherwise the child would inherit the pending
    // text and could print it again.
    std::fflush(stdout);
    EXPECT_EXIT(
        {
            route_stdout_to_stderr();
            lumo_instruction_limit = 1;
            lumo_instruction_count = 0;
            lumo_instruction_limit_callback = announce_callback;
            gb_tick(ctx.get(), 4);
            std::fputs("still running\n", stderr);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^Instruction limit reached \\(1\\)\nlimit callback ran\n$");
}

// One push must tick at least three times for the limit to fall inside it. With no callback set,
// the message stands alone and the status is still 0.
TEST_F(InstructionLimitDeathTest, ReachedPartWayThroughATimedOperation) {
    ContextPtr ctx = make_context(Model::dmg);
    std::fflush(stdout);
    EXPECT_EXIT(
        {
            route_stdout_to_stderr();
            lumo_instruction_limit = 3;
            lumo_instruction_count = 0;
            lumo_instruction_limit_callback = nullptr;
            lumo_timed_push16(ctx.get(), 0x1234);
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^Instruction limit reached \\(3\\)\n$");
}

// The count starts one below the limit, so the first count made within gb_step ends the process. A
// step that returned would print the trace size, which the anchored pattern rejects, and exit with
// 3.
TEST_F(InstructionLimitDeathTest, StepCountsBeforeDispatching) {
    RomBuilder rom(2);
    ContextPtr ctx = make_machine(Model::dmg, rom.code(0x0100, {0x3C}).build());
    std::fflush(stdout);
    EXPECT_EXIT(
        {
            route_stdout_to_stderr();
            lumo_instruction_limit = 5;
            lumo_instruction_count = 4;
            lumo_instruction_limit_callback = nullptr;
            gb_step(ctx.get());
            std::fprintf(stderr, "ran %zu instructions\n", mini_cpu_trace().size());
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "^Instruction limit reached \\(5\\)\n$");
}
