// Input scripts and input recordings share one text syntax: a comma list of
// entries "when:buttons:duration", for example F120:A:5 (A during frames
// 120..124), c70224:UR:1000 (up and right from cycle 70,224 for 1,000 cycles)
// or P0-1000/100:S:10 (Start for the first 10 cycles of every 100-cycle period
// that begins at 0..1000). Buttons: U D L R A B S (Start) T (Select).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t GB_INPUT_SCRIPT_MAX_ENTRIES = 2048;

enum : uint32_t { GB_INPUT_ANCHOR_FRAME = 0, GB_INPUT_ANCHOR_CYCLE = 1 };

struct GBInputScriptEntry {
    uint32_t anchor;       // GB_INPUT_ANCHOR_FRAME or GB_INPUT_ANCHOR_CYCLE
    uint64_t start;        // first frame or cycle
    uint64_t end;          // last pulse start of a periodic entry; = start otherwise
    uint64_t period;       // pulse period in cycles; 0 = not periodic
    uint64_t duration;     // frames or cycles; never 0
    uint8_t dpad_mask;     // active low: bit 0 right, 1 left, 2 up, 3 down
    uint8_t button_mask;   // active low: bit 0 A, 1 B, 2 Select, 3 Start
};

enum GBInputScriptError {
    GB_INPUT_SCRIPT_OK = 0,
    GB_INPUT_SCRIPT_EMPTY_TOKEN,       // empty text, or a leading, trailing or doubled comma
    GB_INPUT_SCRIPT_TOO_MANY_ENTRIES,  // more than GB_INPUT_SCRIPT_MAX_ENTRIES
    GB_INPUT_SCRIPT_INVALID_TOKEN,
};

struct GBInputScriptParse {
    GBInputScriptError error;
    size_t count;              // entries parsed (all of them on success)
    size_t bad_token_offset;   // where the refused token starts in the text
    size_t bad_token_length;   // its length as written between its commas
};

// Parses a whole script into `entries` (room for `capacity` entries; a script
// with more entries than that is refused as too long). Prints nothing.
GBInputScriptParse gb_input_script_parse(const char* text, GBInputScriptEntry* entries, size_t capacity);

// Whether the entry presses its buttons at this total cycle count and guest
// frame count.
bool gb_input_script_entry_active(const GBInputScriptEntry* entry, uint64_t cycle, uint64_t frame);

// ---- Recording ------------------------------------------------------------------

// A recording of live input: one segment per stretch of unchanged joypad
// bytes, written as cycle-anchored entries.
struct GBInputRecorder {
    FILE* file;              // open text file, or null
    bool has_segment;
    uint64_t start_cycle;
    uint64_t end_cycle;
    uint8_t dpad;            // live bytes of the open segment, active low
    uint8_t buttons;
    bool wrote_entry;        // an entry has been written to this file
};

// Clears the segment state (no segment, cycles 0, bytes 0xFF).
void gb_input_recorder_reset_segment(GBInputRecorder* rec);
// One poll: extends the open segment while the live bytes stay the same,
// otherwise closes it (writing it) and opens a new one at this cycle.
void gb_input_recorder_step(GBInputRecorder* rec, uint64_t cycle, uint8_t dpad, uint8_t buttons);
// Writes the open segment when it lasted and pressed something, then closes it.
void gb_input_recorder_flush_segment(GBInputRecorder* rec);
// Flushes the open segment, ends the line and closes the file. Returns 0 when
// everything written reached the file, else the error (errno) of a failure.
int gb_input_recorder_close(GBInputRecorder* rec);
