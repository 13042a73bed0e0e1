// Channel behaviour: triggers, length counters, envelopes, sweep, the wave
// channel and the noise shift register, and the frame sequencer's clocking
// by the divider.
#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

using apu_test::Machine;

// The registers of one channel that share a layout across channels, so a single test body can loop
// over them. nr52_bit is the mask for that channel's on flag as read back from 0xFF26.
struct ChannelRegs {
    int channel;
    uint16_t nrx1, nrx2, nrx4;
    uint8_t nr52_bit;
};

// Channel 3 is absent because it has no envelope: its DAC is switched by bit 7 of 0xFF1A and its
// loudness comes from the level bits of 0xFF1C, so tests handle it separately.
const ChannelRegs kEnvelopeChannels[] = {
    {1, 0xFF11, 0xFF12, 0xFF14, 0x01},
    {2, 0xFF16, 0xFF17, 0xFF19, 0x02},
    {4, 0xFF20, 0xFF21, 0xFF23, 0x08},
};

// Pass only channel numbers from kEnvelopeChannels. The default branch stands for channel 4, so a
// 3 would return the noise volume without complaint.
int32_t volume_of(const GBApu* apu, int channel) {
    switch (channel) {
        case 1: return apu->ch1_volume;
        case 2: return apu->ch2_volume;
        default: return apu->ch4_volume;
    }
}

// ---------------------------------------------------------------------------
// Triggers and the DAC
// ---------------------------------------------------------------------------

TEST(ApuTrigger, DacThresholdDecidesEnable) {
    // The DAC is on when at least one of the top five bits of NRx2 is set. 0x07 sets just the
    // period bits and leaves it off, while 0x08 sets only the direction bit and is enough, even
    // with volume 0.
    const struct {
        uint8_t nrx2;
        bool enabled;
    } cases[] = {{0x00, false}, {0x07, false}, {0x08, true}, {0x10, true}, {0xF7, true}};
    for (const ChannelRegs& ch : kEnvelopeChannels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ch" << ch.channel << " nrx2=" << std::hex << (int)c.nrx2);
            // A fresh machine for each case, so that a channel switched on by an earlier row
            // cannot make a later one pass.
            Machine m;
            m.write(ch.nrx2, c.nrx2);
            m.write(ch.nrx4, 0x80);
            EXPECT_EQ((m.read(0xFF26) & ch.nr52_bit) != 0, c.enabled);
            // The starting volume is the high nibble: 0xF7 gives 15, while 0x08 gives 0 although
            // the channel counts as on.
            EXPECT_EQ(volume_of(m.apu, ch.channel), c.nrx2 >> 4);
        }
    }
}

// The DAC is judged on each NRx2 write, not just at a trigger: going from 0xF0 to 0x08 keeps the
// channel on, and 0x07 clears its NR52 bit with no trigger or sequencer clock in between.
TEST(ApuTrigger, DacOffWriteStopsChannelAtOnce) {
    for (const ChannelRegs& ch : kEnvelopeChannels) {
        SCOPED_TRACE(testing::Message() << "ch" << ch.channel);
        Machine m;
        m.write(ch.nrx2, 0xF0);
        m.write(ch.nrx4, 0x80);
        ASSERT_NE(m.read(0xFF26) & ch.nr52_bit, 0);
        m.write(ch.nrx2, 0x08);
        EXPECT_NE(m.read(0xFF26) & ch.nr52_bit, 0) << "0x08 keeps the DAC on";
        m.write(ch.nrx2, 0x07);
        EXPECT_EQ(m.read(0xFF26) & ch.nr52_bit, 0);
    }
    // Channel 3 has a DAC bit of its own, bit 7 of 0xFF1A. The later write of 0x7F sets every bit
    // except that one, which shows that the others have no say.
    Machine m;
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    ASSERT_EQ(m.read(0xFF26) & 0x04, 0x04);
    m.write(0xFF1A, 0x7F);
    EXPECT_EQ(m.read(0xFF26) & 0x04, 0x00);
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.read(0xFF26) & 0x04, 0x00) << "a trigger with the DAC off leaves channel 3 off";
}

