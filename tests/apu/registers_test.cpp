// Register access: read masks, post-boot values, power switching and the
// rules for wave RAM.
#include <gtest/gtest.h>

#include "apu_test_support.h"

namespace {

using apu_test::Machine;

// Checks the sound unit through its registers and, where a read would hide something, through the
// fields of its GBApu record. Apart from the creation test and the test without a unit, tests
// start from a fresh Machine, which has the post-boot values. The mask table serves two tests, one
// with the power on and one after power-off, since a cleared register reads the same as one
// written with 0x00. Triggers come after the DAC or volume write they need, and wave RAM is filled
// before channel 3 starts, because it refuses writes while that channel plays.
struct MaskCase {
    uint16_t addr;
    uint8_t after_00;  // read after writing 0x00
    uint8_t after_ff;  // read after writing 0xFF
};

// Bits set in after_00 read as 1 whatever was written: NR11 gives 0x3F, so only its two duty bits
// can be read back. NR52 is left out because writing 0x00 to it switches the power off, and wave
// RAM has tests of its own.
const MaskCase kMaskCases[] = {
    {0xFF10, 0x80, 0xFF}, {0xFF11, 0x3F, 0xFF}, {0xFF12, 0x00, 0xFF}, {0xFF13, 0xFF, 0xFF},
    {0xFF14, 0xBF, 0xFF}, {0xFF15, 0xFF, 0xFF}, {0xFF16, 0x3F, 0xFF}, {0xFF17, 0x00, 0xFF},
    {0xFF18, 0xFF, 0xFF}, {0xFF19, 0xBF, 0xFF}, {0xFF1A, 0x7F, 0xFF}, {0xFF1B, 0xFF, 0xFF},
    {0xFF1C, 0x9F, 0xFF}, {0xFF1D, 0xFF, 0xFF}, {0xFF1E, 0xBF, 0xFF}, {0xFF1F, 0xFF, 0xFF},
    {0xFF20, 0xFF, 0xFF}, {0xFF21, 0x00, 0xFF}, {0xFF22, 0x00, 0xFF}, {0xFF23, 0xBF, 0xFF},
    {0xFF24, 0x00, 0xFF}, {0xFF25, 0x00, 0xFF}, {0xFF27, 0xFF, 0xFF}, {0xFF28, 0xFF, 0xFF},
    {0xFF29, 0xFF, 0xFF}, {0xFF2A, 0xFF, 0xFF}, {0xFF2B, 0xFF, 0xFF}, {0xFF2C, 0xFF, 0xFF},
    {0xFF2D, 0xFF, 0xFF}, {0xFF2E, 0xFF, 0xFF}, {0xFF2F, 0xFF, 0xFF},
};

TEST(ApuRegisters, ReadMasksWhilePowered) {
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "addr=" << c.addr);
        // A new machine per row keeps a channel triggered by one row from affecting the next.
        Machine m;
        m.write(c.addr, 0x00);
        EXPECT_EQ(m.read(c.addr), c.after_00);
        m.write(c.addr, 0xFF);
        EXPECT_EQ(m.read(c.addr), c.after_ff);
    }
}

TEST(ApuRegisters, PoweredOffRegistersReadAsMasksAndIgnoreWrites) {
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "addr=" << c.addr);
        Machine m;
        // Sets the bits first, so that the power-off has something to clear.
        m.write(c.addr, 0xFF);
        m.write(0xFF26, 0x00);
        EXPECT_EQ(m.read(c.addr), c.after_00) << "power-off clears the register";
        m.write(c.addr, 0xFF);
        EXPECT_EQ(m.read(c.addr), c.after_00) << "writes while off are ignored";
    }
}

