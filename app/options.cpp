// The command line. All options are flags or take exactly one value; there
// are no short forms, no "--name=value" forms and no positional arguments.
// Unknown arguments, missing values and malformed numbers are silent; only the
// clock time, the input script, the presentation, the save directory and the
// model are checked.
#include "app/options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "interpreter/interpreter.h"
#include "platform/platform.h"
#include "platform/u32_number.h"
#include "ppu/ppu.h"

namespace {

// The log of --log-file: its name and a copy of standard error as it was
// before the redirection (-1: none).
struct RedirectedLog {
    // Points into argv, not at a copy. Stays null until stdout has been reopened on the log, and
    // gb_options_check_log takes null to mean there is no log to check.
    const char* path;
    int original_stderr;
};
RedirectedLog g_log = {nullptr, -1};

void set_entry_trace_file(const char* path) { lumo_set_trace_file(path); }

// Lenient on purpose of the callers: "12x" reads as 12, "abc" as 0, and a number too large for 64
// bits becomes the largest value. No error is reported.
uint64_t read_u64(const char* v) { return std::strtoull(v, nullptr, 10); }

using Apply = bool (*)(GBOptions* o, const char* value, const GBOptionHooks* hooks);

// One row of the option table. The pass in gb_options_parse finds the row by exact name, fetches
// the value if one is due and calls apply; a false result ends the whole parse.
struct OptionSpec {
    const char* name;
    // When set, the next argument is consumed whatever it looks like, so "--model --trace" makes
    // the model "--trace" and tracing stays off.
    bool takes_value;
    // Gets a null value for a flag, so a flag's handler must not read it. The lambdas capture
    // nothing, which is what lets them convert to this plain function pointer.
    Apply apply;
};

#define FLAG(field) [](GBOptions* o, const char*, const GBOptionHooks*) { o->field = true; return true; }

// In the order in which the pass compares them.
const OptionSpec kOptions[] = {
    {"--trace", false,
     [](GBOptions* o, const char*, const GBOptionHooks*) {
         // Only recorded here; the global switch is set later by gb_options_apply_switches, once
         // the whole command line has been accepted.
         o->trace = true;
         std::printf("Trace enabled\n");
         return true;
     }},
    {"--trace-entries", true,
     [](GBOptions* o, const char* v, const GBOptionHooks* h) {
         // The hook acts at once, during the pass, so it has already run if a later argument makes
         // the parse fail.
         o->trace_entries = v;
         h->set_trace_file(v);
         return true;
     }},
    {"--limit", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->limit = read_u64(v);
         std::printf("Instruction limit: %llu\n", (unsigned long long)o->limit);
         return true;
     }},
    {"--limit-frames", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         // Zero, which is also what a malformed number gives, means no limit: both driver loops
         // test for a value above 0.
         o->limit_frames = read_u64(v);
         std::printf("Frame limit: %llu\n", (unsigned long long)o->limit_frames);
         return true;
     }},
    {"--stop-on-test-breakpoint", false, FLAG(stop_on_test_breakpoint)},
    {"--dump-state", true, [](GBOptions* o, const char* v, const GBOptionHooks*) { o->dump_state = v; return true; }},
    {"--save-state-file", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) { o->save_state_file = v; return true; }},
    {"--load-state-file", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) { o->load_state_file = v; return true; }},
    {"--data-mod", true, [](GBOptions* o, const char* v, const GBOptionHooks*) { o->data_mod = v; return true; }},
    {"--input", true,
     [](GBOptions* o, const char* v, const GBOptionHooks* h) {
         // Kept as well as handed to the hook, because the differential tester receives the script
         // through its own options.
         o->input_script = v;
         if (h->set_input_script(v)) return true;
         std::fprintf(stderr, "Invalid input script\n");
         return false;
     }},
    {"--save-dir", true, [](GBOptions* o, const char* v, const GBOptionHooks*) { o->save_dir = v; return true; }},
    {"--rtc-unix-time", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         char* end = nullptr;
         uint64_t t = std::strtoull(v, &end, 10);
         // Both tests are needed. "12x" stops at the 'x' and fails the second; an empty string
         // leaves end on its terminator, passes the second and is caught only by the first.
         if (*v == '\0' || *end != '\0') {
             std::fprintf(stderr, "Invalid RTC Unix time: %s\n", v);
             return false;
         }
         // A separate mark, since 0 is itself a valid Unix time and cannot stand for "not given".
         o->rtc_unix_time_given = true;
         o->rtc_unix_time = t;
         return true;
     }},
    {"--ignore-rtc-persistence", false, FLAG(ignore_rtc_persistence)},
    {"--record-input", true,
     [](GBOptions*, const char* v, const GBOptionHooks* h) {
         h->set_input_record_file(v);
         return true;
     }},
    {"--dump-frames", true,
     [](GBOptions*, const char* v, const GBOptionHooks* h) {
         h->set_dump_frames(v);
         return true;
     }},
    {"--dump-present-frames", true,
     [](GBOptions*, const char* v, const GBOptionHooks* h) {
         h->set_dump_present_frames(v);
         return true;
     }},
    {"--screenshot-prefix", true,
     [](GBOptions*, const char* v, const GBOptionHooks* h) {
         h->set_screenshot_prefix(v);
         return true;
     }},
    {"--log-file", true, [](GBOptions*, const char*, const GBOptionHooks*) { return true; }},  // the pre-pass's
    {"--debug-performance", false, FLAG(debug_performance)},
    {"--debug-audio", false, FLAG(debug_audio)},
    {"--debug-audio-seconds", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->debug_audio_seconds = gb_parse_u32_decimal(v);
         return true;
     }},
    {"--debug-audio-trace", false, FLAG(debug_audio_trace)},
    {"--audio-stats", false, FLAG(audio_stats)},
    {"--no-audio", false, FLAG(no_audio)},
    {"--log-slow-frames", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         // Text that is no number gives 0, which leaves this log off unless --debug-performance
         // then supplies its own threshold.
         o->log_slow_frames_ms = std::strtod(v, nullptr);
         return true;
     }},
    {"--log-slow-vsync", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->log_slow_vsync_ms = std::strtod(v, nullptr);
         return true;
     }},
    {"--log-frame-fallbacks", false, FLAG(log_frame_fallbacks)},
    {"--log-lcd-transitions", false, FLAG(log_lcd_transitions)},
    {"--report-interpreter-hotspots", false, FLAG(report_interpreter_hotspots)},
    {"--report-performance-counters", false, FLAG(report_performance_counters)},
    {"--scalar-timer", false, FLAG(scalar_timer)},
    {"--eager-audio", false, FLAG(eager_audio)},
    {"--interpreter-hotspot-limit", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->interpreter_hotspot_limit = gb_parse_u32_decimal(v);
         return true;
     }},
    {"--smooth-lcd-transitions", false,
     [](GBOptions* o, const char*, const GBOptionHooks*) {
         // Shares one field with the "no" form, so the later of the two on the command line wins.
         // With neither, the driver leaves the front end's own setting alone.
         o->smooth_lcd = GB_SMOOTH_LCD_ON;
         return true;
     }},
    {"--no-smooth-lcd-transitions", false,
     [](GBOptions* o, const char*, const GBOptionHooks*) {
         o->smooth_lcd = GB_SMOOTH_LCD_OFF;
         return true;
     }},
    {"--model", true, [](GBOptions* o, const char* v, const GBOptionHooks*) { o->model = v; return true; }},
    // "--differential" (optional count) is handled by the pass itself.
    {"--differential-frames", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->differential_frames = read_u64(v);
         return true;
     }},
    {"--differential-state", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) { o->differential_state = v; return true; }},
    {"--differential-log", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->differential_log = read_u64(v);
         return true;
     }},
    {"--differential-no-memory", false, FLAG(differential_no_memory)},
    {"--differential-log-fallbacks", false, FLAG(differential_log_fallbacks)},
    {"--differential-fail-on-fallback", false, FLAG(differential_fail_on_fallback)},
    {"--differential-inject-mismatch", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         o->differential_inject_mismatch = read_u64(v);
         return true;
     }},
    {"--benchmark", false, FLAG(benchmark)},
    {"--headless", false, FLAG(headless)},
    {"--native-presentation", true,
     [](GBOptions* o, const char* v, const GBOptionHooks*) {
         if (std::strcmp(v, "native") != 0 && std::strcmp(v, "original") != 0) {
             std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", v);
             return false;
         }
         o->native_presentation = v;
         return true;
     }},
    {"--serial-stdout", false, FLAG(serial_stdout)},
    {"--stop-on-serial-verdict", false, FLAG(stop_on_serial_verdict)},
};

