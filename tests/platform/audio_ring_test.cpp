// The sound ring between the main thread and the audio device: thresholds,
// publication in batches, the drop rule of a full ring, mute and volume on
// the consumer side, underruns, when sound output runs at all, and a real
// producer and consumer on two threads that lose and repeat nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "apu/apu.h"
#include "platform/platform_internal.h"
#include "user_folders.h"

namespace {

// Runs the consumer as SDL's audio thread would, for `frames` frames.
std::vector<int16_t> consume(uint32_t frames) {
    // The pattern 0x5555 makes samples the callback leaves unwritten stand out from silence. A
    // frame is two 16-bit samples, hence 2 entries and 4 bytes per frame.
    std::vector<int16_t> out(frames * 2, 0x5555);
    sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), (int)(frames * 4));
    return out;
}

class AudioRing : public ::testing::Test {
protected:
    // The ring, its counters and the settings are globals that outlive the fixture object, so each
    // test has to start by putting them back.
    void SetUp() override {
        g_audio_device = 0;
        reset_audio_output_buffer(false);
        audio_stats_init();
        g_audio_start_threshold = 3528;
        g_audio_muted = false;
        g_audio_volume_percent = 100;
    }
    void TearDown() override {
        g_audio_device = 0;
        reset_audio_output_buffer(false);
    }
};

TEST(AudioThresholds, LatencyBecomesAStartThresholdAndALowWaterMark) {
    struct Case {
        uint32_t rate, buffer, latency, start, low;
    };
    // 44100 Hz for 80 ms is 3528 frames, and the low mark is half of it. 20 ms would be 882, below
    // the buffer of 2048; 250 ms would be 11025, above the limit of 8192. In the last case half of
    // 1 would be 0, but the mark stays at 1.
    const Case cases[] = {
        {44100, 2048, 80, 3528, 1764},  {44100, 2048, 20, 2048, 1024},  // raised to the device buffer
        {44100, 2048, 250, 8192, 4096},                                  // limited
        {0, 0, 5, 512, 256},                                             // no figures from the device
        {48000, 1024, 1, 1024, 512},    {44100, 0, 1, 512, 256},
        {44100, 2048, 0xFFFFFFFFu, 8192, 4096},                          // a huge latency from the file
        {1, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.buffer) + " frames, " +
                     std::to_string(c.latency) + " ms");
        GBAudioThresholds t = compute_audio_thresholds(c.rate, c.buffer, c.latency);
        EXPECT_EQ(t.start, c.start);
        EXPECT_EQ(t.low_watermark, c.low);
    }
}

TEST_F(AudioRing, FramesArePublishedInBatchesOf32AndPlaybackStartsAtTheThreshold) {
    g_audio_start_threshold = 100;
    // The consumer's view of the fill moves only when a batch is complete, so 31 frames are still
    // invisible to it.
    for (int i = 0; i < 31; ++i) audio_ring_push(1, 1);
    EXPECT_EQ(audio_ring_fill(), 0u);  // not yet published
    audio_ring_push(1, 1);
    EXPECT_EQ(audio_ring_fill(), 32u);
    EXPECT_EQ(g_audio_stats.queued, 32u);
    EXPECT_FALSE(g_audio_started);
    for (int i = 0; i < 64; ++i) audio_ring_push(1, 1);
    EXPECT_FALSE(g_audio_started);  // 96 published
    // The threshold of 100 is passed in the middle of the fourth batch, but the start comes with
    // its publication, at 128.
    for (int i = 0; i < 32; ++i) audio_ring_push(1, 1);
    EXPECT_TRUE(g_audio_started);  // 128 >= 100
    EXPECT_EQ(g_audio_stats.total_queued, 128u);
}

TEST_F(AudioRing, AFullRingDropsTheNewestFrameAndCountsIt) {
    // The last of the 16,384 pushes finds no room. The 16,383 frames kept are 511 batches and 31
    // frames more, so the fill expected next also shows that those 31 were published without a
    // full batch.
    for (uint32_t i = 0; i < kAudioRingFrames; ++i) audio_ring_push((int16_t)(i & 0x7FFF), 7);
    EXPECT_EQ(audio_ring_fill(), kAudioRingFrames - 1);  // never 16,384 frames queued
    EXPECT_EQ(g_audio_stats.dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    // The oldest frames are the ones kept.
    std::vector<int16_t> out = consume(2);
    // Samples are interleaved: out[0] and out[2] are the left samples of frames 0 and 1.
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 1);
    // Statistics that are off count nothing.
    g_audio_stats.enabled = 0;
    // The two frames consumed above left room for two pushes. Only the third is dropped, and
    // total_dropped must stay at 1.
    audio_ring_push(1, 1);
    audio_ring_push(1, 1);
    audio_ring_push(1, 1);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
}

TEST_F(AudioRing, VolumeMuteAndUnderrunsOnTheConsumerSide) {
    struct Case {
        int volume;
        bool muted;
        int16_t in, out;
    };
    // 30000 at 150 percent is 45000 and is clamped to 32767. -3 at 50 percent is -1.5 and becomes
    // -1: the division truncates towards zero, where an arithmetic shift would give -2.
    const Case cases[] = {{150, false, 30000, 32767},  {150, false, -30000, -32768}, {50, false, -3, -1},
                          {50, false, 3, 1},           {100, false, -32768, -32768}, {0, false, 1234, 0},
                          {200, false, 20000, 32767},  {100, true, 1234, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + (c.muted ? " muted " : " ") + std::to_string(c.in));
        reset_audio_output_buffer(false);
        g_audio_volume_percent = c.volume;
        g_audio_muted = c.muted;
        // Exactly one batch, so all of it is published. It is far below the start threshold of
        // 3528, yet the callback, called directly here, plays it.
        for (int i = 0; i < 32; ++i) audio_ring_push(c.in, c.in);
        std::vector<int16_t> out = consume(40);
        EXPECT_EQ(out[0], c.out);
        // Index 63 is the right sample of frame 31, the last one with sound.
        EXPECT_EQ(out[63], c.out);
        for (int i = 64; i < 80; ++i) EXPECT_EQ(out[i], 0);  // 8 frames of silence
        EXPECT_EQ(g_audio_underruns.load(), 8u);
        EXPECT_EQ(audio_ring_fill(), 0u);  // muted output is consumed all the same
    }
}

TEST_F(AudioRing, ACallbackOf4099BytesTakes1024Frames) {
    // 64 full batches. 4099 bytes hold 1024 whole frames and 3 bytes over, so 1024 frames stay in
    // the ring.
    for (int i = 0; i < 2048; ++i) audio_ring_push(1, 2);
    std::vector<Uint8> stream(4099, 0xEE);
    sdl_audio_callback(nullptr, stream.data(), 4099);
    EXPECT_EQ(audio_ring_fill(), 1024u);
    EXPECT_EQ(stream[4096], 0xEE);  // the odd bytes are not touched
}

TEST_F(AudioRing, UnderrunsReachTheStatisticsOnceAndAResetForgetsThemUnlessKept) {
    // The ring is empty, so each of the 100 frames asked for counts as an underrun.
    consume(100);
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.underruns, 100u);
    // The update adds only what came since g_audio_reported_underruns; a second call with nothing
    // new adds 0.
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.total_underruns, 100u);
    reset_audio_output_buffer(true);
    EXPECT_EQ(g_audio_underruns.load(), 100u);
    reset_audio_output_buffer(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    // The counter and the mark of what was reported go back to 0 together; if one stayed behind,
    // the next difference between them would be wrong.
    EXPECT_EQ(g_audio_reported_underruns, 0u);
}

