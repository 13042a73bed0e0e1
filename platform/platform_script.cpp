// Scripted input, live-input recording and frame dumps: the front end's side
// of automated runs. The event pump applies the script and advances the
// recording at every poll; the present path writes the dumps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "diagnostics/diagnostics.h"
#include "platform/input_script.h"
#include "platform/platform_internal.h"
#include "platform/u32_number.h"

namespace {

// Bound of each dump list. Further numbers in the text are ignored, because set_frame_list stops
// reading once a list is full.
constexpr int kMaxDumpFrames = 100;

// Only the first g_script_count entries are in force. What lies beyond them may be left over from
// an earlier or refused script.
GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
int g_script_count = 0;
GBInputRecorder g_input_record = {nullptr, false, 0, 0, 0xFF, 0xFF, false};
bool g_input_record_exit_handler_registered = false;
std::string g_input_record_path;  // the open recording's file
uint32_t g_dump_frames[kMaxDumpFrames];
int g_dump_count = 0;
// These are guest frame numbers too, despite the name: write_frame_dumps compares them with
// g_frame_count, not with g_present_count.
uint32_t g_dump_present_frames[kMaxDumpFrames];
int g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

// The lexically normal form of a path; empty for an empty path.
std::string resolve_writable_path(const std::string& path) {
    if (path.empty()) return std::string();
    try {
        // Purely textual, so the disk is not consulted and links are not followed: "out/../a.ppm"
        // becomes "a.ppm".
        return std::filesystem::path(path).lexically_normal().string();
    } catch (const std::exception&) {
        return path;
    }
}

// Order-dependent hash over whole 32-bit pixels, wrapping modulo 2^32. Pixels 1 and 2 give 1, then
// 33 ^ 2 = 35. The top byte of a pixel counts here although the PPM leaves it out, so two frames
// can differ in hash and still give the same image.
uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < kScreenPixels; ++i) h = (h * 33) ^ pixels[i];
    return h;
}

// Prints the frame's hash line, then writes it as a binary PPM (P6). A file
// that cannot be created or written is named as a failed output (the run
// then ends with status 1); a write that fails part-way removes the partial
// file, when it is a regular file of its own.
void save_ppm(const std::string& requested_path, const uint32_t* pixels, int frame_number) {
    std::string path = resolve_writable_path(requested_path);
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(pixels));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        lumo_output_failed("frame dump", path.c_str(), errno);
        return;
    }
    // Cleared so that a nonzero errno after a short write comes from this file and not from an
    // earlier call. When the library sets none, EIO stands in, which keeps error nonzero and stops
    // the row loop.
    errno = 0;
    int error = 0;
    if (std::fprintf(f, "P6\n%d %d\n255\n", kScreenWidth, kScreenHeight) <= 0) error = errno ? errno : EIO;
    uint8_t row[kScreenWidth * 3];
    for (int y = 0; y < kScreenHeight && !error; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            uint32_t p = pixels[y * kScreenWidth + x];
            // PPM wants the bytes as red, green, blue. A pixel 0x00112233 is written as 11 22 33,
            // whatever the byte order of the host.
            row[x * 3 + 0] = (uint8_t)(p >> 16);
            row[x * 3 + 1] = (uint8_t)(p >> 8);
            row[x * 3 + 2] = (uint8_t)p;
        }
        if (std::fwrite(row, 1, sizeof row, f) != sizeof row) error = errno ? errno : EIO;
    }
    // Buffered data may reach the disk only on closing, so a full disk can show up here first. The
    // close runs after a failed write as well, and the earlier error is the one reported.
    const int close_error = lumo_output_close(f);
    if (!error) error = close_error;
    if (error) {
        lumo_output_failed("frame dump", path.c_str(), error);
        if (lumo_output_is_regular_file(path.c_str())) std::remove(path.c_str());
        return;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
}

// Both sides are widened to 64 bits, so a negative frame number matches nothing: -1 stays
// different from a listed 4294967295.
bool list_contains(const uint32_t* list, int count, int32_t frame) {
    for (int i = 0; i < count; ++i)
        if ((int64_t)list[i] == (int64_t)frame) return true;
    return false;
}

// Replaces the list with the numbers of a comma-separated text. Null leaves the list as it was,
// while an empty text clears it. Empty pieces are skipped, so "5,,9" gives 5 and 9.
void set_frame_list(const char* text, uint32_t* list, int* count) {
    if (!text) return;
    *count = 0;
    const char* p = text;
    while (*count < kMaxDumpFrames) {
        const char* comma = std::strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : std::strlen(p);
        if (n > 0) {
            std::string piece(p, n);
            list[(*count)++] = gb_parse_u32_decimal(piece.c_str());
        }
        if (!comma) break;
        p = comma + 1;
    }
}

}  // namespace