#undef FLAG

bool hook_set_input_script(const char* s) { return gb_platform_set_input_script(s); }
void hook_set_input_record_file(const char* p) { gb_platform_set_input_record_file(p); }
void hook_set_dump_frames(const char* l) { gb_platform_set_dump_frames(l); }
void hook_set_dump_present_frames(const char* l) { gb_platform_set_dump_present_frames(l); }
void hook_set_screenshot_prefix(const char* p) { gb_platform_set_screenshot_prefix(p); }
bool hook_set_persistence_dir(const char* d) { return gb_platform_set_persistence_dir(d); }

}  // namespace

// Filled by position, so the order must follow the members of GBOptionHooks. Several entries have
// the same signature, and swapping two of those would still compile. Parsing and finishing reach
// the front end only through the table they are passed.
const GBOptionHooks gb_default_option_hooks = {
    hook_set_input_script,     hook_set_input_record_file, hook_set_dump_frames,      hook_set_dump_present_frames,
    hook_set_screenshot_prefix, set_entry_trace_file,      hook_set_persistence_dir,
};

// Must run before the parse. Value initialisation clears the members first; model and
// native_presentation then need real strings because gb_options_finish compares them with strcmp,
// which cannot take null.
void gb_options_defaults(GBOptions* opts) {
    *opts = GBOptions{};
    // Used for a bare --differential. If --differential-frames is given too, without a count, the
    // driver passes 0 steps instead and the frame limit governs.
    opts->differential_count = 10000;
    opts->differential_log = 1000;
    opts->model = "auto";
    opts->native_presentation = "original";
    opts->debug_audio_seconds = 10;
    opts->interpreter_hotspot_limit = 8;
    opts->smooth_lcd = GB_SMOOTH_LCD_DEFAULT;
}

