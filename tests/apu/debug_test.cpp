// The sound-debug capture and trace files, and the sound statistics.
#include <gtest/gtest.h>

#include <sstream>

#include "apu_test_support.h"

namespace {

using apu_test::Machine;
using apu_test::TempDirTest;

// Runs the sound unit and compares what its debug side leaves behind: text in
// debug_audio_trace.log, raw frames in debug_audio.raw, console messages and the counters in
// g_audio_stats. The debug switches and the counters belong to no Machine, so the order of
// switching, creating and running matters. Trace tests switch on before they build a Machine,
// because its reset writes the first line. Capture tests flush before they measure a partly filled
// buffer. Statistics tests set the counters by hand and pass times to audio_stats_tick(), so no
// real clock is involved.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// Trace
// ---------------------------------------------------------------------------

class ApuTrace : public TempDirTest {};

TEST_F(ApuTrace, ResetWritesTheFirstLineExactly) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    Machine m;  // creation and reset
    // The cycle count is set by hand, so the lines after the reset carry a known cyc value.
    m.ctx->cycles = 1234;
    m.write(0xFF24, 0x77);
    m.write(0xFF15, 0x01);
    m.write(0xFF3A, 0x9C);
    m.write(0xFF26, 0x00);  // also traced while the write is then ignored
    m.write(0xFF11, 0x80);
    std::vector<std::string> lines = lines_of(read_file("debug_audio_trace.log"));
    // Stops the test here if lines are missing, since lines[6] is read below.
    ASSERT_GE(lines.size(), 7u);
    // The volume, routing and power bytes are the post-boot values. Duty 2 is the top two bits of
    // the post-boot NR11, and 1792 is frequency 0x700.
    EXPECT_EQ(lines[0],
              "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 "
              "| ch2 en=0 len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 "
              "| ch4 en=0 len=0 vol=0 poly=00 lfsr=0000");
    EXPECT_EQ(lines[1], "[WRITE] cyc=1234 addr=FF24 NR50 <= 77");
    EXPECT_EQ(lines[2], "[WRITE] cyc=1234 addr=FF15 WAVE <= 01");
    EXPECT_EQ(lines[3], "[WRITE] cyc=1234 addr=FF3A WAVE <= 9C");
    EXPECT_EQ(lines[4], "[WRITE] cyc=1234 addr=FF26 NR52 <= 00");
    // rfind with start 0 is a prefix test, so the channel part is left unchecked. The state line
    // follows its write line and shows the result: nr52 was F1, the write of 00 drops the power
    // bit, and the stored low bit stays as 01.
    EXPECT_EQ(lines[5].rfind("[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 |", 0), 0u)
        << lines[5];
    EXPECT_EQ(lines[6], "[WRITE] cyc=1234 addr=FF11 NR11 <= 80");
}

