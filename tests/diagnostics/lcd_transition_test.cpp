// LCD on/off accounting and its "[LCD]" lines.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/diagnostics.h"

namespace {

// Feeds LCD on/off transitions to the diagnostics code on a zeroed context and checks the counters
// it leaves and the line it prints. The fixture stands in for the running core, so a case lets
// time pass first and then notes the transition. Noting one updates lcd_off, which in turn decides
// whether later cycles also count as LCD-off time. The log switch is process-wide, so it is raised
// before each case and cleared after it.
class LcdNotes : public ::testing::Test {
protected:
    void SetUp() override { lumo_log_lcd_transitions = 1; }
    void TearDown() override { lumo_log_lcd_transitions = 0; }

    // Advances the clock as the core does: the LCD-off counters grow while off.
    void advance(uint32_t n) {
        ctx.cycles += n;
        ctx.frame_cycles += n;
        if (ctx.lcd_off) {
            ctx.frame_lcd_off_cycles += n;
            ctx.total_lcd_off_cycles += n;
        }
    }
    // Starts a frame as the core does.
    void next_frame() {
        ctx.frame_cycles = 0;
        ctx.frame_lcd_off_cycles = 0;
        ctx.lcd_transitions = 0;
        ctx.lcd_spans = 0;
    }
    // Returns just what this one call printed; ly is fixed at 0, and mode 0 prints as HBLANK.
    std::string note(bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t mode = 0) {
        testing::internal::CaptureStderr();
        lumo_note_lcd_transition(&ctx, on, old_lcdc, new_lcdc, 0, mode);
        return testing::internal::GetCapturedStderr();
    }

    GBContext ctx = {};
};

TEST_F(LcdNotes, OffAndOnWithinOneFrame) {
    advance(1000);
    EXPECT_EQ(note(false, 0x91, 0x11),
              "[LCD] OFF cyc=1000 frame_cycles=1000 ly=0 mode=HBLANK old=91 new=11 transition=1\n");
    EXPECT_EQ(ctx.lcd_off, 1);
    advance(4560);
    EXPECT_EQ(note(true, 0x11, 0x91),
              "[LCD] ON cyc=5560 frame_cycles=5560 ly=0 mode=HBLANK old=11 new=91 span_cycles=4560 "
              "span_frame_cycles=4560 frame_lcd_off_cycles=4560 span_index=1\n");
    EXPECT_EQ(ctx.lcd_off, 0);
    EXPECT_EQ(ctx.lcd_spans, 1u);
    EXPECT_EQ(ctx.lcd_transitions, 2u);
    EXPECT_EQ(ctx.last_lcd_off_span, 4560u);
    EXPECT_EQ(ctx.total_lcd_transitions, 2u);
    EXPECT_EQ(ctx.lcd_span_index, 1u);
}

// The LCD goes off at cycle 60000 and stays off for 10224 + 3000 = 13224 cycles, with a frame
// start in between. The whole span survives that start, while the per-frame counters hold only
// what came after it: 3000 cycles and the ON transition.
TEST_F(LcdNotes, StretchAcrossFramesCountsInTheFrameOfTheOnTransition) {
    advance(60000);
    note(false, 0x91, 0x00);
    advance(10224);
    uint32_t first_frame_share = ctx.frame_lcd_off_cycles;
    next_frame();
    advance(3000);
    std::string line = note(true, 0x00, 0x91);
    EXPECT_EQ(first_frame_share, 10224u);
    EXPECT_EQ(ctx.frame_lcd_off_cycles, 3000u);
    EXPECT_EQ(ctx.lcd_spans, 1u);
    EXPECT_EQ(ctx.lcd_transitions, 1u);
    EXPECT_EQ(ctx.last_lcd_off_span, 13224u);
    // The span in frame cycles wraps in 32 bits across the frame start.
    EXPECT_NE(line.find("span_cycles=13224 span_frame_cycles=" + std::to_string((uint32_t)(3000u - 60000u)) + " "),
              std::string::npos)
        << line;
}

TEST_F(LcdNotes, OnWithoutARecordedOffOnlyCounts) {
    advance(500);
    // A marker value: an ON with no open stretch must leave the last span alone, not overwrite it
    // with 0.
    ctx.last_lcd_off_span = 77;
    EXPECT_EQ(note(true, 0x11, 0x91),
              "[LCD] ON cyc=500 frame_cycles=500 ly=0 mode=HBLANK old=11 new=91 span_cycles=0 span_frame_cycles=0 "
              "frame_lcd_off_cycles=0 span_index=0\n");
    EXPECT_EQ(ctx.lcd_transitions, 1u);
    EXPECT_EQ(ctx.total_lcd_transitions, 1u);
    EXPECT_EQ(ctx.lcd_spans, 0u);
    EXPECT_EQ(ctx.lcd_span_index, 0u);
    EXPECT_EQ(ctx.last_lcd_off_span, 77u);
}

TEST_F(LcdNotes, SecondOffRestartsTheStretch) {
    note(false, 0x91, 0x00);
    advance(100);
    // An OFF while already off moves the start of the stretch to cycle 100, so the ON at 140
    // measures 40, not 140. It still counts as a transition, giving three in total but one span.
    note(false, 0x00, 0x00);
    advance(40);
    note(true, 0x00, 0x91);
    EXPECT_EQ(ctx.last_lcd_off_span, 40u);
    EXPECT_EQ(ctx.lcd_span_index, 1u);
    EXPECT_EQ(ctx.total_lcd_transitions, 3u);
}

TEST_F(LcdNotes, ModeNames) {
    const char* const names[] = {"HBLANK", "VBLANK", "OAM", "DRAW", "UNKNOWN"};
    // 7 lies outside the four modes and takes the fallback name.
    const uint8_t modes[] = {0, 1, 2, 3, 7};
    for (int i = 0; i < 5; ++i) {
        std::string line = note(false, 0x91, 0x00, modes[i]);
        EXPECT_NE(line.find(std::string(" mode=") + names[i] + " "), std::string::npos) << line;
    }
}

TEST_F(LcdNotes, SilentWithoutTheSwitchButStillCounting) {
    lumo_log_lcd_transitions = 0;
    EXPECT_EQ(note(false, 0x91, 0x00), "");
    EXPECT_EQ(note(true, 0x00, 0x91), "");
    EXPECT_EQ(ctx.lcd_spans, 1u);
}

}  // namespace
