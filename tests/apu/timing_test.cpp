// Sample timing, mixing, the DC-blocking filter, and the rule that splitting
// a stretch of cycles differently gives identical samples and state.
#include <gtest/gtest.h>

#include <random>

#include "apu_test_support.h"

namespace {

using apu_test::Machine;
using apu_test::Sample;

// ---------------------------------------------------------------------------
// Sample timing
// ---------------------------------------------------------------------------

TEST(ApuTiming, FirstSampleComes96CyclesAfterPowerOn) {
    Machine m;
    EXPECT_EQ(gb_audio_cycles_until_sample(m.apu), 96u);
    m.run(95);
    EXPECT_EQ(m.sample_count(), 0u);
    EXPECT_EQ(gb_audio_cycles_until_sample(m.apu), 1u);
    m.run(1);
    EXPECT_EQ(m.sample_count(), 1u);
    // 96 x 44,100 - 2^22 = 39,296 left over: the next one is 95 cycles away.
    EXPECT_EQ(m.apu->sample_phase, 39296u);
    EXPECT_EQ(gb_audio_cycles_until_sample(m.apu), 95u);

    m.run(1000);
    m.write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_cycles_until_sample(m.apu), 0xFFFFFFFFu);
    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.apu->sample_phase, 0u);
    EXPECT_EQ(gb_audio_cycles_until_sample(m.apu), 96u);
    size_t before = m.sample_count();
    m.run(95);
    EXPECT_EQ(m.sample_count(), before);
    m.run(1);
    EXPECT_EQ(m.sample_count(), before + 1);
}

TEST(ApuTiming, OneSecondGivesExactly44100Samples) {
    for (bool double_speed : {false, true}) {
        Machine m;
        m.double_speed = double_speed;
        m.run(GB_CYCLES_PER_SECOND * (double_speed ? 2 : 1));
        EXPECT_EQ(m.sample_count(), 44100u);
        EXPECT_EQ(m.apu->sample_phase, 0u);
        EXPECT_EQ(m.apu->cycle_counter, GB_CYCLES_PER_SECOND);
    }
}

TEST(ApuTiming, PowerOffPausesTheStream) {
    Machine m;
    m.run(10000);
    size_t before = m.sample_count();
    m.write(0xFF26, 0x00);
    m.run(100000);
    EXPECT_EQ(m.sample_count(), before) << "no samples at all while off, not silence";
    m.write(0xFF26, 0x80);
    m.run(50);
    uint32_t phase = m.apu->sample_phase;
    m.write(0xFF26, 0x80);  // already on: nothing restarts
    EXPECT_EQ(m.apu->sample_phase, phase);
    m.write(0xFF26, 0x8F);
    EXPECT_EQ(m.apu->sample_phase, phase);
}

TEST(ApuTiming, SamplesReachTheCallbackAndTheLastIsKept) {
    Machine m;
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0xFF);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);
    m.write(0xFF1E, 0x80);
    m.run(96 * 10);
    ASSERT_EQ(m.sample_count(), 10u);
    int16_t l = 0, r = 0;
    gb_audio_get_samples(m.apu, &l, &r);
    EXPECT_EQ(l, m.sink.samples.back().left);
    EXPECT_EQ(r, m.sink.samples.back().right);
    EXPECT_NE(l, 0);
    gb_audio_get_samples(m.apu, nullptr, &r);  // either output may be missing
    gb_audio_get_samples(m.apu, &l, nullptr);
}

// ---------------------------------------------------------------------------
// Mixer
// ---------------------------------------------------------------------------

// Channel 3 plays a constant +7 (every nibble 0xF at level 1); channel 4 a
// constant -15 (fresh shift register, bit 0 set, and the slowest rate).
void setup_constant_channels(Machine& m, bool ch3, bool ch4) {
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0xFF);
    if (ch3) {
        m.write(0xFF1A, 0x80);
        m.write(0xFF1C, 0x20);
        m.write(0xFF1E, 0x80);
    }
    if (ch4) {
        m.write(0xFF21, 0xF0);
        m.write(0xFF22, 0xF7);
        m.write(0xFF23, 0x80);
    }
}