// Rebuilds the scripted buttons from nothing at each call, so a press ends by itself once its
// entry is no longer active. A cleared bit means pressed, and the masks are combined with AND: two
// active entries with 0xFE and 0xFD give 0xFC, both held.
void apply_input_script(GBContext* ctx) {
    uint8_t old_dpad = g_script_joypad_dpad;
    uint8_t old_buttons = g_script_joypad_buttons;
    g_script_joypad_dpad = 0xFF;
    g_script_joypad_buttons = 0xFF;
    uint64_t cycle = ctx ? ctx->total_cycles : 0;
    uint64_t frame = (uint64_t)(int64_t)g_frame_count;
    for (int i = 0; i < g_script_count; ++i) {
        const GBInputScriptEntry* e = &g_input_script[i];
        if (gb_input_script_entry_active(e, cycle, frame)) {
            g_script_joypad_dpad &= e->dpad_mask;
            g_script_joypad_buttons &= e->button_mask;
        }
    }
    // The rule needs the state before and after this step, which is why the old masks are saved
    // before the reset to 0xFF.
    if (ctx)
        apply_joypad_interrupt_rule(ctx, ctx->io[GB_IO_P1], old_dpad, old_buttons, g_script_joypad_dpad,
                                    g_script_joypad_buttons);
    update_effective_joypad_state();
}

// Takes the manual masks and not the effective ones, so scripted presses are not recorded as live
// input.
void advance_input_recording(GBContext* ctx) {
    if (g_input_record.file)
        gb_input_recorder_step(&g_input_record, ctx ? ctx->total_cycles : 0, g_manual_joypad_dpad,
                               g_manual_joypad_buttons);
}

// Runs at exit, at shutdown and before another recording is opened. It returns at once when no
// file is open.
void close_input_record_file() {
    if (!g_input_record.file) return;
    if (const int error = gb_input_recorder_close(&g_input_record))
        lumo_output_failed("input record", g_input_record_path.c_str(), error);
}

void write_frame_dumps(const uint32_t* frame, bool guest_frame) {
    if (guest_frame && list_contains(g_dump_frames, g_dump_count, g_frame_count)) {
        // Large enough for any int: at most 11 characters for the number, 5 for the rest and the
        // terminator.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%05d.ppm", g_frame_count);
        save_ppm(g_screenshot_prefix + suffix, frame, g_frame_count);
    }
    // Unlike the list above, this one also applies when guest_frame is false, so one guest frame
    // can be dumped at several presents. The present counter keeps the names apart, as in
    // "_guest_00042_present_000123.ppm".
    if (list_contains(g_dump_present_frames, g_dump_present_count, g_frame_count)) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "_guest_%05d_present_%06llu.ppm", g_frame_count,
                      (unsigned long long)g_present_count);
        save_ppm(g_screenshot_prefix + suffix, frame, g_frame_count);
    }
}

bool gb_platform_set_input_script(const char* script) {
    // The old script is dropped and its buttons released before the new text is looked at. A null
    // script therefore just clears, and a refused one leaves no script running.
    g_script_count = 0;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    if (!script) return true;

    // Parsed straight into the table; the count stays 0 unless every token parses.
    GBInputScriptParse r = gb_input_script_parse(script, g_input_script, GB_INPUT_SCRIPT_MAX_ENTRIES);
    switch (r.error) {
    case GB_INPUT_SCRIPT_OK:
        g_script_count = (int)r.count;
        std::printf("[AUTO] Installed %d input entries\n", g_script_count);
        return true;
    case GB_INPUT_SCRIPT_EMPTY_TOKEN:
        std::fprintf(stderr, "[AUTO] Invalid input script: empty token\n");
        return false;
    case GB_INPUT_SCRIPT_TOO_MANY_ENTRIES:
        std::fprintf(stderr, "[AUTO] Invalid input script: exceeds %u entries\n",
                     (unsigned)GB_INPUT_SCRIPT_MAX_ENTRIES);
        return false;
    case GB_INPUT_SCRIPT_INVALID_TOKEN:
        // The bad token is a slice of the script without a terminator of its own, so its length is
        // given as the print precision.
        std::fprintf(stderr, "[AUTO] Invalid input token '%.*s'\n", (int)r.bad_token_length,
                     script + r.bad_token_offset);
        return false;
    }
    return false;
}

void gb_platform_set_input_record_file(const char* path) {
    // The flag keeps the exit handler from being registered again when the recording file is
    // changed.
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file);
        g_input_record_exit_handler_registered = true;
    }
    // The old file is closed while g_input_record_path still holds its name, so that a close error
    // names the right file. A null or empty path stops after this, which ends recording.
    close_input_record_file();
    gb_input_recorder_reset_segment(&g_input_record);
    if (!path || !*path) return;
    std::string normal = resolve_writable_path(path);
    g_input_record.file = std::fopen(normal.c_str(), "w");
    if (g_input_record.file) {
        g_input_record_path = normal;
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", normal.c_str());
    } else {
        // Copied first, because the fprintf below may change errno.
        const int error = errno;
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", normal.c_str());
        lumo_output_failed("input record", normal.c_str(), error);
    }
}

void gb_platform_set_dump_frames(const char* list) { set_frame_list(list, g_dump_frames, &g_dump_count); }

void gb_platform_set_dump_present_frames(const char* list) {
    set_frame_list(list, g_dump_present_frames, &g_dump_present_count);
}

// The dump suffix is appended directly, so a prefix of "out/run" gives "out/run_00042.ppm" for
// frame 42.
void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}
