// The SDL front end's lifecycle: start-up in windowed or benchmark mode, the
// registration of the running machine, the per-slice event pump with its event
// handler, suspension while the application is in the background, fullscreen
// switching and shutdown. Everything the front end does later (input, sound
// output, presentation, the menu) hangs off the state created here; its other
// concerns live in the platform_*.cpp files beside this one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "diagnostics/diagnostics.h"
#include "imgui_compat.h"
#include "platform/platform_internal.h"

bool g_benchmark_mode = false;
// Null in benchmark mode and after release_sdl_objects. The window code tests it before use, and
// gb_platform_has_window reports it.
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
GBContext* g_registered_ctx = nullptr;
bool g_app_suspended = false;
bool g_fullscreen = false;
// The size to return to when fullscreen ends. gb_platform_init sets it from the scale, and resize
// events update it only while the game is windowed.
int g_windowed_width = 800;
int g_windowed_height = 720;
int g_scale = 5;
bool g_renderer_reset_pending = false;
bool g_show_menu = false;
bool g_ui_active = false;

namespace {

std::string g_persistence_dir;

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

// Exact match with the listed spellings: "True", "On" or "1 " do not select benchmark mode.
bool env_selects_benchmark(const char* v) {
    if (!v) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* s : kOn)
        if (std::strcmp(v, s) == 0) return true;
    return false;
}

// Takes the menu down in the reverse order of start_ui. The font goes after the context, as it
// does in the failure paths there. Does nothing if the menu never started.
void shutdown_ui() {
    if (!g_ui_active) return;
    gb_imgui_renderer_shutdown();
    gb_imgui_platform_shutdown();
    ImGui::DestroyContext();
    release_ui_font();
    g_ui_active = false;
}

// Releases the sound device, the controller, the menu library and the
// window with its renderer and texture: at the end of a run, or of a windowed
// start-up that failed part-way (SDL itself is shut down after it).
void release_sdl_objects() {
    close_audio_output_device();
    g_audio_output_devices.clear();
    clear_controller_state();
    cancel_binding_capture();
    // The menu's drawing backend was set up on g_renderer, so it has to go before the renderer is
    // destroyed. The texture likewise goes before its renderer, and the renderer before its
    // window.
    shutdown_ui();
    if (g_texture) SDL_DestroyTexture(g_texture);
    if (g_renderer) SDL_DestroyRenderer(g_renderer);
    if (g_window) SDL_DestroyWindow(g_window);
    // Cleared so that a second release, or a later test for a window, does not touch destroyed
    // objects.
    g_texture = nullptr;
    g_renderer = nullptr;
    g_window = nullptr;
}

// Starts the menu on the existing window and renderer. Each failure undoes just the steps already
// done, and g_ui_active is set only at the end, so shutdown_ui never takes down a half-started
// menu.
bool start_ui() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The menu keeps no settings of its own (its windows are placed every
    // frame), so the UI library reads and writes no file: neither its window
    // settings nor its log in the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    load_ui_font();
    if (!gb_imgui_platform_init(g_window, g_renderer)) {
        ImGui::DestroyContext();
        release_ui_font();
        return false;
    }
    if (!gb_imgui_renderer_init(g_renderer)) {
        gb_imgui_platform_shutdown();
        ImGui::DestroyContext();
        release_ui_font();
        return false;
    }
    g_ui_active = true;
    return true;
}

// Without a display SDL falls back to a video driver that draws nowhere; the
// game would then run unseen. Such a driver counts only when asked for by
// name (SDL_VIDEODRIVER), as tests do.
bool shows_a_window() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    return requested && *requested;
}

