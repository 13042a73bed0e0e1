// The command line: the log-file pre-pass, the option pass and the validation
// that turns the options into the machine configuration.
#pragma once

#include <cstdint>

#include "core/gb.h"

enum GBSmoothLcdChoice : uint8_t { GB_SMOOTH_LCD_DEFAULT = 0, GB_SMOOTH_LCD_ON, GB_SMOOTH_LCD_OFF };

// Every option value; the defaults are those of gb_options_defaults. Texts
// point into the argument array.
struct GBOptions {
    // Modes.
    bool benchmark;
    bool headless;
    bool differential;
    bool differential_count_given;
    uint64_t differential_count;           // step limit (default 10,000)
    uint64_t differential_frames;
    uint64_t differential_log;             // progress interval (default 1,000)
    uint64_t differential_inject_mismatch;
    bool differential_no_memory;
    bool differential_log_fallbacks;
    bool differential_fail_on_fallback;
    const char* differential_state;

    // Limits and machine.
    uint64_t limit;                        // instruction limit, 0 = none
    uint64_t limit_frames;                 // frame limit, 0 = none
    const char* model;                     // "auto", "dmg" or "cgb"
    const char* native_presentation;       // "native" or "original"
    bool rtc_unix_time_given;
    uint64_t rtc_unix_time;
    bool ignore_rtc_persistence;
    bool no_audio;

    // Files.
    const char* dump_state;
    const char* save_state_file;
    const char* load_state_file;
    const char* data_mod;
    const char* input_script;
    const char* save_dir;
    const char* trace_entries;

    // Diagnostics.
    bool trace;
    bool stop_on_test_breakpoint;
    bool serial_stdout;
    bool stop_on_serial_verdict;
    bool report_interpreter_hotspots;
    bool report_performance_counters;
    bool log_frame_fallbacks;
    bool log_lcd_transitions;
    bool debug_performance;
    bool debug_audio;
    uint32_t debug_audio_seconds;          // default 10
    bool debug_audio_trace;
    bool audio_stats;
    uint32_t interpreter_hotspot_limit;    // default 8
    double log_slow_frames_ms;             // 0 = off
    double log_slow_vsync_ms;              // 0 = off
    bool scalar_timer;
    bool eager_audio;
    GBSmoothLcdChoice smooth_lcd;
};

// What the option pass does at once, as it reads an option. The default hooks
// call the front end and the trace set-up; tests put recorders in their place.
struct GBOptionHooks {
    bool (*set_input_script)(const char* script);       // false: invalid script
    void (*set_input_record_file)(const char* path);
    void (*set_dump_frames)(const char* list);
    void (*set_dump_present_frames)(const char* list);
    void (*set_screenshot_prefix)(const char* prefix);
    void (*set_trace_file)(const char* path);
    bool (*set_persistence_dir)(const char* dir);       // false: unusable directory
};

// The hooks of the real program.
extern const GBOptionHooks gb_default_option_hooks;

void gb_options_defaults(GBOptions* opts);

// Pre-pass: the last "--log-file FILE" (with a non-empty FILE) reopens standard
// output on FILE and points standard error at it too, both unbuffered.
// False after a failure, with its message printed.
bool gb_options_redirect_log(int argc, char** argv);

// At the end of a run with --log-file: false when something written to the
// log failed (a full disk), after naming the log and the reason on standard
// error as it was before the redirection.
bool gb_options_check_log();

// The option pass. Prints the immediate lines ("Trace enabled", the limits) and
// calls the hooks as it goes. False after a failure (its message printed);
// the pass then stops at that argument.
bool gb_options_parse(GBOptions* opts, int argc, char** argv, const GBOptionHooks* hooks);

// Validation after the pass: the save directory, the --debug-performance
// defaults, and the configuration built from `defaults` (the translation's
// default configuration). False after a failure, with its message printed.
bool gb_options_finish(GBOptions* opts, const GBConfig* defaults, const GBOptionHooks* hooks, GBConfig* config);

// Sets the process-wide switches that follow from the options: trace, limits,
// breakpoint, scalar timer, eager audio, RGB output and the fast tick path.
void gb_options_apply_switches(const GBOptions* opts);