TEST(ApuTrigger, ChannelWithZeroInitialVolumeIsOnButSilent) {
    // NRx2 = 0x09: DAC on, volume 0 rising every envelope step. NR52 shows
    // the channel on, the envelope raises its volume, yet it is never heard.
    for (const ChannelRegs& ch : kEnvelopeChannels) {
        SCOPED_TRACE(testing::Message() << "ch" << ch.channel);
        Machine m;
        m.write(0xFF25, 0xFF);
        m.write(ch.nrx2, 0x09);
        m.write(ch.nrx4, 0x87);
        ASSERT_NE(m.read(0xFF26) & ch.nr52_bit, 0);
        // The four runs of 4000 cycles also carry DIV past one edge at 8192, so the sequencer gets
        // 33 clocks rather than 32. Step 7 is still reached four times, hence the volume of 4
        // below.
        for (int i = 0; i < 4; ++i) {
            m.clock_sequencer(8);  // one envelope step per 8 clocks
            m.run(4000);
        }
        EXPECT_EQ(volume_of(m.apu, ch.channel), 4);
        // Guards the loop below, which would pass on an empty stream. 16000 cycles at roughly 95
        // per sample give about 168 samples.
        ASSERT_GT(m.sample_count(), 100u);
        for (const auto& s : m.sink.samples) {
            ASSERT_EQ(s.left, 0);
            ASSERT_EQ(s.right, 0);
        }
    }
}

// Values are picked so that each loaded field differs: NR10 0x23 is sweep period 2 and shift 3,
// NR12 0xA5 is volume 10 and envelope period 5, and 0x34 with the low three bits of 0x82 makes
// frequency 0x234.
TEST(ApuTrigger, TriggerRestartsChannelState) {
    Machine m;
    m.write(0xFF10, 0x23);
    m.write(0xFF12, 0xA5);
    m.write(0xFF13, 0x34);
    m.write(0xFF14, 0x82);
    EXPECT_EQ(m.apu->ch1_length, 64) << "length 0 becomes the full length";
    EXPECT_EQ(m.apu->ch1_volume, 0xA);
    EXPECT_EQ(m.apu->ch1_envelope_timer, 5);
    EXPECT_EQ(m.apu->ch1_sweep_shadow, 0x234);
    EXPECT_EQ(m.apu->ch1_sweep_timer, 2);
    EXPECT_EQ(m.apu->ch1_sweep_enabled, 1);
    EXPECT_EQ(m.apu->ch1_duty_pos, 0);
    EXPECT_EQ(m.apu->ch1_timer, 0u);

    m.write(0xFF1B, 0x00);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.apu->ch3_length, 256);
    // The wave channel has an 8-bit length load, so the count is 256 - 0x10 = 240. The trigger
    // fills in the full length only when the count stands at 0.
    m.write(0xFF1B, 0x10);
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.apu->ch3_length, 240) << "a non-zero length is kept";

    m.write(0xFF21, 0xF8);
    // Planted by hand so that the check can tell a reload from a register that still holds its
    // seed.
    m.apu->ch4_lfsr = 0x1234;
    m.write(0xFF23, 0x80);
    EXPECT_EQ(m.apu->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(m.apu->ch4_envelope_timer, 8) << "envelope period 0 loads 8";
}

// Lets all four channels run partway into a period and then triggers them again, so the zeros
// checked at the end come from the second trigger and not from a machine that has just started.
TEST(ApuTrigger, RetriggerRestartsTimersAndPositions) {
    Machine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, 0xFF);
    m.write(0xFF14, 0x87);  // period 4
    m.write(0xFF17, 0xF0);
    m.write(0xFF18, 0xFF);
    m.write(0xFF19, 0x87);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1D, 0xFE);
    m.write(0xFF1E, 0x87);  // period 4
    m.write(0xFF21, 0xF0);
    m.write(0xFF22, 0x07);  // divisor 112
    m.write(0xFF23, 0x80);
    // 22 cycles are five periods of 4 with 2 left over, so channels 1 to 3 stand at position 5
    // with a part-used timer. The noise timer counts up towards 112 and has had no shift yet, so
    // it reads 22.
    m.run(4 * 5 + 2);
    ASSERT_EQ(m.apu->ch1_duty_pos, 5);
    ASSERT_EQ(m.apu->ch2_duty_pos, 5);
    ASSERT_EQ(m.apu->ch3_position, 5);
    ASSERT_EQ(m.apu->ch4_timer, 22u);
    m.write(0xFF14, 0x87);
    m.write(0xFF19, 0x87);
    m.write(0xFF1E, 0x87);
    m.write(0xFF23, 0x80);
    EXPECT_EQ(m.apu->ch1_duty_pos, 0);
    EXPECT_EQ(m.apu->ch1_timer, 0u);
    EXPECT_EQ(m.apu->ch2_duty_pos, 0);
    EXPECT_EQ(m.apu->ch2_timer, 0u);
    EXPECT_EQ(m.apu->ch3_position, 0);
    EXPECT_EQ(m.apu->ch3_timer, 0u);
    EXPECT_EQ(m.apu->ch4_timer, 0u);
}