TEST(ApuRegisters, PostBootValues) {
    const struct {
        uint16_t addr;
        uint8_t value;
    } expected[] = {
        {0xFF10, 0x80}, {0xFF11, 0xBF}, {0xFF12, 0xF3}, {0xFF14, 0xBF}, {0xFF16, 0x3F}, {0xFF17, 0x00},
        {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1C, 0x9F}, {0xFF1E, 0xBF}, {0xFF21, 0x00}, {0xFF22, 0x00},
        {0xFF23, 0xBF}, {0xFF24, 0x77}, {0xFF25, 0xF3}, {0xFF26, 0xF0},
    };
    Machine m;
    for (const auto& e : expected) EXPECT_EQ(m.read(e.addr), e.value) << std::hex << e.addr;
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(m.read(a), 0x00);
    // The stored byte keeps bit 0 although the read above gives 0xF0: on a read the low bits come
    // from the channels that are playing, and none is.
    EXPECT_EQ(m.apu->nr52, 0xF1);
    EXPECT_EQ(m.apu->frame_sequencer_step, 7);
    EXPECT_EQ(m.apu->reserved164, 95u);
}

TEST(ApuRegisters, CreateGivesZeroRecordWithMarkerWord) {
    GBApu* apu = gb_audio_create();
    ASSERT_NE(apu, nullptr);
    GBApu expected;
    // The comparison below covers the whole record, so memset is used to give padding bytes a
    // known value too.
    std::memset(&expected, 0, sizeof(expected));
    expected.reserved164 = 95;
    // Creation alone gives no post-boot values; those come with the reset.
    EXPECT_EQ(std::memcmp(apu, &expected, sizeof(GBApu)), 0);
    gb_audio_destroy(apu);
}

TEST(ApuRegisters, Nr52ShowsPowerAndChannelFlags) {
    Machine m;
    // A non-zero volume turns the DAC on, without which the trigger would not start the channel.
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x80);
    // Bit 7 is the power, bits 4-6 read as 1 and bits 0-3 are channels 1-4. The following triggers
    // add one bit at a time: F1, F3, F7, FF.
    EXPECT_EQ(m.read(0xFF26), 0xF1);
    m.write(0xFF17, 0xF0);
    m.write(0xFF19, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xF3);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xF7);
    m.write(0xFF21, 0xF0);
    m.write(0xFF23, 0x80);
    EXPECT_EQ(m.read(0xFF26), 0xFF);
    // Writes keep only the power bit and the stored low bits.
    m.write(0xFF26, 0xFF);
    // 0x80 is taken from the written value and 0x01 from the stored post-boot byte, even though
    // all four channels are playing.
    EXPECT_EQ(m.apu->nr52, 0x81);
    m.write(0xFF26, 0x00);
    EXPECT_EQ(m.apu->nr52, 0x01);
    // Power and channel bits are gone; the three fixed bits remain.
    EXPECT_EQ(m.read(0xFF26), 0x70);
}

TEST(ApuRegisters, PowerOffClearsEverythingButFilterAndNr52) {
    Machine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x87);
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0x5A);
    // About 52 samples, enough to give the output filter a non-zero history.
    m.run(5000);
    ASSERT_GT(m.sample_count(), 0u);
    GBApu before = *m.apu;
    // Without this, the filter checks below could pass by comparing zeros.
    ASSERT_NE(before.left_out_prev, 0);

    m.write(0xFF26, 0x00);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(m.apu);
    // Relies on the field order: whatever lies before nr52 must be cleared. A field added there is
    // covered by the loop, while one added behind nr52 needs a check of its own.
    for (size_t i = 0; i < offsetof(GBApu, nr52); ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(m.apu->reserved152, 0u);
    EXPECT_EQ(m.apu->frame_sequencer_step, 7);
    EXPECT_EQ(m.apu->cycle_counter, 0u);
    EXPECT_EQ(m.apu->sample_phase, 0u);
    EXPECT_EQ(m.apu->last_left, 0);
    EXPECT_EQ(m.apu->last_right, 0);
    // The four filter values survive, unlike the last output samples just above.
    EXPECT_EQ(m.apu->left_in_prev, before.left_in_prev);
    EXPECT_EQ(m.apu->left_out_prev, before.left_out_prev);
    EXPECT_EQ(m.apu->right_in_prev, before.right_in_prev);
    EXPECT_EQ(m.apu->right_out_prev, before.right_out_prev);
    EXPECT_EQ(m.apu->reserved164, 95u);
}

