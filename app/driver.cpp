// The program driver. Start-up order: options, configuration, context, save
// id and logging switches, sound debugging, front end (registered with the
// context), serial output, the cartridge file dialog, the cartridge start-up,
// a picked file, data mod, saved state, interpreter summary; then the frame
// loop (windowed, or headless with the front end in benchmark mode) or the
// benchmark loop, and the exit sequence. The differential mode instead creates
// two contexts and hands them to the differential tester.
#include "app/driver.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/options.h"
#include "app/rom_prompt.h"
#include "apu/apu.h"
#include "core/gb.h"
#include "diagnostics/diagnostics.h"
#include "generated/generated.h"
#include "interpreter/interpreter.h"
#include "persistence/persistence.h"
#include "platform/platform.h"

// Written once per process when the interpreter summary is first armed.
uint8_t lumo_interpreter_summary_atexit_registered = 0;

namespace {

constexpr const char* kSaveId = "Mossvale__USA_";
constexpr uint32_t kNoBudget = 0xFFFFFFFFu;

// ---- Interpreter summary --------------------------------------------------------

bool g_summary_armed = false;

void arm_interpreter_summary(GBContext* ctx, uint32_t limit) {
    lumo_interpreter_summary_ctx = ctx;
    lumo_interpreter_summary_limit = limit;
    lumo_interpreter_summary_enabled = 1;
    lumo_instruction_limit_callback = lumo_flush_interpreter_summary;
    if (!lumo_interpreter_summary_atexit_registered) {
        std::atexit(lumo_flush_interpreter_summary);
        lumo_interpreter_summary_atexit_registered = 1;
    }
    g_summary_armed = true;
}

// Prints the summary (if it has not run yet) and unhooks it, so the
// process-exit run prints nothing more. Runs while the context still exists.
void flush_interpreter_summary() {
    if (!g_summary_armed) return;
    lumo_flush_interpreter_summary();
    lumo_interpreter_summary_ctx = nullptr;
    lumo_interpreter_summary_enabled = 0;
    if (lumo_instruction_limit_callback == lumo_flush_interpreter_summary) lumo_instruction_limit_callback = nullptr;
    g_summary_armed = false;
}

// ---- Start-up and exit ---------------------------------------------------------------

// An image at least this long brings its own cartridge RAM when loaded: its
// header sizes the RAM and its loads read the battery RAM and clock record.
constexpr size_t kHeaderEnd = 0x14A;

// The linked image's start-up when a picked file will replace it: the
// battery RAM and clock record are not read for an image that does not run.
// The picked image loads them afterwards under the same save id, sized by its
// own header; read first with the linked image's size, a file of the picked
// cartridge's size would be refused and block every save of the run.
void start_linked_image_without_stored_data(GBContext* ctx) {
    GBPlatformCallbacks& callbacks = ctx->callbacks;
    const auto load_battery_ram = callbacks.load_battery_ram;
    const auto load_rtc_data = callbacks.load_rtc_data;
    callbacks.load_battery_ram = nullptr;
    callbacks.load_rtc_data = nullptr;
    Mossvale__USA__init(ctx);
    callbacks.load_battery_ram = load_battery_ram;
    callbacks.load_rtc_data = load_rtc_data;
}

// Ends a run whose start-up was refused. The machine never ran, so its
// cartridge RAM holds nothing of the player's: the save callbacks go before
// the context does, and the battery RAM and clock files stay as they are.
void release_unsaved(GBContext* ctx) {
    gb_platform_shutdown();
    ctx->callbacks.save_battery_ram = nullptr;
    ctx->callbacks.save_rtc_data = nullptr;
    gb_context_destroy(ctx);
}

// The state files asked for at exit. Returns the exit code: 1 after a failed
// write; a failed JSON write does not stop the savestate write.
int write_exit_files(GBContext* ctx, const GBOptions& opts) {
    int code = 0;
    if (opts.dump_state && !gb_context_write_state_json(ctx, opts.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", opts.dump_state);
        code = 1;
    }
    if (opts.save_state_file && !gb_context_save_state_file(ctx, opts.save_state_file)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", opts.save_state_file);
        code = 1;
    }
    return code;
}

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency ? (double)counter * 1000.0 / (double)frequency : 0.0;
}

void add_present_times(double* render, double* upload, double* compose, double* present) {
    GBPlatformTimingInfo t;
    gb_platform_get_timing_info(&t);
    *render += t.render_ms;
    *upload += t.upload_ms;
    *compose += t.compose_ms;
    *present += t.present_ms;
}

// ---- Frame loop (windowed, or headless in the front end's benchmark mode) ----------

int run_frame_loop(GBContext* ctx, const GBOptions& opts) {
    for (uint64_t n = 1;; ++n) {
        double render = 0, upload = 0, compose = 0, present = 0, emu = 0;
        uint32_t paced = 0;
        gb_reset_frame(ctx);
        ctx->stopped = 0;

        bool ended = false;  // quit, or the serial verdict
        while (!ctx->frame_done) {
            bool smooth = gb_platform_get_smooth_lcd_transitions();
            uint32_t before = ctx->frame_cycles;
            uint64_t t0 = SDL_GetPerformanceCounter(), f0 = SDL_GetPerformanceFrequency();
            gb_run_cycles(ctx, smooth ? GB_CYCLES_PER_FRAME : kNoBudget);
            uint64_t t1 = SDL_GetPerformanceCounter(), f1 = SDL_GetPerformanceFrequency();
            if (opts.stop_on_serial_verdict && lumo_serial_verdict_seen) {
                ended = true;
                break;
            }
            uint32_t after = ctx->frame_cycles;
            if (!gb_platform_poll_events(ctx)) {
                ended = true;
                break;
            }
            // A slice that used its whole budget without finishing a frame (the
            // LCD is off, or the frame runs long) is shown and paced on its own.
            if (smooth && !ctx->frame_done && after - before >= GB_CYCLES_PER_FRAME) {
                if (!ctx->lcd_off && (ctx->io[GB_IO_LCDC] & 0x80)) {
                    if (uint32_t* frame = gb_get_framebuffer(ctx)) gb_platform_present_framebuffer(frame);
                } else {
                    gb_platform_render_lcd_off_frame();
                }
                add_present_times(&render, &upload, &compose, &present);
                gb_platform_vsync(after - before);
                paced += after - before;
            }
            emu += counter_ms(t1, f1) - counter_ms(t0, f0);
        }
        if (ended) break;

        uint32_t cycles = ctx->frame_cycles;
        uint32_t remaining = paced >= cycles ? 0 : cycles - paced;
        if (uint32_t* frame = gb_get_framebuffer(ctx)) gb_platform_render_frame(frame);
        add_present_times(&render, &upload, &compose, &present);

        if ((opts.log_slow_frames_ms > 0 && emu + render >= opts.log_slow_frames_ms) ||
            (opts.log_frame_fallbacks && ctx->frame_fallbacks != 0))
            std::fprintf(stderr,
                         "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms "
                         "cycles=%u fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X "
                         "last=%03X:%04X total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u "
                         "last_lcd_off_span=%u\n",
                         (unsigned long long)n, emu, render, upload, compose, present, cycles, ctx->frame_fallbacks,
                         (unsigned long long)ctx->frame_interpreter_instructions,
                         (unsigned long long)ctx->frame_interpreter_cycles, ctx->first_fallback_bank,
                         ctx->first_fallback_pc, ctx->last_fallback_bank, ctx->last_fallback_pc,
                         (unsigned long long)ctx->dispatch_fallbacks, ctx->frame_lcd_off_cycles,
                         ctx->lcd_transitions, ctx->lcd_spans, ctx->last_lcd_off_span);

        double wait = 0;
        if (cycles > paced) {
            gb_platform_vsync(remaining);
            GBPlatformTimingInfo t;
            gb_platform_get_timing_info(&t);
            wait = t.vsync_wait_ms;
        }
        if (opts.log_slow_vsync_ms > 0 && wait >= opts.log_slow_vsync_ms)
            std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", (unsigned long long)n, wait, remaining);

        if (opts.limit_frames > 0 && n >= opts.limit_frames) {
            std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", (unsigned long long)opts.limit_frames);
            break;
        }
    }

    gb_platform_shutdown();
    flush_interpreter_summary();
    if (opts.report_performance_counters) lumo_report_performance_counters(ctx);
    int code = write_exit_files(ctx, opts);
    gb_context_destroy(ctx);
    return code;
}

// ---- Benchmark loop ---------------------------------------------------------------

int run_benchmark_loop(GBContext* ctx, const GBOptions& opts) {
    uint64_t frames = 0, cycles = 0;
    bool limit_reached = false;
    uint64_t start = SDL_GetPerformanceCounter();
    for (;;) {
        if (opts.stop_on_serial_verdict && lumo_serial_verdict_seen) break;
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done) gb_run_cycles(ctx, kNoBudget);
        ++frames;
        cycles += ctx->frame_cycles;
        if (opts.limit_frames > 0 && frames >= opts.limit_frames) {
            limit_reached = true;
            break;
        }
    }
    uint64_t end = SDL_GetPerformanceCounter();
    uint64_t frequency = SDL_GetPerformanceFrequency();