// ---------------------------------------------------------------------------
// Length counters
// ---------------------------------------------------------------------------

struct LengthCase {
    // One row of the length test. expected_length is what the load value leaves to count: 64 minus
    // its low six bits for channels 1, 2 and 4, and 256 minus the whole byte for channel 3.
    int channel;
    uint16_t load_addr, dac_addr, trigger_addr;
    uint8_t load, dac;
    int expected_length;
};

TEST(ApuLength, CountsDownOnEvenSequencerSteps) {
    // In 0xBD the top two bits belong to the duty and are ignored: the low six are 61, so 3
    // remain. For channel 3, 0xFE leaves 256 - 254 = 2.
    const LengthCase cases[] = {
        {1, 0xFF11, 0xFF12, 0xFF14, 0x3F, 0xF0, 1},   {1, 0xFF11, 0xFF12, 0xFF14, 0x3C, 0xF0, 4},
        {2, 0xFF16, 0xFF17, 0xFF19, 0xBD, 0xF0, 3},   {3, 0xFF1B, 0xFF1A, 0xFF1E, 0xFE, 0x80, 2},
        {3, 0xFF1B, 0xFF1A, 0xFF1E, 0xF0, 0x80, 16},  {4, 0xFF20, 0xFF21, 0xFF23, 0x3A, 0xF0, 6},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "ch" << c.channel << " load=" << std::hex << (int)c.load);
        const uint8_t bit = (uint8_t)(1 << (c.channel - 1));
        Machine m;
        m.write(c.load_addr, c.load);
        // The DAC has to be on before the trigger, or the trigger would leave the channel off and
        // the assertion below would stop the test.
        m.write(c.dac_addr, c.dac);
        m.write(c.trigger_addr, 0xC0);  // trigger with length enabled
        ASSERT_NE(m.read(0xFF26) & bit, 0);
        // The sequencer stands at step 7, so clocks 1, 3, 5, ... land on even
        // steps; the channel stops on the clock that brings the length to 0.
        int clocks_to_stop = c.expected_length * 2 - 1;
        // With length 3 the channel stops on clock 5, as steps 0, 2 and 4 each take one. After 4
        // clocks the sequencer stands at step 3 and one unit is left, so the channel must still be
        // on.
        m.clock_sequencer(clocks_to_stop - 1);
        EXPECT_NE(m.read(0xFF26) & bit, 0) << "still on one clock before";
        m.clock_sequencer();
        EXPECT_EQ(m.read(0xFF26) & bit, 0);
    }
}

// Without bit 6 of NRx4 the count is frozen rather than hidden: 64 clocks include 32 length steps,
// yet the single unit loaded by 0x3F is still there and is used up by the first length step after
// enabling.
TEST(ApuLength, DisabledLengthNeverStopsAndKeepsCount) {
    Machine m;
    m.write(0xFF11, 0x3F);
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x80);  // length not enabled
    m.clock_sequencer(64);
    EXPECT_EQ(m.read(0xFF26) & 0x01, 0x01);
    EXPECT_EQ(m.apu->ch1_length, 1);
    m.write(0xFF14, 0x40);  // enable without trigger
    m.clock_sequencer();    // step 7 -> 0 after 64 clocks: even
    EXPECT_EQ(m.read(0xFF26) & 0x01, 0x00);
    EXPECT_EQ(m.apu->ch1_length, 0);
}

TEST(ApuLength, LengthLoad63PlaysUntilNextEvenStepThroughTheDivider) {
    Machine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF11, 0x3F);
    m.write(0xFF14, 0xC0);
    // DIV 0x1FF0: the next falling edge of bit 12 is 16 cycles away; the
    // sequencer steps before the edge cycle itself runs.
    m.set_div(0x1FF0);
    // Takes DIV to 0x1FFF with bit 12 still set. The single cycle after it reaches 0x2000, where
    // the bit falls, the sequencer goes from 7 to 0 and the last length unit is spent.
    m.run(15);
    EXPECT_EQ(m.read(0xFF26) & 0x01, 0x01);
    m.run(1);
    EXPECT_EQ(m.read(0xFF26) & 0x01, 0x00);
    EXPECT_EQ(m.apu->frame_sequencer_step, 0);
}

// ---------------------------------------------------------------------------
// Frame sequencer and the divider
// ---------------------------------------------------------------------------

