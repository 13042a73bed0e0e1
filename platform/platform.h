// The front end: the only part of the program that talks to SDL. It starts
// and stops SDL, serves one registered machine context, pumps events between
// run slices, turns keyboard and controller input into the joypad bytes,
// plays the sound unit's samples, presents finished pictures in a window with
// a settings menu and overlay, paces the emulated clock against real time,
// remembers the player's preferences, applies scripted input, records live
// input and writes requested frame dumps.
//
// It runs in one of two modes. Windowed: SDL with video, sound and game
// controllers, a resizable window, a renderer and the Dear ImGui menu.
// Benchmark (for --benchmark and --headless): no window, no sound output, no
// SDL events and no waiting; presentation, pacing and event polling reduce to
// their bookkeeping, while input scripts, recordings and frame dumps act as in
// a windowed run.
#pragma once

#include <cstdint>

#include "core/gb.h"

// Timings of the last present and of the last pacing step, in milliseconds.
struct GBPlatformTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_wait_ms;
    uint32_t paced_cycles;  // cycles the last pacing step paced
};

// The player's 18 actions: the eight Game Boy buttons, then ten front-end
// shortcuts. Each has two keyboard and two controller binding slots.
enum GBInputAction : uint32_t {
    GB_ACTION_RIGHT = 0,
    GB_ACTION_LEFT,
    GB_ACTION_UP,
    GB_ACTION_DOWN,
    GB_ACTION_A,
    GB_ACTION_B,
    GB_ACTION_SELECT,
    GB_ACTION_START,
    GB_ACTION_FAST_FORWARD,  // held
    GB_ACTION_TOGGLE_MAX_SPEED,
    GB_ACTION_SAVE_STATE,
    GB_ACTION_LOAD_STATE,
    GB_ACTION_PREVIOUS_STATE_SLOT,
    GB_ACTION_NEXT_STATE_SLOT,
    GB_ACTION_TOGGLE_OVERLAY,
    GB_ACTION_TOGGLE_MUTE,
    GB_ACTION_TOGGLE_MENU,
    GB_ACTION_TOGGLE_PORT_UI,
};
constexpr int GB_ACTION_COUNT = 18;
constexpr int GB_GAMEPLAY_ACTION_COUNT = 8;  // actions 0..7 press joypad bits

// What a binding slot listens to.
enum GBInputBindingKind : uint32_t {
    GB_BINDING_NONE = 0,
    GB_BINDING_KEY = 1,            // code: SDL scancode
    GB_BINDING_BUTTON = 2,         // code: SDL game-controller button
    GB_BINDING_AXIS_POSITIVE = 3,  // code: SDL game-controller axis
    GB_BINDING_AXIS_NEGATIVE = 4,
};

struct GBInputBinding {
    uint32_t kind;  // GBInputBindingKind
    int16_t code;
};

// The device a binding capture listens to.
enum GBBindingCaptureDevice : uint32_t {
    GB_CAPTURE_NONE = 0,
    GB_CAPTURE_KEYBOARD = 1,
    GB_CAPTURE_CONTROLLER = 2,
};

// ---- Lifecycle ---------------------------------------------------------------

// Benchmark mode (no window, sound, events or waiting); set before
// gb_platform_init for --benchmark and --headless.
void gb_platform_set_benchmark_mode(bool on);
// The mode decided by gb_platform_init (or set before it).
bool gb_platform_is_benchmark_mode(void);
// True while a window exists.
bool gb_platform_has_window(void);

// Starts the front end with a window scale (clamped to 1..8). Without benchmark
// mode set, the environment variable TARNWICK_BENCHMARK can select it.
// Returns false after a failure. A missing controller, sound device or
// hardware renderer is not a failure.
bool gb_platform_init(int scale);
// Serves this context from now on and installs the front end's callbacks.
void gb_platform_register_context(GBContext* ctx);
// One input step between two run slices; false when the user asked to quit.
// The context may be null.
bool gb_platform_poll_events(GBContext* ctx);
// Releases everything; safe after a failed or benchmark start-up.
void gb_platform_shutdown(void);

// ---- Presentation and pacing -------------------------------------------------

// A completed guest frame (160 x 144 ARGB8888); counts it.
void gb_platform_render_frame(const uint32_t* frame);
// An in-between present while a frame runs long with the LCD on: shows the last
// completed frame, or this one before the first frame completed.
void gb_platform_present_framebuffer(const uint32_t* frame);
// An in-between present while the LCD is off: the last completed frame, or a
// blank one.
void gb_platform_render_lcd_off_frame(void);
// Waits until real time has caught up with this many emulated cycles (0 means
// one frame, 70,224) at the chosen speed. Does not wait in benchmark mode.
void gb_platform_vsync(uint32_t cycles);
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);
bool gb_platform_get_smooth_lcd_transitions(void);
void gb_platform_set_smooth_lcd_transitions(bool on);

// ---- Scripted input, recording and frame dumps ---------------------------------

// Parses and installs an input script (null clears it). False for an invalid
// script, which leaves no script installed.
bool gb_platform_set_input_script(const char* script);
// Starts recording live input to this file (null or empty stops recording).
void gb_platform_set_input_record_file(const char* path);
// Comma lists of guest frame numbers to dump when completed / at every present.
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
// File-name prefix of the dumps (default "screenshot"); null leaves it.
void gb_platform_set_screenshot_prefix(const char* prefix);

// ---- Save directory ------------------------------------------------------------

// Sets the save directory (kept absolute and lexically normal). Null or empty
// clears it. False, keeping the previous setting, when the path is not an
// existing directory.
bool gb_platform_set_persistence_dir(const char* dir);
// The save directory, or an empty text when none is set.
const char* gb_platform_get_persistence_dir(void);
