// The sound unit driven by the machine's clock: a register program played
// through the bus and gb_tick must give byte-identical samples whether the
// clock batches the unit to the next sample or steps it on every tick, and
// whatever the sizes of the ticks.
#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

using apu_test::Sample;
using apu_test::TempDirTest;

// No step of the program needs a real write to address 1, so play can take it as a marker without
// hiding a bus access.
constexpr uint16_t SPEED_SWITCH = 0x0001;  // pseudo address: KEY1 armed, then STOP

// One bus access of the program. A wait of 0 puts it on the same cycle as the access before it.
struct Step {
    uint32_t wait;  // CPU cycles before the access
    uint16_t addr;
    uint8_t value;
};

// The first DIV write comes before the first speed switch and the second after it, so a CGB run
// clocks the sequencer through DIV at both speeds. The second switch comes after power is back on.
const Step kProgram[] = {
    {0, 0xFF26, 0x80}, {0, 0xFF25, 0xFF}, {0, 0xFF24, 0x77},
    {60, 0xFF10, 0x16}, {0, 0xFF11, 0x80}, {0, 0xFF12, 0xF2}, {0, 0xFF13, 0x10}, {0, 0xFF14, 0x85},
    {1000, 0xFF16, 0x40}, {0, 0xFF17, 0x2B}, {0, 0xFF18, 0xE0}, {0, 0xFF19, 0xC7},
    {0, 0xFF30, 0x13}, {0, 0xFF31, 0x57}, {0, 0xFF32, 0x9B}, {0, 0xFF33, 0xDF}, {0, 0xFF34, 0xFD},
    {0, 0xFF35, 0xB9}, {0, 0xFF36, 0x75}, {0, 0xFF37, 0x31}, {0, 0xFF1A, 0x80}, {0, 0xFF1C, 0x20},
    {0, 0xFF1D, 0x80}, {4444, 0xFF1E, 0x85},
    {2000, 0xFF21, 0xA3}, {0, 0xFF22, 0x2A}, {0, 0xFF23, 0xC0},
    {30000, 0xFF04, 0x00},  // DIV write: may clock the sequencer
    {9000, 0xFF24, 0x35}, {17, 0xFF25, 0xA5},
    {50000, SPEED_SWITCH, 0},
    {12000, 0xFF1C, 0x40}, {0, 0xFF19, 0x87},
    {20000, 0xFF04, 0x00},
    {33333, 0xFF26, 0x00},  // power off: the stream pauses
    {10000, 0xFF26, 0x80}, {0, 0xFF25, 0xFF}, {0, 0xFF24, 0x77}, {0, 0xFF12, 0xF3}, {0, 0xFF14, 0x86},
    {25000, SPEED_SWITCH, 0},
    {90000, 0xFF12, 0x00},
};

struct Result {
    std::vector<Sample> samples;
    std::string capture;
    GBApu state;
};

// The sound callback receives no user pointer, so the target vector is reached through this
// global. play must set it before the first tick and clear it before its Result goes out of scope.
std::vector<Sample>* g_collect = nullptr;
void collect(GBContext*, int16_t left, int16_t right) { g_collect->push_back({left, right}); }

// Plays the program on a fresh machine; `ticks` gives the tick sizes in turn.
Result play(bool cgb, bool eager, const std::vector<uint32_t>& ticks, std::string (*read_capture)()) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.model = cgb ? 1 : 0;
    config.audio_enabled = 1;
    // A global switch that outlives the context. It is put back to 0 at the end, or a batched run
    // after an eager one would be eager too.
    lumo_force_eager_audio = eager ? 1 : 0;
    GBContext* ctx = gb_context_create(&config);
    EXPECT_NE(ctx, nullptr);
    Result r;
    g_collect = &r.samples;
    ctx->callbacks.audio_sample = collect;

    size_t t = 0;
    // t keeps counting across calls, so the tick pattern runs on from one step to the next.
    // Clipping to the remaining cycles puts each access on the same cycle for every pattern: a
    // wait of 17 in 4-cycle ticks is 4, 4, 4, 4, 1. ticks must not be empty.
    auto run = [&](uint32_t cycles) {
        while (cycles) {
            uint32_t n = std::min(cycles, ticks[t++ % ticks.size()]);
            gb_tick(ctx, n);
            cycles -= n;
        }
    };
    for (const Step& s : kProgram) {
        run(s.wait);
        if (s.addr == SPEED_SWITCH) {
            // Skipped after the wait has been run, so a DMG machine keeps the program's timing and
            // merely leaves out the switch.
            if (!cgb) continue;
            gb_write8(ctx, 0xFF4D, 0x01);
            gb_stop(ctx);
        } else {
            gb_write8(ctx, s.addr, s.value);
        }
    }
    run(150000);
    // Cycles may still be pending in an open batch. Without this the copied state would lag behind
    // that of an eager run and the comparison of records would fail.
    lumo_audio_sync(ctx);
    r.state = *ctx->apu;
    gb_context_destroy(ctx);  // closes the capture
    lumo_force_eager_audio = 0;
    g_collect = nullptr;
    r.capture = read_capture();
    return r;
}