TEST(ApuRegisters, WaveRamWritableWhileOffButNotWhileChannelPlays) {
    Machine m;
    m.write(0xFF26, 0x00);
    // Wave RAM accepts this write with the power off, where the other registers ignore theirs.
    m.write(0xFF30, 0x12);
    m.write(0xFF3F, 0xEF);
    EXPECT_EQ(m.read(0xFF30), 0x12);
    EXPECT_EQ(m.read(0xFF3F), 0xEF);

    m.write(0xFF26, 0x80);
    EXPECT_EQ(m.read(0xFF30), 0x12) << "power-on keeps wave RAM";
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);  // channel 3 plays from position 0
    m.write(0xFF35, 0x77);
    // Necessary before the read: while channel 3 plays, a read of FF35 would return the byte at
    // its position, here 0x12, and say nothing about FF35 itself.
    m.write(0xFF1A, 0x00);  // DAC off stops the channel
    EXPECT_EQ(m.read(0xFF35), 0x00) << "the write while playing was ignored";
}

TEST(ApuRegisters, WaveReadWhilePlayingReturnsByteAtPosition) {
    Machine m;
    // Byte i holds 0x11 x i, so the value read tells which byte it came from.
    for (int i = 0; i < 16; ++i) m.write((uint16_t)(0xFF30 + i), (uint8_t)(0x10 * i + i));
    m.write(0xFF1D, 0x00);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x87);  // frequency 0x700: period (2048 - 1792) x 2 = 512
    // At position 0 the whole range returns byte 0.
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(m.read(a), 0x00);
    m.run(512 * 5);  // position 5 -> byte 2
    EXPECT_EQ(m.apu->ch3_position, 5);
    // Two samples share a byte, so position 5 is in byte 5 / 2 = 2, whatever address is read.
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(m.read(a), 0x22);
}

TEST(ApuRegisters, PowerOffClearsWaveRam) {
    Machine m;
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0xA5);
    m.write(0xFF26, 0x00);
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(m.read(a), 0x00);
}

TEST(ApuRegisters, WithoutSoundUnitEverythingIsInert) {
    // A zeroed context has a null sound unit pointer.
    GBContext* ctx = static_cast<GBContext*>(std::calloc(1, sizeof(GBContext)));
    EXPECT_EQ(gb_audio_read(ctx, 0xFF26), 0xFF);
    EXPECT_EQ(gb_audio_read(ctx, 0xFF30), 0xFF);
    gb_audio_write(ctx, 0xFF26, 0x80);
    gb_audio_step_timed(ctx, 0, 1000, false, 0);
    // The largest value stands for no sample being due.
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
    // Starts from non-zero values, so the zeros below prove that both outputs were written.
    int16_t l = 5, r = 5;
    gb_audio_get_samples(nullptr, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    uint8_t block[192];
    EXPECT_FALSE(gb_audio_save_state(nullptr, block, sizeof(block)));
    EXPECT_FALSE(gb_audio_load_state(nullptr, block, sizeof(block)));
    gb_audio_div_reset(nullptr, 0x1000, false);
    gb_audio_reset(nullptr);
    gb_audio_destroy(nullptr);
    std::free(ctx);
}

TEST(ApuRegisters, StateBlockCopiesOnlyWithExactSize) {
    Machine m;
    m.write(0xFF24, 0x35);
    EXPECT_EQ(gb_audio_state_size(), 192u);
    // One byte larger than the state, so the call with size 193 still describes a real buffer.
    uint8_t block[193];
    EXPECT_FALSE(gb_audio_save_state(m.apu, block, 191));
    EXPECT_FALSE(gb_audio_save_state(m.apu, nullptr, 192));
    ASSERT_TRUE(gb_audio_save_state(m.apu, block, 192));
    EXPECT_EQ(block[offsetof(GBApu, nr50)], 0x35);

    // Changes one byte of the saved block, so that a refused and an accepted load can be told
    // apart by nr50.
    block[offsetof(GBApu, nr50)] = 0x12;
    EXPECT_FALSE(gb_audio_load_state(m.apu, block, 193));
    EXPECT_FALSE(gb_audio_load_state(m.apu, nullptr, 192));
    EXPECT_EQ(m.apu->nr50, 0x35) << "a refused block leaves the record unchanged";
    ASSERT_TRUE(gb_audio_load_state(m.apu, block, 192));
    EXPECT_EQ(m.apu->nr50, 0x12);
}

TEST(ApuRegisters, DamagedStateValuesStayInBounds) {
    // Indexes taken from a savestate are bounded where they are used.
    Machine m;
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x80);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1E, 0x80);
    // The channels are triggered first, so that the run below steps through these values. They
    // cover a huge index, a negative one and the ends of the int range.
    m.apu->ch1_duty_pos = 0x7FFFFFFF;
    m.apu->ch3_position = -5;
    m.apu->frame_sequencer_step = 0x7FFFFFFF;
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    m.apu->ch1_volume = -2147483647 - 1;
    m.apu->left_out_prev = 0x7FFFFFFF;
    m.run(70224);
    // The results do not matter here; the calls have to cope with whatever the damaged record has
    // become.
    m.read(0xFF30);
    gb_audio_read_pcm12(m.apu);
    gb_audio_read_pcm34(m.apu);
    EXPECT_GE(m.apu->frame_sequencer_step, 0);
    EXPECT_LE(m.apu->frame_sequencer_step, 7);
    EXPECT_GT(m.sample_count(), 0u);
}

