// The dispatch fallback's books: fallback fields, the site inventory, the
// interpreter totals, the hotspot table and the exit summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "interpreter/interpreter.h"
#include "tests/interpreter/test_machine.h"

namespace {

// NOP; NOP; JP 0200: a session of 3 instructions and 24 cycles from 0200.
GBTestImage loop_image() { return GBTestImage().at(0x0200, {0x00, 0x00, 0xC3, 0x00, 0x02}); }
constexpr uint32_t kLoopInstructions = 3;
// The two NOPs take 4 cycles each and the JP 16, so one pass is 24 cycles. Tests multiply this by
// the number of sessions they expect at a site.
constexpr uint32_t kLoopCycles = 4 + 4 + 16;

// Restores the process-wide switches that a test changes.
struct SwitchGuard {
    // The initialisers copy the switches when the guard is built, so a guard must be declared
    // before the first change. The destructor then puts the values back even when an ASSERT leaves
    // the test early.
    uint8_t tracking = lumo_dispatch_fallback_tracking_enabled;
    GBContext* summary_ctx = lumo_interpreter_summary_ctx;
    uint8_t summary_enabled = lumo_interpreter_summary_enabled;
    uint32_t summary_limit = lumo_interpreter_summary_limit;
    void (*limit_callback)(void) = lumo_instruction_limit_callback;
    ~SwitchGuard() {
        lumo_dispatch_fallback_tracking_enabled = tracking;
        lumo_interpreter_summary_ctx = summary_ctx;
        lumo_interpreter_summary_enabled = summary_enabled;
        lumo_interpreter_summary_limit = summary_limit;
        lumo_instruction_limit_callback = limit_callback;
    }
};

// Builds an entry with the parameters in the order in which the comparison looks at them. The
// empty braces zero the rest, so last_frame starts at 0.
GBInterpreterHotspot hotspot(uint8_t used, uint64_t cycles, uint64_t entries, uint64_t instructions, uint16_t bank,
                             uint16_t pc) {
    GBInterpreterHotspot h{};
    h.used = used;
    h.cycles = cycles;
    h.entries = entries;
    h.instructions = instructions;
    h.bank = bank;
    h.pc = pc;
    return h;
}

// The codes 0 and 5 sit directly outside the named range 1 to 4, and 0xFFFFFFFF checks that a huge
// code does not index past the names.
TEST(FallbackReasonNames, NamesEveryCodeAndUnknownOutsideThem) {
    const struct {
        uint32_t reason;
        const char* name;
    } cases[] = {
        {0, "unknown"},           {1, "address_not_compiled"}, {2, "bank_not_compiled"},
        {3, "page_not_compiled"}, {4, "writable_hram"},        {5, "unknown"},
        {0xFFFFFFFFu, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(lumo_dispatch_fallback_reason_name(c.reason), c.name) << c.reason;
}

// Where a later key could mislead, the entry that must come first has the worse values there. In
// "more cycles first", 20 cycles beat 10 although the other side has 9 entries against 1 and a
// lower bank and pc, so a comparison with its keys in the wrong order fails.
TEST(HotspotOrder, ComparesUsedThenCyclesEntriesInstructionsBankPc) {
    const struct {
        const char* what;
        GBInterpreterHotspot a, b;
        int expected;
    } cases[] = {
        {"used before unused", hotspot(1, 0, 0, 0, 0, 0), hotspot(0, 99, 9, 9, 0, 0), -1},
        {"unused after used", hotspot(0, 99, 9, 9, 0, 0), hotspot(1, 0, 0, 0, 0, 0), 1},
        {"two unused are equal", hotspot(0, 5, 0, 0, 0, 0), hotspot(0, 7, 1, 0, 3, 3), 0},
        {"more cycles first", hotspot(1, 20, 1, 1, 5, 5), hotspot(1, 10, 9, 9, 0, 0), -1},
        {"fewer cycles after", hotspot(1, 10, 9, 9, 0, 0), hotspot(1, 20, 1, 1, 5, 5), 1},
        {"more entries first", hotspot(1, 10, 3, 1, 5, 5), hotspot(1, 10, 2, 9, 0, 0), -1},
        {"more instructions first", hotspot(1, 10, 2, 8, 5, 5), hotspot(1, 10, 2, 7, 0, 0), -1},
        {"lower bank first", hotspot(1, 10, 2, 7, 1, 9), hotspot(1, 10, 2, 7, 2, 0), -1},
        {"lower pc first", hotspot(1, 10, 2, 7, 1, 0x100), hotspot(1, 10, 2, 7, 1, 0x200), -1},
        {"higher pc after", hotspot(1, 10, 2, 7, 1, 0x200), hotspot(1, 10, 2, 7, 1, 0x100), 1},
        {"all equal", hotspot(1, 10, 2, 7, 1, 0x100), hotspot(1, 10, 2, 7, 1, 0x100), 0},
    };
    // The result must be exactly -1, 0 or 1; a difference with the right sign would not pass.
    for (const auto& c : cases) EXPECT_EQ(lumo_compare_hotspots_desc(&c.a, &c.b), c.expected) << c.what;
}

TEST(InterpreterSessions, AddToTotalsAndToTheHotspotOfTheirEntryPoint) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    // A session belongs to the frame in progress, numbered completed_frames + 1, so 6 completed
    // frames give last_frame 7 below.
    ctx->completed_frames = 6;

    // The arguments are context, bank, entry address, instructions and cycles. The first and third
    // session share 0:0200 and must merge into one hotspot with 3 + 2 = 5 instructions and 24 + 16
    // = 40 cycles.
    lumo_note_interpreter_session(ctx, 0, 0x0200, 3, 24);
    lumo_note_interpreter_session(ctx, 1, 0x4000, 10, 100);
    lumo_note_interpreter_session(ctx, 0, 0x0200, 2, 16);

    EXPECT_EQ(ctx->interpreter_entries, 3u);
    EXPECT_EQ(ctx->interpreter_instructions, 15u);
    // No frame ends between the sessions, so the counters of the frame equal the totals: 3 + 10 +
    // 2 = 15 instructions and 24 + 100 + 16 = 140 cycles.
    EXPECT_EQ(ctx->frame_interpreter_instructions, 15u);
    EXPECT_EQ(ctx->interpreter_cycles, 140u);
    EXPECT_EQ(ctx->frame_interpreter_cycles, 140u);

    // 1:4000 has more cycles (100 against 40), so it sorts first.
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].bank, 1);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x4000);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx->hotspots[1].pc, 0x0200);
    EXPECT_EQ(ctx->hotspots[1].entries, 2u);
    EXPECT_EQ(ctx->hotspots[1].instructions, 5u);
    EXPECT_EQ(ctx->hotspots[1].cycles, 40u);
    EXPECT_EQ(ctx->hotspots[1].last_frame, 7u);
    // The third place is still free, which shows that the second session at 0:0200 did not open an
    // entry of its own.
    EXPECT_EQ(ctx->hotspots[2].used, 0);
}