TEST_F(AudioRing, SoundRunsOnlyAtExactlyFullSpeedWithAnOpenDevice) {
    struct Case {
        const char* name;
        // A lambda without captures converts to a plain function pointer; it can still set the
        // globals.
        void (*set)();
        bool runs;
    };
    const Case cases[] = {
        {"speed 100", [] {}, true},
        {"speed 0 counts as 100", [] { g_speed_percent = 0; }, true},
        {"speed -5 counts as 100", [] { g_speed_percent = -5; }, true},
        {"speed 99", [] { g_speed_percent = 99; }, false},
        {"speed 101", [] { g_speed_percent = 101; }, false},
        {"fast forward", [] { g_fast_forward_active = true; }, false},
        {"max speed", [] { g_max_speed_mode = true; }, false},
        {"output off", [] { g_audio_output_enabled = false; }, false},
        {"in the background", [] { g_app_suspended = true; }, false},
        {"benchmark mode", [] { g_benchmark_mode = true; }, false},
        {"muted still runs", [] { g_audio_muted = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes one global and leaves it so, which is why all of them are set back
        // before the next.
        g_speed_percent = 100;
        g_fast_forward_active = g_max_speed_mode = g_app_suspended = g_benchmark_mode = false;
        g_audio_output_enabled = true;
        g_audio_muted = false;
        g_audio_device = 0;
        c.set();
        EXPECT_FALSE(audio_output_should_run());  // never without a device
        g_audio_device = 99;  // a device id SDL does not know: pausing it does nothing
        EXPECT_EQ(audio_output_should_run(), c.runs);
        reset_audio_output_buffer(false);
        // Two full batches, so nothing is left unpublished to blur the count.
        for (int i = 0; i < 64; ++i) on_audio_sample(nullptr, 5, 5);
        EXPECT_EQ(audio_ring_fill(), c.runs ? 64u : 0u);  // otherwise discarded, counted nowhere
        EXPECT_EQ(g_audio_stats.dropped, 0u);
    }
    g_audio_device = 0;
    // SetUp does not touch the speed and mode flags, so without this a later test would inherit
    // those of the last case.
    g_speed_percent = 100;
    g_fast_forward_active = g_max_speed_mode = g_app_suspended = g_benchmark_mode = false;
    g_audio_output_enabled = true;
    g_audio_muted = false;
}

TEST_F(AudioRing, ProducerAndConsumerThreadsLoseAndRepeatNothing) {
    // Every frame distinct and non-zero, so that silence can only be an underrun.
    auto frame_value = [](uint32_t i) { return (int16_t)(i % 32000 + 1); };
    constexpr uint32_t kFrames = 400000;
    std::atomic<bool> done{false};
    std::vector<int16_t> heard;
    heard.reserve(kFrames * 2 + 100000);
    std::thread consumer([&] {
        // 700 frames are no multiple of the batch of 32, so reads end inside batches and meet the
        // end of the ring at changing places.
        std::vector<int16_t> buffer(2 * 700);
        // done has to be read before the fill. Once it is seen true, the last publication is
        // visible too; read the other way round, the fill could be 0 just before the final batch
        // arrives and the loop would end without it.
        while (!done.load() || audio_ring_fill() > 0) {
            sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(buffer.data()), (int)buffer.size() * 2);
            heard.insert(heard.end(), buffer.begin(), buffer.end());
            std::this_thread::yield();
        }
    });
    // The producer waits while more than 15,360 frames are published. With at most 31 more
    // pending, the ring cannot fill up, so total_dropped has to stay 0.
    for (uint32_t i = 0; i < kFrames; ++i) {
        while (audio_ring_fill() > kAudioRingFrames - 1024) std::this_thread::yield();  // a paced producer
        audio_ring_push(frame_value(i), (int16_t)-frame_value(i));
    }
    // 400,000 is 12,500 batches exactly, so nothing is pending here. With another count, a tail of
    // up to 31 frames would never be heard without this call.
    publish_audio_write_batch();
    done = true;
    // heard is read only after the join, since the consumer thread appends to it without a lock.
    consumer.join();

    uint32_t next = 0;
    uint64_t silence = 0;
    for (size_t i = 0; i + 1 < heard.size(); i += 2) {
        if (heard[i] == 0 && heard[i + 1] == 0) {
            ++silence;
            continue;
        }
        // Stops a repeat after the last frame, which would otherwise be compared with a frame
        // never sent.
        ASSERT_LT(next, kFrames);
        ASSERT_EQ(heard[i], frame_value(next)) << "frame " << next;
        ASSERT_EQ(heard[i + 1], -frame_value(next)) << "frame " << next;
        ++next;
    }
    EXPECT_EQ(next, kFrames);
    // Both count frames, and SetUp cleared the counter, so silence from before the first
    // publication is included on both sides.
    EXPECT_EQ(silence, g_audio_underruns.load());
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
}

}  // namespace