TEST(ApuRegisters, PcmRegistersFollowChannelOutputs) {
    Machine m;
    EXPECT_EQ(gb_audio_read_pcm12(m.apu), 0x00);
    m.write(0xFF11, 0xC0);  // 75 % duty: step 0 low, steps 1-6 high
    m.write(0xFF12, 0xA0);
    m.write(0xFF13, 0x00);
    m.write(0xFF14, 0x87);  // period (2048 - 1792) x 4 = 1024
    m.write(0xFF16, 0xC0);
    m.write(0xFF17, 0x80);  // DAC on at volume 8: the PCM view ignores the mixer's rule
    m.write(0xFF19, 0x87);
    EXPECT_EQ(gb_audio_read_pcm12(m.apu), 0x00) << "duty step 0 is low";
    m.run(1024);
    // Both channels have moved to duty step 1, which is high. Channel 1's volume 10 is the low
    // nibble, channel 2's volume 8 the high one.
    EXPECT_EQ(gb_audio_read_pcm12(m.apu), 0x8A);

    // Position 0 takes the high nibble of the first byte, so channel 3 reads 0xC. No cycles run
    // from here on, so the position stays there.
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0xC3);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);  // level 1: sample as is
    m.write(0xFF1E, 0x80);
    m.write(0xFF21, 0x70);
    m.write(0xFF23, 0x80);  // LFSR 0x7FFF: bit 0 is 1, so channel 4 reads 0
    EXPECT_EQ(gb_audio_read_pcm34(m.apu), 0x0C);
    m.write(0xFF1C, 0x40);  // level 2: sample >> 1
    EXPECT_EQ(gb_audio_read_pcm34(m.apu), 0x06);
    m.write(0xFF1C, 0x00);  // level 0: nothing
    EXPECT_EQ(gb_audio_read_pcm34(m.apu), 0x00);
    // Clears bit 0 directly, which makes channel 4 high at the volume 7 set through NR42. Channel
    // 3 is still muted, so its nibble is 0.
    m.apu->ch4_lfsr = 0x7FFE;
    EXPECT_EQ(gb_audio_read_pcm34(m.apu), 0x70);

    m.write(0xFF26, 0x00);
    EXPECT_EQ(gb_audio_read_pcm12(m.apu), 0x00);
    EXPECT_EQ(gb_audio_read_pcm34(m.apu), 0x00);
}

}  // namespace
