// Battery RAM and cartridge-clock records, the save id, savestates, the
// machine-state JSON, and the reading and staged replacement of files on disk.
//
// The core never opens a battery or clock file itself: it hands the bytes to
// the platform callbacks of the context, which the front end implements with
// files (platform/save_files.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/gb.h"
#include "persistence/staged_file.h"  // the staged replacement of a file

// ---------------------------------------------------------------------------
// Save id and cartridge title
// ---------------------------------------------------------------------------

constexpr size_t GB_SAVE_ID_SIZE = 64;    // at most 63 characters and a zero byte
constexpr size_t GB_ROM_TITLE_SIZE = 17;  // at most 16 characters and a zero byte

// Stores at most 63 characters of `id`; null or empty leaves the id empty.
void gb_context_set_save_id(GBContext* ctx, const char* id);
// The name under which persistent data is stored: the save id when set, else
// the cartridge title.
void gb_context_get_save_id(const GBContext* ctx, char out[GB_SAVE_ID_SIZE]);
// The 16 title bytes of the header, ending at the first byte outside
// 0x20-0x7E; "UNKNOWN_GAME" when that leaves nothing or no image is loaded.
void gb_context_get_rom_title(const GBContext* ctx, char out[GB_ROM_TITLE_SIZE]);
// The same title bytes without the fallback; false when they are empty.
bool gb_context_copy_header_title(const GBContext* ctx, char out[GB_ROM_TITLE_SIZE]);
// True when `id` is not the cartridge title (a legacy name worth trying).
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id);

// ---------------------------------------------------------------------------
// Battery RAM and the cartridge-clock record
// ---------------------------------------------------------------------------

constexpr size_t GB_RTC_RECORD_SIZE = 40;
constexpr uint32_t GB_RTC_RECORD_MAGIC = 0x47525443;  // "CTRG"
constexpr uint32_t GB_RTC_RECORD_VERSION = 2;         // written; 1 and 2 are read

// The clock record in decoded form.
struct GBRtcPersistence {
    uint64_t unix_time;  // of the save, 0 = unknown
    uint64_t cycles;     // toward the next clock second
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
};

// Accepts a 40-byte record with the right magic and version 1 or 2; writes
// nothing on refusal.
bool lumo_decode_rtc_persistence(const uint8_t record[GB_RTC_RECORD_SIZE], GBRtcPersistence* out,
                                 uint32_t* version);
// The 40-byte record (version 2) of a decoded form.
void lumo_encode_rtc_persistence(const GBRtcPersistence* in, uint8_t record[GB_RTC_RECORD_SIZE]);

// Cartridge types whose RAM has a battery (header byte 0x147).
bool gb_is_battery_type(uint8_t type);

// Loads run when a battery cartridge's image is loaded (or the load callback
// is installed later); both do nothing without the callbacks.
void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
// Moves the clock forward by whole seconds (days wrap at 512 with the
// overflow bit set).
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds);
// The save at exit: battery RAM, then the clock record for clock cartridges.
// A cartridge whose type has no battery saves nothing (false), as it loads
// nothing.
bool gb_context_save_ram(GBContext* ctx);
// Saves `size` bytes (exactly the cartridge RAM size) as the battery RAM of a
// battery cartridge.
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size);

// ---------------------------------------------------------------------------
// Savestates
// ---------------------------------------------------------------------------

constexpr uint32_t GB_SAVESTATE_MAGIC = 0x56534247;  // "GBSV"
constexpr uint32_t GB_SAVESTATE_VERSION = 9;
constexpr size_t GB_SAVESTATE_HEADER_SIZE = 56;
constexpr size_t GB_CORE_STATE_SIZE = 1256;

// The hash that ties a savestate to its cartridge image.
uint64_t lumo_rom_hash(const uint8_t* rom, uint64_t length);
// The core record: every machine field that a savestate carries outside the
// memories and the unit records. Restore is the exact inverse of capture,
// except that the restored save id always ends with a zero byte.
void lumo_capture_core_state(const GBContext* ctx, uint8_t record[GB_CORE_STATE_SIZE]);
void lumo_restore_core_state(GBContext* ctx, const uint8_t record[GB_CORE_STATE_SIZE]);

// Writes the whole machine through a staged file; a failure keeps a previous
// file at `path`.
bool gb_context_save_state_file(GBContext* ctx, const char* path);
// Reads a savestate of the same cartridge image. Every check runs before the
// machine changes: a refused file leaves the context exactly as it was.
bool gb_context_load_state_file(GBContext* ctx, const char* path);

// ---------------------------------------------------------------------------
// Machine-state JSON
// ---------------------------------------------------------------------------

bool gb_context_write_state_json(GBContext* ctx, const char* path);

// ---------------------------------------------------------------------------
// Reading a file the user names or the program finds on disk
// ---------------------------------------------------------------------------

enum GBOpenOutcome : uint8_t {
    GB_OPEN_OK,
    GB_OPEN_MISSING,      // nothing at the path
    GB_OPEN_FAILED,       // any other failure of the open: `error` holds its errno
    GB_OPEN_NOT_A_FILE,   // a folder, pipe, device or socket, which is never read
    GB_OPEN_BROKEN_LINK,  // a symbolic link to nothing: the file is there, out of reach
};

struct GBOpenResult {
    GBOpenOutcome outcome;
    int error;  // errno of the failed open (0 otherwise)
};

// Opens an existing regular file for binary reading. The open itself never
// waits (a pipe with no writer would block it forever), and what it opened
// is checked on the descriptor, so a pipe, device or folder is refused
// before a byte is read. Returns the stream, or null with the outcome set.
std::FILE* gb_open_regular_file(const char* path, GBOpenResult* result);
