// The SDL front end. All of its state lives in the file-static globals below;
// there is one front end per process and it serves one registered context.
//
// This build holds the benchmark form only: no window, renderer, sound device
// or controller; events are not polled and pacing never waits. Asked for a
// window, start-up says plainly that windowed play is not in this build and
// fails, so the program ends at once instead of running unseen.
#include "platform/platform.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/input_script.h"
#include "platform/platform_internal.h"
#include "platform/u32_number.h"

namespace {

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;
constexpr uint32_t kBlankPixel = 0xFFE0F8D0u;  // lightest colour of the original green palette
constexpr int kMaxDumpFrames = 100;

struct GBViewport {
    int32_t x, y, w, h;
};

// ---- Lifecycle ---------------------------------------------------------------
bool g_benchmark_mode = false;
SDL_Window* g_window = nullptr;  // never created in this build
GBContext* g_registered_ctx = nullptr;
int g_scale = 5;
int g_windowed_width = 800;
int g_windowed_height = 720;
GBViewport g_game_viewport = {0, 0, 800, 720};

// ---- Joypad --------------------------------------------------------------------
uint8_t g_manual_joypad_dpad = 0xFF;  // live input; stays released without events
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

// ---- Presentation and pacing ----------------------------------------------------
bool g_smooth_lcd_transitions = true;
int32_t g_frame_count = 0;      // completed guest frames presented since start-up
uint32_t g_last_guest_framebuffer[kScreenPixels];
uint32_t g_lcd_off_framebuffer[kScreenPixels];
bool g_lcd_off_framebuffer_filled = false;
GBPlatformTimingInfo g_last_timing = {};

// ---- Scripted input, recording, dumps ------------------------------------------
GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
int g_script_count = 0;
GBInputRecorder g_input_record = {nullptr, false, 0, 0, 0xFF, 0xFF, false};
bool g_input_record_exit_handler_registered = false;
uint32_t g_dump_frames[kMaxDumpFrames];
int g_dump_count = 0;
uint32_t g_dump_present_frames[kMaxDumpFrames];
int g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

// ---- Save directory ----------------------------------------------------------------
std::string g_persistence_dir;

// No sound output runs in benchmark mode, so every sample is dropped.
void on_audio_sample(GBContext*, int16_t, int16_t) {}

// Installed by gb_platform_register_context; the save files live in
// save_files.cpp.
const GBPlatformCallbacks k_platform_callbacks = {
    nullptr,               // reserved
    on_audio_sample,       // audio_sample
    nullptr,               // reserved
    nullptr,               // serial_byte: the driver stores its own after registration
    sdl_load_battery_ram,  // load_battery_ram
    sdl_save_battery_ram,  // save_battery_ram
    sdl_load_rtc_data,     // load_rtc_data
    sdl_save_rtc_data,     // save_rtc_data
};

bool env_selects_benchmark(const char* v) {
    if (!v) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* s : kOn)
        if (std::strcmp(v, s) == 0) return true;
    return false;
}

void update_effective_joypad_state() {
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

// A newly pressed button of a group that P1 selects requests the joypad
// interrupt and ends HALT, at event time, between two run slices.
void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad,
                                 uint8_t new_buttons) {
    if (!ctx) return;
    bool dpad_pressed = (old_dpad & (uint8_t)~new_dpad & 0x0F) != 0;
    bool buttons_pressed = (old_buttons & (uint8_t)~new_buttons & 0x0F) != 0;
    if ((!(p1 & 0x10) && dpad_pressed) || (!(p1 & 0x20) && buttons_pressed)) {
        ctx->io[GB_IO_IF] |= GB_INT_JOYPAD;
        ctx->halted = 0;
    }
}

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
    if (ctx)
        apply_joypad_interrupt_rule(ctx, ctx->io[GB_IO_P1], old_dpad, old_buttons, g_script_joypad_dpad,
                                    g_script_joypad_buttons);
    update_effective_joypad_state();
}

void close_input_record_file() { gb_input_recorder_close(&g_input_record); }

// The lexically normal form of a path; empty for an empty path.
std::string resolve_writable_path(const std::string& path) {
    if (path.empty()) return std::string();
    try {
        return std::filesystem::path(path).lexically_normal().string();
    } catch (const std::exception&) {
        return path;
    }
}

uint32_t frame_hash(const uint32_t* pixels) {
    uint32_t h = 0;
    for (int i = 0; i < kScreenPixels; ++i) h = (h * 33) ^ pixels[i];
    return h;
}

// Prints the frame's hash line, then writes it as a binary PPM (P6). A file
// that cannot be created is skipped without a message; a write that fails
// part-way removes the partial file.
void save_ppm(const std::string& requested_path, const uint32_t* pixels, int frame_number) {
    std::string path = resolve_writable_path(requested_path);
    std::printf("[AUTO] Frame %d hash: %08X\n", frame_number, frame_hash(pixels));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    bool ok = std::fprintf(f, "P6\n%d %d\n255\n", kScreenWidth, kScreenHeight) > 0;
    uint8_t row[kScreenWidth * 3];
    for (int y = 0; y < kScreenHeight && ok; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            uint32_t p = pixels[y * kScreenWidth + x];
            row[x * 3 + 0] = (uint8_t)(p >> 16);
            row[x * 3 + 1] = (uint8_t)(p >> 8);
            row[x * 3 + 2] = (uint8_t)p;
        }
        ok = std::fwrite(row, 1, sizeof row, f) == sizeof row;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::remove(path.c_str());
        return;
    }
    std::printf("[AUTO] Saved screenshot: %s\n", path.c_str());
}

bool list_contains(const uint32_t* list, int count, int32_t frame) {
    for (int i = 0; i < count; ++i)
        if ((int64_t)list[i] == (int64_t)frame) return true;
    return false;
}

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