// Only the video system, the window, a renderer and the game texture are required, and a failure
// of one ends the start-up with SDL shut down again. Controllers, sound and the menu may be
// missing. The caller has nothing to release after false.
bool start_windowed() {
    std::fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    // Tested before controllers, sound and preferences are touched, so SDL_Quit alone undoes the
    // start-up here.
    if (!shows_a_window()) {
        std::fprintf(stderr,
                     "[SDL] No display to open a window on (video driver '%s'); run with --headless or "
                     "--benchmark (or set TARNWICK_BENCHMARK=1)\n",
                     SDL_GetCurrentVideoDriver());
        SDL_Quit();
        return false;
    }
    // Without controllers the keyboard plays; without sound the game runs silent.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        std::fprintf(stderr, "[SDL] Game controllers unavailable: %s; using the keyboard only\n", SDL_GetError());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "[SDL] Sound unavailable: %s; running without sound\n", SDL_GetError());
    load_runtime_preferences();
    std::fprintf(stderr, "[SDL] SDL initialized.\n");

    clear_controller_state();
    open_first_available_controller();
    // Said only when the controller subsystem did start. Otherwise the message above has already
    // told the player about the keyboard.
    if (!g_controller && SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        std::fprintf(stderr, "[SDL] No game controller connected; using the keyboard\n");

    refresh_audio_output_devices();
    reopen_audio_output_device(false);

    std::fprintf(stderr, "[SDL] Creating window...\n");
    g_window = SDL_CreateWindow("Tarnwick", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!g_window) {
        std::fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        release_sdl_objects();
        SDL_Quit();
        return false;
    }
    std::fprintf(stderr, "[SDL] Window created.\n");
    // The user cannot shrink the window below the size of the game picture at scale 1.
    SDL_SetWindowMinimumSize(g_window, kScreenWidth, kScreenHeight);

    std::fprintf(stderr, "[SDL] Creating renderer...\n");
    // An accelerated renderer is tried first, then the software one. Start-up fails only if both
    // do.
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        std::fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        release_sdl_objects();
        SDL_Quit();
        return false;
    }
    update_render_filter();

    if (!start_ui()) {
        // The game still plays without the menu; say so once.
        std::fprintf(stderr, "[SDL] The settings menu could not start; playing without it\n");
    }
    // Needs the renderer created above. The menu may already be running here, so a failure goes
    // through release_sdl_objects, which shuts the menu down too.
    if (!recreate_streaming_texture()) {
        release_sdl_objects();
        SDL_Quit();
        return false;
    }
    update_game_viewport();
    return true;
}

// Without a window of our own every id counts as the game's, so a close event is then still
// honoured.
bool is_game_window(uint32_t window_id) { return !g_window || window_id == SDL_GetWindowID(g_window); }

bool event_from_active_controller(SDL_JoystickID which) { return which == active_controller_instance_id(); }

// A binding capture takes every key first, even Escape and Alt+Return, so those keys can reach the
// capture handler instead of acting as shortcuts. Otherwise the fixed shortcuts come next and the
// player's bindings last.
bool handle_key_event(const SDL_KeyboardEvent& k, GBContext* ctx, uint8_t p1) {
    if (g_binding_capture_active) {
        handle_capture_key_event(k);
        return true;
    }
    // Key repeat is left out, so holding a shortcut key does not toggle the menu or fullscreen
    // again and again.
    const bool fresh_down = k.type == SDL_KEYDOWN && !k.repeat;
    switch (k.keysym.scancode) {
    case SDL_SCANCODE_RETURN:
        // Only the first press together with Alt is consumed. A plain Return goes on to the
        // bindings and can serve as a game button.
        if (fresh_down && (k.keysym.mod & KMOD_ALT)) {
            set_fullscreen_enabled(!g_fullscreen);
            return true;
        }
        break;
    case SDL_SCANCODE_ESCAPE:
    case SDL_SCANCODE_AC_BACK:
        if (fresh_down) g_show_menu = !g_show_menu;
        // The release and the repeats are swallowed as well, so the bindings never see this key
        // outside a capture.
        return true;
    case SDL_SCANCODE_F2:
        if (fresh_down && ctx) lumo_port_input(ctx, GBPortEvent{0, 1});
        return true;
    case SDL_SCANCODE_F3:
        if (fresh_down && ctx) lumo_port_input(ctx, GBPortEvent{10, 1});
        return true;
    default: break;
    }
    handle_key_binding_event(k, ctx, p1);
    return true;
}

}  // namespace

