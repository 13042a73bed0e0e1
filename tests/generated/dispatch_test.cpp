// The dispatch loop on the null translation: entry conditions, passes, the
// native stubs, the high-RAM routine check, the fallback reasons, the traces
// and the instruction limit; and the default configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "generated/default_config.h"
#include "generated/generated.h"
#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/interpreter/test_machine.h"

namespace {

const std::initializer_list<uint8_t> kWaitRoutine = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};

// Saves and restores the process-wide switches a test changes; fallback
// tracking is on while it lives.
struct Switches {
    uint8_t tracking = lumo_dispatch_fallback_tracking_enabled;
    uint8_t trace = lumo_trace_enabled;
    uint8_t fast_tick = lumo_benchmark_fast_tick_enabled;
    uint64_t limit = lumo_instruction_limit;
    uint64_t count = lumo_instruction_count;
    void (*callback)(void) = lumo_instruction_limit_callback;
    Switches() { lumo_dispatch_fallback_tracking_enabled = 1; }
    ~Switches() {
        lumo_dispatch_fallback_tracking_enabled = tracking;
        lumo_trace_enabled = trace;
        lumo_benchmark_fast_tick_enabled = fast_tick;
        lumo_instruction_limit = limit;
        lumo_instruction_count = count;
        lumo_instruction_limit_callback = callback;
    }
};

// One pass of gb_dispatch at pc (single-step mode), with its standard error.
std::string one_pass(GBContext* ctx, uint16_t pc) {
    ctx->single_step = 1;
    testing::internal::CaptureStderr();
    gb_dispatch(ctx, pc);
    return testing::internal::GetCapturedStderr();
}

void expect_single_site(const GBContext* ctx, uint16_t bank, uint16_t pc, uint32_t reason, uint16_t variants,
                        const char* what) {
    ASSERT_EQ(ctx->fallback_site_count, 1) << what;
    const GBFallbackSite& site = ctx->fallback_sites[0];
    EXPECT_EQ(site.bank, bank) << what;
    EXPECT_EQ(site.pc, pc) << what;
    EXPECT_EQ(site.reason, reason) << what;
    EXPECT_EQ(site.compiled_bank_variants, variants) << what;
    EXPECT_EQ(site.entries, 1u) << what;
}

TEST(Dispatch, StoppedOrHaltedOnEntryStoresPcAndDoesNothingElse) {
    Switches switches;
    lumo_instruction_limit = 1000;
    lumo_instruction_count = 0;
    for (const bool halted : {false, true}) {
        GBTestMachine m;
        GBContext* ctx = m.ctx;
        ctx->entry_trace_enabled = 1;
        ctx->stopped = halted ? 0 : 1;
        ctx->halted = halted ? 1 : 0;
        const uint32_t cycles = ctx->cycles;
        gb_trace_log_start(ctx);
        gb_dispatch(ctx, 0x0150);
        EXPECT_TRUE(gb_trace_log_stop().empty());
        EXPECT_EQ(ctx->pc, 0x0150);
        EXPECT_EQ(ctx->cycles, cycles);
        EXPECT_EQ(lumo_instruction_count, 0u);
        EXPECT_EQ(ctx->interpreter_entries, 0u);
        EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
    }
}

TEST(Dispatch, SingleStepRunsExactlyOnePass) {
    Switches switches;
    GBTestMachine m;  // NOPs
    const uint32_t cycles = m.ctx->cycles;
    one_pass(m.ctx, 0x0150);
    EXPECT_EQ(m.ctx->pc, 0x0151);
    EXPECT_EQ(m.ctx->cycles - cycles, 4u);
    EXPECT_EQ(m.ctx->interpreter_instructions, 1u);
    expect_single_site(m.ctx, 0, 0x0150, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0, "0150");
}

TEST(Dispatch, PassesGoOnAtThePcTheCalleeLeftUntilTheYield) {
    Switches switches;
    GBTestMachine m(GBTestImage().at(0x0150, {0xC3, 0x50, 0x01}));  // JP 0150
    GBContext* ctx = m.ctx;
    ctx->cycle_budget = 100;
    ctx->budget_start_cycles = ctx->cycles;
    gb_dispatch(ctx, 0x0150);
    // One interpreter session per pass, each ended by its JP (16 cycles),
    // until the seventh reaches the budget.
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->dispatch_fallbacks, 7u);
    EXPECT_EQ(ctx->fallback_sites[0].entries, 7u);
    EXPECT_EQ(ctx->fallback_sites[0].cycles, 7u * 16);
}