TEST(InterpreterSessions, ASessionEnteredWhileStoppedRunsNothingButCountsAnEntry) {
    GBTestMachine m(loop_image());
    GBContext* ctx = m.ctx;
    // The flag is set before the session begins, so the interpreter must look at it before it
    // fetches the first opcode. Otherwise the NOP at 0200 would move pc and the cycle count.
    ctx->stopped = 1;
    const uint32_t cycles = ctx->cycles;

    gb_interpret(ctx, 0x0200);

    EXPECT_EQ(ctx->pc, 0x0200);
    EXPECT_EQ(ctx->cycles, cycles);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, 0u);
    // An entry with no cycles is still in use: the used flag marks a place as taken, not a count
    // above zero.
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x0200);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
    EXPECT_EQ(ctx->hotspots[0].cycles, 0u);
}

TEST(InterpreterSessions, EqualCountsSortByLowerBankThenLowerAddress) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    // The sessions tie on cycles, entries and instructions and come in exactly the reverse of the
    // expected order, so neither the order of arrival nor a stable sort without the bank and pc
    // keys could give the result.
    lumo_note_interpreter_session(ctx, 2, 0x4100, 1, 4);
    lumo_note_interpreter_session(ctx, 1, 0x4200, 1, 4);
    lumo_note_interpreter_session(ctx, 1, 0x4100, 1, 4);

    EXPECT_EQ(ctx->hotspots[0].bank, 1);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x4100);
    EXPECT_EQ(ctx->hotspots[1].bank, 1);
    EXPECT_EQ(ctx->hotspots[1].pc, 0x4200);
    EXPECT_EQ(ctx->hotspots[2].bank, 2);
}