TEST_F(ApuTrace, RegisterNames) {
    gb_audio_set_debug_trace(true);
    Machine m;
    const struct {
        uint16_t addr;
        const char* name;
    } names[] = {{0xFF10, "NR10"}, {0xFF14, "NR14"}, {0xFF16, "NR21"}, {0xFF19, "NR24"}, {0xFF1A, "NR30"},
                 {0xFF1E, "NR34"}, {0xFF1F, "WAVE"}, {0xFF20, "NR41"}, {0xFF23, "NR44"}, {0xFF25, "NR51"},
                 {0xFF26, "NR52"}, {0xFF27, "WAVE"}, {0xFF30, "WAVE"}};
    // The write to FF26 switches the power off halfway through the table, so the last two entries
    // also check that writes are traced while the unit is off.
    for (const auto& n : names) m.write(n.addr, 0x00);
    std::string log = read_file("debug_audio_trace.log");
    for (const auto& n : names) {
        char expected[64];
        // The line end is part of the expected text, so a longer value or trailing text would not
        // match.
        std::snprintf(expected, sizeof(expected), "addr=%04X %s <= 00\n", n.addr, n.name);
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
}

TEST_F(ApuTrace, TriggerPowerAndFirstNonzeroLines) {
    gb_audio_set_debug_trace(true);
    Machine m;
    // Adds two lines after the reset line: the write at index 1 and the power-on state at index 2.
    // The next two writes are 3 and 4, and the trigger state is 5.
    m.write(0xFF26, 0x80);  // already on: only the state line
    m.write(0xFF12, 0xF0);
    m.write(0xFF14, 0x87);
    // Gives three samples within 288 cycles. A duty step lasts (2048 - 1792) x 4 = 1024 cycles, so
    // the output is still high for all three, and the exact line count above the trigger shows
    // that just the first one is reported.
    m.run_batched(96 * 3);
    std::vector<std::string> lines = lines_of(read_file("debug_audio_trace.log"));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_NE(lines[2].find("reason=nr52-power-on "), std::string::npos);
    EXPECT_NE(lines[5].find("reason=trigger-ch1 "), std::string::npos);
    // The length was 0 at reset, so the trigger loads the full 64. Volume 15 is the high nibble of
    // the 0xF0 written to NR12.
    EXPECT_NE(lines[5].find("| ch1 en=1 len=64 vol=15 duty=2 freq=1792 pos=0 |"), std::string::npos) << lines[5];
    // The first sample: channel 1 at duty step 0 of 50 % is high.
    EXPECT_EQ(lines[6], "[FIRST-NONZERO] sample=1 time_ms=0.02 cyc=96 left=7680 right=7680 ch=[15,0,0,0]");
    EXPECT_NE(lines[7].find("reason=first-nonzero "), std::string::npos);
}

TEST_F(ApuTrace, SecondSummaryOncePerEmulatedSecond) {
    gb_audio_set_debug_trace(true);
    Machine m;
    m.run_batched(GB_CYCLES_PER_SECOND * 2);
    std::vector<std::string> lines = lines_of(read_file("debug_audio_trace.log"));
    std::vector<std::string> seconds;
    for (const std::string& l : lines) {
        // Matches by prefix, because every summary is followed by a state line that must not be
        // counted.
        if (l.rfind("[SECOND", 0) == 0) seconds.push_back(l);
        EXPECT_EQ(l.find("[FIRST-NONZERO]"), std::string::npos) << "a silent machine has no audible sample";
    }
    ASSERT_EQ(seconds.size(), 2u);
    // 44100 samples take exactly 4194304 cycles, so the summary falls on the last cycle of the
    // second, and the next one at twice that.
    EXPECT_EQ(seconds[0], "[SECOND 1] cyc=4194304 nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0");
    EXPECT_EQ(seconds[1], "[SECOND 2] cyc=8388608 nonzero=0/44100 peak=0 ch1=0 ch2=0 ch3=0 ch4=0");
    EXPECT_NE(lines.back().find("reason=second-summary "), std::string::npos);
}

TEST_F(ApuTrace, SecondSummaryCountsChannelsAndPeak) {
    gb_audio_set_debug_trace(true);
    Machine m;
    m.write(0xFF25, 0x00);  // routed nowhere: channels count, output stays 0
    // Volume 15 with envelope period 0 does not fade, and the trigger below leaves the length
    // enable bit clear, so channel 2 stays on for the whole second.
    m.write(0xFF17, 0xF0);
    m.write(0xFF19, 0x80);
    m.run_batched(GB_CYCLES_PER_SECOND);
    std::string log = read_file("debug_audio_trace.log");
    // Channel 2 counts in all 44100 samples although its square wave is low for part of each
    // period. The count therefore follows whether the channel is on, not its level at the sample.
    EXPECT_NE(log.find("[SECOND 1] cyc=4194304 nonzero=0/44100 peak=0 ch1=0 ch2=44100 ch3=0 ch4=0\n"),
              std::string::npos)
        << log;
}

TEST_F(ApuTrace, ResetTruncatesTheTraceAndTraceOffWritesNothing) {
    gb_audio_set_debug_trace(true);
    {
        Machine m;
        m.write(0xFF24, 0x11);
    }
    Machine m2;  // its reset starts the file again
    std::vector<std::string> lines = lines_of(read_file("debug_audio_trace.log"));
    // The first machine left a reset line and a write line. A single line here shows that the
    // second reset replaced them instead of appending.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("reason=reset"), std::string::npos);

    gb_audio_set_debug_trace(false);
    // With the file gone, anything still written would create it again and show up in the last
    // check.
    std::remove("debug_audio_trace.log");
    m2.write(0xFF24, 0x22);
    // Calls the log function directly, so its own check of the switch is tested as well as the
    // register path.
    audio_debug_trace_log("[X]\n");
    EXPECT_EQ(read_file("debug_audio_trace.log"), "");
}

// ---------------------------------------------------------------------------
// Capture
// ---------------------------------------------------------------------------

class ApuCapture : public TempDirTest {};

// Runs one second longer than the limit in the first two cases, so the file size shows that
// capture really stops. The last two cases must still be capturing after a second. 48,696 x 44,100
// = 2,147,493,600 is just past 2^31 = 2,147,483,648, while 48,695 seconds would still fit.
TEST_F(ApuCapture, CaptureLengths) {
    const struct {
        uint32_t seconds;
        uint32_t run_seconds;
        int complete_at;  // frames in the completion line, or -1 for none yet
    } cases[] = {
        {1, 2, 44100},
        {0, 11, 441000},  // 0 means the default of 10 seconds
        // 48,696 s and more exceed 2^31 frames: capped, not wrapped.
        {48696, 1, -1},
        {0xFFFFFFFFu, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seconds=" << c.seconds);
        gb_audio_set_debug_capture_seconds(c.seconds);
        gb_audio_set_debug(true);
        Machine m;
        // Starts after the switch, because enabling prints a message of its own that is not part
        // of the expected text.
        testing::internal::CaptureStdout();
        m.run(GB_CYCLES_PER_SECOND * c.run_seconds);
        // Needed for the unfinished cases: 44100 frames are 21 full buffers of 2048 and 1092 left
        // over. For a completed capture it must add nothing.
        audio_debug_capture_flush();
        std::string out = testing::internal::GetCapturedStdout();
        if (c.complete_at >= 0) {
            EXPECT_EQ(out, "[AUDIO] Debug capture complete. Wrote " + std::to_string(c.complete_at) +
                               " samples to debug_audio.raw\n");
            // A frame is 4 bytes, two 16-bit samples.
            EXPECT_EQ(read_file("debug_audio.raw").size(), (size_t)c.complete_at * 4);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(read_file("debug_audio.raw").size(), (size_t)44100 * c.run_seconds * 4);
        }
        // Enabling an already enabled capture changes nothing, so it has to go off here for the
        // next case to start afresh.
        gb_audio_set_debug(false);
    }
}

TEST_F(ApuCapture, FullBufferIsWrittenAtOnce) {
    // Frames wait in a 2048-frame buffer and are written when it is full.
    gb_audio_set_debug_capture_seconds(1);
    gb_audio_set_debug(true);
    Machine m;
    // Wave RAM is filled before the trigger below, since writes to it are ignored while channel 3
    // plays. The nibbles 9 and F alternate, which makes the compared samples vary.
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) m.write(a, 0x9F);
    m.write(0xFF1A, 0x80);
    m.write(0xFF1C, 0x20);
    m.write(0xFF1E, 0x87);
    // 2047 frames stay in the buffer; the 2048th flushes it.
    while (m.sample_count() < 2047) m.run(1);
    // The loops run one cycle at a time, so the sample count cannot step past 2047 or 2048.
    EXPECT_EQ(read_file("debug_audio.raw").size(), 0u) << "nothing written before the buffer is full";
    while (m.sample_count() < 2048) m.run(1);
    std::string data = read_file("debug_audio.raw");
    ASSERT_EQ(data.size(), 2048u * 4);
    // The file holds the samples exactly, little-endian, left then right.
    for (size_t i = 0; i < 2048; ++i) {
        // The casts to uint8_t come first because char may be signed: a low byte of 0x80 would
        // otherwise widen to a negative value and overwrite the high byte.
        int16_t l = (int16_t)((uint8_t)data[i * 4] | (uint8_t)data[i * 4 + 1] << 8);
        int16_t r = (int16_t)((uint8_t)data[i * 4 + 2] | (uint8_t)data[i * 4 + 3] << 8);
        ASSERT_EQ(l, m.sink.samples[i].left) << i;
        ASSERT_EQ(r, m.sink.samples[i].right) << i;
    }
    // A flush writes a partial buffer.
    m.run(96 * 10);
    audio_debug_capture_flush();
    // Uses the sample count and not 2048 + 10, because 960 cycles are about 10.09 samples and can
    // hold 10 or 11 depending on the phase.
    EXPECT_EQ(read_file("debug_audio.raw").size(), (m.sample_count()) * 4);
}

TEST_F(ApuCapture, EnablingTwicePrintsTwiceButResetsOnce) {
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    Machine m;
    m.run(96 * 100);
    gb_audio_set_debug(true);  // no change: the capture keeps going
    m.run(96 * 100);
    // About 200 frames are waiting, far fewer than a full buffer, so without this the file would
    // have no data yet.
    audio_debug_capture_flush();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[AUDIO] Debug audio capture enabled\n[AUDIO] Debug audio capture enabled\n");
    // The size covers both runs, so the second enabling dropped none of the frames from the first.
    EXPECT_EQ(read_file("debug_audio.raw").size(), m.sample_count() * 4);

    // Switching the trace on (a change) restarts the capture as well.
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    // Counted after the switch, because the restarted file holds just the frames from here on.
    size_t before = m.sample_count();
    m.run(96 * 5);
    audio_debug_capture_flush();
    EXPECT_EQ(read_file("debug_audio.raw").size(), (m.sample_count() - before) * 4);
    // Guards the check above, which would also pass with 0 bytes and 0 samples.
    EXPECT_GT(m.sample_count(), before);
}

TEST_F(ApuCapture, ContextResetRestartsTheFile) {
    gb_audio_set_debug(true);
    Machine m;
    // 288,000 cycles give 3028 samples: 2048 already in the file and 980 still in the buffer. The
    // reset has to discard both.
    m.run(96 * 3000);
    size_t before = m.sample_count();
    gb_audio_reset(m.apu);
    m.run(96 * 7);  // a reset restarts the sample phase: 7 samples
    audio_debug_capture_flush();
    EXPECT_EQ(m.sample_count(), before + 7u);
    EXPECT_EQ(read_file("debug_audio.raw").size(), 7u * 4);
}

TEST_F(ApuCapture, UnopenableFileLosesSamplesSilently) {
    std::filesystem::create_directory("debug_audio.raw");  // a directory cannot be opened for writing
    gb_audio_set_debug(true);
    Machine m;
    testing::internal::CaptureStdout();
    m.run(96 * 50);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The machine keeps producing samples; the failure affects the capture alone.
    EXPECT_EQ(m.sample_count(), 50u);
    std::filesystem::remove("debug_audio.raw");
    // Frames from before this point must not turn up later, so a failed open drops them instead of
    // keeping them in the buffer.
    size_t before = m.sample_count();
    m.run(96 * 4);
    audio_debug_capture_flush();
    EXPECT_EQ(read_file("debug_audio.raw").size(), (m.sample_count() - before) * 4) << "a later sample opens the file";
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

TEST(ApuStats, InitEnablesAndSamplesCount) {
    audio_stats_init();
    EXPECT_EQ(g_audio_stats.enabled, 1);
    Machine m;
    m.run(96 * 10);
    EXPECT_EQ(g_audio_stats.generated, 10u);
    EXPECT_EQ(g_audio_stats.total_generated, 10u);
    // Switched off directly in the record, while the machine goes on producing samples.
    g_audio_stats.enabled = 0;
    m.run(96 * 10);
    EXPECT_EQ(g_audio_stats.generated, 10u) << "counts change only while enabled";
}

TEST(ApuStats, WindowStepsAfterOneSecond) {
    audio_stats_init();
    audio_stats_set_log_to_console(false);
    // Set before the first tick to show that starting a window does not clear the counters.
    g_audio_stats.generated = 500;
    audio_stats_tick(5000);  // the first call only starts the window
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u);
    EXPECT_EQ(g_audio_stats.generated, 500u);
    EXPECT_EQ(g_audio_stats.rate_hz, 0.0f);

    g_audio_stats.generated = 44100;
    g_audio_stats.queued = 44000;
    g_audio_stats.dropped = 100;
    g_audio_stats.underruns = 2;
    // 999 ms after the start, one short of a full window.
    audio_stats_tick(5999);
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u) << "under 1000 ms: nothing";
    EXPECT_EQ(g_audio_stats.last_generated, 0u);

    // Exactly 1000 ms closes the window: the counts move to the last_ fields, the running ones
    // return to 0, and the rate is 44100 x 1000 / 1000.
    audio_stats_tick(6000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 6000u);
    EXPECT_FLOAT_EQ(g_audio_stats.rate_hz, 44100.0f);
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_EQ(g_audio_stats.last_queued, 44000u);
    EXPECT_EQ(g_audio_stats.last_dropped, 100u);
    EXPECT_EQ(g_audio_stats.generated, 0u);
    EXPECT_EQ(g_audio_stats.queued, 0u);
    EXPECT_EQ(g_audio_stats.dropped, 0u);
    EXPECT_EQ(g_audio_stats.underruns, 0u);

    g_audio_stats.generated = 22050;
    // The rate uses the real length of the window: 22050 samples in 2000 ms are 11025 Hz. The new
    // window starts at the time passed in, 8000, not at 7000.
    audio_stats_tick(8000);
    EXPECT_FLOAT_EQ(g_audio_stats.rate_hz, 11025.0f);

    g_audio_stats.enabled = 0;
    // 12 seconds have passed, enough to close the window if the statistics were enabled.
    audio_stats_tick(20000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 8000u) << "nothing while disabled";
}

TEST(ApuStats, ConsoleReport) {
    // The last two cases sit on either side of the low-buffer limit. 441 frames are exactly 10 ms
    // and give no warning; 440 are 9.98 ms, which prints as 10.0 but still warns, so the
    // comparison uses the unrounded figure. In the second case 10 / 999 is 1.001 %.
    const struct {
        uint32_t generated, dropped;
        uint32_t fill;
        const char* expected;
    } cases[] = {
        {44100, 0, 4410,
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 7 | Dropped: 0 | Buffer: "
         "4410/16384 samples (100.0 ms) | Underruns: 3\n"},
        {999, 10, 4410,
         "[AUDIO] Rate: 999 Hz (expected: 44100) | Generated: 999 | Queued: 7 | Dropped: 10 | Buffer: "
         "4410/16384 samples (100.0 ms) | Underruns: 3\n"
         "[AUDIO] WARNING: 1.0% samples dropped!\n"},
        {44100, 0, 441,
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 7 | Dropped: 0 | Buffer: "
         "441/16384 samples (10.0 ms) | Underruns: 3\n"},
        {44100, 0, 440,  // 9.98 ms: below 10
         "[AUDIO] Rate: 44100 Hz (expected: 44100) | Generated: 44100 | Queued: 7 | Dropped: 0 | Buffer: "
         "440/16384 samples (10.0 ms) | Underruns: 3\n"
         "[AUDIO] WARNING: Low buffer (10.0 ms) - risk of underrun!\n"},
    };
    for (const auto& c : cases) {
        audio_stats_init();
        audio_stats_set_log_to_console(true);
        audio_stats_update_buffer(c.fill, 16384, 44100);
        // Opens the window at 1000, so that the tick at 2000 closes one of exactly a second and
        // the printed rate equals the generated count.
        audio_stats_tick(1000);
        g_audio_stats.generated = c.generated;
        g_audio_stats.queued = 7;
        g_audio_stats.dropped = c.dropped;
        g_audio_stats.underruns = 3;
        testing::internal::CaptureStdout();
        audio_stats_tick(2000);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
    // The console setting outlives the test, so it is put back.
    audio_stats_set_log_to_console(false);
}

TEST(ApuStats, BufferUpdate) {
    audio_stats_init();
    g_audio_stats.enabled = 0;  // updated whatever the switch
    // 2205 / 44100 s is 50 ms.
    audio_stats_update_buffer(2205, 16384, 44100);
    EXPECT_EQ(g_audio_stats.buffer_fill, 2205u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 16384u);
    EXPECT_EQ(g_audio_stats.sample_rate, 44100u);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 50.0f);
    // A rate of 0 cannot be divided by, so the milliseconds stay. The smaller fill of 100 does not
    // lower the maximum either.
    audio_stats_update_buffer(100, 16384, 0);
    EXPECT_FLOAT_EQ(g_audio_stats.buffer_ms, 50.0f) << "rate 0 keeps the last figure";
    EXPECT_EQ(g_audio_stats.buffer_max_fill, 2205u);
    audio_stats_update_buffer(3000, 16384, 48000);
    EXPECT_EQ(g_audio_stats.buffer_max_fill, 3000u);
}

