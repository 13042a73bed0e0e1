// The front end: the only part of the program that talks to SDL. It starts
// and stops SDL, serves one registered machine context, pumps events between
// run slices, applies scripted input and records live input, presents
// finished pictures (writing requested frame dumps) and paces the emulated
// clock against real time.
//
// This build has the benchmark form of the front end only: no window, no
// sound output, no SDL events and no waiting. Presentation, pacing and event
// polling reduce to their bookkeeping; input scripts, recordings and frame
// dumps act as in a windowed run.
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

// ---- Lifecycle ---------------------------------------------------------------

// Benchmark mode (no window, sound, events or waiting); set before
// gb_platform_init for --benchmark and --headless.
void gb_platform_set_benchmark_mode(bool on);
// The mode decided by gb_platform_init (or set before it).
bool gb_platform_is_benchmark_mode(void);
// True while a window exists (never in this build).
bool gb_platform_has_window(void);

// Starts the front end with a window scale (clamped to 1..8). Without benchmark
// mode set, the environment variable TARNWICK_BENCHMARK can select it.
// Returns false after a failure.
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
// one frame, 70,224). Does not wait in benchmark mode.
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