TEST(InterpreterSessions, AFullTableGivesTheWeakestPlaceToANewEntryPoint) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    // Sixteen entry points 0x1000..0x100F with 1000, 990, ..., 850 cycles.
    for (uint16_t i = 0; i < 16; ++i) lumo_note_interpreter_session(ctx, 0, (uint16_t)(0x1000 + i), 1, 1000 - 10 * i);
    // The rest of the test relies on 0x100F, with 1000 - 150 = 850 cycles, being the last place,
    // so a failure here ends the test.
    ASSERT_EQ(ctx->hotspots[15].pc, 0x100F);

    // A new one with 905 cycles drops 0x100F (850) and lands after 0x1009 (910).
    lumo_note_interpreter_session(ctx, 0, 0x2000, 1, 905);

    for (const GBInterpreterHotspot& h : ctx->hotspots) {
        EXPECT_EQ(h.used, 1);
        EXPECT_NE(h.pc, 0x100F);
    }
    EXPECT_EQ(ctx->hotspots[9].pc, 0x1009);
    // The new total of 905 lies between 0x1009 with 910 and 0x100A with 900, hence index 10. The
    // entry starts from zero: the counts of the one it replaced are not carried over.
    EXPECT_EQ(ctx->hotspots[10].pc, 0x2000);
    EXPECT_EQ(ctx->hotspots[10].entries, 1u);
    EXPECT_EQ(ctx->hotspots[10].cycles, 905u);
    // The entries from 0x100A on each moved down one place, so 0x100E, with 860 cycles, is now the
    // last.
    EXPECT_EQ(ctx->hotspots[15].pc, 0x100E);
}

// The table after every session is the one that a stable sort of the whole
// table gives, however the sessions come: a reference that finds the entry
// point (or the first free entry, or the weakest one), adds the session and
// sorts everything, over sessions at more entry points than the table holds.
TEST(InterpreterSessions, TableStaysInTheOrderOfAFullStableSort) {
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    GBInterpreterHotspot reference[GB_HOTSPOT_COUNT] = {};
    const auto before = [](const GBInterpreterHotspot& a, const GBInterpreterHotspot& b) {
        return lumo_compare_hotspots_desc(&a, &b) < 0;
    };
    // The fixed seed makes each run produce the same sessions, so a failure can be repeated with
    // the session number in its message.
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        // The unsigned arithmetic wraps modulo 2^32, which is well defined. The result is taken
        // from the upper half because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int session = 0; session < 3000; ++session) {
        // 40 addresses in 2 banks make 80 possible entry points, so the table fills up and entries
        // are replaced over and over, some of them coming back later.
        const uint16_t pc = (uint16_t)(0x4000 + next(40));
        const uint16_t bank = (uint16_t)next(2);
        const uint32_t instructions = 1 + next(5);
        // Few distinct cycle counts, so that ties are common.
        const uint32_t cycles = 4 * (1 + next(3));
        lumo_note_interpreter_session(ctx, bank, pc, instructions, cycles);

        GBInterpreterHotspot* entry = nullptr;
        // One pass does both searches because the reference is sorted with used entries first:
        // once a free entry turns up, the entry point cannot be further on.
        for (GBInterpreterHotspot& h : reference) {
            if (!h.used || (h.bank == bank && h.pc == pc)) {
                entry = &h;
                break;
            }
        }
        // The table is full and lacks this entry point, so the entry that sorts last is picked.
        // Used entries differ in bank or pc, so there is no tie for the weakest.
        if (!entry) {
            entry = &reference[0];
            for (GBInterpreterHotspot& h : reference)
                if (lumo_compare_hotspots_desc(&h, entry) > 0) entry = &h;
        }
        // A free or replaced entry is reset to zero counts under the new key, while an entry that
        // was found keeps its counts. The counts are then added in the same way for both.
        if (!entry->used || entry->bank != bank || entry->pc != pc) *entry = hotspot(1, 0, 0, 0, bank, pc);
        entry->entries++;
        entry->instructions += instructions;
        entry->cycles += cycles;
        entry->last_frame = ctx->completed_frames + 1;
        std::stable_sort(std::begin(reference), std::end(reference), before);

        for (uint32_t i = 0; i < GB_HOTSPOT_COUNT; ++i) {
            const GBInterpreterHotspot& want = reference[i];
            const GBInterpreterHotspot& got = ctx->hotspots[i];
            // The fields are compared one by one, so padding bytes in the struct do not matter.
            // ASSERT stops at the first difference, since later sessions would build on a table
            // that is already wrong.
            ASSERT_TRUE(got.used == want.used && got.bank == want.bank && got.pc == want.pc &&
                        got.entries == want.entries && got.instructions == want.instructions &&
                        got.cycles == want.cycles && got.last_frame == want.last_frame)
                << "entry " << i << " after session " << session;
        }
    }
}