TEST(ApuSequencer, ClockedOnDividerEdgesAtBothSpeeds) {
    // The sequencer follows the falling edge of bit 12 in normal speed and of bit 13 in double
    // speed. Twice as many CPU cycles per step at twice the speed keep the step rate the same in
    // real time.
    const struct {
        bool double_speed;
        uint32_t period;
    } cases[] = {{false, 0x2000}, {true, 0x4000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.double_speed ? "double speed" : "normal speed");
        Machine m;
        m.double_speed = c.double_speed;
        // Starting off a boundary proves that steps follow DIV itself and not the cycles since
        // power-on: in normal speed the first edge comes after 0x2000 - 0x123 = 0x1EDD cycles.
        m.set_div(0x0123);
        uint32_t to_first = c.period - 0x0123;
        m.run(to_first - 1);
        EXPECT_EQ(m.apu->frame_sequencer_step, 7);
        m.run(1);
        EXPECT_EQ(m.apu->frame_sequencer_step, 0);
        // Five whole periods in one call, so a single batch has to find each edge inside it and
        // not just the first.
        m.run(c.period * 5);
        EXPECT_EQ(m.apu->frame_sequencer_step, 5);
        m.run(c.period - 1);
        EXPECT_EQ(m.apu->frame_sequencer_step, 5);
        m.run(1);
        EXPECT_EQ(m.apu->frame_sequencer_step, 6);
    }
}

TEST(ApuSequencer, StepTakesEffectBeforeTheEdgeCycle) {
    // Channel 1 with one length unit left stops at the next sequencer clock.
    // The first sample is produced by cycle 96; when DIV reaches its edge on
    // that same cycle, the channel is already off for that sample.
    const struct {
        // After 96 cycles these values reach 0x1FFF, 0x2000 and 0x2001, which puts the edge after
        // the sample, on its cycle, and one cycle before it.
        uint16_t div;
        bool audible;
    } cases[] = {{0x1F9F, true}, {0x1FA0, false}, {0x1FA1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "div=" << c.div);
        Machine m;
        // Length bits 63 leave one unit, and the top bits choose the duty. The 0xC7 written to
        // NR14 then triggers with the length counter enabled.
        m.write(0xFF11, 0xBF);
        m.write(0xFF12, 0xF0);
        m.write(0xFF14, 0xC7);
        m.set_div(c.div);
        m.run(96);
        ASSERT_EQ(m.sample_count(), 1u);
        EXPECT_EQ(m.sink.samples[0].left != 0, c.audible);
    }
}

// Bit 12 falls when the 16-bit counter overflows, just as at other multiples of 0x2000, so an edge
// test that compares old and new DIV values must allow for the new one being smaller.
TEST(ApuSequencer, DividerWrapCountsAsEdge) {
    Machine m;
    m.set_div(0xFFFF);
    m.run(1);  // 0xFFFF -> 0x0000
    EXPECT_EQ(m.apu->frame_sequencer_step, 0);
}

// Writing DIV zeroes the counter, so the watched bit falls only if it was set. 0x2FFF has bit 13
// set but bit 12 clear and does nothing in normal speed; 0x1000 clocks in normal speed but not in
// double speed, where bit 13 counts.
TEST(ApuSequencer, DivWriteClocksOnlyWhenTheBitIsSet) {
    const struct {
        uint16_t old_div;
        bool double_speed;
        bool clocks;
    } cases[] = {
        {0x1000, false, true},  {0x0FFF, false, false}, {0xF000, false, true}, {0x2FFF, false, false},
        {0x2000, true, true},   {0x1000, true, false},  {0x3FFF, true, true},  {0x0000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.old_div << (c.double_speed ? " double" : " normal"));
        Machine m;
        gb_audio_div_reset(m.apu, c.old_div, c.double_speed);
        EXPECT_EQ(m.apu->frame_sequencer_step, c.clocks ? 0 : 7);
    }
    Machine off;
    off.write(0xFF26, 0x00);
    gb_audio_div_reset(off.apu, 0x1000, false);
    EXPECT_EQ(off.apu->frame_sequencer_step, 7) << "no clock while powered off";
}

// Compares the whole record, so a timer, position or sample counter that moved would show up.
// 100000 cycles pass twelve sequencer edges and over a thousand sample points, which gives each of
// them the chance to move.
TEST(ApuSequencer, NothingAdvancesWhilePoweredOff) {
    Machine m;
    m.write(0xFF26, 0x00);
    GBApu before = *m.apu;
    m.run(100000);
    EXPECT_EQ(std::memcmp(&before, m.apu, sizeof(GBApu)), 0);
    EXPECT_EQ(m.sample_count(), 0u);
}

