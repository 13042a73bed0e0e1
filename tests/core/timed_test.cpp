// Timed CPU operations: how each splits its ticks, on which cycle each bus
// access falls, when PC changes, and the register and flag effects.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_fixture.h"
#include "tests/support/tick_probe.h"

using namespace gbtest;

namespace {

// Work RAM addresses used as stack and operand locations.
constexpr uint16_t k_stack_top = 0xD002;

// One row of the timing table. Cycle numbers count from the start of op, and tick_ends holds
// running totals rather than tick lengths: {4, 7, 8} means ticks of 4, 3 and 1.
struct TimedCase {
    const char* name;
    std::function<void(GBContext*)> setup;
    std::function<void(GBContext*)> op;
    std::vector<uint32_t> tick_ends;
    // Checked apart from tick_ends because the two can differ: CallAfterImm16 expects five
    // distinct ends from six calls.
    uint64_t tick_calls;
    // Writes: address, and the cycle the write must fall on (found by
    // watching the byte).
    std::vector<std::pair<uint16_t, int>> writes;
    int pc_changes_at;  // -1: PC unchanged (or changed without any tick)
};

// Gives direct access to the backing array, bypassing the bus and spending no cycles. The address
// must lie in work RAM from 0xC000 up; 0xD002 maps to index 0x1002.
uint8_t* wram_byte(GBContext* ctx, uint16_t addr) { return &ctx->wram[addr - 0xC000]; }

// Gives every test the same start. With SP at 0xD002, a push writes 0xD001 and then 0xD000, while
// a pop reads 0xD002 and then 0xD003. The expected addresses in the tables depend on this.
ContextPtr quiet_machine() {
    ContextPtr ctx = make_context(Model::dmg);
    lcd_off(ctx.get());
    ctx->pc = 0x1000;
    ctx->sp = k_stack_top;
    return ctx;
}

}  // namespace