TEST(DispatchFallback, WithTrackingOffOnlyInterprets) {
    SwitchGuard guard;
    lumo_dispatch_fallback_tracking_enabled = 0;
    GBTestMachine m(loop_image());
    GBContext* ctx = m.ctx;

    // The arguments after the context are the bank, the address, the reason code and the number of
    // compiled bank variants.
    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 1, 0);

    EXPECT_EQ(ctx->pc, 0x0200);  // the JP ended the session
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_instructions, kLoopInstructions);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
    // Tracking governs the fallback fields and the site inventory only; the session above still
    // reached the interpreter totals and the hotspot table.
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->fallback_taken, 0);
    EXPECT_EQ(ctx->fallback_site_count, 0);
}

TEST(DispatchFallback, KeepsFieldsAndOneSitePerBankAddressAndReason) {
    SwitchGuard guard;
    lumo_dispatch_fallback_tracking_enabled = 1;
    // The second loop, NOP; JP 0300, is 2 instructions and 4 + 16 = 20 cycles, so its site cannot
    // be mistaken for one at 0200.
    GBTestMachine m(loop_image().at(0x0300, {0x00, 0xC3, 0x00, 0x03}));
    GBContext* ctx = m.ctx;
    ctx->completed_frames = 4;

    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 1, 0);
    EXPECT_EQ(ctx->first_fallback_pc, 0x0200);
    EXPECT_EQ(ctx->last_fallback_pc, 0x0200);

    // Only the frame number is changed by hand and nothing resets the fields of the frame. That is
    // why frame_fallbacks reaches 4 and first_fallback_pc still holds the address from the first
    // call.
    ctx->completed_frames = 5;
    lumo_execute_dispatch_fallback(ctx, 0, 0x0300, 1, 0);
    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 1, 0);
    // The bank and address are those of the first site but the reason differs, so this call must
    // open a third site and leave the first at 2 entries.
    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 2, 3);

    EXPECT_EQ(ctx->fallback_taken, 1);
    EXPECT_EQ(ctx->fallback_pc, 0x0200);
    EXPECT_EQ(ctx->first_fallback_pc, 0x0200);  // the first of the frame stays
    EXPECT_EQ(ctx->last_fallback_pc, 0x0200);
    EXPECT_EQ(ctx->frame_fallbacks, 4u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 4u);
    ASSERT_EQ(ctx->fallback_site_count, 3);

    const GBFallbackSite& first = ctx->fallback_sites[0];
    EXPECT_EQ(first.used, 1);
    EXPECT_EQ(first.reason, 1u);
    EXPECT_EQ(first.pc, 0x0200);
    EXPECT_EQ(first.entries, 2u);
    EXPECT_EQ(first.instructions, 2 * kLoopInstructions);
    EXPECT_EQ(first.cycles, 2 * kLoopCycles);
    // The first call came with 4 completed frames and the repeat with 5, which gives frames 5 and
    // 6. A repeat moves last_frame and leaves first_frame alone.
    EXPECT_EQ(first.first_frame, 5u);
    EXPECT_EQ(first.last_frame, 6u);

    EXPECT_EQ(ctx->fallback_sites[1].pc, 0x0300);
    EXPECT_EQ(ctx->fallback_sites[1].instructions, 2u);
    EXPECT_EQ(ctx->fallback_sites[1].cycles, 20u);

    const GBFallbackSite& other_reason = ctx->fallback_sites[2];
    EXPECT_EQ(other_reason.pc, 0x0200);
    EXPECT_EQ(other_reason.reason, 2u);
    EXPECT_EQ(other_reason.compiled_bank_variants, 3);
    EXPECT_EQ(other_reason.entries, 1u);
}

TEST(DispatchFallback, ASiteBeyondTheInventoryIsCountedAsDroppedAndStillInterpreted) {
    SwitchGuard guard;
    lumo_dispatch_fallback_tracking_enabled = 1;
    GBTestMachine m(loop_image());
    GBContext* ctx = m.ctx;
    ctx->stopped = 1;  // sessions of no instruction: only the books move
    // The address and reason stay the same, so the bank alone makes 256 different sites, filling
    // the inventory to its last place.
    for (uint16_t bank = 0; bank < 256; ++bank) lumo_execute_dispatch_fallback(ctx, bank, 0x0200, 1, 0);
    ASSERT_EQ(ctx->fallback_site_count, 256);
    ASSERT_EQ(ctx->fallback_sites_dropped, 0u);

    // With the flag cleared, the next fallback really runs the loop. Its 3 instructions are the
    // whole total checked below, as the 256 sessions before it ran none.
    ctx->stopped = 0;
    lumo_execute_dispatch_fallback(ctx, 256, 0x0200, 1, 0);

    EXPECT_EQ(ctx->fallback_site_count, 256);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);
    EXPECT_EQ(ctx->dispatch_fallbacks, 257u);
    EXPECT_EQ(ctx->fallback_bank, 256);
    EXPECT_EQ(ctx->interpreter_entries, 257u);
    EXPECT_EQ(ctx->interpreter_instructions, kLoopInstructions);

    // A known site is still found and counted.
    lumo_execute_dispatch_fallback(ctx, 7, 0x0200, 1, 0);
    // Sites are stored in order of appearance and the banks came in order from 0, so bank 7 is at
    // index 7. Its second entry shows that the lookup comes before the test for a full inventory.
    EXPECT_EQ(ctx->fallback_sites[7].entries, 2u);
    EXPECT_EQ(ctx->fallback_sites_dropped, 1u);
}

// There is nothing to compare: the test passes if both calls return without touching the null
// context.
TEST(DispatchFallback, NullContextDoesNothing) {
    SwitchGuard guard;
    lumo_dispatch_fallback_tracking_enabled = 1;
    lumo_execute_dispatch_fallback(nullptr, 0, 0x0200, 1, 0);
    lumo_note_interpreter_session(nullptr, 0, 0x0200, 1, 4);
}

// ---- Exit summary ------------------------------------------------------------------

std::string summary_of(GBContext* ctx, uint32_t limit) {
    // The flush disarms the summary, so the context, the switch and the limit are set anew for
    // each call. Only the flush runs under the capture, which keeps other output on standard error
    // out of the text.
    lumo_interpreter_summary_ctx = ctx;
    lumo_interpreter_summary_enabled = 1;
    lumo_interpreter_summary_limit = limit;
    testing::internal::CaptureStderr();
    lumo_flush_interpreter_summary();
    return testing::internal::GetCapturedStderr();
}

