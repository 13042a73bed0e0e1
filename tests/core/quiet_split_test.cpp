// The clock's quick paths inside a run (quiet ticks that only count, a
// sample point passed without the full tick, timed operations whose ticks
// pass as one) must leave exactly what the full tick leaves. A machine
// outside a run takes the full path on every tick: the same ticks and
// operations on both must give the same machine, around timer overflows and
// reloads, OAM DMA, the picture unit's events and the sound unit's samples.
// One big tick must give what the many small ones give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/core_internal.h"
#include "core_fixture.h"

using namespace gbtest;

namespace {

std::map<const GBContext*, std::vector<int16_t>>& samples() {
    static std::map<const GBContext*, std::vector<int16_t>> by_context;
    return by_context;
}

void record_sample(GBContext* ctx, int16_t left, int16_t right) {
    samples()[ctx].push_back(left);
    samples()[ctx].push_back(right);
}

// Everything the units leave: counters, registers, memories, the picture
// unit's position and picture, the sound unit's record and its samples.
struct Snapshot {
    uint32_t cycles;
    decltype(GBContext::total_cycles) total_cycles;
    uint32_t frame_cycles, frame_lcd_off_cycles;
    uint64_t total_lcd_off_cycles;
    uint8_t serial_active;
    uint32_t serial_remaining;
    uint16_t div_counter, sp, hl, bc, pc;
    int8_t reload_state;
    uint8_t dma_active, dma_pending, dma_progress;
    uint16_t dma_remaining;
    uint32_t ppu_mode, ppu_mode_cycles, ppu_line;
    std::vector<uint8_t> io, oam, wram, hram, vram, apu, picture;
    std::vector<int16_t> sound;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(GBContext* c) {
    gb_clock_leave_run(c);  // the lagging timer catches up
    lumo_audio_sync(c);
    gb_sync(c);
    Snapshot s{};
    s.cycles = c->cycles;
    s.total_cycles = c->total_cycles;
    s.frame_cycles = c->frame_cycles;
    s.frame_lcd_off_cycles = c->frame_lcd_off_cycles;
    s.total_lcd_off_cycles = c->total_lcd_off_cycles;
    s.serial_active = c->serial_active;
    s.serial_remaining = c->serial_cycles_remaining;
    s.div_counter = c->div_counter;
    s.sp = c->sp;
    s.hl = c->hl;
    s.bc = c->bc;
    s.pc = c->pc;
    s.reload_state = c->timer_reload_state;
    s.dma_active = c->dma.active;
    s.dma_pending = c->dma.start_pending;
    s.dma_progress = c->dma.progress;
    s.dma_remaining = c->dma.cycles_remaining;
    s.ppu_mode = c->ppu->mode;
    s.ppu_mode_cycles = c->ppu->mode_cycles;
    s.ppu_line = c->ppu->line_counter;
    s.io.assign(c->io, c->io + GB_IO_SIZE);
    s.oam.assign(c->oam, c->oam + GB_OAM_SIZE);
    s.wram.assign(c->wram, c->wram + 0x2000);
    s.hram.assign(c->hram, c->hram + 0x7F);
    s.vram.assign(c->vram, c->vram + 0x4000);
    s.apu.resize(gb_audio_state_size());
    EXPECT_TRUE(gb_audio_save_state(c->apu, s.apu.data(), s.apu.size()));
    const uint32_t* fb = gb_get_framebuffer(c);
    if (fb) s.picture.assign(reinterpret_cast<const uint8_t*>(fb), reinterpret_cast<const uint8_t*>(fb + 160 * 144));
    s.sound = samples()[c];
    return s;
}

// A DMG (or a CGB) with the LCD on, a square wave playing and the timer as
// asked.
ContextPtr busy_machine(uint8_t tac, uint8_t tima, Model model = Model::dmg) {
    ContextPtr ctx = make_context(model);
    GBContext* c = ctx.get();
    samples()[c].clear();
    c->callbacks.audio_sample = record_sample;
    gb_write8(c, 0xFF40, 0x91);
    gb_write8(c, 0xFF26, 0x80);
    gb_write8(c, 0xFF24, 0x77);
    gb_write8(c, 0xFF25, 0xFF);
    gb_write8(c, 0xFF16, 0x80);
    gb_write8(c, 0xFF17, 0xF3);
    gb_write8(c, 0xFF18, 0x40);
    gb_write8(c, 0xFF19, 0x87);
    gb_write8(c, 0xFF06, 0xF0);
    gb_write8(c, 0xFF05, tima);
    gb_write8(c, 0xFF07, tac);
    for (int i = 0; i < 0x2000; ++i) c->wram[i] = (uint8_t)(i * 7 + 3);
    for (size_t i = 0; i < GB_OAM_SIZE; ++i) c->oam[i] = (uint8_t)(i * 13 + 1);  // corruption shows
    c->sp = 0xD800;
    c->hl = 0xC100;
    return ctx;
}

struct SplitCase {
    const char* name;
    uint8_t tac, tima;
    bool dma;                     // an OAM DMA from C100 starts first
    bool hdma;                    // a CGB: an H-blank HDMA from C200 is armed first
    std::vector<uint32_t> ticks;  // repeated until `total` cycles passed
    uint32_t total;
    bool lcd_off = false;         // the LCD is switched off first
    bool serial = false;          // a serial transfer on the internal clock starts first
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

void start_transfers(GBContext* c, const SplitCase& k) {
    if (k.lcd_off) gb_write8(c, 0xFF40, 0x11);
    if (k.serial) {
        gb_write8(c, 0xFF01, 0x5A);
        gb_write8(c, 0xFF02, 0x81);
    }
    if (k.dma) gb_write8(c, 0xFF46, 0xC1);
    if (k.hdma) {
        gb_write8(c, 0xFF51, 0xC2);
        gb_write8(c, 0xFF52, 0x00);
        gb_write8(c, 0xFF53, 0x08);
        gb_write8(c, 0xFF54, 0x00);
        gb_write8(c, 0xFF55, 0x8F);
    }
}

ContextPtr case_machine(const SplitCase& k) { return busy_machine(k.tac, k.tima, k.hdma ? Model::cgb : Model::dmg); }

void run_ticks(GBContext* c, const SplitCase& k) {
    start_transfers(c, k);
    uint32_t done = 0;
    for (size_t i = 0; done < k.total; i = (i + 1) % k.ticks.size()) {
        const uint32_t n = std::min(k.ticks[i], k.total - done);
        gb_tick(c, n);
        done += n;
    }
}

}  // namespace

class TickSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(TickSplit, QuickPathsAndOneBigTickMatchTheFullTick) {
    const SplitCase& k = GetParam();
    ContextPtr full = case_machine(k);
    run_ticks(full.get(), k);
    const Snapshot expected = snapshot(full.get());
    ASSERT_FALSE(expected.sound.empty());
    if (k.hdma) {
        EXPECT_EQ(full->hdma.blocks_remaining, 0) << "every block was copied";
    }