TEST(ApuStats, OverlaySummary) {
    // The rows fix the order of the statuses: the fourth has drops, an underrun and a low buffer
    // together, and drops win. An underrun comes before a plain OK, and the buffer counts as low
    // strictly below 15 ms. The drop rate is dropped / generated, so 10 of 1000 is 1.00 %.
    const struct {
        float buffer_ms;
        uint32_t last_generated, last_dropped, underruns;
        const char* status;
        const char* drop_rate;
    } cases[] = {
        {14.9f, 44100, 0, 0, "LOW BUF", "0.00"},
        {15.0f, 44100, 0, 0, "OK", "0.00"},
        {50.0f, 44100, 0, 1, "XRUN", "0.00"},
        {5.0f, 1000, 10, 1, "DROPS!", "1.00"},
        {50.0f, 0, 5, 0, "DROPS!", "0.00"},  // nothing generated: rate 0
    };
    for (const auto& c : cases) {
        audio_stats_init();
        // Must appear as 44100, so the rate is rounded and not cut off.
        g_audio_stats.rate_hz = 44099.6f;
        g_audio_stats.buffer_ms = c.buffer_ms;
        g_audio_stats.buffer_fill = 2000;
        g_audio_stats.buffer_capacity = 16384;
        g_audio_stats.last_generated = c.last_generated;
        g_audio_stats.last_dropped = c.last_dropped;
        g_audio_stats.underruns = c.underruns;
        // The totals differ from the window's figures on purpose of the check: the text must show
        // 12 and 34, while the status and drop rate come from the fields above.
        g_audio_stats.total_dropped = 12;
        g_audio_stats.total_underruns = 34;
        char expected[512];
        // 14.9 and 15.0 both print as 15 ms, so the first two rows differ in the status alone.
        std::snprintf(expected, sizeof(expected),
                      "Audio: 44100 Hz | Buf: %.0f ms | Fill: 2000/16384 | %s\nDropped: 12 | Underruns: 34 | Drop "
                      "Rate: %s%%",
                      (double)c.buffer_ms, c.status, c.drop_rate);
        EXPECT_STREQ(audio_stats_get_summary(), expected);
    }
}

}  // namespace