// ---------------------------------------------------------------------------
// Envelope
// ---------------------------------------------------------------------------

TEST(ApuEnvelope, StepsEveryPeriodOnStepSeven) {
    // The low three bits are the period in envelope clocks and bit 3 the direction. With 0xF2 the
    // volume drops on the second and fourth clocks, giving 15, 15, 14, 14, 13. At 0 and 15 it
    // holds instead of wrapping.
    const struct {
        uint8_t nrx2;
        int32_t volumes[5];  // after 0, 1, 2, 3, 4 envelope clocks
    } cases[] = {
        {0xF1, {15, 14, 13, 12, 11}},  // down, period 1
        {0xF2, {15, 15, 14, 14, 13}},  // down, period 2
        {0x29, {2, 3, 4, 5, 6}},       // up, period 1
        {0xE9, {14, 15, 15, 15, 15}},  // up, stops at 15
        {0x21, {2, 1, 0, 0, 0}},       // down, stops at 0
        {0x50, {5, 5, 5, 5, 5}},       // period 0: never changes
        {0x58, {5, 5, 5, 5, 5}},
    };
    for (const ChannelRegs& ch : kEnvelopeChannels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "ch" << ch.channel << " nrx2=" << std::hex << (int)c.nrx2);
            Machine m;
            m.write(ch.nrx2, c.nrx2);
            m.write(ch.nrx4, 0x80);
            EXPECT_EQ(volume_of(m.apu, ch.channel), c.volumes[0]);
            for (int i = 1; i < 5; ++i) {
                // From step 7, seven clocks lead through steps 0 to 6, where the volume must hold.
                // The eighth lands on step 7 and is the envelope clock.
                m.clock_sequencer(7);
                EXPECT_EQ(volume_of(m.apu, ch.channel), c.volumes[i - 1]) << "no change before step 7";
                m.clock_sequencer(1);
                EXPECT_EQ(volume_of(m.apu, ch.channel), c.volumes[i]) << "envelope clock " << i;
            }
        }
    }
}

// A trigger with period 0 loads 8, so a timer of 0 has to be planted by hand. The 32 clocks hold
// four envelope steps, none of which may count the timer below 0 or change the volume.
TEST(ApuEnvelope, StoppedTimerStaysStopped) {
    Machine m;
    m.write(0xFF12, 0xF1);
    m.write(0xFF14, 0x80);
    m.apu->ch1_envelope_timer = 0;
    m.clock_sequencer(32);
    EXPECT_EQ(m.apu->ch1_volume, 15);
    EXPECT_EQ(m.apu->ch1_envelope_timer, 0);
}

// The 16 clocks after the channel stops include two envelope steps. With period 1 a running
// envelope would have reached 13, so 15 shows that a channel which is off gets no volume changes.
TEST(ApuEnvelope, DisabledChannelEnvelopeFreezes) {
    Machine m;
    m.write(0xFF12, 0xF1);
    m.write(0xFF11, 0x3F);
    m.write(0xFF14, 0xC0);
    m.clock_sequencer(1);  // length expires
    ASSERT_EQ(m.read(0xFF26) & 1, 0);
    m.clock_sequencer(16);
    EXPECT_EQ(m.apu->ch1_volume, 15);
}

// ---------------------------------------------------------------------------
// Sweep
// ---------------------------------------------------------------------------

uint16_t ch1_frequency(const GBApu* apu) { return (uint16_t)((apu->nr14 & 7) << 8 | apu->nr13); }

// NR10 and the low frequency byte go in before NR14, because the trigger copies the frequency to
// the shadow, loads the sweep timer and makes the first overflow check from them. freq must fit in
// 11 bits; 0x7FF becomes 0xFF and 0x87.
void trigger_ch1(Machine& m, uint8_t nr10, uint16_t freq) {
    m.write(0xFF10, nr10);
    m.write(0xFF12, 0xF0);
    m.write(0xFF13, (uint8_t)(freq & 0xFF));
    m.write(0xFF14, (uint8_t)(0x80 | (freq >> 8)));
}

// Clocks the sequencer up to and including the next sweep step (2 or 6).
void clock_to_sweep_step(Machine& m) {
    // Clocks at least once before testing, so a call made on step 2 moves on to step 6 instead of
    // returning with nothing done. Repeated calls therefore count separate sweep steps.
    do {
        m.clock_sequencer();
    } while (m.apu->frame_sequencer_step != 2 && m.apu->frame_sequencer_step != 6);
}