    ContextPtr quick = case_machine(k);
    gb_clock_enter_run(quick.get());
    run_ticks(quick.get(), k);
    EXPECT_TRUE(snapshot(quick.get()) == expected) << "ticks inside a run";

    ContextPtr big = case_machine(k);
    start_transfers(big.get(), k);
    gb_tick(big.get(), k.total);
    EXPECT_TRUE(snapshot(big.get()) == expected) << "one tick of all the cycles";
}

INSTANTIATE_TEST_SUITE_P(
    Clock, TickSplit,
    ::testing::Values(
        // TIMA overflows every few hundred cycles: the reload countdown and
        // window fall inside ticks of every size.
        SplitCase{"TimerReloadsFourCycleTicks", 0x05, 0xF8, false, false, {4}, 30000},
        SplitCase{"TimerReloadsMixedTicks", 0x05, 0xF8, false, false, {1, 3, 4, 8, 12, 16, 20, 24, 7, 5}, 30000},
        SplitCase{"SlowTimerOverflowOnce", 0x04, 0xFE, false, false, {12, 8, 4, 16}, 75000},
        SplitCase{"TimerStopped", 0x00, 0x00, false, false, {4, 8, 4, 12, 24}, 75000},
        // The DMA's 8-cycle delay and its 640 cycles, ending mid-tick.
        SplitCase{"DmaStartAndEnd", 0x00, 0x00, true, false, {3, 4, 5, 12, 4, 20}, 5000},
        SplitCase{"DmaUnderTheTimer", 0x05, 0xFD, true, false, {4, 8, 16}, 5000},
        // Sample points every 95 or so cycles, crossed by ticks of all sizes,
        // with the picture unit's events in between, over more than a frame.
        SplitCase{"SamplePointsLongTicks", 0x06, 0x00, false, false, {20, 24, 16, 96, 4, 200}, 80000},
        // The picture unit owes the CPU a block's stall at each H-blank, paid
        // by a nested tick.
        SplitCase{"HblankHdmaStalls", 0x05, 0x80, false, true, {4, 8, 12, 4, 20}, 20000},
        // With the LCD off the stretch's ticks also count the LCD-off cycles.
        SplitCase{"LcdOffTimerRuns", 0x05, 0xC0, false, false, {4, 8, 12, 20, 4}, 40000, true},
        // A serial transfer of 4,096 cycles ends inside a tick and raises
        // its interrupt, the timer running alongside.
        SplitCase{"SerialTransfer", 0x05, 0xE0, false, false, {4, 12, 8, 24, 3}, 9000, false, true}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The timed operations inside a run (where their ticks may pass as one)
// against the same operations outside one.
namespace {
struct OpCase {
    const char* name;
    std::function<void(GBContext*)> op;
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }
}  // namespace

class QuietTimedOperation : public ::testing::TestWithParam<OpCase> {};

TEST_P(QuietTimedOperation, LeavesWhatTheFullTicksLeave) {
    const OpCase& k = GetParam();
    const auto run = [&](bool in_run) {
        ContextPtr ctx = busy_machine(0x05, 0xF0);
        GBContext* c = ctx.get();
        if (in_run) gb_clock_enter_run(c);
        for (int i = 0; i < 3000; ++i) {
            k.op(c);
            // Keep the stack and HL in work RAM.
            if (c->sp < 0xC200 || c->sp > 0xDF00) c->sp = 0xD800;
            if (c->hl < 0xC100 || c->hl > 0xDF00) c->hl = 0xC100;
        }
        return snapshot(c);
    };
    const Snapshot expected = run(false);
    EXPECT_TRUE(run(true) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Clock, QuietTimedOperation,
    ::testing::Values(
        OpCase{"PushPop", [](GBContext* c) { lumo_timed_push16(c, c->hl); c->bc = lumo_timed_pop16(c); }},
        OpCase{"CallRet", [](GBContext* c) { lumo_timed_call(c, 0x2000, 0x1234); lumo_timed_ret(c); }},
        OpCase{"CallAfterImm16RetCc", [](GBContext* c) {
                   lumo_timed_call_after_imm16(c, 0x2000, 0x1234);
                   lumo_timed_ret_cc(c);
               }},
        OpCase{"RstReti", [](GBContext* c) { lumo_timed_rst(c, 0x0038, 0x4321); c->ime = 0; lumo_timed_reti(c); c->ime = 0; }},
        OpCase{"Jumps", [](GBContext* c) { lumo_timed_jump(c, 0x1000, 12); lumo_timed_jump(c, 0x1002, 8); lumo_timed_jump(c, 0x1004, 16); }},
        OpCase{"IncDec16", [](GBContext* c) { lumo_timed_inc16(c, &c->bc); lumo_timed_dec16(c, &c->sp); lumo_timed_inc16(c, &c->hl); }},
        OpCase{"HlAuto", [](GBContext* c) {
                   lumo_timed_hl_write_auto(c, lumo_timed_hl_read_auto(c, 1), -1);
                   lumo_timed_hl_write_auto(c, 0x5A, 1);
               }},
        OpCase{"StackInHighRam", [](GBContext* c) {
                   c->sp = 0xFFF0;
                   lumo_timed_call(c, 0x2000, 0x1234);
                   c->bc = lumo_timed_pop16(c);
                   c->sp = 0xD800;
               }},
        // Stacks and HL across the edges of the plain memories: the two work
        // RAM banks, the echo, the I/O page, IE and OAM.
        OpCase{"AcrossMemoryEdges", [](GBContext* c) {
                   for (const uint16_t sp : {0xD001, 0xE001, 0xFF81, 0x0001, 0xFE02, 0xC001}) {
                       c->sp = sp;
                       lumo_timed_push16(c, (uint16_t)(c->bc ^ sp));
                       c->de = lumo_timed_pop16(c);
                       lumo_timed_rst(c, 0x0008, c->de);
                       lumo_timed_ret(c);
                   }
                   for (const uint16_t hl : {0xCFFF, 0xDFFF, 0xFF7F, 0xFFFE, 0xFE9F}) {
                       c->hl = hl;
                       lumo_timed_hl_write_auto(c, (uint8_t)hl, 1);
                       c->b = lumo_timed_hl_read_auto(c, -1);
                       lumo_timed_inc16(c, &c->hl);
                   }
                   c->sp = 0xD800;
                   c->hl = 0xC100;
               }}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });
