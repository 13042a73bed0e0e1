// Input-script syntax, entry activity and the live-input recorder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/input_script.h"

namespace {

// A mask that presses nothing. Masks are active low and combined with AND, so a 1 bit leaves its
// button as it is.
constexpr uint8_t NONE = 0xFF;

struct Parsed {
    GBInputScriptParse result;
    std::vector<GBInputScriptEntry> entries;
};

// The parser fills an array owned by the caller, so the vector is grown to the capacity first and
// cut to the reported count afterwards. After a call, entries.size() equals result.count.
Parsed parse(const std::string& text, size_t capacity = GB_INPUT_SCRIPT_MAX_ENTRIES) {
    Parsed p;
    p.entries.resize(capacity);
    p.result = gb_input_script_parse(text.c_str(), p.entries.data(), capacity);
    p.entries.resize(p.result.count);
    return p;
}

// The offset counts from the start of the whole script, so `text` has to be the very string that
// was parsed. substr throws if the offset lies beyond its end.
std::string bad_token(const std::string& text, const GBInputScriptParse& r) {
    return text.substr(r.bad_token_offset, r.bad_token_length);
}

// A period of 0 marks a plain entry, whose end repeats its start. A P token fills in a real end
// and period, and its end may still equal its start.
struct AcceptedCase {
    const char* text;
    uint32_t anchor;
    uint64_t start, end, period, duration;
    uint8_t dpad, buttons;
};

TEST(InputScriptParse, AcceptedTokensGiveTheirEntry) {
    // Letters clear bits: R, L, U, D are bits 0 to 3 of the d-pad mask and A, B, T, S bits 0 to 3
    // of the button mask. "UR" clears bits 2 and 0 and gives 0xFA. In the large cycle case start +
    // duration is exactly the highest 64-bit value, the last sum that fits.
    const AcceptedCase cases[] = {
        {"F120:A:5", GB_INPUT_ANCHOR_FRAME, 120, 120, 0, 5, NONE, 0xFE},
        {"f7:B:1", GB_INPUT_ANCHOR_FRAME, 7, 7, 0, 1, NONE, 0xFD},
        {"42:S:3", GB_INPUT_ANCHOR_FRAME, 42, 42, 0, 3, NONE, 0xF7},  // no letter: frames
        {"c70224:UR:1000", GB_INPUT_ANCHOR_CYCLE, 70224, 70224, 0, 1000, 0xFA, NONE},
        {"C0:T:9", GB_INPUT_ANCHOR_CYCLE, 0, 0, 0, 9, NONE, 0xFB},
        {"P0-1000/100:S:10", GB_INPUT_ANCHOR_CYCLE, 0, 1000, 100, 10, NONE, 0xF7},
        {"p5 - 50 / 20:L:3", GB_INPUT_ANCHOR_CYCLE, 5, 50, 20, 3, 0xFD, NONE},  // periodic numbers are trimmed
        {"  F1 : D : 2  ", GB_INPUT_ANCHOR_FRAME, 1, 1, 0, 2, 0xF7, NONE},       // fields are trimmed
        {"F1:UDLRABST:1", GB_INPUT_ANCHOR_FRAME, 1, 1, 0, 1, 0xF0, 0xF0},
        {"F1:AAAAAAAAAAAAAAA:1", GB_INPUT_ANCHOR_FRAME, 1, 1, 0, 1, NONE, 0xFE},  // 15 letters, repeats
        {"c18446744073709551614:A:1", GB_INPUT_ANCHOR_CYCLE, 18446744073709551614ull, 18446744073709551614ull, 0, 1,
         NONE, 0xFE},
        {"c1234:A:5000\n", GB_INPUT_ANCHOR_CYCLE, 1234, 1234, 0, 5000, NONE, 0xFE},  // a recording's line end
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_EQ(p.result.error, GB_INPUT_SCRIPT_OK);
        ASSERT_EQ(p.entries.size(), 1u);
        const GBInputScriptEntry& e = p.entries[0];
        EXPECT_EQ(e.anchor, c.anchor);
        EXPECT_EQ(e.start, c.start);
        EXPECT_EQ(e.end, c.end);
        EXPECT_EQ(e.period, c.period);
        EXPECT_EQ(e.duration, c.duration);
        EXPECT_EQ(e.dpad_mask, c.dpad);
        EXPECT_EQ(e.button_mask, c.buttons);
    }
}

TEST(InputScriptParse, RefusedTokensAreQuotedAsWritten) {
    // Several of these sit one step past an accepted case: 16 letters against 15, and a start one
    // higher than the largest accepted one, where adding the duration of 1 wraps to 0. A duration
    // of 10 with a period of 10 is refused because the button would never be released between
    // pulses.
    const char* const cases[] = {
        "A:5:10",                         // A is not a number after the implied frame anchor
        "F10:a:5",                        // lower-case button
        "F10:A:0",                        // zero duration
        "F1:A B:5",                       // blank between two letters
        "F1:X:5",                         // unknown button
        "F1::5",                          // empty buttons
        "F1:AAAAAAAAAAAAAAAA:1",          // 16 letters
        "F1:A",                           // missing field
        "F1",                             // missing fields
        "  ",                             // blank token
        ":A:1",                           // empty when
        "F1:A:",                          // empty duration
        "F1:A:5:6",                       // a fourth field
        "F+1:A:1",                        // sign
        "F 1:A:1",                        // blank inside the number
        "F1:A:1x",                        // trailing text
        "F18446744073709551616:A:1",      // does not fit in 64 bits
        "c18446744073709551615:A:1",      // start + duration overflows
        "P100-50/10:A:5",                 // end before start
        "P0-100/10:A:10",                 // duration not below period
        "P0-100/0:A:1",                   // period 0
        "P0-100:A:1",                     // no period
        "P0/100-10:A:1",                  // slash before dash
        "P0-1-100/10:A:1",                // two dashes
        "P0-100/10/5:A:1",                // two slashes
        "P0-18446744073709551615/100:A:1",  // end + duration overflows
        "X5:A:1",                         // unknown anchor letter
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        // The bad token stands between two good ones, so offset and length both have to be right.
        // For "F1:A" they are 7, the length of "F1:B:1,", and 4.
        std::string script = std::string("F1:B:1,") + text + ",F2:B:1";
        Parsed p = parse(script);
        EXPECT_EQ(p.result.error, GB_INPUT_SCRIPT_INVALID_TOKEN);
        // The quoted part is untrimmed: the blank token comes back as its two blanks.
        EXPECT_EQ(bad_token(script, p.result), text);
    }
}

TEST(InputScriptParse, EmptyTokensAreRefusedBeforeParsing) {
    // Covers a gap at each place it can occur: the whole text, the start, the end and the middle.
    for (const char* text : {"", ",", ",F1:A:1", "F1:A:1,", "F1:A:1,,F2:A:1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text).result.error, GB_INPUT_SCRIPT_EMPTY_TOKEN);
    }
    // A refused token further on is reported as empty only when it is a comma gap.
    EXPECT_EQ(parse("F1:A:1, ,F2:A:1").result.error, GB_INPUT_SCRIPT_INVALID_TOKEN);
}

TEST(InputScriptParse, AtMost2048Entries) {
    std::string script;
    // Frame numbers run from 0 to 2047, each used once, so the start of the last entry shows that
    // no entry was lost or moved.
    for (size_t i = 0; i < GB_INPUT_SCRIPT_MAX_ENTRIES; ++i) script += (i ? ",F" : "F") + std::to_string(i) + ":A:1";
    Parsed full = parse(script);
    EXPECT_EQ(full.result.error, GB_INPUT_SCRIPT_OK);
    EXPECT_EQ(full.result.count, GB_INPUT_SCRIPT_MAX_ENTRIES);
    EXPECT_EQ(full.entries.back().start, 2047u);

    EXPECT_EQ(parse(script + ",F9:A:1").result.error, GB_INPUT_SCRIPT_TOO_MANY_ENTRIES);
    // The count is checked before the 2049th token is read.
    EXPECT_EQ(parse(script + ",garbage").result.error, GB_INPUT_SCRIPT_TOO_MANY_ENTRIES);
}

// Cycles (or frames) in [0, limit) at which the single entry of `text` is active.
std::vector<uint64_t> active_points(const char* text, uint64_t limit, bool frames) {
    Parsed p = parse(text);
    // A non-fatal check, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(p.result.error, GB_INPUT_SCRIPT_OK);
    std::vector<uint64_t> points;
    // Moves only the clock under test and holds the other at 0. The activity call takes the entry,
    // then the cycle, then the frame.
    for (uint64_t t = 0; t < limit; ++t)
        if (gb_input_script_entry_active(&p.entries[0], frames ? 0 : t, frames ? t : 0)) points.push_back(t);
    return points;
}

// Both ends of a span are included, unlike the entry's own window: "c10:A:5" covers 10 up to 15
// without 15, which is written here as {10, 14}.
std::vector<uint64_t> ranges(std::initializer_list<std::pair<uint64_t, uint64_t>> spans) {
    std::vector<uint64_t> v;
    for (auto [first, last] : spans)
        for (uint64_t t = first; t <= last; ++t) v.push_back(t);
    return v;
}

// A plain entry is active from start up to start + duration. A periodic one pulses at start, start
// + period and so on, and its end is a point where a pulse may still begin: with 0-100/10 the
// pulse at 100 runs to 104.
TEST(InputScriptActivity, WindowsOfEachAnchor) {
    EXPECT_EQ(active_points("F0:A:1", 10, true), ranges({{0, 0}}));
    EXPECT_EQ(active_points("F120:A:5", 200, true), ranges({{120, 124}}));
    EXPECT_EQ(active_points("c10:A:5", 40, false), ranges({{10, 14}}));
    EXPECT_EQ(active_points("P0-100/10:A:5", 200, false),
              ranges({{0, 4}, {10, 14}, {20, 24}, {30, 34}, {40, 44}, {50, 54}, {60, 64}, {70, 74}, {80, 84},
                      {90, 94}, {100, 104}}));
    // A pulse that begins after the end but before end + duration is cut off there.
    EXPECT_EQ(active_points("P0-100/40:A:30", 200, false), ranges({{0, 29}, {40, 69}, {80, 109}, {120, 129}}));
    // With end equal to start there is room for one pulse only, 7 and 8. The next would begin at
    // 12, past end + duration = 9.
    EXPECT_EQ(active_points("P7-7/5:A:2", 30, false), ranges({{7, 8}}));
}

// Each entry is given its start value on the wrong clock and then its last active value, 4, on the
// right one. A mix-up of the two arguments would turn the results round.
TEST(InputScriptActivity, FrameEntriesIgnoreCyclesAndTheReverse) {
    Parsed frame = parse("F3:A:2");
    EXPECT_FALSE(gb_input_script_entry_active(&frame.entries[0], 3, 0));
    EXPECT_TRUE(gb_input_script_entry_active(&frame.entries[0], 0, 4));
    Parsed cycle = parse("c3:A:2");
    EXPECT_FALSE(gb_input_script_entry_active(&cycle.entries[0], 0, 3));
    EXPECT_TRUE(gb_input_script_entry_active(&cycle.entries[0], 4, 0));
}

// ---- Recorder -------------------------------------------------------------------

class InputRecorder : public ::testing::Test {
protected:
    // tmpfile gives a nameless file open for reading and writing that vanishes when closed, so
    // there is nothing to remove afterwards. The recorder starts zeroed and with an empty segment
    // before it gets the file.
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
        rec_ = {};
        gb_input_recorder_reset_segment(&rec_);
        rec_.file = file_;
    }
    void TearDown() override {
        if (rec_.file) std::fclose(rec_.file);
    }
    // Flushes the recording as the closing step does, and returns the text.
    std::string close_and_read() {
        gb_input_recorder_flush_segment(&rec_);
        // The line end is added by hand instead of by closing the recorder, because a nameless
        // file cannot be opened again to read it.
        std::fputc('\n', file_);
        std::fflush(file_);
        // On a stream open for both, C requires a flush or a repositioning between writing and
        // reading.
        std::rewind(file_);
        std::string text;
        int c;
        while ((c = std::fgetc(file_)) != EOF) text += (char)c;
        return text;
    }

    // The same stream as rec_.file, kept for reading back. It is closed once, through the
    // recorder's pointer.
    std::FILE* file_ = nullptr;
    GBInputRecorder rec_;
};

TEST_F(InputRecorder, NothingPressedRecordsOnlyALineEnd) {
    for (uint64_t c = 0; c < 10; ++c) gb_input_recorder_step(&rec_, c * 1000, 0xFF, 0xFF);
    EXPECT_EQ(close_and_read(), "\n");
}

// A segment is a stretch with the same buttons held. A step with different masks ends it at that
// cycle and opens the next: 6234 - 1234 = 5000 for A, while the poll at 3000 changes nothing. From
// one held set straight to another there is no gap, 79224 - 9000 = 70224. Released stretches are
// not written.
TEST_F(InputRecorder, SegmentsBecomeCycleAnchoredEntries) {
    gb_input_recorder_step(&rec_, 0, 0xFF, 0xFF);
    gb_input_recorder_step(&rec_, 1234, 0xFF, 0xFE);     // A down
    gb_input_recorder_step(&rec_, 3000, 0xFF, 0xFE);
    gb_input_recorder_step(&rec_, 6234, 0xFF, 0xFF);     // A up: c1234:A:5000
    gb_input_recorder_step(&rec_, 9000, 0xFA, 0xFF);     // up + right
    gb_input_recorder_step(&rec_, 79224, 0xF0, 0xF0);    // everything: c9000:UR:70224
    gb_input_recorder_step(&rec_, 79300, 0xFF, 0xFF);    // c79224:UDLRABST:76
    gb_input_recorder_step(&rec_, 80000, 0xFF, 0xFB);    // Select, still open at the end
    gb_input_recorder_step(&rec_, 80010, 0xFF, 0xFB);
    // The open Select segment is ended by the flush at the last polled cycle: 80010 - 80000 = 10.
    // Letters come out in the fixed order UDLRABST.
    EXPECT_EQ(close_and_read(), "c1234:A:5000,c9000:UR:70224,c79224:UDLRABST:76,c80000:T:10\n");
}

// Written out, the first press would be "c500:S:0". The parser refuses a zero duration and with it
// the whole script, so the recording could not be played back.
TEST_F(InputRecorder, ZeroLengthSegmentsAreNotWritten) {
    gb_input_recorder_step(&rec_, 500, 0xFF, 0xF7);  // Start pressed and released at the same poll cycle
    gb_input_recorder_step(&rec_, 500, 0xFF, 0xFF);
    gb_input_recorder_step(&rec_, 700, 0xFF, 0xF7);
    gb_input_recorder_step(&rec_, 900, 0xFF, 0xFF);
    EXPECT_EQ(close_and_read(), "c700:S:200\n");
}

TEST_F(InputRecorder, ARecordingIsAScriptThatPressesTheSameButtons) {
    // Index i of both arrays is one poll. Together they cover a d-pad press alone, one joined by A
    // and B, a change to left and down, and a change from the d-pad to Start, with released polls
    // at both ends.
    const uint8_t dpad[] = {0xFF, 0xFE, 0xFE, 0xF5, 0xFF, 0xFF};
    const uint8_t buttons[] = {0xFF, 0xFF, 0xFC, 0xFF, 0xF7, 0xFF};
    for (int i = 0; i < 6; ++i) gb_input_recorder_step(&rec_, (uint64_t)i * 100, dpad[i], buttons[i]);
    std::string text = close_and_read();

    Parsed p = parse(text);
    ASSERT_EQ(p.result.error, GB_INPUT_SCRIPT_OK) << text;
    // Five checks for six polls: the sixth only ends the segment of the fifth. Looking 50 cycles
    // after a poll lands in the middle of the stretch it opened, away from the edges.
    for (int i = 0; i < 5; ++i) {
        // Starts from nothing pressed and ANDs in the masks of the active entries.
        uint8_t d = 0xFF, b = 0xFF;
        for (const GBInputScriptEntry& e : p.entries)
            if (gb_input_script_entry_active(&e, (uint64_t)i * 100 + 50, 0)) {
                d &= e.dpad_mask;
                b &= e.button_mask;
            }
        EXPECT_EQ(d, dpad[i]) << "poll " << i;
        EXPECT_EQ(b, buttons[i]) << "poll " << i;
    }
}

// With no file attached, a step returns before it opens a segment even though a button is down,
// and flush and close accept the null file.
TEST(InputRecorderWithoutFile, StepsAndFlushesDoNothing) {
    GBInputRecorder rec = {};
    gb_input_recorder_reset_segment(&rec);
    gb_input_recorder_step(&rec, 10, 0xFE, 0xFF);
    EXPECT_FALSE(rec.has_segment);
    gb_input_recorder_flush_segment(&rec);
    gb_input_recorder_close(&rec);
    EXPECT_EQ(rec.file, nullptr);
}

}  // namespace