TEST(Dispatch, ReturnsOnHaltAndOnAPendingHaltBug) {
    Switches switches;
    for (const bool pending : {false, true}) {
        GBTestMachine m(GBTestImage().at(0x0150, {0x00, 0x76, 0x00}));  // NOP; HALT
        m.ctx->io[GB_IO_IE] = GB_INT_TIMER;
        m.ctx->io[GB_IO_IF] = pending ? GB_INT_TIMER : 0;
        gb_dispatch(m.ctx, 0x0150);
        EXPECT_EQ(m.ctx->pc, 0x0152);
        EXPECT_EQ(m.ctx->halted, pending ? 0 : 1);
        EXPECT_EQ(m.ctx->halt_bug, pending ? 1 : 0);
        EXPECT_EQ(m.ctx->dispatch_fallbacks, 1u);
    }
}

TEST(Dispatch, NativeStubsRunBeforeAnyLookup) {
    Switches switches;
    GBTestMachine m;
    m.poke(0xC000, {0x00});
    one_pass(m.ctx, 0xC000);
    EXPECT_EQ(m.ctx->pc, 0xC001);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
    EXPECT_EQ(m.ctx->interpreter_entries, 0u);

    m.poke(0xFF78, {0x18, 0x10});  // JR in the I/O page
    one_pass(m.ctx, 0xFF78);
    EXPECT_EQ(m.ctx->pc, 0xFF8A);
    EXPECT_EQ(m.ctx->interpreter_entries, 0u);
}

TEST(Dispatch, FallbackReasonsByAddress) {
    const struct {
        const char* name;
        uint16_t pc;
        std::initializer_list<uint8_t> code;  // written at pc when not empty
        uint16_t bank;                        // as the controller maps it at pc
        uint32_t reason;
    } cases[] = {
        {"ROM page 01", 0x0150, {}, 0, GB_FALLBACK_ADDRESS_NOT_COMPILED},
        {"ROM page 7f", 0x7FF0, {}, 1, GB_FALLBACK_ADDRESS_NOT_COMPILED},
        {"video RAM", 0x8000, {0x00}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"cartridge RAM", 0xA000, {}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"work RAM, a form no stub covers", 0xC000, {0x01, 0x34, 0x12}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"echo RAM, a form no stub covers", 0xE000, {0x01, 0x34, 0x12}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"OAM", 0xFE00, {}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"unusable area", 0xFEFF, {}, 0, GB_FALLBACK_PAGE_NOT_COMPILED},
        {"I/O page, a form no stub covers", 0xFF78, {0x3E, 0x00}, 0, GB_FALLBACK_ADDRESS_NOT_COMPILED},
        {"IE", 0xFFFF, {}, 0, GB_FALLBACK_ADDRESS_NOT_COMPILED},
        {"high RAM", 0xFF90, {0x01, 0x00, 0x00}, 0, GB_FALLBACK_WRITABLE_HRAM},
        {"top of high RAM", 0xFFFE, {0x47}, 0, GB_FALLBACK_WRITABLE_HRAM},
    };
    Switches switches;
    for (const auto& c : cases) {
        GBTestMachine m;
        if (c.code.size() != 0) m.poke(c.pc, c.code);
        one_pass(m.ctx, c.pc);
        expect_single_site(m.ctx, c.bank, c.pc, c.reason, 0, c.name);
        EXPECT_EQ(m.ctx->interpreter_entries, 1u) << c.name;
    }
}

TEST(Dispatch, SwitchableBankAddressesFallBackWithTheMappedBank) {
    Switches switches;
    // MBC1 with four banks: bank 3 mapped at 4000-7FFF.
    GBTestMachine m(GBTestImage(4, 0x01));
    gb_write8(m.ctx, 0x2000, 0x03);
    one_pass(m.ctx, 0x4100);
    expect_single_site(m.ctx, 3, 0x4100, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0, "4100 in bank 3");
}