// Handles one event and returns false only when the run should end: on quit, or when the game
// window is closed. Unknown events return true and are ignored.
bool handle_runtime_event(const SDL_Event& e, GBContext* ctx) {
    // Read once and handed to the binding handlers. Without a machine the register reads as 0xFF.
    const uint8_t p1 = ctx ? ctx->io[GB_IO_P1] : 0xFF;
    switch (e.type) {
    case SDL_QUIT: return false;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        // Closing some other window does not end the game.
        case SDL_WINDOWEVENT_CLOSE: return !is_game_window(e.window.windowID);
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // A fullscreen size must not overwrite the remembered windowed size, or leaving
            // fullscreen would restore a window as large as the screen.
            if (!g_fullscreen) {
                g_windowed_width = e.window.data1;
                g_windowed_height = e.window.data2;
            }
            update_game_viewport();
            break;
        default: break;
        }
        return true;
    case SDL_APP_WILLENTERBACKGROUND:
        if (!g_app_suspended) {
            // From here the loop in gb_platform_poll_events waits for events instead of returning
            // to the machine.
            g_app_suspended = true;
            refresh_audio_device_pause_state();
        }
        return true;
    case SDL_APP_DIDENTERFOREGROUND: set_app_suspended(false); return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return handle_key_event(e.key, ctx, p1);
    case SDL_CONTROLLERAXISMOTION:
        // Events from other connected controllers are dropped, so only the active one plays or
        // sets bindings.
        if (!event_from_active_controller(e.caxis.which)) return true;
        if (g_binding_capture_active)
            handle_capture_axis_event(e.caxis);
        else
            handle_controller_axis_binding_event(e.caxis, ctx, p1);
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (!event_from_active_controller(e.cbutton.which)) return true;
        if (g_binding_capture_active) {
            handle_capture_button_event(e.cbutton);
        } else if (e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
            if (e.type == SDL_CONTROLLERBUTTONDOWN) g_show_menu = !g_show_menu;
        } else {
            handle_controller_button_binding_event(e.cbutton, ctx, p1);
        }
        return true;
    case SDL_CONTROLLERDEVICEADDED:
        // For this event SDL gives a device index, while the removed and remapped events give an
        // instance id. A controller already in use keeps its place when another is plugged in.
        if (!g_controller) open_controller_index(e.cdevice.which);
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        // Only the loss of the active controller matters. Its state is cleared first, then another
        // connected controller may take over.
        if (g_controller && active_controller_instance_id() == e.cdevice.which) {
            clear_controller_state();
            open_first_available_controller();
        }
        return true;
    case SDL_CONTROLLERDEVICEREMAPPED:
        if (g_controller && active_controller_instance_id() == e.cdevice.which) refresh_controller_profile();
        return true;
    case SDL_AUDIODEVICEADDED:
        if (!e.adevice.iscapture) refresh_audio_output_devices();
        return true;
    case SDL_AUDIODEVICEREMOVED:
        if (!e.adevice.iscapture) {
            refresh_audio_output_devices();
            // The device is reopened only if the one that vanished is the one in use. Id 0 means
            // that no device is open.
            if (g_audio_device != 0 && e.adevice.which == g_audio_device) reopen_audio_output_device(true);
        }
        return true;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET:
        // A reset may lose the contents of textures, or the textures themselves, so the game
        // texture is made anew.
        g_renderer_reset_pending = true;
        recreate_streaming_texture();
        return true;
    default: return true;
    }
}

// Calls that change nothing return early. The flag is stored before the sound device is refreshed,
// since that call is not given the new state. On the way back the viewport is recomputed and a
// renderer reset is requested, because the display may have changed meanwhile.
void set_app_suspended(bool suspended) {
    if (suspended == g_app_suspended) return;
    g_app_suspended = suspended;
    refresh_audio_device_pause_state();
    if (!suspended && g_window) {
        update_game_viewport();
        g_renderer_reset_pending = true;
    }
}