namespace {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the same namespace
// as TimedCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TimedCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class TimedOperation : public ::testing::TestWithParam<TimedCase> {};

TEST_P(TimedOperation, TicksAndAccessesFallOnTheirCycles) {
    const TimedCase& c = GetParam();
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    // Setup runs before the probe exists, so what it does is not counted as part of the operation.
    // A null setup means the quiet machine is already enough.
    if (c.setup) c.setup(g);
    {
        TickProbe probe(g);
        std::vector<size_t> watches;
        for (const auto& w : c.writes) {
            *wram_byte(g, w.first) = 0xEE;  // differs from every value written
            // Handles are stored in the order of c.writes, which lets the check below pair them by
            // index. The marker is placed first so that it becomes the watched starting value.
            watches.push_back(probe.watch(wram_byte(g, w.first)));
        }
        const size_t pc_watch = probe.watch(&g->pc);
        // PC needs a watch on each of its bytes: a jump from 0x1000 to 0x2000 changes one of them
        // and leaves the other at 0x00.
        const size_t pc_high_watch = probe.watch(reinterpret_cast<uint8_t*>(&g->pc) + 1);
        const uint32_t start = g->cycles;

        c.op(g);

        EXPECT_EQ(probe.tick_ends, c.tick_ends);
        EXPECT_EQ(probe.tick_calls(), c.tick_calls);
        // The last tick end must equal the cycles that really passed. An operation without ticks
        // has no last element, so zero is expected instead.
        EXPECT_EQ(g->cycles - start, c.tick_ends.empty() ? 0u : c.tick_ends.back());
        for (size_t i = 0; i < c.writes.size(); ++i) {
            EXPECT_EQ(probe.changed_at(watches[i]), c.writes[i].second)
                << "write to " << std::hex << c.writes[i].first;
        }
        const int pc_low = probe.changed_at(pc_watch);
        const int pc_high = probe.changed_at(pc_high_watch);
        // Takes the earlier change of the two bytes, where -1 means a byte never changed. For
        // Jump4 one watch gives -1 and the other 3, so the result is 3; if both are -1 the result
        // stays -1.
        const int pc_change = pc_low < 0 ? pc_high : pc_high < 0 ? pc_low : std::min(pc_low, pc_high);
        EXPECT_EQ(pc_change, c.pc_changes_at);
    }
}

// Reads: the bytes read are stamped with the current cycle, so the value
// each read delivers is the cycle on which it fell.
struct ReadCase {
    const char* name;
    std::function<void(GBContext*)> setup;
    std::function<std::vector<uint8_t>(GBContext*)> op;  // returns the bytes the reads delivered
    // Addresses to stamp. The entries of cycles match the bytes op returns by position, and being
    // uint8_t they can only express reads up to cycle 255.
    std::vector<uint16_t> stamped;
    std::vector<uint8_t> cycles;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

// Complements TimedOperation: a read leaves no trace in memory, so its cycle has to be recovered
// from the value it delivered.
class TimedRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TimedRead, ReadsFallOnTheirCycles) {
    const ReadCase& c = GetParam();
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    if (c.setup) c.setup(g);
    TickProbe probe(g);
    for (uint16_t addr : c.stamped) probe.stamp(wram_byte(g, addr));
    // For Pop the low byte is read on cycle 7 and the high byte on cycle 11, so the popped word is
    // 0x0B07 and op returns {7, 11}.
    EXPECT_EQ(c.op(g), c.cycles);
}

// Bus accesses fall one cycle before the end of a four-cycle step, which is why ends come in pairs
// such as 11, 12. Push stores the high byte at 11 and the low byte at 15. CallAfterImm16 is Call
// with the first 12 cycles already spent: writes at 19 and 23 become 7 and 11. Returns change PC
// with the second read, not the first, so a half-loaded PC is never visible; their setup puts
// 0x1234 on the stack to make the change detectable. The name lambda must yield unique
// alphanumeric names.
INSTANTIATE_TEST_SUITE_P(
    Stack, TimedOperation,
    ::testing::Values(
        TimedCase{"Push", nullptr, [](GBContext* g) { lumo_timed_push16(g, 0x1234); },
                  {4, 8, 11, 12, 15, 16}, 6, {{0xD001, 11}, {0xD000, 15}}, -1},
        TimedCase{"Call", nullptr, [](GBContext* g) { lumo_timed_call(g, 0x2345, 0x1003); },
                  {12, 16, 19, 20, 23, 24}, 6, {{0xD001, 19}, {0xD000, 23}}, 23},
        TimedCase{"CallAfterImm16", nullptr, [](GBContext* g) { lumo_timed_call_after_imm16(g, 0x2345, 0x1003); },
                  {4, 7, 8, 11, 12}, 6, {{0xD001, 7}, {0xD000, 11}}, 11},
        TimedCase{"Rst", nullptr, [](GBContext* g) { lumo_timed_rst(g, 0x0038, 0x1001); },
                  {4, 8, 11, 12, 15, 16}, 6, {{0xD001, 11}, {0xD000, 15}}, 15},
        TimedCase{"Pop", nullptr, [](GBContext* g) { lumo_timed_pop16(g); }, {4, 7, 8, 11, 12}, 5, {}, -1},
        TimedCase{"Ret", [](GBContext* g) { g->wram[0x1002] = 0x34, g->wram[0x1003] = 0x12; },
                  [](GBContext* g) { lumo_timed_ret(g); }, {4, 7, 8, 11, 12, 16}, 6, {}, 11},
        TimedCase{"RetCc", [](GBContext* g) { g->wram[0x1002] = 0x34, g->wram[0x1003] = 0x12; },
                  [](GBContext* g) { lumo_timed_ret_cc(g); }, {8, 11, 12, 15, 16, 20}, 6, {}, 15},
        TimedCase{"Reti", [](GBContext* g) { g->wram[0x1002] = 0x34, g->wram[0x1003] = 0x12; },
                  [](GBContext* g) { lumo_timed_reti(g); }, {4, 7, 8, 11, 12, 16}, 6, {}, 11},
        TimedCase{"JumpNoCycles", nullptr, [](GBContext* g) { lumo_timed_jump(g, 0x2000, 0); }, {}, 0, {}, -1},
        TimedCase{"Jump4", nullptr, [](GBContext* g) { lumo_timed_jump(g, 0x2000, 4); }, {3, 4}, 2, {}, 3},
        TimedCase{"Jump16", nullptr, [](GBContext* g) { lumo_timed_jump(g, 0x2000, 16); }, {15, 16}, 2, {}, 15},
        TimedCase{"Inc16", nullptr, [](GBContext* g) { lumo_timed_inc16(g, &g->bc); }, {4, 8}, 2, {}, -1},
        TimedCase{"Dec16Sp", nullptr, [](GBContext* g) { lumo_timed_dec16(g, &g->sp); }, {4, 8}, 2, {}, -1},
        TimedCase{"HlWriteIncrement", [](GBContext* g) { g->hl = 0xD010; },
                  [](GBContext* g) { lumo_timed_hl_write_auto(g, 0x5A, 1); }, {4, 7, 8}, 3, {{0xD010, 7}}, -1},
        TimedCase{"HlWriteDecrement", [](GBContext* g) { g->hl = 0xD010; },
                  [](GBContext* g) { lumo_timed_hl_write_auto(g, 0x5A, -1); }, {4, 7, 8}, 3, {{0xD010, 7}}, -1},
        TimedCase{"AddSp", [](GBContext* g) { g->wram[0x1020] = 0x05; },
                  [](GBContext* g) { lumo_timed_add_sp(g, 0xD020); }, {7, 16}, 2, {}, -1},
        TimedCase{"LdHlSpN", [](GBContext* g) { g->wram[0x1020] = 0x05; },
                  [](GBContext* g) { lumo_timed_ld_hl_sp_n(g, 0xD020); }, {7, 12}, 2, {}, -1}),
    [](const ::testing::TestParamInfo<TimedCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Stack, TimedRead,
    ::testing::Values(
        ReadCase{"Pop", nullptr,
                 [](GBContext* g) {
                     const uint16_t v = lumo_timed_pop16(g);
                     // Low byte first, matching the order in which the stack is read.
                     return std::vector<uint8_t>{(uint8_t)(v & 0xFF), (uint8_t)(v >> 8)};
                 },
                 {0xD002, 0xD003}, {7, 11}},
        ReadCase{"Ret", nullptr,
                 [](GBContext* g) {
                     lumo_timed_ret(g);
                     // Ret returns no value, so the two stamped bytes are recovered from the PC
                     // they were loaded into.
                     return std::vector<uint8_t>{(uint8_t)(g->pc & 0xFF), (uint8_t)(g->pc >> 8)};
                 },
                 {0xD002, 0xD003}, {7, 11}},
        ReadCase{"RetCc", nullptr,
                 [](GBContext* g) {
                     lumo_timed_ret_cc(g);
                     return std::vector<uint8_t>{(uint8_t)(g->pc & 0xFF), (uint8_t)(g->pc >> 8)};
                 },
                 {0xD002, 0xD003}, {11, 15}},
        ReadCase{"HlReadIncrement", [](GBContext* g) { g->hl = 0xD010; },
                 [](GBContext* g) { return std::vector<uint8_t>{lumo_timed_hl_read_auto(g, 1)}; }, {0xD010}, {7}},
        ReadCase{"AddSpOperand", nullptr,
                 [](GBContext* g) {
                     // The operation overwrites SP, so the old value is kept and the operand
                     // recovered as the difference. A stamp of 7 is a positive offset, so the
                     // difference is 7 itself.
                     const uint16_t sp = g->sp;
                     lumo_timed_add_sp(g, 0xD020);
                     return std::vector<uint8_t>{(uint8_t)(g->sp - sp)};
                 },
                 {0xD020}, {7}},
        ReadCase{"LdHlSpNOperand", nullptr,
                 [](GBContext* g) {
                     lumo_timed_ld_hl_sp_n(g, 0xD020);
                     // SP is left alone by this operation, so HL minus SP gives the operand
                     // directly.
                     return std::vector<uint8_t>{(uint8_t)(g->hl - g->sp)};
                 },
                 {0xD020}, {7}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Register effects
// ---------------------------------------------------------------------------

TEST(TimedEffects, StackWritesAndReadsMoveSp) {
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    lumo_timed_push16(g, 0xBEEF);
    EXPECT_EQ(g->sp, k_stack_top - 2);
    EXPECT_EQ(gb_read16(g, g->sp), 0xBEEF);
    // A plain push must leave PC alone, unlike the call and restart below, which share the same
    // stack layout.
    EXPECT_EQ(g->pc, 0x1000);
    EXPECT_EQ(lumo_timed_pop16(g), 0xBEEF);
    EXPECT_EQ(g->sp, k_stack_top);

    lumo_timed_call(g, 0x4000, 0x1003);
    EXPECT_EQ(g->pc, 0x4000);
    EXPECT_EQ(gb_read16(g, g->sp), 0x1003);
    lumo_timed_ret(g);
    EXPECT_EQ(g->pc, 0x1003);
    EXPECT_EQ(g->sp, k_stack_top);

    lumo_timed_rst(g, 0x0028, 0x1004);
    EXPECT_EQ(g->pc, 0x0028);
    // The conditional return takes back the address pushed by the restart, showing that both agree
    // on byte order and stack position.
    lumo_timed_ret_cc(g);
    EXPECT_EQ(g->pc, 0x1004);
}

TEST(TimedEffects, StackPointerWrapsAtSixteenBits) {
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    g->sp = 0x0001;  // pushes into 0000 (ROM: dropped) and FFFF (IE)
    lumo_timed_push16(g, 0x801F);
    EXPECT_EQ(g->sp, 0xFFFF);
    // SP steps from 0x0001 to 0x0000 for the high byte 0x80, then wraps to 0xFFFF for the low byte
    // 0x1F, which therefore lands in IE.
    EXPECT_EQ(g->io[GB_IO_IE], 0x1F);
    // Only SP is checked after this pop, since the high byte was dropped and cannot be read back.
    lumo_timed_pop16(g);
    EXPECT_EQ(g->sp, 0x0001);
}

TEST(TimedEffects, JumpWithoutCyclesOnlySetsPc) {
    ContextPtr ctx = quiet_machine();
    const uint32_t start = ctx->cycles;
    lumo_timed_jump(ctx.get(), 0x2000, 0);
    // The timing table reports -1 for this case because no tick follows the change, so the new PC
    // is verified here.
    EXPECT_EQ(ctx->pc, 0x2000);
    EXPECT_EQ(ctx->cycles, start);
}

TEST(TimedEffects, RetiEnablesInterruptsAtOnceAndYieldsWhenOneIsPending) {
    for (bool pending : {false, true}) {
        ContextPtr ctx = quiet_machine();
        GBContext* g = ctx.get();
        // Set beforehand so that the final zero proves the operation cleared it, rather than
        // finding it clear already.
        g->ime_pending = 1;
        g->io[GB_IO_IE] = 0x04;
        // An interrupt counts as pending when the same bit is set in IE and IF. Here that is bit
        // 2, and only then is stopped expected to be set.
        g->io[GB_IO_IF] = pending ? 0x04 : 0x00;
        lumo_timed_reti(g);
        EXPECT_EQ(g->ime, 1);
        EXPECT_EQ(g->ime_pending, 0);
        EXPECT_EQ(g->stopped, pending ? 1 : 0);
    }
}

TEST(TimedEffects, SixteenBitIncrementAndHlAutoOperations) {
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    // Covers the wrap in both directions: 0xFFFF goes up to 0x0000 and back down to 0xFFFF.
    g->de = 0xFFFF;
    lumo_timed_inc16(g, &g->de);
    EXPECT_EQ(g->de, 0x0000);
    lumo_timed_dec16(g, &g->de);
    EXPECT_EQ(g->de, 0xFFFF);

    g->hl = 0xC000;
    g->wram[0] = 0x42;
    EXPECT_EQ(lumo_timed_hl_read_auto(g, 1), 0x42);
    EXPECT_EQ(g->hl, 0xC001);
    // HL changes after the access: the read used 0xC000 and left 0xC001, so this write lands in
    // wram[1] before HL steps back.
    lumo_timed_hl_write_auto(g, 0x24, -1);
    EXPECT_EQ(g->wram[1], 0x24);
    EXPECT_EQ(g->hl, 0xC000);
}

TEST(TimedEffects, StackPointerOffsetFlags) {
    struct Case {
        uint16_t sp;
        uint8_t e;
        uint16_t result;
        uint8_t h, c;
    };
    // The offset is signed for the result, but H and C come from unsigned additions of the low
    // nibbles and low bytes. For 0x10FF with 0xFF, 0xF + 0xF exceeds 0xF and 0xFF + 0xFF exceeds
    // 0xFF, so both flags are set although the result is 0x10FF - 1 = 0x10FE.
    const Case cases[] = {
        {0xFFF8, 0x08, 0x0000, 1, 1},  // carries out of both nibble and byte
        {0x000F, 0x01, 0x0010, 1, 0},
        {0x00F0, 0x10, 0x0100, 0, 1},
        {0x1000, 0xFF, 0x0FFF, 0, 0},  // -1: flags from the unsigned byte
        {0x10FF, 0xFF, 0x10FE, 1, 1},
        {0x0000, 0x80, 0xFF80, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool to_hl : {false, true}) {
            ContextPtr ctx = quiet_machine();
            GBContext* g = ctx.get();
            g->sp = c.sp;
            g->wram[0x20] = c.e;
            // Z and N start at one so that the checks below see them being cleared, even when the
            // result is zero as in the first row.
            g->f_z = 1;
            g->f_n = 1;
            if (to_hl) {
                lumo_timed_ld_hl_sp_n(g, 0xC020);
                EXPECT_EQ(g->hl, c.result);
                // The HL form must leave SP as it was; the other form writes the result into SP.
                EXPECT_EQ(g->sp, c.sp);
            } else {
                lumo_timed_add_sp(g, 0xC020);
                EXPECT_EQ(g->sp, c.result);
            }
            // The cast is needed because a uint8_t would be streamed as a character.
            SCOPED_TRACE(::testing::Message() << std::hex << c.sp << " + " << (int)c.e);
            EXPECT_EQ(g->f_z, 0);
            EXPECT_EQ(g->f_n, 0);
            EXPECT_EQ(g->f_h, c.h);
            EXPECT_EQ(g->f_c, c.c);
        }
    }
}

// ---------------------------------------------------------------------------
// Interrupt dispatch timing
// ---------------------------------------------------------------------------

TEST(InterruptTiming, PushesOnTheirCyclesAndJumpsAtTheEnd) {
    ContextPtr ctx = quiet_machine();
    GBContext* g = ctx.get();
    g->pc = 0x1234;
    g->ime = 1;
    // Bits 0 and 2 are both enabled and requested. The final PC of 0x0040 shows that the lowest
    // bit wins.
    g->io[GB_IO_IE] = 0x05;
    g->io[GB_IO_IF] = 0x05;
    // Markers that differ from both halves of 0x1234, so each pushed byte shows up as a change.
    g->wram[0x1001] = 0xEE;
    g->wram[0x1000] = 0xEE;
    TickProbe probe(g);
    const size_t high = probe.watch(&g->wram[0x1001]);
    const size_t low = probe.watch(&g->wram[0x1000]);
    // One watch is enough here, since going from 0x1234 to 0x0040 alters both bytes of PC.
    const size_t pc = probe.watch(&g->pc);
    gb_handle_interrupts(g);
    // Dispatch takes 20 cycles. The pushes fall on 11 and 15, and PC moves on 19, after the whole
    // return address has been stored.
    EXPECT_EQ(probe.tick_ends, (std::vector<uint32_t>{11, 12, 15, 16, 19, 20}));
    EXPECT_EQ(probe.changed_at(high), 11);
    EXPECT_EQ(probe.changed_at(low), 15);
    EXPECT_EQ(probe.changed_at(pc), 19);
    EXPECT_EQ(g->wram[0x1001], 0x12);
    EXPECT_EQ(g->wram[0x1000], 0x34);
    EXPECT_EQ(g->pc, 0x0040);
}