// A pass of its own ahead of gb_options_parse, so that messages printed while parsing already land
// in the log. Returns true when no log is wanted; false ends the run with exit code 1.
bool gb_options_redirect_log(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        // The last --log-file wins, and one without a following name is ignored.
        if (std::strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) path = argv[++i];
    }
    if (!path || !*path) return true;
    // Standard error as it was, for the one message that cannot go into a log
    // that fails: that the log failed.
    std::fflush(stderr);
    // Taken before stderr is redirected, and only once, so a second call cannot replace the copy
    // with one of the log. The copy closes on exec; if it cannot be made, the field stays -1 and
    // gb_options_check_log prints nothing.
    if (g_log.original_stderr < 0) g_log.original_stderr = fcntl(fileno(stderr), F_DUPFD_CLOEXEC, 0);
    if (!std::freopen(path, "w", stdout)) {
        // Saved at once, because the fprintf below may change errno.
        const int error = errno;
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        lumo_output_failed("log file", path, error);
        return false;
    }
    g_log.path = path;
    // Duplicating the descriptor, rather than opening the file again, gives both streams one
    // shared file position, so their lines follow each other instead of overwriting.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        std::fflush(stdout);
        return false;
    }
    // Without buffers, lines from the two streams reach the file in the order they were written,
    // and a crash loses none of them in a stdio buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return true;
}

// Applies the arguments from left to right, so a repeated value option keeps its last value.
// Returns false only when a handler refuses its value; options before that point have already
// taken effect.
bool gb_options_parse(GBOptions* opts, int argc, char** argv, const GBOptionHooks* hooks) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--differential") == 0) {
            opts->differential = true;
            // The count is optional: "--differential 500" compares 500 steps, while
            // "--differential --trace" keeps the default and leaves --trace for the next round.
            if (i + 1 < argc && argv[i + 1][0] != '-') {
                opts->differential_count = read_u64(argv[++i]);
                opts->differential_count_given = true;
            }
            continue;
        }
        for (const OptionSpec& option : kOptions) {
            // With no matching row the loop simply ends, and the next argument is then examined as
            // an option in its own right.
            if (std::strcmp(arg, option.name) != 0) continue;
            if (option.takes_value) {
                if (i + 1 >= argc) break;  // a value option as the last argument is ignored
                if (!option.apply(opts, argv[++i], hooks)) return false;
            } else if (!option.apply(opts, nullptr, hooks)) {
                return false;
            }
            break;
        }
    }
    return true;
}