TEST(InterpreterSummary, WithNothingRecordedPrintsTheEmptyInventoryAndTheNoFallbackLine) {
    SwitchGuard guard;
    GBTestMachine m;
    EXPECT_EQ(summary_of(m.ctx, 8),
              "[INTERP] Fallback inventory: sites=0 dropped=0 complete=yes\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

TEST(InterpreterSummary, PrintsSitesInOrderOfAppearanceHotspotsAndTheCoverageGap) {
    SwitchGuard guard;
    lumo_dispatch_fallback_tracking_enabled = 1;
    GBTestMachine m(loop_image());
    GBContext* ctx = m.ctx;
    ctx->completed_frames = 2;
    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 1, 0);
    lumo_execute_dispatch_fallback(ctx, 0x1A, 0x0200, 2, 12);
    lumo_execute_dispatch_fallback(ctx, 0, 0x0200, 1, 0);
    // The gap is written straight into the context, since no code in this test runs into one. It
    // has its own bank and address, so the last line cannot be taken from a site or hotspot.
    ctx->coverage_gap = 1;
    ctx->coverage_gap_opcode = 0xD3;
    ctx->coverage_gap_bank = 0x1A;
    ctx->coverage_gap_pc = 0x4ABC;

    // The first site merges calls one and three: 2 * 3 = 6 instructions and 2 * 24 = 48 cycles.
    // The summary line adds up all three sessions, 9 instructions and 72 cycles.
    EXPECT_EQ(summary_of(ctx, 8),
              "[INTERP] Fallback inventory: sites=2 dropped=0 complete=yes\n"
              "[INTERP] Fallback site #1 000:0200 reason=address_not_compiled entries=2 instructions=6 cycles=48 "
              "first_frame=3 last_frame=3 compiled_bank_variants=0\n"
              "[INTERP] Fallback site #2 01A:0200 reason=bank_not_compiled entries=1 instructions=3 cycles=24 "
              "first_frame=3 last_frame=3 compiled_bank_variants=12\n"
              "[INTERP] Summary: fallbacks=3 interpreter_entries=3 interpreter_instructions=9 "
              "interpreter_cycles=72\n"
              // The interpreter names the bank it finds mapped at the entry: 0 for all three.
              "[INTERP] Hotspot #1 000:0200 entries=3 instructions=9 cycles=72 last_frame=3\n"
              "[INTERP] Coverage gap: opcode=D3 at 01A:4ABC\n");
}

TEST(InterpreterSummary, ReportsAnIncompleteInventory) {
    SwitchGuard guard;
    GBTestMachine m;
    // With no place in use, the dropped count alone turns complete to "no". The line about no
    // recorded fallback is still printed, as the interpreter totals are zero.
    m.ctx->fallback_sites_dropped = 5;
    EXPECT_EQ(summary_of(m.ctx, 8),
              "[INTERP] Fallback inventory: sites=0 dropped=5 complete=no\n"
              "[INTERP] No interpreter fallback recorded.\n");
}

TEST(InterpreterSummary, HotspotLinesFollowTheLimitAndSkipEntriesWithoutSessions) {
    SwitchGuard guard;
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    // The cycles fall from 100 to 85, so the table order is the order of the addresses and index 1
    // holds 0x1001.
    for (uint16_t i = 0; i < 16; ++i) lumo_note_interpreter_session(ctx, 0, (uint16_t)(0x1000 + i), 1, 100 - i);
    ctx->hotspots[1].entries = 0;  // as a restored savestate may hold it

    auto hotspot_lines = [](const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find("[INTERP] Hotspot #"); at != std::string::npos;
             at = text.find("[INTERP] Hotspot #", at + 1))
            ++count;
        return count;
    };

    const std::string zero = summary_of(ctx, 0);
    // A limit of 0 removes the hotspot lines but not the summary line. Its 16 entries come from
    // the running total, which the change to hotspots[1] does not touch.
    EXPECT_NE(zero.find("[INTERP] Summary: fallbacks=0 interpreter_entries=16 "), std::string::npos);
    EXPECT_EQ(hotspot_lines(zero), 0u);

    const std::string two = summary_of(ctx, 2);
    // The limit counts printed lines, not table places: the skipped entry does not use up one of
    // the two, so 0x1002 is still shown.
    EXPECT_EQ(hotspot_lines(two), 2u);
    EXPECT_NE(two.find("[INTERP] Hotspot #1 000:1000 "), std::string::npos);
    EXPECT_NE(two.find("[INTERP] Hotspot #2 000:1002 "), std::string::npos);  // 1001 is skipped, not numbered

    // A limit above the table size must not read past its end: 16 places less the skipped one give
    // 15 lines.
    EXPECT_EQ(hotspot_lines(summary_of(ctx, 100)), 15u);
}

// Does nothing; the test needs only an address that differs from the summary's own function.
void other_limit_callback() {}

TEST(InterpreterSummary, PrintsOnceAndDisarmsItsLimitCallback) {
    SwitchGuard guard;
    GBTestMachine m;
    // The flush clears the callback when it points to the flush itself, so the instruction limit
    // cannot call it again after the summary has been printed.
    lumo_instruction_limit_callback = lumo_flush_interpreter_summary;
    EXPECT_FALSE(summary_of(m.ctx, 8).empty());
    EXPECT_EQ(lumo_interpreter_summary_ctx, nullptr);
    EXPECT_EQ(lumo_interpreter_summary_enabled, 0);
    EXPECT_EQ(lumo_instruction_limit_callback, nullptr);

    // A second run (the process-exit handler after the limit callback) prints nothing.
    testing::internal::CaptureStderr();
    lumo_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Another callback is left in place.
    lumo_instruction_limit_callback = other_limit_callback;
    summary_of(m.ctx, 8);
    EXPECT_EQ(lumo_instruction_limit_callback, &other_limit_callback);
}

TEST(InterpreterSummary, DoesNothingUnlessArmed) {
    SwitchGuard guard;
    GBTestMachine m;
    lumo_interpreter_summary_ctx = m.ctx;
    // The context alone is not enough: with the switch at 0 the flush must print nothing.
    lumo_interpreter_summary_enabled = 0;
    testing::internal::CaptureStderr();
    lumo_flush_interpreter_summary();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
