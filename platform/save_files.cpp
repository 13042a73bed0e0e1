// The front end's side of persistence: save names turned into file paths in
// the save directory, the battery RAM and clock-record callbacks, their
// staged replacement on disk, and the ten savestate slots.
//
// A save name can come from outside the program (a picked cartridge's title,
// or a save id restored from a savestate), so only its last path component
// is used, and a name that leaves no usable component becomes "game": every
// file stays inside the save directory.
#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "persistence/persistence.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"

char g_savestate_status[512] = "";

namespace {

namespace fs = std::filesystem;

constexpr const char* k_fallback_name = "game";

const char* kind_name(GBPersistenceKind kind) { return kind == GB_PERSIST_RTC_DATA ? "RTC data" : "battery RAM"; }

// The file-name part of a save name, or "game" when it has none that stays
// inside a folder.
std::string base_name(const char* save_name) {
    if (!save_name || !*save_name || save_name[0] == '/') return k_fallback_name;
    const char* slash = std::strrchr(save_name, '/');
    const std::string part = slash ? slash + 1 : save_name;
    if (part.empty() || part == "." || part == "..") return k_fallback_name;
    return part;
}

// The folder of the save files: --save-dir, else the program's own folder.
std::string save_directory() {
    const char* chosen = gb_platform_get_persistence_dir();
    if (chosen && *chosen) return chosen;
    std::string dir;
    if (char* base = SDL_GetBasePath()) {
        dir = base;
        SDL_free(base);
    }
    return dir;
}

bool copy_path(char out[GB_SAVE_PATH_SIZE], const std::string& path) {
    if (path.size() >= GB_SAVE_PATH_SIZE) {
        std::fprintf(stderr, "[LUMO] Refusing save path '%s': longer than %zu characters\n", path.c_str(),
                     GB_SAVE_PATH_SIZE - 1);
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

// Refuses a stored file: says why, and marks the context so that nothing is
// written over the file at exit.
void reject(GBContext* ctx, GBPersistenceKind kind, const char* path, const std::string& reason) {
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr, "[LUMO] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n", kind_name(kind),
                 path, reason.c_str());
}

// Reads exactly `size` bytes of the file into `dest`. Only a missing file
// fails silently (no save yet). A file that is there but cannot be opened
// (also a link whose target is gone), is not a regular file (a pipe would
// block the start-up), or has any other length is refused and marks the
// context, so that the exit save never replaces a file that was not read.
bool load_exact(GBContext* ctx, const char* save_name, const char* extension, uint8_t* dest, size_t size,
                GBPersistenceKind kind) {
    char path[GB_SAVE_PATH_SIZE];
    if (!dest || !sdl_get_persistent_path(path, save_name, extension)) return false;
    GBOpenResult opened;
    std::FILE* f = gb_open_regular_file(path, &opened);
    switch (opened.outcome) {
    case GB_OPEN_OK:
        break;
    case GB_OPEN_MISSING:
        return false;
    case GB_OPEN_FAILED:
        reject(ctx, kind, path, std::string("cannot be opened (") + std::strerror(opened.error) + ")");
        return false;
    case GB_OPEN_NOT_A_FILE:
        reject(ctx, kind, path, "not a regular file");
        return false;
    case GB_OPEN_BROKEN_LINK:
        reject(ctx, kind, path, "a link to a missing file");
        return false;
    }
    std::vector<uint8_t> buffer(size + 1);
    const size_t got = std::fread(buffer.data(), 1, size + 1, f);
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (got == size && !read_error) {
        std::memcpy(dest, buffer.data(), size);
        return true;
    }
    reject(ctx, kind, path, "expected exactly " + std::to_string(size) + " bytes");
    return false;
}

bool save_file(const char* save_name, const char* extension, const uint8_t* src, size_t size,
               GBPersistenceKind kind) {
    char path[GB_SAVE_PATH_SIZE];
    if (!src || !sdl_get_persistent_path(path, save_name, extension)) return false;
    return write_persistence_transaction(path, src, size, kind);
}

}  // namespace

// ---- Paths ------------------------------------------------------------------------

bool sdl_get_persistent_path(char out[GB_SAVE_PATH_SIZE], const char* save_name, const char* extension) {
    const std::string file = base_name(save_name) + (extension && *extension ? extension : ".sav");
    const std::string dir = save_directory();
    if (dir.empty()) return copy_path(out, file);  // relative to the working directory
    try {
        return copy_path(out, (fs::path(dir) / file).lexically_normal().string());
    } catch (const std::exception&) {
        out[0] = '\0';
        return false;
    }
}

bool sdl_get_savestate_path(char out[GB_SAVE_PATH_SIZE], const GBContext* ctx, int slot) {
    // The save id, else the header title, else "game" (not the battery
    // files' "UNKNOWN_GAME").
    char name[GB_SAVE_ID_SIZE] = {};
    if (ctx && ctx->save_id[0] != '\0') {
        std::memcpy(name, ctx->save_id, strnlen(ctx->save_id, GB_SAVE_ID_SIZE - 1));
    } else if (!ctx || !gb_context_copy_header_title(ctx, name)) {
        std::strcpy(name, k_fallback_name);
    }
    const int clamped = slot < 0 ? 0 : slot > 9 ? 9 : slot;
    char extension[16];
    std::snprintf(extension, sizeof extension, ".state%d", clamped + 1);
    return sdl_get_persistent_path(out, name, extension);
}

// ---- Battery RAM and clock callbacks ----------------------------------------------

bool sdl_load_battery_ram(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size) {
    return load_exact(ctx, save_name, ".sav", dest, size, GB_PERSIST_BATTERY_RAM);
}

bool sdl_save_battery_ram(GBContext*, const char* save_name, const uint8_t* src, size_t size) {
    return save_file(save_name, ".sav", src, size, GB_PERSIST_BATTERY_RAM);
}

bool sdl_load_rtc_data(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size) {
    return load_exact(ctx, save_name, ".rtc", dest, size, GB_PERSIST_RTC_DATA);
}

bool sdl_save_rtc_data(GBContext*, const char* save_name, const uint8_t* src, size_t size) {
    return save_file(save_name, ".rtc", src, size, GB_PERSIST_RTC_DATA);
}

bool write_persistence_transaction(const char* target, const uint8_t* bytes, size_t size, GBPersistenceKind kind) {
    const GBByteSpan part = {bytes, size};
    const GBStagedResult r = gb_staged_replace(target, &part, 1);
    const std::string stage = std::string(target) + GB_STAGE_SUFFIX;
    switch (r.outcome) {
    case GB_STAGED_OK:
        return true;
    case GB_STAGED_OPEN_FAILED:
        std::fprintf(stderr, "[LUMO] %s transaction v1 could not stage '%s': %s; previous file retained\n",
                     kind_name(kind), stage.c_str(), std::strerror(r.error));
        return false;
    case GB_STAGED_WRITE_FAILED:
        std::fprintf(stderr,
                     "[LUMO] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous "
                     "file retained\n",
                     kind_name(kind), stage.c_str(), size, r.written);
        return false;
    case GB_STAGED_REPLACE_FAILED:
        std::fprintf(stderr, "[LUMO] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                     kind_name(kind), target, std::strerror(r.error));
        return false;
    case GB_STAGED_NOT_A_FILE:
        std::fprintf(stderr,
                     "[LUMO] %s transaction v1 could not atomically replace '%s': not a regular file; previous file "
                     "retained\n",
                     kind_name(kind), target);
        return false;
    }
    return false;
}

// ---- Savestate slots ------------------------------------------------------------------

void set_savestate_status(const char* operation, int slot, bool success, const char* detail) {
    std::string text = std::string(operation ? operation : "Savestate") + " slot " + std::to_string(slot + 1) +
                       (success ? " succeeded" : " failed");
    if (detail && *detail) text = text + ": " + detail;
    // The status line is cut to the size of its buffer.
    const size_t n = std::min(text.size(), sizeof g_savestate_status - 1);
    std::memcpy(g_savestate_status, text.data(), n);
    g_savestate_status[n] = '\0';
}

namespace {

// The path of a slot, or false with the status of the failed operation set.
bool slot_path(const GBContext* ctx, int slot, const char* operation, char path[GB_SAVE_PATH_SIZE]) {
    if (!ctx) {
        set_savestate_status(operation, slot, false, "No active game context");
        return false;
    }
    if (!sdl_get_savestate_path(path, ctx, slot)) {
        set_savestate_status(operation, slot, false, "save path too long");
        return false;
    }
    return true;
}

}  // namespace

void save_savestate_slot(GBContext* ctx, int slot) {
    char path[GB_SAVE_PATH_SIZE];
    if (!slot_path(ctx, slot, "Save", path)) return;
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    char path[GB_SAVE_PATH_SIZE];
    if (!slot_path(ctx, slot, "Load", path)) return;
    const bool ok = gb_context_load_state_file(ctx, path);
    if (ok) {
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = false;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}