    double seconds = frequency ? (double)(end - start) / (double)frequency : 0.0;
    double fps = seconds > 0 ? (double)frames / seconds : 0.0;
    double speed = seconds > 0 ? (double)cycles / seconds / GB_CYCLES_PER_SECOND * 100.0 : 0.0;
    std::fprintf(stderr, "[BENCH] frames=%llu cycles=%llu seconds=%.3f fps=%.1f speed=%.0f%%\n",
                 (unsigned long long)frames, (unsigned long long)cycles, seconds, fps, speed);

    if (limit_reached)
        std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", (unsigned long long)opts.limit_frames);
    int code = write_exit_files(ctx, opts);
    if (opts.report_performance_counters) lumo_report_performance_counters(ctx);
    gb_platform_shutdown();
    flush_interpreter_summary();
    gb_context_destroy(ctx);
    return code;
}

// ---- Differential mode ------------------------------------------------------------
// Two contexts from the same configuration, the first running the translated
// code and the second the interpreter, handed to the differential tester. No
// front end, no dialog and no platform callbacks, so no battery RAM or clock
// record is loaded or saved.

void destroy_pair(GBContext* generated, GBContext* interpreted) {
    gb_context_destroy(generated);
    gb_context_destroy(interpreted);
}

int run_differential(const GBOptions& opts, const GBConfig& config) {
    GBContext* generated = gb_context_create(&config);
    GBContext* interpreted = gb_context_create(&config);
    if (!generated || !interpreted) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        destroy_pair(generated, interpreted);
        return 1;
    }
    gb_context_set_save_id(generated, kSaveId);
    gb_context_set_save_id(interpreted, kSaveId);
    if (opts.serial_stdout) generated->callbacks.serial_byte = lumo_serial_stdout;

    Mossvale__USA__init(generated);
    Mossvale__USA__init(interpreted);

    if (opts.data_mod) {
        const int generated_status = lumo_data_mod_load_file(generated, opts.data_mod);
        const int interpreted_status = lumo_data_mod_load_file(interpreted, opts.data_mod);
        if (generated_status != GB_DATA_MOD_OK || interpreted_status != GB_DATA_MOD_OK) {
            std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                         lumo_data_mod_status_string(generated_status), lumo_data_mod_status_string(interpreted_status));
            destroy_pair(generated, interpreted);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", (size_t)lumo_data_mod_entry_count(generated));
    }
    if (opts.differential_state) {
        if (!gb_context_load_state_file(generated, opts.differential_state) ||
            !gb_context_load_state_file(interpreted, opts.differential_state)) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", opts.differential_state);
            destroy_pair(generated, interpreted);
            return 1;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", opts.differential_state);
    }

    GBDiffOptions diff{};
    // A frame limit without a count after --differential means no step limit.
    diff.max_steps = (opts.differential_frames != 0 && !opts.differential_count_given) ? 0 : opts.differential_count;
    diff.max_frames = opts.differential_frames;
    diff.log_interval = opts.differential_log;
    diff.compare_memory = opts.differential_no_memory ? 0 : 1;
    diff.log_fallbacks = opts.differential_log_fallbacks ? 1 : 0;
    diff.fail_on_fallback = opts.differential_fail_on_fallback ? 1 : 0;
    diff.inject_mismatch_step = opts.differential_inject_mismatch;
    diff.input_script = opts.input_script;
    GBDiffResult result;
    bool matched = gb_run_differential(generated, interpreted, &diff, &result);

    if (opts.report_performance_counters) lumo_report_performance_counters(generated);
    if (opts.dump_state && !gb_context_write_state_json(generated, opts.dump_state)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", opts.dump_state);
        matched = false;
    }
    destroy_pair(generated, interpreted);
    return matched ? 0 : 1;
}