TEST(Dispatch, WithoutHighRamTranslationsHighRamFallsBackWithReasonFour) {
    // With the routine at FF80 the stubs run FF80, FF82, FF84 (the wait
    // routine), FF83, FF85 and FF87 (JR Z, JR NZ, RET); FF81 (LD B,(HL)) and
    // FF86 (FD) reach the check. The null translation translates no high RAM,
    // so no offset is admitted: reason 4 whether or not the routine is there
    // (the translated tests cover a translation with the routine).
    const struct {
        const char* name;
        uint16_t pc;
        bool routine_intact;
        bool dma_active;
        uint32_t reason;
    } cases[] = {
        {"FF81, routine present", 0xFF81, true, false, GB_FALLBACK_WRITABLE_HRAM},
        {"FF81, routine present, OAM DMA running", 0xFF81, true, true, GB_FALLBACK_WRITABLE_HRAM},
        {"FF86, routine present", 0xFF86, true, false, GB_FALLBACK_WRITABLE_HRAM},
        {"FF81, last routine byte changed", 0xFF81, false, false, GB_FALLBACK_WRITABLE_HRAM},
        {"FF81, last routine byte changed, OAM DMA running", 0xFF81, false, true, GB_FALLBACK_WRITABLE_HRAM},
    };
    Switches switches;
    for (const auto& c : cases) {
        GBTestMachine m;
        m.poke(0xFF80, kWaitRoutine);
        if (!c.routine_intact) m.poke(0xFF87, {0xC8});
        m.ctx->dma.active = c.dma_active ? 1 : 0;
        m.ctx->hl = 0xFF90;  // so that LD B,(HL) reads high RAM whatever the DMA
        const std::string err = one_pass(m.ctx, c.pc);
        expect_single_site(m.ctx, 0, c.pc, c.reason, 0, c.name);
        if (c.pc == 0xFF86) {
            EXPECT_EQ(err, "[GB] Interpreter (0xFF86): Executed unused opcode 0xFD\n");
        }
    }

    // FF80 whose first byte is no longer the routine's: reason 4.
    GBTestMachine m;
    m.poke(0xFF80, kWaitRoutine);
    m.poke(0xFF80, {0x01});
    one_pass(m.ctx, 0xFF80);
    expect_single_site(m.ctx, 0, 0xFF80, GB_FALLBACK_WRITABLE_HRAM, 0, "FF80 changed");
}

TEST(Dispatch, TheWaitRoutineRunsAsOneStubPass) {
    Switches switches;
    GBTestMachine m;
    GBContext* ctx = m.ctx;
    m.poke(0xFF80, kWaitRoutine);
    ctx->a = 0xC0;
    ctx->sp = 0xD000;
    gb_write16(ctx, 0xD000, 0x0456);
    const uint32_t cycles = ctx->cycles;
    one_pass(ctx, 0xFF80);
    EXPECT_EQ(ctx->cycles - cycles, 672u);
    EXPECT_EQ(ctx->pc, 0x0456);
    EXPECT_EQ(ctx->dispatch_fallbacks, 0u);
}

TEST(Dispatch, EveryPageDispatcherOfTheNullTranslationFallsBackWithReasonOne) {
    Switches switches;
    GBTestMachine m;
    m.ctx->stopped = 1;  // the interpreter then runs nothing
    struct Page {
        GBPageDispatcher dispatcher;
        uint16_t page;
    };
#define GB_PAGE(page) {Mossvale__USA__dispatch_##page, 0x##page},
    const Page pages[] = {GB_FOR_EACH_ROM_PAGE(GB_PAGE) GB_PAGE(ff)};
#undef GB_PAGE
    ASSERT_EQ(std::size(pages), 129u);
    for (const Page& p : pages) {
        const uint16_t pc = (uint16_t)(p.page << 8 | 0x42);
        m.ctx->fallback_site_count = 0;
        p.dispatcher(m.ctx, pc, 3);
        expect_single_site(m.ctx, 3, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0, "page dispatcher");
    }
}

// ---- Traces ---------------------------------------------------------------------------