TEST(ApuSweep, Calculations) {
    // Each sweep adds or subtracts the shadow shifted right. For 0x1B, 0x400 loses 0x80 to give
    // 0x380, then loses 0x70 to give 0x310. On trigger, 0x555 + 0x2AA is exactly 0x7FF and passes,
    // while 0x600 + 0x300 = 0x900 switches the channel off.
    const struct {
        const char* name;
        uint8_t nr10;
        uint16_t freq;
        bool on_after_trigger;
        int sweeps;
        uint16_t freq_after;
        bool on_after;
    } cases[] = {
        {"shift 0 never changes the frequency", 0x10, 0x700, true, 6, 0x700, true},
        {"shift 0 with the top frequency", 0x70, 0x7FF, true, 6, 0x7FF, true},
        {"add", 0x11, 0x100, true, 1, 0x180, true},
        {"add twice", 0x11, 0x100, true, 2, 0x240, true},
        {"negate", 0x19, 0x400, true, 1, 0x200, true},
        {"negate shift 3", 0x1B, 0x400, true, 2, 0x310, true},
        {"negate at the top never overflows", 0x19, 0x7FF, true, 1, 0x400, true},
        {"overflow on trigger", 0x11, 0x600, false, 0, 0x600, false},
        {"exactly 0x7FF on trigger is fine", 0x11, 0x555, true, 0, 0x555, true},
        // 0x500 + 0x280 = 0x780 is written back, then the second check
        // 0x780 + 0x3C0 >= 0x800 stops the channel.
        {"second check stops after write-back", 0x11, 0x500, true, 1, 0x780, false},
        {"period 0 never sweeps", 0x01, 0x100, true, 8, 0x100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        trigger_ch1(m, c.nr10, c.freq);
        EXPECT_EQ((m.read(0xFF26) & 1) != 0, c.on_after_trigger);
        int period = (c.nr10 >> 4) & 7;
        for (int s = 0; s < c.sweeps; ++s) {
            // One sweep takes as many sweep steps as the period. Period 0 loads the timer with 8,
            // so eight steps are given per round to prove that the timer running out changes
            // nothing.
            for (int p = 0; p < (period ? period : 8); ++p) clock_to_sweep_step(m);
        }
        EXPECT_EQ(ch1_frequency(m.apu), c.freq_after);
        EXPECT_EQ((m.read(0xFF26) & 1) != 0, c.on_after);
    }
}

TEST(ApuSweep, ShadowDrivesCalculationNotTheRegisters) {
    Machine m;
    trigger_ch1(m, 0x11, 0x100);
    // Rewriting the frequency registers changes the tone but not the shadow.
    m.write(0xFF13, 0x00);
    // Bit 7 is clear, so this is not a trigger and the shadow stays at 0x100. The sweep then
    // writes 0x100 + 0x80 = 0x180 over the 0x200 just set; working from the registers would have
    // given 0x300.
    m.write(0xFF14, 0x02);
    clock_to_sweep_step(m);
    EXPECT_EQ(m.apu->ch1_sweep_shadow, 0x180);
    EXPECT_EQ(ch1_frequency(m.apu), 0x180);
}

// Sweep steps are 2 and 6 only, so the 11 clocks here hold three of them. The timer goes 3, 2, 1
// and, on the third, reloads to 3 as the frequency moves from 0x100 to 0x180.
TEST(ApuSweep, TimerCountsSweepStepsOnly) {
    Machine m;
    trigger_ch1(m, 0x31, 0x100);  // period 3
    EXPECT_EQ(m.apu->ch1_sweep_timer, 3);
    m.clock_sequencer(3);  // steps 0, 1, 2: one sweep step
    EXPECT_EQ(m.apu->ch1_sweep_timer, 2);
    m.clock_sequencer(4);  // 3, 4, 5, 6
    EXPECT_EQ(m.apu->ch1_sweep_timer, 1);
    EXPECT_EQ(ch1_frequency(m.apu), 0x100);
    m.clock_sequencer(4);  // 7, 0, 1, 2
    EXPECT_EQ(ch1_frequency(m.apu), 0x180);
    EXPECT_EQ(m.apu->ch1_sweep_timer, 3);
}

TEST(ApuSweep, EnableFlagFollowsPeriodOrShift) {
    // A non-zero period or shift enables the sweep; the negate bit alone, 0x08, does not. The
    // timer takes the period, or 8 when that is 0, whether or not the sweep is enabled.
    const struct {
        uint8_t nr10;
        uint8_t enabled;
        int32_t timer;
    } cases[] = {{0x00, 0, 8}, {0x08, 0, 8}, {0x01, 1, 8}, {0x10, 1, 1}, {0x71, 1, 7}};
    for (const auto& c : cases) {
        Machine m;
        trigger_ch1(m, c.nr10, 0x100);
        EXPECT_EQ(m.apu->ch1_sweep_enabled, c.enabled) << std::hex << (int)c.nr10;
        EXPECT_EQ(m.apu->ch1_sweep_timer, c.timer) << std::hex << (int)c.nr10;
    }
}

// ---------------------------------------------------------------------------
// Square timing
// ---------------------------------------------------------------------------

TEST(ApuSquare, DutyStepsFollowTheLiveFrequency) {
    Machine m;
    m.write(0xFF17, 0xF0);
    m.write(0xFF18, 0x00);
    m.write(0xFF19, 0x87);  // period (2048 - 0x700) x 4 = 1024
    m.run(1023);
    EXPECT_EQ(m.apu->ch2_duty_pos, 0);
    m.run(1);
    EXPECT_EQ(m.apu->ch2_duty_pos, 1);
    // Eight steps are one full turn of the duty pattern, so the position comes back to 1. The 9216
    // cycles so far are exactly nine periods, which leaves no remainder to disturb the switch to a
    // new period below.
    m.run(1024 * 8);
    EXPECT_EQ(m.apu->ch2_duty_pos, 1) << "the duty step wraps at 8";
    m.write(0xFF18, 0xFF);
    m.write(0xFF19, 0x07);  // period 4, no trigger
    // Three steps of the new 4-cycle period lead from position 1 to 4. The position carries on
    // from where it was because the write to NR24 had bit 7 clear.
    m.run(4 * 3);
    EXPECT_EQ(m.apu->ch2_duty_pos, 4);
}

// ---------------------------------------------------------------------------
// Wave channel
// ---------------------------------------------------------------------------

TEST(ApuWave, OutputLevelShiftsTheSample) {
    // Bits 5 and 6 select the level, and 0x9F and 0xBF check that the rest are ignored. The nibble
    // 14 is shifted right by 0, 1 or 2 and then centred by taking off 8. Level 0 is true silence,
    // 0 and not -8.
    const struct {
        uint8_t nr32;
        int expected;  // channel value for the sample nibble 0xE
    } cases[] = {{0x00, 0}, {0x20, 14 - 8}, {0x40, 7 - 8}, {0x60, 3 - 8}, {0x9F, 0}, {0xBF, 14 - 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nr32=" << std::hex << (int)c.nr32);
        Machine m;
        // The same nibble in all 32 positions, so the result does not depend on which one is
        // playing when the sample is taken.
        for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0xEE);
        m.write(0xFF25, 0x04);  // channel 3 to the right only
        m.write(0xFF24, 0x07);
        m.write(0xFF1A, 0x80);
        m.write(0xFF1C, c.nr32);
        m.write(0xFF1E, 0x80);
        m.run(96);
        ASSERT_EQ(m.sample_count(), 1u);
        // The first sample after a silent start passes the filter unchanged.
        EXPECT_EQ(m.sink.samples[0].right, c.expected * 8 * 64);
        EXPECT_EQ(m.sink.samples[0].left, 0);
    }
}

TEST(ApuWave, PositionAdvancesAndWraps) {
    Machine m;
    m.write(0xFF1A, 0x80);
    m.write(0xFF1D, 0xFF);
    m.write(0xFF1E, 0x87);  // period (2048 - 2047) x 2 = 2
    m.run(2 * 31);
    EXPECT_EQ(m.apu->ch3_position, 31);
    m.run(2);
    EXPECT_EQ(m.apu->ch3_position, 0);
    // Clearing bit 7 turns the DAC off and stops the channel. Had it gone on, 100 cycles would be
    // 50 steps and leave it at position 18.
    m.write(0xFF1A, 0x00);
    m.run(100);
    EXPECT_EQ(m.apu->ch3_position, 0) << "a stopped channel keeps its position";
}

// ---------------------------------------------------------------------------
// Noise channel
// ---------------------------------------------------------------------------

TEST(ApuNoise, FirstShiftsFromTrigger) {
    // A trigger seeds the register with 0x7FFF. Bits 0 and 1 are equal for 14 shifts, so zeros
    // come in until 0x0001 is left; there they differ, and shift 15 brings a one into bit 14,
    // giving 0x4000. In 7-bit mode the first zero also clears bit 6, turning 0x3FFF into 0x3FBF.
    const struct {
        uint8_t nr43;
        uint32_t shifts;
        uint16_t lfsr;
    } cases[] = {
        // 15-bit: zeros enter at bit 14 while bits 0 and 1 agree.
        {0x00, 1, 0x3FFF}, {0x00, 13, 0x0003}, {0x00, 14, 0x0001}, {0x00, 15, 0x4000},
        // 7-bit: bit 6 takes the same new bit.
        {0x08, 1, 0x3FBF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nr43=" << std::hex << (int)c.nr43 << std::dec << " shifts=" << c.shifts);
        Machine m;
        m.write(0xFF21, 0xF0);
        m.write(0xFF22, c.nr43);
        m.write(0xFF23, 0x80);
        // The last cycle goes in a call of its own, so the part-used period has to carry over from
        // one call to the next for the final shift to happen.
        m.run(8 * c.shifts - 1);  // divisor 8 at code 0, shift 0
        m.run(1);
        EXPECT_EQ(m.apu->ch4_lfsr, c.lfsr);
    }
}

TEST(ApuNoise, SequencePeriods) {
    // The 15-bit register runs through all 32,767 non-zero states; in 7-bit
    // mode the low seven bits repeat every 127 shifts.
    Machine m;
    m.write(0xFF21, 0xF0);
    m.write(0xFF22, 0x00);
    m.write(0xFF23, 0x80);
    m.run(8 * 32767);
    EXPECT_EQ(m.apu->ch4_lfsr, 0x7FFF);

    Machine s;
    s.write(0xFF21, 0xF0);
    s.write(0xFF22, 0x08);
    s.write(0xFF23, 0x80);
    s.run(8 * 20);
    uint16_t low = s.apu->ch4_lfsr & 0x7F;
    s.run(8 * 127);
    EXPECT_EQ(s.apu->ch4_lfsr & 0x7F, low);
    // 63 is not a multiple of 127, so the low bits must differ here. Without this, a register
    // stuck on one value would pass the check above.
    s.run(8 * 63);
    EXPECT_NE(s.apu->ch4_lfsr & 0x7F, low);
}

TEST(ApuNoise, ManyShiftsAtOnceMatchOneAtATime) {
    // Between two samples the register may shift a dozen times or more; it
    // must come out as one shift per call gives, in both widths, from a
    // register with its unused top bit set too (a restored record).
    for (uint8_t nr43 : {0x00, 0x08, 0x10, 0x18, 0x01, 0x09}) {
        // Planted after the trigger further down, since the trigger itself would put 0x7FFF back.
        for (uint16_t start : {0x7FFF, 0x1234, 0xFFFF}) {
            Machine one, many;
            for (Machine* m : {&one, &many}) {
                m->write(0xFF21, 0xF0);
                m->write(0xFF22, nr43);
                m->write(0xFF23, 0x80);
                m->apu->ch4_lfsr = start;
            }
            // One cycle per call allows at most one shift in each, which makes this machine the
            // reference. At 8 cycles per shift the single call below has to make 500.
            for (int i = 0; i < 4000; ++i) one.run(1);
            many.run(4000);
            SCOPED_TRACE(testing::Message() << "NR43 " << std::hex << (int)nr43 << " from " << start);
            EXPECT_EQ(one.apu->ch4_lfsr, many.apu->ch4_lfsr);
            // The streams are compared as well, since the registers could agree at the end after
            // differing at a sample point on the way.
            EXPECT_TRUE(one.sink.samples == many.sink.samples);
            EXPECT_GT(one.sink.samples.size(), 40u);
        }
    }
}

TEST(ApuNoise, DivisorAndShiftSetTheRate) {
    // The low three bits give a divisor of 16 times their value, or 8 for 0, and the high nibble
    // doubles it that many times. 0x25 is 80 << 2 = 320 cycles; 0xD0 is 8 << 13 = 65536.
    const struct {
        uint8_t nr43;
        uint32_t cycles_per_shift;
    } cases[] = {{0x01, 16}, {0x02, 32},  {0x03, 48},  {0x04, 64},  {0x05, 80},     {0x06, 96},
                 {0x07, 112}, {0x10, 16}, {0x25, 320}, {0xD0, 8 << 13}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "nr43=" << std::hex << (int)c.nr43);
        Machine m;
        m.write(0xFF21, 0xF0);
        m.write(0xFF22, c.nr43);
        m.write(0xFF23, 0x80);
        m.run(c.cycles_per_shift - 1);
        EXPECT_EQ(m.apu->ch4_lfsr, 0x7FFF);
        m.run(1);
        EXPECT_EQ(m.apu->ch4_lfsr, 0x3FFF);
        EXPECT_EQ(m.apu->ch4_timer, 0u);
    }
}

}  // namespace
