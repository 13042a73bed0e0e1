// Runs one external test ROM headless from reset on the interpreter-only
// build and judges it the way its suite reports.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "roms/rom_model.h"

enum class RomJudge {
    BlarggSerial,  // old shell: serial text ends in "Passed" or "Failed..."
    BlarggRam,     // new shell: result code at A000 once A001-A003 hold DE B0 61
    Screen,        // the picture equals a reference PNG (DMG: shades; CGB: colours)
    ScreenMapped,  // the same up to a one-to-one mapping of colours, for reference
                   // pictures made with another colour conversion
    Mooneye,       // Fibonacci registers / serial bytes (or six 0x42 on failure)
};

struct RomCase {
    const char* path;            // relative to the test-ROM folder
    RomJudge judge;
    double seconds;              // bound in emulated seconds
    const char* reference_png;   // Screen judge: relative to the test-ROM folder
    const char* expected_failure;  // null when the ROM must pass; else why it fails by design
    // For an expected failure: text that its outcome ("<verdict>: <detail>")
    // must contain, so that a change in how far it gets still shows; or null.
    const char* expected_outcome = nullptr;
};

// How test output names a case: by its ROM.
inline void PrintTo(const RomCase& rom, std::ostream* os) { *os << rom.path; }

enum class RomVerdict { Passed, Failed, TimedOut, NotRun };

struct RomResult {
    RomVerdict verdict = RomVerdict::NotRun;
    std::string detail;       // serial text, result text or mismatch description
    double emulated_seconds = 0;
    const char* machine = "";  // "DMG", "CGB" or "CGB compat": what the ROM ran on
};

RomResult run_rom_case(const RomCase& rom, const std::string& rom_dir, RomModel model = RomModel::Dmg);

// The outcome file of a ROM case (named as its test case) on a model, in the
// results folder (GB_ROM_RESULTS_DIR).
std::string rom_result_file(const std::string& case_name, RomModel model);
const char* rom_verdict_name(RomVerdict verdict);

// The interpreter's share of the last run_rom_case: dispatch fallbacks (kept
// only while fallback tracking is on) and interpreted instructions.
struct RomRunCounters {
    uint64_t dispatch_fallbacks = 0;
    uint64_t interpreter_instructions = 0;
};
const RomRunCounters& last_rom_run_counters();