void render_frame_internal(const uint32_t* frame, bool guest_frame) {
    if (!frame) return;
    ++g_present_count;
    if (guest_frame) {
        ++g_frame_count;
        std::memcpy(g_last_guest_framebuffer, frame, sizeof g_last_guest_framebuffer);
        g_last_guest_framebuffer_valid = true;
        if (list_contains(g_dump_frames, g_dump_count, g_frame_count)) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "_%05d.ppm", g_frame_count);
            save_ppm(g_screenshot_prefix + suffix, frame, g_frame_count);
        }
    }
    if (list_contains(g_dump_present_frames, g_dump_present_count, g_frame_count)) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "_guest_%05d_present_%06llu.ppm", g_frame_count,
                      (unsigned long long)g_present_count);
        save_ppm(g_screenshot_prefix + suffix, frame, g_frame_count);
    }
    // Nothing is drawn without a window.
    g_last_timing.upload_ms = 0;
    g_last_timing.compose_ms = 0;
    g_last_timing.present_ms = 0;
    g_last_timing.render_ms = 0;
}

}  // namespace

// Shared with the savestate slots (platform_internal.h).
uint64_t g_present_count = 0;  // presents of any kind since start-up
bool g_last_guest_framebuffer_valid = false;

// Benchmark mode has no sound ring, so there is nothing to empty.
void reset_audio_output_buffer(bool) {}

// ---- Lifecycle ---------------------------------------------------------------

void gb_platform_set_benchmark_mode(bool on) { g_benchmark_mode = on; }
bool gb_platform_is_benchmark_mode(void) { return g_benchmark_mode; }
bool gb_platform_has_window(void) { return g_window != nullptr; }

bool gb_platform_init(int scale) {
    if (!g_benchmark_mode) g_benchmark_mode = env_selects_benchmark(SDL_getenv("TARNWICK_BENCHMARK"));

    g_scale = scale < 1 ? 1 : scale > 8 ? 8 : scale;
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    g_frame_count = 0;
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    update_effective_joypad_state();
    g_last_guest_framebuffer_valid = false;
    g_present_count = 0;
    g_last_timing = {};

    if (!g_benchmark_mode) {
        std::fprintf(stderr,
                     "[SDL] Windowed play is not in this build; run with --headless or --benchmark "
                     "(or set TARNWICK_BENCHMARK=1)\n");
        return false;
    }
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_TIMER) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    gb_set_platform_callbacks(ctx, &k_platform_callbacks);
}

bool gb_platform_poll_events(GBContext* ctx) {
    // Benchmark mode takes no SDL events; the script and the recording still act.
    apply_input_script(ctx);
    update_effective_joypad_state();
    if (g_input_record.file)
        gb_input_recorder_step(&g_input_record, ctx ? ctx->total_cycles : 0, g_manual_joypad_dpad,
                               g_manual_joypad_buttons);
    return true;
}

void gb_platform_shutdown(void) {
    close_input_record_file();
    if (g_window) {
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
    g_registered_ctx = nullptr;
    SDL_Quit();
}

// ---- Presentation and pacing -------------------------------------------------

void gb_platform_render_frame(const uint32_t* frame) { render_frame_internal(frame, true); }

void gb_platform_present_framebuffer(const uint32_t* frame) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : frame, false);
}

void gb_platform_render_lcd_off_frame(void) {
    if (!g_lcd_off_framebuffer_filled) {
        for (uint32_t& p : g_lcd_off_framebuffer) p = kBlankPixel;
        g_lcd_off_framebuffer_filled = true;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}

void gb_platform_vsync(uint32_t cycles) {
    if (cycles == 0) cycles = GB_CYCLES_PER_FRAME;
    // Benchmark mode records the step and never waits.
    g_last_timing.paced_cycles = cycles;
    g_last_timing.vsync_wait_ms = 0;
}

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}

bool gb_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }
void gb_platform_set_smooth_lcd_transitions(bool on) { g_smooth_lcd_transitions = on; }

// ---- Scripted input, recording and frame dumps ---------------------------------

bool gb_platform_set_input_script(const char* script) {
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
        std::fprintf(stderr, "[AUTO] Invalid input token '%.*s'\n", (int)r.bad_token_length,
                     script + r.bad_token_offset);
        return false;
    }
    return false;
}

void gb_platform_set_input_record_file(const char* path) {
    if (!g_input_record_exit_handler_registered) {
        std::atexit(close_input_record_file);
        g_input_record_exit_handler_registered = true;
    }
    close_input_record_file();
    gb_input_recorder_reset_segment(&g_input_record);
    if (!path || !*path) return;
    std::string normal = resolve_writable_path(path);
    g_input_record.file = std::fopen(normal.c_str(), "w");
    if (g_input_record.file)
        std::fprintf(stderr, "[AUTO] Recording live input to %s (cycle anchored)\n", normal.c_str());
    else
        std::fprintf(stderr, "[AUTO] Failed to open input record file '%s'\n", normal.c_str());
}

void gb_platform_set_dump_frames(const char* list) { set_frame_list(list, g_dump_frames, &g_dump_count); }

void gb_platform_set_dump_present_frames(const char* list) {
    set_frame_list(list, g_dump_present_frames, &g_dump_present_count);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

// ---- Save directory ------------------------------------------------------------

bool gb_platform_set_persistence_dir(const char* dir) {
    if (!dir || !*dir) {
        g_persistence_dir.clear();
        return true;
    }
    try {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::absolute(dir, ec);
        if (ec) return false;
        p = p.lexically_normal();
        if (!std::filesystem::is_directory(p, ec) || ec) return false;
        g_persistence_dir = p.string();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

const char* gb_platform_get_persistence_dir(void) { return g_persistence_dir.c_str(); }
