// The settings menu, the overlay and the bindings editor, drawn with Dear
// ImGui inside the compose step of every present: the menu over the whole
// window while it is open, otherwise the small overlay when it is switched on.
// The menu owns no state of its own; it edits the other front-end settings
// directly and shows their current values every frame.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>

#include "apu/apu.h"
#include "imgui_compat.h"
#include "platform/platform_internal.h"

namespace {

const char* const kToggleMenuHint = "Guide / Home: Settings Menu";

// The row number is SDL's game controller button number, so the rows must stay in that order.
// Button 9 with profile 2, for example, picks the tenth row and its third column, "L1".
const char* button_label(int button, int profile) {
    struct Row {
        const char* generic;
        const char* xbox;
        const char* playstation;
        const char* nintendo;
    };
    static const Row kRows[] = {
        {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
        {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
        {"West Face", "West Face", "West Face", "West Face"},
        {"North Face", "North Face", "North Face", "North Face"},
        {"Back / Select", "View / Back", "Create / Share", "-"},
        {"Guide / Home", "Xbox / Guide", "PS", "Home"},
        {"Start", "Menu / Start", "Options", "+"},
        {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
        {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
        {"Left Shoulder", "LB", "L1", "L"},
        {"Right Shoulder", "RB", "R1", "R"},
        {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"},
        {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"},
        {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"},
        {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"},
    };
    // The preferences reader accepts button numbers up to 20, but the table ends at 14, so 15 to
    // 20 get the general name here. Casting the row count to int keeps the comparison signed.
    if (button < 0 || button >= (int)(sizeof kRows / sizeof kRows[0])) return "Controller Button";
    const Row& r = kRows[button];
    switch (profile) {
    case 1: return r.xbox;
    case 2: return r.playstation;
    case 3: return r.nintendo;
    default: return r.generic;
    }
}

// Follows SDL's axis order: left X, left Y, right X, right Y, then the two triggers. SDL counts Y
// downwards, so the positive half of axis 1 is "Left Stick Down". A trigger has the same name in
// both tables.
const char* axis_label(int axis, bool positive) {
    static const char* const kPositive[] = {"Left Stick Right", "Left Stick Down", "Right Stick Right",
                                            "Right Stick Down", "Left Trigger", "Right Trigger"};
    static const char* const kNegative[] = {"Left Stick Left", "Left Stick Up", "Right Stick Left",
                                            "Right Stick Up", "Left Trigger", "Right Trigger"};
    if (axis < 0 || axis > 5) return positive ? "Axis +" : "Axis -";
    return positive ? kPositive[axis] : kNegative[axis];
}

// A null context counts as no activity, so callers may read through the pointer once this has
// returned true. The counters tested here are the totals; the per-frame count plays no part.
bool has_interpreter_activity(const GBContext* ctx) {
    return ctx && (ctx->dispatch_fallbacks || ctx->interpreter_entries || ctx->coverage_gap);
}

// ---- Bindings editor ------------------------------------------------------------------

void binding_button(GBBindingCaptureDevice device, GBInputBinding (*table)[2], int action, int slot, float width) {
    // Both slots of an action can show the same text, such as "Unbound". ImGui derives a widget's
    // identity from its label and the ID stack, so the slot number is what tells the two buttons
    // apart.
    ImGui::PushID(slot);
    // Device, action and slot must all match the running capture, so the prompt appears on the one
    // button that is waiting and the others keep their labels.
    const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                           g_binding_capture_action == (GBInputAction)action && g_binding_capture_slot == slot;
    // The label is rebuilt from the table on each draw, so a new binding shows up without any
    // refresh step. The "##binding" added below counts towards the button's identity but is not
    // displayed.
    const std::string label = capturing ? std::string("Press Input...") : binding_display_label(table[action][slot]);
    if (ImGui::Button((label + "##binding").c_str(), ImVec2(width, 0)))
        begin_binding_capture(device, (GBInputAction)action, slot);
    ImGui::PopID();
}

// Takes no table, unlike binding_button: the empty binding goes through assign_binding_slot, which
// is told the device, action and slot.
void clear_button(GBBindingCaptureDevice device, int action, int slot, float width) {
    ImGui::PushID(slot);
    if (ImGui::Button("Clear", ImVec2(width, 0)))
        assign_binding_slot(device, (GBInputAction)action, slot, GBInputBinding{GB_BINDING_NONE, 0});
    ImGui::PopID();
}

// Draws the actions from first up to but not including end, with two slots per action.
// controls_section uses this range to show one table as two groups, gameplay and shortcuts.
void render_binding_editor(const char* title, GBBindingCaptureDevice device, GBInputBinding (*table)[2], int first,
                           int end) {
    ImGui::TextDisabled("%s", title);
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float pad = style.FramePadding.x, spacing = style.ItemSpacing.x;
    for (int a = first; a < end; ++a) {
        // The keyboard and controller editors draw the same action numbers in one window, so the
        // title has to be part of the ID as well. Both pushes are undone at the end of the row.
        ImGui::PushID(title);
        ImGui::PushID(a);
        ImGui::Text("%s", g_input_action_names[a]);
        const float clear_width = 2 * pad + ImGui::CalcTextSize("Clear").x + 12;
        // With less than 720 pixels to spare, the two slots are stacked below the action name, one
        // line per slot. Wider windows put the name and both slots on one line.
        if (avail < 720) {
            // The binding button takes what the Clear button and one gap leave: 600 available, 80
            // for Clear and 10 of spacing give 510. The floor of 120 keeps it usable in a very
            // narrow window.
            const float width = std::max(120.0f, avail - clear_width - spacing);
            for (int s = 0; s < 2; ++s) {
                binding_button(device, table, a, s, width);
                ImGui::SameLine();
                clear_button(device, a, s, clear_width);
            }
        } else {
            ImGui::SameLine(0.26f * avail);
            // The name column takes 26 percent and the two slots share the rest. With 1000
            // available, 80 for Clear and 10 of spacing, that is (1000 - 260 - 160 - 40) / 2 =
            // 270. The four buttons have only three gaps between them, so the fourth spacing is
            // left as a margin.
            const float width = std::max(120.0f, (avail - 0.26f * avail - 2 * clear_width - 4 * spacing) / 2);
            binding_button(device, table, a, 0, width);
            ImGui::SameLine();
            clear_button(device, a, 0, clear_width);
            ImGui::SameLine();
            binding_button(device, table, a, 1, width);
            ImGui::SameLine();
            clear_button(device, a, 1, clear_width);
        }
        ImGui::PopID();
        ImGui::PopID();
    }
}

// ---- Menu sections ----------------------------------------------------------------------

void graphics_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Graphics");
    int w = 0, h = 0;
    // Without a window the size is shown as 0 x 0.
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    ImGui::Text("Window: %d x %d", w, h);
    // 160 is the width of the Game Boy screen in pixels, so a viewport 800 wide reads as 5.00x.
    // The floating-point divisor keeps fractional scales visible.
    ImGui::Text("Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h, g_game_viewport.w / 160.0);

    // The checkbox edits a copy and set_fullscreen_enabled does the switch. g_fullscreen is read
    // afresh on the next draw, so the box shows the state that was reached and not just the one
    // asked for.
    bool fullscreen = g_fullscreen;
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) set_fullscreen_enabled(fullscreen);
    // The index is stored before update_game_viewport runs, so the viewport is worked out for the
    // new mode. The 4 must match the number of names in the array.
    int mode = g_render_scaling_mode;
    if (ImGui::Combo("Scaling Mode", &mode, g_render_scaling_mode_names, 4)) {
        g_render_scaling_mode = mode;
        update_game_viewport();
    }
    int filter = g_render_filter_mode;
    if (ImGui::Combo("Scale Filter", &filter, g_render_filter_names, 2)) {
        g_render_filter_mode = filter;
        update_render_filter();
    }
    if (g_fullscreen) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    } else {
        // The list counts from 0 and the scale from 1: scale 5 is entry 4, and the eight entries
        // cover scales 1 to 8.
        int size = g_scale - 1;
        if (ImGui::Combo("Window Size", &size, g_scale_names, 8)) {
            g_scale = size + 1;
            apply_window_scale_preset();
        }
    }
}

// Nothing in this section is part of the preferences text, which holds the sound settings, the
// savestate slot and the bindings. That is why no change here is followed by a save.
void runtime_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Runtime");
    // The checkbox comes first in the condition so that it is drawn, and can change g_vsync, even
    // without a renderer. Only the SDL call depends on one.
    if (ImGui::Checkbox("V-Sync", &g_vsync) && g_renderer) SDL_RenderSetVSync(g_renderer, g_vsync ? 1 : 0);
    ImGui::Checkbox("Show Overlay", &g_show_overlay);
    ImGui::Checkbox("Smooth Slow Frames", &g_smooth_lcd_transitions);
    if (ImGui::SliderInt("Speed %", &g_speed_percent, 10, 500, "%d")) reset_audio_output_buffer(true);
    // Leaves max speed mode as well, since 100 percent would have no effect while that mode stayed
    // on. An active fast forward is not touched, so the effective speed below may still differ.
    if (ImGui::Button("Reset Speed")) {
        g_speed_percent = 100;
        g_max_speed_mode = false;
        reset_audio_output_buffer(true);
    }
    ImGui::Text("Effective Speed: %d%%", effective_speed_percent());
    if (g_fast_forward_active)
        ImGui::TextDisabled("Fast forward shortcut is active.");
    else if (g_max_speed_mode)
        ImGui::TextDisabled("Max speed shortcut is active.");
    ImGui::Combo("Palette", &g_palette_idx, g_palette_names, kPaletteCount);
}

// Changes to the saved sound settings are written to the preferences file at once, so there is no
// separate save step when the menu closes.
void audio_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Audio");
    if (ImGui::Checkbox("Enable Audio Output", &g_audio_output_enabled)) {
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    // ImGui needs the address of a plain variable, so the shared value is loaded into a copy and
    // stored back only when the user changed it. The volume below works the same way.
    bool muted = g_audio_muted.load();
    if (ImGui::Checkbox("Mute", &muted)) {
        g_audio_muted.store(muted);
        save_runtime_preferences();
    }
    int volume = g_audio_volume_percent.load();
    // The upper end of 200 is the same limit the preferences reader applies to a larger stored
    // volume.
    if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 200, "%d")) {
        g_audio_volume_percent.store(volume);
        save_runtime_preferences();
    }

    // An empty target name stands for the system default, here, in the list below and in the
    // preferences file.
    const char* preview = g_audio_target_device_name.empty() ? "System Default" : g_audio_target_device_name.c_str();
    if (ImGui::BeginCombo("Output Device", preview)) {
        const bool default_selected = g_audio_target_device_name.empty();
        if (ImGui::Selectable("System Default", default_selected)) {
            g_audio_target_device_name.clear();
            save_runtime_preferences();
            reopen_audio_output_device(true);
        }
        if (default_selected) ImGui::SetItemDefaultFocus();
        const std::vector<std::string> devices = g_audio_output_devices;  // a reopen may refresh the list
        for (size_t i = 0; i < devices.size(); ++i) {
            // Two devices may report the same name. The index keeps their list entries distinct
            // for ImGui.
            ImGui::PushID((int)i);
            const bool selected = devices[i] == g_audio_target_device_name;
            if (ImGui::Selectable(devices[i].c_str(), selected)) {
                g_audio_target_device_name = devices[i];
                save_runtime_preferences();
                reopen_audio_output_device(true);
            }
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    // The setting is unsigned and the preferences file can set it as high as 4294967295, which
    // would turn negative in an int. The limit shows 2147483647 instead, and the stored value
    // stays as it is until the slider is moved.
    int latency = (int)std::min<uint32_t>(g_audio_latency_ms, INT_MAX);
    if (ImGui::SliderInt("Target Audio Latency (ms)", &latency, 20, 250, "%d")) {
        g_audio_latency_ms = (uint32_t)latency;
        apply_audio_latency();
        reset_audio_output_buffer(true);
        save_runtime_preferences();
    }
    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);

    ImGui::Text("Requested Output: %s", preview);
    ImGui::Text("Active Output: %s",
                g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    // Shown only when a particular device was asked for and the current device list lacks it. With
    // the system default there is nothing to look up.
    if (!g_audio_target_device_name.empty() &&
        std::find(g_audio_output_devices.begin(), g_audio_output_devices.end(), g_audio_target_device_name) ==
            g_audio_output_devices.end())
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    ImGui::Text("Ring Buffer: %u / %u samples", audio_ring_fill(), kAudioRingFrames);
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u", g_audio_device_sample_rate,
                g_audio_device_buffer_samples, g_audio_start_threshold, g_audio_low_watermark);
    // The doubled percent sign is needed because TextDisabled reads its text as a format string.
    if (g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100))
        ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    // Restores the same sound defaults that load_runtime_preferences starts from: output on, not
    // muted, 80 ms, volume 100, system default device. The values are set before the device is
    // reopened, and the save comes last.
    if (ImGui::Button("Reset Audio")) {
        g_audio_output_enabled = true;
        g_audio_muted.store(false);
        g_audio_latency_ms = 80;
        g_audio_volume_percent.store(100);
        g_audio_target_device_name.clear();
        refresh_audio_output_devices();
        reopen_audio_output_device(true);
        save_runtime_preferences();
    }
}

void savestate_section(GBContext* ctx) {
    ImGui::Separator();
    ImGui::TextDisabled("Savestates");
    // Slots are stored as 0 to 9 and shown as 1 to 10, so stored slot 0 is "1" on the slider. The
    // preferences reader accepts the same 0 to 9.
    int slot = g_savestate_slot + 1;
    if (ImGui::SliderInt("Active Slot", &slot, 1, 10, "%d")) {
        g_savestate_slot = slot - 1;
        save_runtime_preferences();
    }
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) delete_savestate_slot(ctx, g_savestate_slot);
    char path[GB_SAVE_PATH_SIZE] = "";
    // The context is tested first, so no path is asked for without a game. An empty path counts as
    // unavailable too.
    const bool have_path = ctx && sdl_get_savestate_path(path, ctx, g_savestate_slot) && path[0];
    ImGui::Text("Slot File: %s", have_path ? path : "(unavailable)");
    std::error_code ec;
    // The error_code form of exists reports trouble without throwing out of the draw code. A slot
    // that cannot be checked therefore reads "Empty", like one with no file.
    ImGui::Text("Slot Status: %s", have_path && std::filesystem::exists(path, ec) && !ec ? "Present" : "Empty");
    if (g_savestate_status[0]) ImGui::TextWrapped("%s", g_savestate_status);
}

void controls_section() {
    ImGui::Separator();
    ImGui::TextDisabled("Controls");
    if (g_controller) {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(g_controller_type));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // Each binding table is drawn twice, split at GB_GAMEPLAY_ACTION_COUNT: gameplay actions lie
    // below it and shortcuts from it up to GB_ACTION_COUNT. A new action has to be placed on the
    // right side of that border.
    render_binding_editor("Keyboard Gameplay", GB_CAPTURE_KEYBOARD, g_keyboard_bindings, 0, GB_GAMEPLAY_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", GB_CAPTURE_CONTROLLER, g_controller_bindings, 0,
                          GB_GAMEPLAY_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", GB_CAPTURE_KEYBOARD, g_keyboard_bindings, GB_GAMEPLAY_ACTION_COUNT,
                          GB_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", GB_CAPTURE_CONTROLLER, g_controller_bindings,
                          GB_GAMEPLAY_ACTION_COUNT, GB_ACTION_COUNT);
    ImGui::Spacing();
    if (g_binding_capture_active) {
        ImGui::Separator();
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == GB_CAPTURE_CONTROLLER ? "controller" : "keyboard",
                            g_input_action_names[g_binding_capture_action], g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) cancel_binding_capture();
    }
    // The defaults must be in place before the joypad state is worked out again; otherwise a held
    // input could still count under its old binding. The save then writes the new tables.
    if (ImGui::Button("Reset Controls")) {
        set_default_input_bindings();
        update_effective_joypad_state();
        save_runtime_preferences();
    }
    ImGui::TextDisabled(
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("%s", kToggleMenuHint);
    ImGui::BulletText("Escape: Settings Menu");
}

void interpreter_section(const GBContext* ctx) {
    if (!has_interpreter_activity(ctx)) return;
    ImGui::Separator();
    ImGui::TextDisabled("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    // The casts make the argument match %llu on platforms where a 64-bit integer is a different
    // type from unsigned long long.
    ImGui::Text("Interp Entries: %llu", (unsigned long long)ctx->interpreter_entries);
    ImGui::Text("Total Fallbacks: %llu", (unsigned long long)ctx->dispatch_fallbacks);
    ImGui::Text("Interp Instr: frame %llu total %llu", (unsigned long long)ctx->frame_interpreter_instructions,
                (unsigned long long)ctx->interpreter_instructions);
    ImGui::Text("Interp Cycles: frame %llu total %llu", (unsigned long long)ctx->frame_interpreter_cycles,
                (unsigned long long)ctx->interpreter_cycles);
    // Only the first entry is read; nothing here sorts or searches the array. An unused entry, or
    // one without hits, is left out.
    const GBInterpreterHotspot& top = ctx->hotspots[0];
    if (top.used && top.entries) {
        ImGui::Text("Top Hotspot: %03X:%04X", top.bank, top.pc);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", (unsigned long long)top.entries,
                    (unsigned long long)top.instructions, (unsigned long long)top.cycles);
    }
    if (ctx->coverage_gap)
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                    ctx->coverage_gap_pc);
}

// Stores all the plain values first and applies them afterwards, because the calls below work from
// the globals. Sound settings and bindings are left alone.
void reset_display() {
    g_scale = 5;
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = true;
    g_vsync = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_render_scaling_mode = 0;
    g_render_filter_mode = 0;
    update_render_filter();
    if (g_renderer) SDL_RenderSetVSync(g_renderer, 0);
    if (g_window) {
        if (g_fullscreen) {
            set_fullscreen_enabled(false);
            // The flag is read again because leaving fullscreen may fail. The window size is
            // applied only once the window really is windowed; otherwise just the viewport is
            // worked out again for the scaling mode set above.
            if (!g_fullscreen)
                apply_window_scale_preset();
            else
                update_game_viewport();
        } else {
            apply_window_scale_preset();
        }
    } else {
        g_fullscreen = false;
    }
    // The speed may have changed above, so the audio buffer is restarted as it is after a speed
    // change in the runtime section.
    reset_audio_output_buffer(true);
}

}  // namespace

// Each outcome sets a status message, which the savestate section shows on a later draw. A missing
// context and an unusable path are ruled out before the file system is touched.
void delete_savestate_slot(GBContext* ctx, int slot) {
    char path[GB_SAVE_PATH_SIZE] = "";
    if (!ctx) {
        set_savestate_status("Delete", slot, false, "No active game context");
    } else if (!sdl_get_savestate_path(path, ctx, slot) || !path[0]) {
        set_savestate_status("Delete", slot, false, "save path too long");
    } else {
        std::error_code ec;
        // remove returns false both for a missing file and for a failure; only the error code
        // tells them apart. A clear code means that there was nothing to delete.
        if (std::filesystem::remove(path, ec))
            set_savestate_status("Delete", slot, true, path);
        else if (!ec)
            set_savestate_status("Delete", slot, false, "Slot file does not exist");
        else
            set_savestate_status("Delete", slot, false, path);
    }
}

std::string binding_display_label(const GBInputBinding& b, int profile) {
    switch (b.kind) {
    case GB_BINDING_KEY: {
        const char* name = SDL_GetScancodeName((SDL_Scancode)b.code);
        // SDL returns an empty string for a scancode without a name. The number is shown then, so
        // if 400 has no name it reads "Scancode 400" and not a blank button.
        if (name && *name) return name;
        return "Scancode " + std::to_string(b.code);
    }
    case GB_BINDING_BUTTON: return button_label(b.code, profile);
    case GB_BINDING_AXIS_POSITIVE: return axis_label(b.code, true);
    case GB_BINDING_AXIS_NEGATIVE: return axis_label(b.code, false);
    default: return "Unbound";
    }
}

// The short form used by the editor: button names follow the current controller label profile. Key
// and axis names do not depend on it.
std::string binding_display_label(const GBInputBinding& b) { return binding_display_label(b, g_controller_label_profile); }

void render_settings_menu() {
    const ImGuiIO& io = ImGui::GetIO();
    const float s = g_ui_scale;
    // Position and size are set again on each draw, so the menu keeps filling the display when the
    // window is resized. They must come before Begin, which uses them up.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    // These style values must be pushed before Begin, which reads the window padding, rounding and
    // border. There are six pushes, matching the PopStyleVar(6) at the end; change both together.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18 * s, 16 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10 * s, 10 * s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18 * s);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Tarnwick", &g_show_menu, flags)) {
        ImGui::Text("Tarnwick");
        ImGui::TextDisabled("Settings");
        ImGui::SameLine();
        // Takes effect from the next present; the rest of the menu is still drawn this time, so
        // the Begin and End calls stay paired.
        if (ImGui::Button("Resume")) g_show_menu = false;
        ImGui::Separator();
        ImGui::TextWrapped("Toggle menu: %s", kToggleMenuHint);
        ImGui::TextWrapped("Escape also opens or closes the menu.");
        ImGui::Separator();

        // Keeps three rows free below the scrolling part for the separator and the two buttons.
        // With 900 available and rows of 50, the child is 750 high.
        const float scroll_height = ImGui::GetContentRegionAvail().y - 3 * ImGui::GetFrameHeightWithSpacing();
        if (ImGui::BeginChild("SettingsScroll", ImVec2(0, scroll_height), false, 0)) {
            ImGui::Text("Performance: %.1f FPS", io.Framerate);
            graphics_section();
            runtime_section();
            audio_section();
            savestate_section(g_registered_ctx);
            controls_section();
            interpreter_section(g_registered_ctx);
        }
        // ImGui wants EndChild whatever BeginChild returned, so it stands outside the condition.
        // The same holds for End after Begin.
        ImGui::EndChild();

        ImGui::Separator();
        // Splits the line evenly after taking off the gap: 810 available with a spacing of 10
        // gives two buttons of 400.
        const float width = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2;
        if (ImGui::Button("Reset Display", ImVec2(width, 0))) reset_display();
        ImGui::SameLine();
        if (ImGui::Button("Quit", ImVec2(width, 0))) {
            // Quitting goes through SDL's event queue, so nothing is torn down in the middle of
            // drawing. The request waits until the events are next read.
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    ImGui::End();
    ImGui::PopStyleVar(6);
}

void render_overlay() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(10, 10), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.35f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        // Brings the statistics up to date with the ring before their summary is printed further
        // down.
        update_audio_stats_from_ring();
        ImGui::Text("FPS: %.1f", io.Framerate);
        ImGui::Text("%s", "Press ESC for Menu");
        ImGui::Text("%s", "Use F1 or a shortcut binding for Overlay");
        // The clamp keeps the mode inside the four names, so an out-of-range value shows the
        // nearest one and does not read past the array.
        ImGui::Text("Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h,
                    g_render_scaling_mode_names[std::clamp(g_render_scaling_mode, 0, 3)]);
        // Guards the divisions below. Until a frame has been counted, the sound and interpreter
        // lines are left out as well.
        if (g_timing_frame_count > 0) {
            // Averages over the counted frames: a render total of 320 ms over 20 frames shows
            // 16.0. The line after it shows the last frame alone.
            ImGui::Text("Render: %.1fms, VSync: %.1fms", g_timing_render_total / g_timing_frame_count,
                        g_timing_vsync_total / g_timing_frame_count);
            ImGui::Text("Upload: %.2f Compose: %.2f Present: %.2f", g_last_timing.upload_ms,
                        g_last_timing.compose_ms, g_last_timing.present_ms);
            // The 64-bit count is held at 4294967295 for display. A plain cast would wrap
            // 4294967296 round to 0.
            const uint64_t underruns = g_audio_underruns.load();
            ImGui::Text("AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), kAudioRingFrames,
                        underruns > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)underruns);
            ImGui::Text("Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
            // Printed as it stands, so a percent sign in the summary is not taken for a format.
            ImGui::TextUnformatted(audio_stats_get_summary());
            const GBContext* ctx = g_registered_ctx;
            if (has_interpreter_activity(ctx)) {
                ImGui::Separator();
                ImGui::Text("Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
                            (unsigned long long)ctx->dispatch_fallbacks,
                            (unsigned long long)ctx->interpreter_entries);
                const GBInterpreterHotspot& top = ctx->hotspots[0];
                if (top.used && top.entries)
                    ImGui::Text("Hotspot: %03X:%04X (%llu hits)", top.bank, top.pc,
                                (unsigned long long)top.entries);
            }
        }
    }
    ImGui::End();
}