// ---- Normal run ------------------------------------------------------------------

int run(const GBOptions& opts, const GBConfig& config) {
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_set_save_id(ctx, kSaveId);
    lumo_log_lcd_transitions = opts.log_lcd_transitions ? 1 : 0;
    lumo_dispatch_fallback_tracking_enabled = (opts.log_frame_fallbacks || opts.report_interpreter_hotspots) ? 1 : 0;

    if (opts.debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(opts.debug_audio_seconds);
    if (opts.debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(opts.audio_stats);

    if (opts.benchmark || opts.headless) gb_platform_set_benchmark_mode(true);
    if (!gb_platform_init(5)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        gb_context_destroy(ctx);
        return 1;
    }
    gb_platform_register_context(ctx);
    if (opts.smooth_lcd != GB_SMOOTH_LCD_DEFAULT)
        gb_platform_set_smooth_lcd_transitions(opts.smooth_lcd == GB_SMOOTH_LCD_ON);
    // After the registration, which replaces the whole callback table.
    if (opts.serial_stdout) ctx->callbacks.serial_byte = lumo_serial_stdout;

    size_t picked_size = 0;
    uint8_t* picked = gb_prompt_for_rom(&picked_size);
    if (picked && picked_size >= kHeaderEnd) {
        start_linked_image_without_stored_data(ctx);
    } else {
        Mossvale__USA__init(ctx);
    }
    if (picked && picked_size > 0) {
        // Only the ROM bytes change; the translated code stays the same.
        gb_context_load_rom(ctx, picked, picked_size);
        if (picked_size >= 0x148) ctx->mbc_type = picked[0x147];
        gb_context_reset(ctx, true);
    }
    std::free(picked);

    if (opts.data_mod) {
        const int status = lumo_data_mod_load_file(ctx, opts.data_mod);
        if (status != GB_DATA_MOD_OK) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", lumo_data_mod_status_string(status));
            release_unsaved(ctx);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", (size_t)lumo_data_mod_entry_count(ctx));
    }
    if (opts.load_state_file) {
        if (!gb_context_load_state_file(ctx, opts.load_state_file)) {
            std::fprintf(stderr, "Failed to load execution state\n");
            release_unsaved(ctx);
            return 1;
        }
        std::fprintf(stderr, "[LUMO] Loaded execution state\n");
    }
    if (opts.report_interpreter_hotspots) arm_interpreter_summary(ctx, opts.interpreter_hotspot_limit);

    return opts.benchmark ? run_benchmark_loop(ctx, opts) : run_frame_loop(ctx, opts);
}

// The whole run up to its own exit code.
int run_program(int argc, char** argv) {
    GBOptions opts;
    gb_options_defaults(&opts);
    if (argc >= 2) {
        if (!gb_options_redirect_log(argc, argv)) return 1;
        if (!gb_options_parse(&opts, argc, argv, &gb_default_option_hooks)) return 1;
    }
    GBConfig config;
    if (!gb_options_finish(&opts, Mossvale__USA__default_config(), &gb_default_option_hooks, &config)) return 1;
    gb_options_apply_switches(&opts);

    return opts.differential ? run_differential(opts, config) : run(opts, config);
}

}  // namespace

int Mossvale__USA__main(int argc, char** argv) {
    lumo_output_failures_reset();
    int code = run_program(argc, argv);
    // An output file asked for that could not be written (each was named when
    // it failed) makes the run a failure, however it ended otherwise.
    if (lumo_output_failure_seen()) code = 1;
    if (!gb_options_check_log()) code = 1;
    return code;
}
