// The translated code of the translator test image against the interpreter:
// every opcode form from identical states, every translated address, the
// page dispatcher forms, safepoints, overlapping decodings, the accessors,
// the high-RAM variants and the tail calls of direct transitions.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Mossvale__USA__translation.h"
#include "generated/generated.h"
#include "interpreter/interpreter.h"
#include "tests/interpreter/bus_log.h"
#include "tests/translator/xlat_test_image.h"

namespace {

using namespace xlat_test;

std::vector<uint8_t> read_image() {
    std::ifstream in(XLAT_TEST_IMAGE, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<uint8_t>& image() {
    static const std::vector<uint8_t> bytes = read_image();
    return bytes;
}

// Saves and restores the switches a test changes; fallback tracking is on.
struct Switches {
    uint8_t tracking = lumo_dispatch_fallback_tracking_enabled;
    uint8_t fast_tick = lumo_benchmark_fast_tick_enabled;
    uint8_t breakpoint = lumo_test_breakpoint_enabled;
    Switches() { lumo_dispatch_fallback_tracking_enabled = 1; }
    ~Switches() {
        lumo_dispatch_fallback_tracking_enabled = tracking;
        lumo_benchmark_fast_tick_enabled = fast_tick;
        lumo_test_breakpoint_enabled = breakpoint;
    }
};

// A DMG running the test image, LCD off, no interrupts enabled.
struct Machine {
    GBContext* ctx;
    Machine() {
        GBConfig config{};
        ctx = gb_context_create(&config);
        gb_context_load_rom(ctx, image().data(), image().size());
        ctx->mbc_type = image()[0x147];
        gb_context_reset(ctx, true);
        gb_write8(ctx, 0xFF40, 0x00);
        ctx->io[GB_IO_IF] = 0;
        ctx->io[GB_IO_IE] = 0;
    }
    ~Machine() { gb_context_destroy(ctx); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    void map_bank(uint16_t bank) const { gb_write8(ctx, 0x2000, (uint8_t)bank); }
};

// Registers from a seed; pointers aimed at video RAM (through the bus on
// both sides), C at TMA for the (C) forms.
void seed_registers(GBContext* ctx, uint32_t seed, uint8_t op, bool cb) {
    std::mt19937 rng(seed);
    auto byte = [&]() { return (uint8_t)(rng() & 0xFF); };
    ctx->a = byte();
    ctx->b = byte();
    ctx->c = byte();
    ctx->d = byte();
    ctx->e = byte();
    ctx->h = byte();
    ctx->l = byte();
    const uint8_t flags = byte();
    ctx->f_z = flags & 1;
    ctx->f_n = (flags >> 1) & 1;
    ctx->f_h = (flags >> 2) & 1;
    ctx->f_c = (flags >> 3) & 1;
    ctx->f = (uint8_t)(flags & 0xF0);
    ctx->sp = (uint16_t)(0x8800 + (rng() & 0x3FE));
    const bool uses_hl = cb ? (op & 7) == 6
                            : (op >= 0x70 && op <= 0x77) || ((op & 0xC7) == 0x46) || ((op & 0xC7) == 0x86) ||
                                  op == 0x22 || op == 0x2A || op == 0x32 || op == 0x3A || op == 0x34 || op == 0x35 ||
                                  op == 0x36;
    if (uses_hl) ctx->hl = (uint16_t)(0x8100 + (rng() & 0x1DFF));
    if (op == 0x02 || op == 0x0A) ctx->bc = (uint16_t)(0x8100 + (rng() & 0x1DFF));
    if (op == 0x12 || op == 0x1A) ctx->de = (uint16_t)(0x8100 + (rng() & 0x1DFF));
    if (op == 0xE2 || op == 0xF2) ctx->c = kHighOperand;
    for (int i = 0; i < 0x2000; ++i) ctx->vram[i] = (uint8_t)(i * 7 + seed);
}

// Data accesses only: the interpreter reads its opcode and operands from ROM
// through the bus, the translation has them as constants.
std::vector<GBBusAccess> data_accesses(const std::vector<GBBusAccess>& log) {
    std::vector<GBBusAccess> out;
    for (const GBBusAccess& a : log)
        if (!(a.kind == 'r' && a.addr < 0x8000)) out.push_back(a);
    return out;
}

std::string compare(const GBContext* t, const GBContext* i) {
    std::ostringstream diff;
#define FIELD(name)                                                                              \
    if (t->name != i->name) diff << " " #name " translated=" << +t->name << " interpreted=" << +i->name;
    FIELD(a) FIELD(b) FIELD(c) FIELD(d) FIELD(e) FIELD(h) FIELD(l) FIELD(f) FIELD(sp) FIELD(pc)
    FIELD(f_z) FIELD(f_n) FIELD(f_h) FIELD(f_c) FIELD(ime) FIELD(ime_pending) FIELD(halted) FIELD(stopped)
    FIELD(stop_mode_active) FIELD(halt_bug) FIELD(cycles) FIELD(total_cycles) FIELD(div_counter) FIELD(rom_bank)
#undef FIELD
    if (std::memcmp(t->vram, i->vram, GB_VRAM_SIZE) != 0) diff << " vram";
    if (std::memcmp(t->wram, i->wram, GB_WRAM_SIZE) != 0) diff << " wram";
    if (std::memcmp(t->hram, i->hram, GB_HRAM_SIZE) != 0) diff << " hram";
    if (std::memcmp(t->io, i->io, GB_IO_SIZE) != 0) diff << " io";
    return diff.str();
}

// One step of each side from the same state; the two must agree in state and
// in every data access with its cycle.
void expect_same_step(uint16_t pc, uint32_t seed, uint8_t op, bool cb, const std::string& what) {
    Machine translated, interpreted;
    for (Machine* m : {&translated, &interpreted}) {
        seed_registers(m->ctx, seed, op, cb);
        m->ctx->pc = pc;
    }
    gb_bus_log_start(translated.ctx);
    gb_debug_step(translated.ctx, false);
    const std::vector<GBBusAccess> t_log = data_accesses(gb_bus_log_stop());
    EXPECT_EQ(translated.ctx->fallback_taken, 0) << what << ": the translated step fell back to the interpreter";
    gb_bus_log_start(interpreted.ctx);
    gb_debug_step(interpreted.ctx, true);
    const std::vector<GBBusAccess> i_log = data_accesses(gb_bus_log_stop());
    EXPECT_EQ(compare(translated.ctx, interpreted.ctx), "") << what << " (seed " << seed << ")";
    EXPECT_EQ(gb_bus_log_text(t_log), gb_bus_log_text(i_log)) << what << " (seed " << seed << ")";
}

TEST(TranslatedCode, EveryOpcodeFormMatchesTheInterpreter) {
    Switches switches;
    const std::vector<Form> forms = all_forms();
    ASSERT_EQ(forms.size(), 500u);
    for (const Form& form : forms) {
        char what[64];
        std::snprintf(what, sizeof what, "%s%02X at %04X", form.cb ? "CB " : "", form.cb ? form.bytes[1] : form.bytes[0],
                      form.addr);
        for (uint32_t seed : {1u, 2u, 3u, 4u})
            expect_same_step(form.addr, seed, form.cb ? form.bytes[1] : form.bytes[0], form.cb, what);
    }
}

// Every instruction in the manifest: the page dispatcher sends it to
// translated code (no fallback) and the step equals the interpreter's.
TEST(TranslatedCode, EveryTranslatedAddressDispatchesWithoutFallback) {
    Switches switches;
    std::ifstream manifest(XLAT_TEST_MANIFEST);
    ASSERT_TRUE(manifest) << XLAT_TEST_MANIFEST;
    std::string line;
    std::getline(manifest, line);  // header
    size_t checked = 0;
    while (std::getline(manifest, line)) {
        unsigned bank = 0, addr = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%x\t%x", &bank, &addr), 2) << line;
        if (addr >= 0xFF80) continue;  // high RAM: below, with its routine in place
        Machine translated, interpreted;
        for (Machine* m : {&translated, &interpreted}) {
            seed_registers(m->ctx, 7, image()[bank * 0x4000 + (addr & 0x3FFF)], false);
            if (bank) m->map_bank((uint16_t)bank);
            m->ctx->pc = (uint16_t)addr;
        }
        gb_debug_step(translated.ctx, false);
        gb_debug_step(interpreted.ctx, true);
        EXPECT_EQ(translated.ctx->fallback_taken, 0) << line;
        EXPECT_EQ(compare(translated.ctx, interpreted.ctx), "") << line;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
}

// The test breakpoint: translated LD B,B yields at once without a tick; the
// interpreter ticks its 4 cycles first. The two differ here on purpose.
TEST(TranslatedCode, BreakpointYieldsWithoutTicking) {
    Switches switches;
    lumo_test_breakpoint_enabled = 1;
    uint16_t ld_b_b = 0;
    for (const Form& form : all_forms()) {
        if (!form.cb && form.bytes[0] == 0x40) ld_b_b = form.addr;
    }
    ASSERT_NE(ld_b_b, 0);
    for (const bool interpreted : {false, true}) {
        Machine m;
        m.ctx->pc = ld_b_b;
        const uint32_t cycles = m.ctx->cycles;
        gb_debug_step(m.ctx, interpreted);
        EXPECT_EQ(m.ctx->stopped, 1) << interpreted;
        EXPECT_EQ(m.ctx->pc, ld_b_b + 1) << interpreted;
        EXPECT_EQ(m.ctx->cycles - cycles, interpreted ? 4u : 0u) << interpreted;
    }
}

TEST(TranslatedCode, SingleStepInsideAJrLoopRunsOneTurn) {
    Switches switches;
    Machine m;
    m.ctx->pc = kJrLoop;
    for (int turn = 0; turn < 3; ++turn) {
        const uint32_t cycles = m.ctx->cycles;
        gb_debug_step(m.ctx, false);
        EXPECT_EQ(m.ctx->pc, kJrLoop);
        EXPECT_EQ(m.ctx->cycles - cycles, 12u);
        EXPECT_EQ(m.ctx->fallback_taken, 0);
    }
}

TEST(TranslatedCode, StoppedByATickMidRegionResumesThere) {
    Switches switches;
    Machine m;
    // A budget of 10 cycles ends inside the third NOP's tick.
    m.ctx->cycle_budget = 10;
    m.ctx->budget_start_cycles = m.ctx->cycles;
    m.ctx->stopped = 0;
    gb_dispatch(m.ctx, kNopSlide);
    EXPECT_EQ(m.ctx->pc, kNopSlide + 3);
    EXPECT_EQ(m.ctx->stopped, 1);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
    // Resumed through the dispatcher at the stored pc: the rest of the slide
    // and the HALT, with no fallback.
    m.ctx->cycle_budget = 0;
    m.ctx->stopped = 0;
    const uint32_t cycles = m.ctx->cycles;
    gb_dispatch(m.ctx, m.ctx->pc);
    EXPECT_EQ(m.ctx->pc, kNopSlide + 6);
    EXPECT_EQ(m.ctx->halted, 1);
    EXPECT_EQ(m.ctx->cycles - cycles, 12u);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
}

TEST(TranslatedCode, DirectCallWhoseTicksSetStoppedDoesNotEnterTheCallee) {
    Switches switches;
    Machine m;
    m.map_bank(1);
    m.ctx->sp = 0xDFF0;
    m.ctx->a = 0x10;
    m.ctx->cycle_budget = 20;  // used up during the call's 24 cycles
    m.ctx->budget_start_cycles = m.ctx->cycles;
    m.ctx->stopped = 0;
    const uint32_t cycles = m.ctx->cycles;
    gb_dispatch(m.ctx, kBankedCall);
    EXPECT_EQ(m.ctx->pc, kCallee);
    EXPECT_EQ(m.ctx->a, 0x10) << "the callee ran";
    EXPECT_EQ(m.ctx->cycles - cycles, 24u);
    EXPECT_EQ(m.ctx->sp, 0xDFEE);
    EXPECT_EQ(gb_read16(m.ctx, 0xDFEE), kBankedCall + 3);
    // Without the budget the call continues directly in the callee, whose
    // RET comes back to the dispatcher at the return address.
    Machine n;
    n.map_bank(1);
    n.ctx->sp = 0xDFF0;
    n.ctx->a = 0x10;
    n.ctx->stopped = 0;
    gb_dispatch(n.ctx, kBankedCall);
    EXPECT_EQ(n.ctx->a, 0x11);
    EXPECT_EQ(n.ctx->halted, 1);
    EXPECT_EQ(n.ctx->pc, kBankedCall + 4);
    EXPECT_EQ(n.ctx->dispatch_fallbacks, 0u);
}

TEST(TranslatedCode, OverlappingDecodingRunsAtItsOwnAddress) {
    Switches switches;
    Machine m;
    m.ctx->a = 0x41;
    m.ctx->pc = kOverlap + 1;
    gb_debug_step(m.ctx, false);
    EXPECT_EQ(m.ctx->a, 0x42) << "ran LD A,3C instead of INC A";
    EXPECT_EQ(m.ctx->pc, kOverlap + 2);
    EXPECT_EQ(m.ctx->fallback_taken, 0);
    m.ctx->pc = kOverlap;
    gb_debug_step(m.ctx, false);
    EXPECT_EQ(m.ctx->a, 0x3C);
    EXPECT_EQ(m.ctx->pc, kOverlap + 2);
}

TEST(TranslatedCode, PageDispatcherForms) {
    Switches switches;
    struct Case {
        const char* what;
        void (*dispatcher)(GBContext*, uint16_t, uint16_t);
        uint16_t pc, bank;
        bool translated;
        uint32_t reason;
        uint16_t variants;
    };
    const Case cases[] = {
        {"bank-0 page, bank 0", Mossvale__USA__dispatch_10, kJrLoop, 0, true, 0, 0},
        {"bank-0 page, another bank mapped there", Mossvale__USA__dispatch_10, kJrLoop, 3, false, 2, 1},
        {"bank-0 page, untranslated address", Mossvale__USA__dispatch_10, 0x10F0, 0, false, 1, 0},
        {"switchable page, bank 2", Mossvale__USA__dispatch_41, kBankVariant, 2, true, 0, 0},
        {"switchable page, bank 4", Mossvale__USA__dispatch_41, kBankVariant, 4, true, 0, 0},
        {"switchable page, bank 3", Mossvale__USA__dispatch_41, kBankVariant, 3, false, 2, 2},
        {"switchable page, bank 0", Mossvale__USA__dispatch_41, kBankVariant, 0, false, 2, 2},
        {"switchable page, bank beyond the image", Mossvale__USA__dispatch_41, kBankVariant, 0x20, false, 2, 2},
        {"switchable page, untranslated address", Mossvale__USA__dispatch_41, 0x41F0, 2, false, 1, 0},
        {"untouched page", Mossvale__USA__dispatch_7f, 0x7F00, 1, false, 1, 0},
        {"FFFF", Mossvale__USA__dispatch_ff, 0xFFFF, 0, false, 1, 0},
        {"FF40", Mossvale__USA__dispatch_ff, 0xFF40, 0, false, 1, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        m.ctx->b = 0;
        m.ctx->c = 0;
        m.ctx->pc = c.pc;
        m.ctx->single_step = 1;
        testing::internal::CaptureStderr();
        c.dispatcher(m.ctx, c.pc, c.bank);
        testing::internal::GetCapturedStderr();
        if (c.translated) {
            EXPECT_EQ(m.ctx->fallback_site_count, 0) << c.what;
            if (c.pc == kBankVariant) {
                EXPECT_EQ(c.bank == 2 ? m.ctx->b : m.ctx->c, 1) << c.what;
            }
            continue;
        }
        ASSERT_EQ(m.ctx->fallback_site_count, 1) << c.what;
        EXPECT_EQ(m.ctx->fallback_sites[0].reason, c.reason) << c.what;
        EXPECT_EQ(m.ctx->fallback_sites[0].compiled_bank_variants, c.variants) << c.what;
        EXPECT_EQ(m.ctx->fallback_sites[0].bank, c.bank) << c.what;
        EXPECT_EQ(m.ctx->fallback_sites[0].pc, c.pc) << c.what;
    }
}

// The high-RAM page as the two variants of the OAM-DMA routine make it.
TEST(TranslatedCode, HighRamVariantsFollowTheirTable) {
    Switches switches;
    const uint8_t routine[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    struct Case {
        uint16_t pc, bank;
        int variant;  // 0: func_ff80, 0x0C: func_0c_ff81, -1: fallback
        uint32_t reason;
        uint16_t variants;
    };
    const Case cases[] = {
        {0xFF80, 0, 0, 0, 0},       {0xFF80, 0x0C, 0, 0, 0},   {0xFF80, 5, 0, 0, 0},
        {0xFF81, 0, 0x0C, 0, 0},    {0xFF81, 0x0C, 0x0C, 0, 0}, {0xFF81, 5, 0x0C, 0, 0},
        {0xFF82, 0, 0, 0, 0},       {0xFF82, 0x0C, 0x0C, 0, 0}, {0xFF82, 5, -1, 2, 2},
        {0xFF84, 0, 0, 0, 0},       {0xFF84, 0x0C, 0x0C, 0, 0}, {0xFF85, 3, -1, 2, 2},
        {0xFF87, 0x0C, 0x0C, 0, 0}, {0xFF83, 0, -1, 1, 0},      {0xFF86, 0x0C, -1, 1, 0},
    };
    for (const Case& c : cases) {
        Machine m;
        std::memcpy(m.ctx->hram, routine, sizeof routine);
        m.ctx->sp = 0xDFF0;
        gb_write16(m.ctx, 0xDFF0, 0x0150);
        m.ctx->hl = 0x8000;
        m.ctx->vram[0] = 0x77;
        m.ctx->a = 0x05;
        m.ctx->pc = c.pc;
        m.ctx->single_step = 1;
        testing::internal::CaptureStderr();
        Mossvale__USA__dispatch_ff(m.ctx, c.pc, c.bank);
        testing::internal::GetCapturedStderr();
        const std::string what = "pc " + std::to_string(c.pc) + " bank " + std::to_string(c.bank);
        if (c.variant < 0) {
            ASSERT_EQ(m.ctx->fallback_site_count, 1) << what;
            EXPECT_EQ(m.ctx->fallback_sites[0].reason, c.reason) << what;
            EXPECT_EQ(m.ctx->fallback_sites[0].compiled_bank_variants, c.variants) << what;
            continue;
        }
        EXPECT_EQ(m.ctx->fallback_site_count, 0) << what;
        if (c.pc == 0xFF81) {
            EXPECT_EQ(m.ctx->b, 0x77) << what << ": LD B,(HL) of the 0C variant";
        }
        if (c.pc == 0xFF80) {
            EXPECT_EQ(m.ctx->pc, 0xFF82) << what;
        }
    }
    // The JR NZ at FF85 stays in func_ff80's body, and returns to the
    // dispatcher from func_0c_ff81's: without single-step, the bank-0
    // variant runs the wait loop to its end, the 0C variant stops after it.
    for (const uint16_t bank : {(uint16_t)0, (uint16_t)0x0C}) {
        Machine m;
        std::memcpy(m.ctx->hram, routine, sizeof routine);
        m.ctx->sp = 0xDFF0;
        gb_write16(m.ctx, 0xDFF0, 0x0150);
        m.ctx->a = 3;
        m.ctx->pc = 0xFF84;
        Mossvale__USA__dispatch_ff(m.ctx, 0xFF84, bank);
        if (bank == 0) {
            EXPECT_EQ(m.ctx->a, 0);
            EXPECT_EQ(m.ctx->pc, 0x0150) << "the loop and the RET ran in func_ff80";
        } else {
            EXPECT_EQ(m.ctx->a, 2);
            EXPECT_EQ(m.ctx->pc, 0xFF84) << "the 0C variant returns after the taken JR NZ";
        }
    }
}

// gb_dispatch reaches the high-RAM translation only while high RAM holds the
// routine, at the offsets that were translated.
TEST(TranslatedCode, DispatchChecksTheHighRamBytes) {
    Switches switches;
    const uint8_t routine[8] = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
    for (const bool intact : {true, false}) {
      for (const bool dma : {false, true}) {
        Machine m;
        std::memcpy(m.ctx->hram, routine, sizeof routine);
        if (!intact) m.ctx->hram[7] = 0xC8;
        m.ctx->hl = 0xFF90;  // high RAM stays readable during OAM DMA
        m.ctx->hram[0x10] = 0x66;
        m.ctx->dma.active = dma ? 1 : 0;
        testing::internal::CaptureStderr();
        m.ctx->single_step = 1;
        gb_dispatch(m.ctx, 0xFF81);  // no native stub runs LD B,(HL)
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.ctx->b, 0x66);
        EXPECT_EQ(m.ctx->pc, 0xFF82);
        if (intact) {
            EXPECT_EQ(m.ctx->fallback_site_count, 0);
        } else {
            ASSERT_EQ(m.ctx->fallback_site_count, 1);
            EXPECT_EQ(m.ctx->fallback_sites[0].reason, GB_FALLBACK_WRITABLE_HRAM);
        }
      }
    }
}

TEST(TranslatedCode, AccessorsUseTheBusOnlyWhereTheyMust) {
    Switches switches;
    lumo_benchmark_fast_tick_enabled = 1;
    for (const bool dma : {false, true}) {
        Machine m;
        m.ctx->io[GB_IO_LY] = 0x5B;
        m.ctx->wram_bank = 3;
        m.ctx->wram[0x3123] = 0xA7;
        m.ctx->a = 0x99;
        m.ctx->pc = kAccessors;
        m.ctx->dma.active = dma ? 1 : 0;
        m.ctx->dma.cycles_remaining = 640;
        gb_bus_log_start(m.ctx);
        for (int i = 0; i < 4; ++i) gb_debug_step(m.ctx, false);
        const std::vector<GBBusAccess> log = data_accesses(gb_bus_log_stop());
        std::string text = gb_bus_log_text(log);
        if (!dma) {
            // LY from the register block, D123 from bank 3, FF80 into high
            // RAM: only the IE write reaches the bus.
            ASSERT_EQ(log.size(), 1u) << text;
            EXPECT_EQ(log[0].addr, 0xFFFF);
            EXPECT_EQ(m.ctx->hram[0], 0xA7);
        } else {
            // During OAM DMA every access goes through the bus.
            ASSERT_EQ(log.size(), 4u) << text;
            EXPECT_EQ(log[0].addr, 0xFF44);
            EXPECT_EQ(log[1].addr, 0xD123);
            EXPECT_EQ(log[2].addr, 0xFF80);
            EXPECT_EQ(log[3].addr, 0xFFFF);
        }
        EXPECT_EQ(m.ctx->fallback_site_count, 0);
    }
}

// A long chain of direct transitions between bank 0 and bank 1 runs in
// constant stack depth: on a 64 KiB thread stack, 100,000 transitions would
// overflow it many times over if they were calls.
void* run_chain(void* arg) {
    GBContext* ctx = static_cast<GBContext*>(arg);
    gb_dispatch(ctx, kChain);
    return nullptr;
}

TEST(TranslatedCode, DirectTransitionsAreTailCalls) {
    Switches switches;
    Machine m;
    m.map_bank(1);
    m.ctx->bc = 50000;
    m.ctx->stopped = 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_chain, m.ctx), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(m.ctx->bc, 0);
    EXPECT_EQ(m.ctx->halted, 1);
    EXPECT_EQ(m.ctx->pc, kChainEnd + 1);
    EXPECT_EQ(m.ctx->dispatch_fallbacks, 0u);
    // 50,000 turns of DEC BC, LD A,B, OR C, JP Z (not taken), JP, JP: each
    // turn is one pass through both regions, so no pass returned to the
    // dispatcher: the interpreter would show up in the books otherwise.
    EXPECT_EQ(m.ctx->interpreter_entries, 0u);
}

}  // namespace