TEST(ApuMixer, RoutingAndMasterVolume) {
    const struct {
        uint8_t nr51, nr50;
        bool ch3, ch4;
        int16_t left, right;
    } cases[] = {
        {0xFF, 0x77, true, false, 7 * 8 * 64, 7 * 8 * 64},
        {0x04, 0x77, true, false, 0, 7 * 8 * 64},
        {0x40, 0x77, true, false, 7 * 8 * 64, 0},
        {0x44, 0x70, true, false, 7 * 8 * 64, 7 * 1 * 64},
        {0x44, 0x03, true, false, 7 * 1 * 64, 7 * 4 * 64},
        {0x44, 0xF7, true, false, 7 * 8 * 64, 7 * 8 * 64},  // bit 7 (VIN) plays no part
        {0xFF, 0x77, true, true, (7 - 15) * 8 * 64, (7 - 15) * 8 * 64},
        {0x48, 0x77, true, true, 7 * 8 * 64, -15 * 8 * 64},
        {0x00, 0x77, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "nr51=" << (int)c.nr51 << " nr50=" << (int)c.nr50);
        Machine m;
        m.write(0xFF25, c.nr51);
        m.write(0xFF24, c.nr50);
        setup_constant_channels(m, c.ch3, c.ch4);
        m.run(96);
        ASSERT_EQ(m.sample_count(), 1u);
        // From a silent filter the first output equals the input.
        EXPECT_EQ(m.sink.samples[0].left, c.left);
        EXPECT_EQ(m.sink.samples[0].right, c.right);
    }
}

TEST(ApuMixer, SquareOutputIsBipolarByDuty) {
    Machine m;
    m.write(0xFF25, 0x22);
    m.write(0xFF16, 0x00);  // 12.5 %: only step 7 is high
    m.write(0xFF17, 0xA0);
    m.write(0xFF18, 0x00);
    m.write(0xFF19, 0x80);  // period 8192
    m.run(96);
    EXPECT_EQ(m.sink.samples[0].left, -10 * 8 * 64);
    m.apu->ch2_duty_pos = 7;
    m.apu->left_in_prev = m.apu->left_out_prev = 0;
    m.run(95);
    EXPECT_EQ(m.sink.samples[1].left, 10 * 8 * 64);
}

// ---------------------------------------------------------------------------
// DC-blocking filter
// ---------------------------------------------------------------------------

TEST(ApuFilter, LargeStepClampsThenDecays) {
    // A constructed input: every channel at its positive maximum on both
    // sides (x = (15 + 15 + 7 + 15) x 8 x 64 = 26,624) after a filter input
    // of -26,624, so the output jumps by 53,248 and clamps.
    Machine m;
    m.write(0xFF25, 0xFF);
    m.write(0xFF24, 0x77);
    m.write(0xFF11, 0xC0);
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x80);
    m.write(0xFF16, 0xC0);
    m.write(0xFF17, 0xF0);
    m.write(0xFF18, 0x00);
    m.write(0xFF19, 0x80);
    setup_constant_channels(m, true, true);
    m.apu->ch1_duty_pos = 1;  // 75 % duty: steps 1-6 high for 6 x 8,192 cycles
    m.apu->ch2_duty_pos = 1;
    m.apu->ch4_lfsr = 0x7FFE;  // bit 0 clear: +volume
    const int32_t x = 26624;
    m.apu->left_in_prev = m.apu->right_in_prev = -x;
    m.apu->left_out_prev = m.apu->right_out_prev = 0;

    m.run(96 * 300);
    ASSERT_GE(m.sample_count(), 300u);
    int32_t y = 2 * x;
    bool saw_unclamped = false;
    for (size_t i = 0; i < 300; ++i) {
        int16_t expected = (int16_t)(y > 32767 ? 32767 : y);
        ASSERT_EQ(m.sink.samples[i].left, expected) << "sample " << i;
        ASSERT_EQ(m.sink.samples[i].right, expected) << "sample " << i;
        if (y <= 32767) saw_unclamped = true;
        y = y * 255 / 256;  // positive: floor
    }
    EXPECT_TRUE(saw_unclamped) << "the output decays below the clamp";
    EXPECT_EQ(m.apu->left_in_prev, x);
}

TEST(ApuFilter, StoredOutputIsUnclamped) {
    Machine m;
    m.write(0xFF25, 0xFF);
    setup_constant_channels(m, true, false);
    m.apu->left_in_prev = -40000;
    m.apu->left_out_prev = 0;
    m.run(96);
    EXPECT_EQ(m.sink.samples[0].left, 32767);
    EXPECT_EQ(m.apu->left_out_prev, 3584 + 40000);
    EXPECT_EQ(m.apu->last_left, 32767);
}

TEST(ApuFilter, NegativeClampAndFloorRounding) {
    // The decay uses an arithmetic shift, so negative outputs round toward
    // minus infinity: -100 x 255 / 256 = -99.6 stays -100.
    Machine m;
    m.write(0xFF25, 0xFF);
    setup_constant_channels(m, true, false);
    m.run(96);
    m.apu->left_out_prev = -100;
    m.apu->right_out_prev = -40000;
    m.run(96 * 3);
    ASSERT_EQ(m.sample_count(), 4u);
    EXPECT_EQ(m.sink.samples[1].left, -100);
    EXPECT_EQ(m.sink.samples[3].left, -100);
    EXPECT_EQ(m.sink.samples[1].right, -32768);
    EXPECT_EQ(m.apu->right_out_prev, ((((-40000 * 32640) >> 15) * 32640) >> 15) * 32640 >> 15);
}