// g_fullscreen changes only when SDL reports success, so a refused switch leaves the flag true to
// the window. Without a window, or when already in the wanted mode, nothing happens.
void set_fullscreen_enabled(bool on) {
    if (!g_window || on == g_fullscreen) return;
    if (on) {
        // Taken before the switch, while the window still has its windowed size.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = true;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = false;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

// ---- Lifecycle ---------------------------------------------------------------

void gb_platform_set_benchmark_mode(bool on) { g_benchmark_mode = on; }
bool gb_platform_is_benchmark_mode(void) { return g_benchmark_mode; }
bool gb_platform_has_window(void) { return g_window != nullptr; }

// Resets the front end's state, then starts either without a window (benchmark) or through
// start_windowed. False means that SDL or a required part of it could not start.
bool gb_platform_init(int scale) {
    if (!g_benchmark_mode) g_benchmark_mode = env_selects_benchmark(SDL_getenv("TARNWICK_BENCHMARK"));

    // Kept within 1 to 8: a scale of 0 becomes 1 and 12 becomes 8. The window size and the first
    // viewport follow from the result.
    g_scale = scale < 1 ? 1 : scale > 8 ? 8 : scale;
    g_windowed_width = kScreenWidth * g_scale;
    g_windowed_height = kScreenHeight * g_scale;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    reset_presentation_counters();
    // 0xFF means that nothing is pressed. Live and scripted masks are kept apart and must both be
    // reset before update_effective_joypad_state combines them below.
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    g_fullscreen = false;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    cancel_binding_capture();
    update_effective_joypad_state();

    if (g_benchmark_mode) {
        // The last argument 0 keeps a driver the user has already chosen; the dummy drivers are
        // only the default.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
        // Only the timer is started, so benchmark mode has no window and gb_platform_poll_events
        // skips the event queue.
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            std::fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        load_runtime_preferences();
        return true;
    }
    return start_windowed();
}

// Keeps the pointer without taking ownership; gb_platform_shutdown only forgets it. The callback
// table is a constant that lives for the whole program, so its address stays valid.
void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    gb_set_platform_callbacks(ctx, &k_platform_callbacks);
}

// Live events come first, then the script, then the recording, so each poll records the buttons as
// its own events left them. False tells the caller to end the run, and the script and recording
// steps are then skipped.
bool gb_platform_poll_events(GBContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event e;
        auto take = [&]() {
            // The menu library sees each event before the game's handler. The handler gets the
            // event in either case.
            if (g_ui_active) gb_imgui_platform_process_event(&e);
            return handle_runtime_event(e, ctx);
        };
        while (SDL_PollEvent(&e))
            if (!take()) return false;
        // In the background the machine does not run: wait for the way back.
        while (g_app_suspended && SDL_WaitEvent(&e))
            if (!take()) return false;
    }
    apply_input_script(ctx);
    update_effective_joypad_state();
    advance_input_recording(ctx);
    return true;
}

// The recording is closed first, and SDL_Quit comes last because the window, renderer and devices
// must be released while SDL is still running.
void gb_platform_shutdown(void) {
    close_input_record_file();
    release_sdl_objects();
    g_registered_ctx = nullptr;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    SDL_Quit();
}

// ---- Save directory ------------------------------------------------------------

bool gb_platform_set_persistence_dir(const char* dir) {
    if (!dir || !*dir) {
        g_persistence_dir.clear();
        return true;
    }
    try {
        std::error_code ec;
        // Made absolute now, so a later change of the working directory does not move the saves.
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

// Never null; empty when no folder is chosen. The pointer belongs to g_persistence_dir and may
// become invalid at the next gb_platform_set_persistence_dir, so callers should not keep it.
const char* gb_platform_get_persistence_dir(void) { return g_persistence_dir.c_str(); }
