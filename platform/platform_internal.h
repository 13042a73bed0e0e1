// What the front end's own sources share beyond platform.h: the save files
// on disk (save_files.cpp), the callbacks that the front end installs, the
// savestate slots with their status line, and the bits of presentation and
// sound state that a slot load resets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/gb.h"

// ---- Save files (save_files.cpp) -----------------------------------------------

// Paths are at most this long including the zero byte; a longer one is
// refused, never cut.
constexpr size_t GB_SAVE_PATH_SIZE = 512;

// The path of a persistent file: the file-name part of `save_name` (or
// "game" when the name is null, empty, rooted, or its file-name part is
// empty, "." or "..") plus `extension` (".sav" when null or empty), in the
// save directory: the --save-dir folder, else the program's folder, else the
// working directory. False (with a message) when the path would not fit.
bool sdl_get_persistent_path(char out[GB_SAVE_PATH_SIZE], const char* save_name, const char* extension);
// The path of savestate slot 0-9 (clamped), numbered 1-10 in the file name.
bool sdl_get_savestate_path(char out[GB_SAVE_PATH_SIZE], const GBContext* ctx, int slot);

// The battery RAM and clock-record callbacks of GBPlatformCallbacks.
bool sdl_load_battery_ram(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_name, const uint8_t* src, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_name, const uint8_t* src, size_t size);

// What a staged replacement stores; it only names the record in messages.
enum GBPersistenceKind : uint8_t { GB_PERSIST_BATTERY_RAM, GB_PERSIST_RTC_DATA };
// Replaces `target` through its staged file; a failure keeps the previous
// file and prints one line naming the kind, the path and the reason.
bool write_persistence_transaction(const char* target, const uint8_t* bytes, size_t size, GBPersistenceKind kind);

// ---- Savestate slots (save_files.cpp) ----------------------------------------------

// The last status line of a slot operation, shown by the settings menu.
extern char g_savestate_status[512];
// "<operation> slot <slot + 1> succeeded|failed[: <detail>]"; a null
// operation reads "Savestate".
void set_savestate_status(const char* operation, int slot, bool success, const char* detail);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);

// ---- Front-end state that a slot load resets (platform_sdl.cpp) --------------------

// Presents of any kind since start-up; a slot load sets it to the loaded
// machine's completed frames.
extern uint64_t g_present_count;
// Whether the last completed guest picture is kept for in-between presents.
extern bool g_last_guest_framebuffer_valid;
// Empties the sound ring; `keep_counters` keeps its statistics.
void reset_audio_output_buffer(bool keep_counters);
