// Diagnostics and tooling: the differential tester, traces and logs, data
// mods, LCD transition notes, the performance-counter report, the serial
// verdict and the port hooks.
#pragma once

#include <cstdint>

#include "core/gb.h"

// ---- Differential tester ---------------------------------------------------
// Runs the same cartridge program in two contexts in lock step, one
// instruction at a time: the first runs the translated code, the second every
// instruction on the interpreter. After each instruction it compares the two
// machines and stops at the first difference, with a report on standard error.

// Every member starts at 0 (off); a record of zeros compares 10,000 steps
// without memories, progress lines or a script.
struct GBDiffOptions {
    uint64_t max_steps = 0;             // instructions to compare; see gb_run_differential
    uint64_t max_frames = 0;            // end successfully after this many common frames; 0 = no limit
    uint64_t log_interval = 0;          // a progress line every this many steps; 0 = none
    uint8_t compare_memory = 0;         // also compare the picture buffers and the memories
    uint8_t log_fallbacks = 0;          // a line when the translated side falls back to the interpreter
    uint8_t fail_on_fallback = 0;       // such a fallback fails the run
    uint64_t inject_mismatch_step = 0;  // flip bit 0 of the interpreted A after this step; 0 = never
    const char* input_script = nullptr; // frame- and cycle-anchored entries; null or empty = none
};

struct GBDiffResult {
    uint8_t matched;
    uint64_t steps;         // steps that matched
    uint64_t frames;        // frames completed by both sides
    uint64_t failing_step;  // 0 on success
    uint16_t pc;            // before the failing step, the fallback address, or at the end
    uint16_t bank;
    char message[256];      // the difference, the fallback, the script error, or "matched"
};

// True when the run reached its step or frame limit without a difference;
// false on a difference, a fallback failure (fail_on_fallback) or an invalid
// input script. The step limit is max_steps, or 10,000 when max_steps and
// max_frames are both 0, or none when only max_steps is 0. Without options:
// 10,000 steps, a progress line every 1,000, memories compared. The result
// may be null. The instruction limit is off for the run; the process-wide
// switches and the contexts' joypad_state pointers are restored on return,
// while the contexts stay as the last step left them.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDiffOptions* options,
                         GBDiffResult* result);

// ---- Data mods: patches over ROM bytes --------------------------------------
//
// A data-mod file (integers little-endian) is a 92-byte header followed by
// its entries:
//   0  8   magic "GBDMOD1" and a NUL byte
//   8  4   format version, 1
//   12 4   header size, 92
//   16 8   image size in bytes
//   24 32  SHA-256 digest of the whole image
//   56 32  free block, kept with the overlay and not used
//   88 4   entry count, 1 to 4,096
// Each entry: image offset (4), length (4, at least 1), the image's bytes
// there (length), their replacements (length). Entries ascend by offset and
// do not overlap; their lengths add up to at most 1 MiB; the file ends right
// after the last entry.

constexpr uint32_t GB_DATA_MOD_VERSION = 1;
constexpr uint32_t GB_DATA_MOD_HEADER_SIZE = 92;
constexpr uint32_t GB_DATA_MOD_MAX_ENTRIES = 4096;
constexpr uint64_t GB_DATA_MOD_MAX_PATCH_BYTES = 1u << 20;

struct GBDataModEntry {
    uint64_t rom_offset;
    uint64_t length;
    uint8_t* replacement;  // owned, `length` bytes
};

// The overlay that a context owns while a data mod is active.
struct GBDataMod {
    uint8_t block[32];  // header bytes 56-87, as read
    uint64_t entry_count;
    GBDataModEntry* entries;  // owned, in ascending offset order
};

// Loader results; lumo_data_mod_status_string names them.
enum : int {
    GB_DATA_MOD_OK = 0,
    GB_DATA_MOD_INVALID_ARGUMENT = 1,
    GB_DATA_MOD_IO_ERROR = 2,
    GB_DATA_MOD_INVALID_ARTIFACT = 3,
    GB_DATA_MOD_ABI_MISMATCH = 4,
    GB_DATA_MOD_ROM_MISMATCH = 5,
    GB_DATA_MOD_SOURCE_MISMATCH = 6,
    GB_DATA_MOD_OUT_OF_MEMORY = 7,
};

// Drops the context's data mod and loads the file as the new one (checked
// against the context's image); any status but 0 leaves no data mod active.
int lumo_data_mod_load_file(GBContext* ctx, const char* path);
// Drops the active data mod, if any.
void lumo_data_mod_unload(GBContext* ctx);
// Entries of the active data mod; 0 without one.
uint64_t lumo_data_mod_entry_count(GBContext* ctx);
// "ok", "invalid argument", ... ; "unknown" for any other value.
const char* lumo_data_mod_status_string(int status);