// ---------------------------------------------------------------------------
// Split invariance
// ---------------------------------------------------------------------------

// A register program: after `wait` CPU cycles, write `value` to `addr`.
// addr 0 stands for a DIV write.
struct Event {
    uint32_t wait;
    uint16_t addr;
    uint8_t value;
};

const Event kProgram[] = {
    {0, 0xFF25, 0xFF}, {0, 0xFF24, 0x77},
    // Channel 1: sweep up, envelope down, length.
    {100, 0xFF10, 0x22}, {0, 0xFF11, 0x90}, {0, 0xFF12, 0xF3}, {0, 0xFF13, 0x40}, {0, 0xFF14, 0xC3},
    // Channel 2: high tone, envelope up.
    {3000, 0xFF16, 0x40}, {0, 0xFF17, 0x39}, {0, 0xFF18, 0xF0}, {0, 0xFF19, 0x87},
    // Channel 3: wave with a ramp.
    {0, 0xFF30, 0x01}, {0, 0xFF31, 0x23}, {0, 0xFF32, 0x45}, {0, 0xFF33, 0x67}, {0, 0xFF34, 0x89},
    {0, 0xFF35, 0xAB}, {0, 0xFF36, 0xCD}, {0, 0xFF37, 0xEF}, {0, 0xFF1A, 0x80}, {0, 0xFF1B, 0x20},
    {0, 0xFF1C, 0x20}, {0, 0xFF1D, 0xC0}, {5123, 0xFF1E, 0xC6},
    // Channel 4: 7-bit noise, fast.
    {777, 0xFF21, 0xC2}, {0, 0xFF22, 0x19}, {0, 0xFF23, 0x80},
    {20000, 0xFF24, 0x53}, {0, 0xFF25, 0x5A},
    {9000, 0, 0},  // DIV write
    {31000, 0xFF1C, 0x60}, {1, 0xFF22, 0x31}, {12345, 0xFF14, 0x86},
    {40000, 0xFF12, 0x00}, {7, 0xFF1A, 0x00},
    {15000, 0, 0},
    // Power off and on mid-stream, then a fresh tone.
    {20000, 0xFF26, 0x00}, {5000, 0xFF26, 0x80}, {0, 0xFF25, 0xFF}, {0, 0xFF24, 0x77},
    {333, 0xFF17, 0xF1}, {0, 0xFF19, 0x86},
    {120000, 0xFF21, 0xF0},
};

struct Recording {
    std::vector<Sample> samples;
    GBApu state;
};

// Plays the program; split(n) yields the pieces in which n cycles are handed
// to the unit.
template <typename Split>
Recording play(bool double_speed, Split split) {
    Machine m;
    m.double_speed = double_speed;
    m.set_div(0x1ABC);
    for (const Event& e : kProgram) {
        for (uint32_t piece : split(e.wait)) m.run(piece);
        if (e.addr == 0) {
            gb_audio_div_reset(m.apu, m.div, double_speed);
            m.div = 0;
        } else {
            m.write(e.addr, e.value);
        }
    }
    for (uint32_t piece : split(200000)) m.run(piece);
    return {m.sink.samples, *m.apu};
}

void expect_same(const Recording& a, const Recording& b) {
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i) {
        ASSERT_TRUE(a.samples[i] == b.samples[i]) << "sample " << i;
    }
    EXPECT_EQ(std::memcmp(&a.state, &b.state, sizeof(GBApu)), 0);
}

TEST(ApuSplit, AnySplitGivesTheSameSamplesAndState) {
    for (bool double_speed : {false, true}) {
        SCOPED_TRACE(double_speed ? "double speed" : "normal speed");
        Recording whole = play(double_speed, [](uint32_t n) { return std::vector<uint32_t>{n}; });
        ASSERT_GT(whole.samples.size(), 2000u);
        size_t nonzero = 0;
        for (const Sample& s : whole.samples) nonzero += (s.left != 0 || s.right != 0);
        ASSERT_GT(nonzero, whole.samples.size() / 2) << "the program makes sound";

        // Every 4 cycles, like a tick per machine cycle.
        Recording ticks = play(double_speed, [](uint32_t n) {
            std::vector<uint32_t> pieces(n / 4, 4);
            if (n % 4) pieces.push_back(n % 4);
            return pieces;
        });
        expect_same(whole, ticks);

        // Random pieces, including single cycles and zero-length calls.
        std::mt19937 rng(1234);
        Recording random = play(double_speed, [&rng](uint32_t n) {
            std::vector<uint32_t> pieces;
            while (n) {
                uint32_t p = std::min<uint32_t>(n, rng() % 3 == 0 ? rng() % 3 : rng() % 9000);
                pieces.push_back(p);
                n -= p;
            }
            return pieces;
        });
        expect_same(whole, random);
    }
}

}  // namespace