TEST(DispatchTraces, EntryTraceThenTheStandardErrorLineBeforeAnythingRuns) {
    Switches switches;
    GBTestMachine m;
    m.ctx->entry_trace_enabled = 1;
    lumo_trace_enabled = 1;
    gb_trace_log_start(m.ctx, true);
    const std::string err = one_pass(m.ctx, 0x0150);
    gb_trace_log_stop();
    // Then the interpreter's own entry-trace and register lines.
    EXPECT_EQ(err.rfind("[entry-trace] 0:0150\n"
                        "[TRACE] Dispatch 0x0150 (Bank 0)\n"
                        "[entry-trace] 0:0150\n"
                        "[GB] Interpreter (0x0150): Regs ",
                        0),
              0u)
        << err;
}

TEST(DispatchTraces, NothingUnlessEachSwitchIsExactlyOne) {
    Switches switches;
    GBTestMachine m;
    m.ctx->entry_trace_enabled = 2;
    lumo_trace_enabled = 2;
    m.poke(0xC000, {0x00});
    gb_trace_log_start(m.ctx);
    EXPECT_EQ(one_pass(m.ctx, 0xC000), "");
    EXPECT_TRUE(gb_trace_log_stop().empty());
}

// ---- Instruction limit ------------------------------------------------------------------

TEST(DispatchLimit, EveryPassCountsOneUnit) {
    Switches switches;
    lumo_benchmark_fast_tick_enabled = 1;  // ticks of the benchmark path do not count
    lumo_instruction_limit = 2;
    lumo_instruction_count = 0;
    GBTestMachine m;
    m.poke(0xC000, {0x00, 0x00});  // run by the RAM stub, which counts nothing itself
    one_pass(m.ctx, 0xC000);
    EXPECT_EQ(lumo_instruction_count, 1u);
    EXPECT_EQ(m.ctx->pc, 0xC001);
}

void limit_callback() { fprintf(stderr, "limit callback ran\n"); }

TEST(DispatchLimitDeathTest, TheNextPassAfterTheLimitEndsTheProcessWithoutTheCallback) {
    Switches switches;
    lumo_benchmark_fast_tick_enabled = 1;
    lumo_instruction_limit = 1;
    lumo_instruction_count = 0;
    lumo_instruction_limit_callback = limit_callback;
    GBTestMachine m;
    m.poke(0xC000, {0x00, 0x00, 0x00});
    EXPECT_EXIT(gb_dispatch(m.ctx, 0xC000), testing::ExitedWithCode(0),
                "^\\[LIMIT\\] Reached instruction limit 1\n$");
}

// ---- Default configuration --------------------------------------------------------------

TEST(DefaultConfig, IsOneReadOnlyRecordWithSoundSerialAndTheReservedWord) {
    const GBConfig* config = Mossvale__USA__default_config();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Mossvale__USA__default_config(), config);

    uint8_t expected[256] = {};
    expected[8] = 1;
    expected[9] = 1;
    expected[12] = 100;
    EXPECT_EQ(std::memcmp(config, expected, sizeof expected), 0);

    GBConfig copy = *config;  // what the driver does before changing it
    copy.model = 1;
    copy.audio_enabled = 0;
    EXPECT_NE(std::memcmp(&copy, config, sizeof copy), 0);
    EXPECT_EQ(std::memcmp(Mossvale__USA__default_config(), expected, sizeof expected), 0);
}

// A program built for another cartridge takes the CGB support bytes from the
// image's header byte 0x143; every other byte is Mossvale's.
TEST(DefaultConfig, ForAnotherCartridgeFollowsItsCgbFlag) {
    struct Case {
        uint8_t flag, supported, only;
    };
    for (const Case& c : {Case{0x00, 0, 0}, Case{0x80, 1, 0}, Case{0xC0, 1, 1}, Case{0x40, 0, 0}, Case{0x84, 1, 0}}) {
        SCOPED_TRACE(c.flag);
        const GBConfig config = gb_cartridge_default_config(c.flag);
        GBConfig expected = *Mossvale__USA__default_config();
        expected.cgb_supported = c.supported;
        expected.cgb_only = c.only;
        EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0);
    }
    // A DMG cartridge gets exactly Mossvale's configuration.
    const GBConfig dmg = gb_cartridge_default_config(0x00);
    EXPECT_EQ(std::memcmp(&dmg, Mossvale__USA__default_config(), sizeof dmg), 0);
}

}  // namespace