// Reads the ROM byte at a file offset as the machine sees it (active data mod
// applied unless `unpatched`); 0xFF without an image or beyond its end.
uint8_t lumo_data_mod_read_rom_slow(GBContext* ctx, uint64_t offset, bool unpatched);
inline uint8_t lumo_data_mod_read_rom(GBContext* ctx, uint64_t offset, bool unpatched) {
    if (ctx && ctx->data_mod == nullptr && ctx->rom && offset < ctx->rom_length) return ctx->rom[offset];
    return lumo_data_mod_read_rom_slow(ctx, offset, unpatched);
}

// The SHA-256 digest of `length` bytes into out[0..31]. Writes nothing when
// `out` is null, or when `data` is null with a non-zero length.
void lumo_sha256(const void* data, size_t length, uint8_t out[32]);

// ---- Traces and logs ---------------------------------------------------------
//
// Output files the user asked for. A file that cannot be created or written
// is named on standard error as "Failed to write WHAT 'PATH': REASON" (once
// per file) and marks the run as failed: its exit status becomes 1.
void lumo_output_failed(const char* what, const char* path, int error);
bool lumo_output_failure_seen();
// Forgets earlier failures (the start of a run).
void lumo_output_failures_reset();
// Flushes and closes a written stream: 0 when everything written reached the
// file, else the error (errno) of the first failure. A null stream gives 0.
int lumo_output_close(std::FILE* file);
// True when `path` names a regular file itself (not a link, device or
// folder): only such a file is removed after a failed write.
bool lumo_output_is_regular_file(const char* path);

// The entry trace (file named by lumo_set_trace_file, from --trace-entries)
// and the picture-unit trace (file named by LUMO_PPU_TRACE, frames chosen by
// LUMO_PPU_TRACE_FRAMES). Every writer returns after a test or two while its
// trace is closed.

// Remembers a copy of the entry-trace file name (null clears it) for the
// contexts created afterwards; returns the copy.
const char* lumo_set_trace_file(const char* path);
// Reads LUMO_PPU_TRACE and LUMO_PPU_TRACE_FRAMES, once per process.
void lumo_trace_read_environment();
// Opens the named trace files for a new context (announcing each on standard
// error), and closes them when it goes.
void lumo_trace_open_files(GBContext* ctx);
void lumo_trace_close_files(GBContext* ctx);

// "bank:address" line of the entry trace.
void lumo_log_trace(GBContext* ctx, uint16_t bank, uint16_t addr);

// Picture-unit trace lines, written while the context's picture-unit trace
// is open and the frame being produced lies in the chosen window.
// Bus writes to VRAM and to OAM (FE00-FE9F): reason "cpu" when stored,
// "mode-blocked" when the picture unit's mode refused the write.
void lumo_log_vram_write(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason);
void lumo_log_oam_write(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason);
// A write to FF46.
void lumo_log_dma_start(GBContext* ctx, uint8_t page);
// An interrupt dispatch ("CANCELLED" with vector 0 and bit 0 when the pending
// interrupt vanished); `pc` is the interrupted address, `sp` the stack
// pointer before the push.
void lumo_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp);
// The picture unit's own lines; it calls them only while the stream is open.
void lumo_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered);
void lumo_log_ppu_register_write(GBContext* ctx, uint16_t addr, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode);
// One "[OAM-SNAPSHOT]" line, then an "[OAM]" line for each of the 40 entries.
void lumo_log_oam_snapshot(GBContext* ctx, const char* reason);
void lumo_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_line,
                             uint8_t new_line);
void lumo_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after);

// ---- LCD transitions, performance counters, serial output -------------------

// 1 prints an "[LCD]" line for every LCD on/off transition.
extern uint8_t lumo_log_lcd_transitions;
// Records one switch of LCDC bit 7 (the picture unit calls it after stopping or
// restarting), with its own current line and mode.
void lumo_note_lcd_transition(GBContext* ctx, bool on, uint8_t old_lcdc, uint8_t new_lcdc, uint8_t line,
                              uint8_t mode);

// Brings the sound unit up to date and prints the "[PERF-COUNTERS]" line.
void lumo_report_performance_counters(GBContext* ctx);

// The serial-byte callback of --serial-stdout: writes the byte to standard
// output and sets lumo_serial_verdict_seen once the last six bytes read
// "Passed" or "Failed". Window and flag are process-wide and never reset.
void lumo_serial_stdout(GBContext* ctx, uint8_t value);
extern uint8_t lumo_serial_verdict_window[6];
extern uint8_t lumo_serial_verdict_seen;

// ---- Port-module hooks -----------------------------------------------------
// A context has a slot for a port module (`port_module`); none is ever
// attached here, and the hooks answer accordingly.

struct GBPortEvent {
    uint32_t type;  // 0..10
    uint32_t value;
};

struct GBPortSnapshot {
    uint64_t words[7];  // the low byte of the last word: the module captures the game's input
};

// Result of lumo_port_input when no port module is attached.
constexpr int GB_PORT_NOT_ATTACHED = 6;

int lumo_port_input(GBContext* ctx, GBPortEvent event);
GBPortSnapshot lumo_port_snapshot(GBContext* ctx);
void lumo_port_detach(GBContext* ctx);