class ApuClock : public TempDirTest {
protected:
    // Static so that it can be passed to play as a plain function pointer. A missing file gives an
    // empty string, which the size check on the reference run then catches.
    static std::string read_capture() {
        std::string out;
        FILE* f = std::fopen("debug_audio.raw", "rb");
        if (!f) return out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
};

TEST_F(ApuClock, EagerAndBatchedGiveIdenticalStreams) {
    // Keeps whatever switching the debug aid on prints out of the test's own output.
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    testing::internal::GetCapturedStdout();
    const std::vector<uint32_t> machine_cycles = {4};
    const std::vector<uint32_t> mixed = {4, 8, 12, 4, 24, 16, 4, 20, 8, 4, 4, 12};
    const std::vector<uint32_t> odd = {1, 3, 7, 2, 5};
    for (bool cgb : {false, true}) {
        SCOPED_TRACE(cgb ? "CGB with speed switches" : "DMG");
        Result reference = play(cgb, false, machine_cycles, read_capture);
        // These checks keep the comparison from passing on trivial data: the stream must be long,
        // more than half of it audible, and the capture must hold 4 bytes per sample, two for each
        // side.
        ASSERT_GT(reference.samples.size(), 3000u);
        size_t audible = 0;
        for (const Sample& s : reference.samples) audible += (s.left != 0 || s.right != 0);
        ASSERT_GT(audible, reference.samples.size() / 2);
        ASSERT_EQ(reference.capture.size(), reference.samples.size() * 4);

        const struct {
            const char* name;
            bool eager;
            const std::vector<uint32_t>* ticks;
        } variants[] = {
            {"eager, 4-cycle ticks", true, &machine_cycles},
            {"batched, mixed ticks", false, &mixed},
            {"eager, mixed ticks", true, &mixed},
            {"batched, odd ticks", false, &odd},
            {"eager, odd ticks", true, &odd},
        };
        for (const auto& v : variants) {
            SCOPED_TRACE(v.name);
            Result r = play(cgb, v.eager, *v.ticks, read_capture);
            EXPECT_TRUE(r.capture == reference.capture) << "capture files differ";
            // Must stop the variant on a mismatch, because the loop below indexes both vectors by
            // the size of one.
            ASSERT_EQ(r.samples.size(), reference.samples.size());
            for (size_t i = 0; i < r.samples.size(); ++i) {
                ASSERT_TRUE(r.samples[i] == reference.samples[i]) << "sample " << i;
            }
            EXPECT_EQ(std::memcmp(&r.state, &reference.state, sizeof(GBApu)), 0);
        }
    }
}

TEST_F(ApuClock, RegisterAccessSeesPendingCycles) {
    // A read of NR52 must reflect a length expiry that happened inside the
    // still-open batch.
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    gb_write8(ctx, 0xFF11, 0x3F);
    gb_write8(ctx, 0xFF12, 0xF0);
    gb_write8(ctx, 0xFF14, 0xC0);
    ASSERT_EQ(gb_read8(ctx, 0xFF26) & 1, 1);
    // Distance to the next multiple of 0x2000, where bit 12 falls. A counter at 0xABCC gives
    // 0x2000 - 0x0BCC = 0x1434; one already on a multiple gives a full 0x2000.
    uint32_t to_edge = 0x2000 - (ctx->div_counter & 0x1FFF);
    while (to_edge > 4) {
        gb_tick(ctx, 4);
        to_edge -= 4;
    }
    gb_tick(ctx, to_edge);
    // Read straight after the tick that reaches the edge, with no explicit sync, so the bus read
    // itself has to bring the unit up to date before it answers.
    EXPECT_EQ(gb_read8(ctx, 0xFF26) & 1, 0);
    gb_context_destroy(ctx);
}

// With audio disabled the context has no unit at all, so writes, ticks and reads must cope with a
// null apu. Registers and wave memory alike then read as 0xFF.
TEST_F(ApuClock, ContextWithoutSoundReadsFF) {
    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->apu, nullptr);
    gb_write8(ctx, 0xFF26, 0x80);
    gb_tick(ctx, 10000);
    EXPECT_EQ(gb_read8(ctx, 0xFF26), 0xFF);
    EXPECT_EQ(gb_read8(ctx, 0xFF30), 0xFF);
    gb_context_destroy(ctx);
}

}  // namespace