// Settles what depends on several options together, so it runs after the whole parse and the order
// on the command line does not matter here. The driver calls it even without arguments. On false,
// config may be unset or half filled and must not be used.
bool gb_options_finish(GBOptions* opts, const GBConfig* defaults, const GBOptionHooks* hooks, GBConfig* config) {
    if (opts->save_dir && !hooks->set_persistence_dir(opts->save_dir)) {
        std::fprintf(stderr, "Invalid save directory: %s\n", opts->save_dir);
        return false;
    }

    if (opts->debug_performance) {
        // Keeps a threshold the user chose: "--log-slow-frames 5" stays at 5 ms. Written as a
        // negated comparison so that NaN, too, is replaced.
        if (!(opts->log_slow_frames_ms > 0)) opts->log_slow_frames_ms = 1.0;
        if (!(opts->log_slow_vsync_ms > 0)) opts->log_slow_vsync_ms = 0.1;
        std::fprintf(stderr,
                     "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                     "transitions, audio stats)\n",
                     opts->log_slow_frames_ms, opts->log_slow_vsync_ms);
        opts->log_frame_fallbacks = true;
        opts->log_lcd_transitions = true;
        opts->report_interpreter_hotspots = true;
        opts->audio_stats = true;
    }

    *config = *defaults;
    config->rtc_override = opts->rtc_unix_time_given ? 1 : 0;
    config->rtc_unix_time = opts->rtc_unix_time_given ? opts->rtc_unix_time : 0;
    config->ignore_rtc_persistence = opts->ignore_rtc_persistence ? 1 : 0;
    config->native_presentation = std::strcmp(opts->native_presentation, "native") == 0 ? 1 : 0;
    if (opts->rtc_unix_time_given)
        std::printf("[LUMO] RTC Unix time override: %llu\n", (unsigned long long)opts->rtc_unix_time);
    // Audio is only ever switched off here; otherwise the value from the defaults stands.
    if (opts->benchmark || opts->no_audio) config->audio_enabled = 0;

    if (std::strcmp(opts->model, "auto") == 0) {
        // The model follows the image's own flag: cgb_supported 1 selects model 1, and 0 selects
        // model 0.
        config->model = config->cgb_supported;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(opts->model, "dmg") == 0) {
        if (config->cgb_only == 1) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            return false;
        }
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(opts->model, "cgb") == 0) {
        config->model = 1;
        // An image with cgb_supported 0 forced to cgb gets model 1 with compatibility mode 1; one
        // with support gets model 1 and mode 0.
        config->cgb_compatibility_mode = config->cgb_supported == 0 ? 1 : 0;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", opts->model);
        return false;
    }

    // The differential run never reads load_state_file, so the combination is refused instead of
    // being silently ignored.
    if (opts->differential && opts->load_state_file) {
        std::fprintf(stderr,
                     "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        return false;
    }
    return true;
}

// Called last, after the run has ended, so that failures in its final messages count too. False
// turns the exit code into 1.
bool gb_options_check_log() {
    if (!g_log.path) return true;
    // The flush catches output still pending; the error mark is sticky and catches writes that
    // failed earlier in the run.
    const bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    const bool err_failed = std::ferror(stderr) != 0;
    if (!out_failed && !err_failed) return true;
    // The stream keeps only its error mark, not the reason: one more line end
    // asks the file again.
    int error = EIO;
    // Goes round stdio to get a fresh errno. If this write succeeds after all, EIO remains as the
    // reported reason.
    if (::write(fileno(stdout), "\n", 1) < 0) error = errno;
    char message[4096];
    const int n = std::snprintf(message, sizeof message, "Failed to write log file '%s': %s\n", g_log.path,
                                std::strerror(error));
    if (g_log.original_stderr >= 0 && n > 0) {
        // snprintf returns the full length the text needed, not what fitted: for 5000 only the
        // 4095 characters in the buffer are written, without the terminator.
        const size_t length = (size_t)n < sizeof message ? (size_t)n : sizeof message - 1;
        if (::write(g_log.original_stderr, message, length) < 0) {
            // Nowhere left to say it; the exit status still does.
        }
    }
    return false;
}

// Copies the parsed options into the globals of the emulation core, before either kind of run
// creates its contexts. Tracing and the test breakpoint are only raised here, never cleared; the
// rest are assigned either way.
void gb_options_apply_switches(const GBOptions* opts) {
    if (opts->trace) lumo_trace_enabled = 1;
    lumo_instruction_limit = opts->limit;
    if (opts->stop_on_test_breakpoint) lumo_test_breakpoint_enabled = 1;
    lumo_force_scalar_timer = opts->scalar_timer ? 1 : 0;
    lumo_force_eager_audio = opts->eager_audio ? 1 : 0;
    // Tied to --benchmark alone: a --headless run keeps the RGB framebuffer and the normal tick.
    lumo_rgb_framebuffer_enabled = opts->benchmark ? 0 : 1;
    lumo_benchmark_fast_tick_enabled = opts->benchmark ? 1 : 0;
}
