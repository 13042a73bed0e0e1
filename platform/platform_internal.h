// The front end's own state and helpers, shared by its source files (one per
// concern: lifecycle and events, input, preferences, sound output,
// presentation and pacing, menu, scripts and dumps, the save files on disk
// with the savestate slots) and by its tests. Nothing outside platform/
// includes this header.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr int kScreenWidth = 160;
constexpr int kScreenHeight = 144;
constexpr int kScreenPixels = kScreenWidth * kScreenHeight;

struct GBViewport {
    int32_t x, y, w, h;
};

// ---- Lifecycle, window and events (platform_sdl.cpp) ------------------------

extern bool g_benchmark_mode;
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;
extern GBContext* g_registered_ctx;
extern bool g_app_suspended;
extern bool g_fullscreen;
extern int g_windowed_width;
extern int g_windowed_height;
extern int g_scale;  // window size preset, 1..8
extern bool g_renderer_reset_pending;
extern bool g_show_menu;
extern bool g_ui_active;  // the ImGui context and its back ends exist

// One event; false means quit.
bool handle_runtime_event(const SDL_Event& event, GBContext* ctx);
void set_app_suspended(bool suspended);
void set_fullscreen_enabled(bool on);

// ---- Input actions, bindings and controllers (platform_input.cpp) -----------

extern const char* const g_input_action_config_names[GB_ACTION_COUNT];
extern const char* const g_input_action_names[GB_ACTION_COUNT];

extern GBInputBinding g_keyboard_bindings[GB_ACTION_COUNT][2];
extern GBInputBinding g_controller_bindings[GB_ACTION_COUNT][2];
extern bool g_keyboard_binding_pressed[GB_ACTION_COUNT][2];
extern bool g_controller_button_binding_pressed[GB_ACTION_COUNT][2];
extern bool g_controller_axis_binding_pressed[GB_ACTION_COUNT][2];
extern int16_t g_controller_axis_values[6];
extern bool g_runtime_action_pressed[GB_ACTION_COUNT];
extern uint8_t g_manual_joypad_dpad;  // live input, active low
extern uint8_t g_manual_joypad_buttons;
extern uint8_t g_script_joypad_dpad;  // scripted input, active low
extern uint8_t g_script_joypad_buttons;

extern SDL_GameController* g_controller;
extern std::string g_controller_name;
extern int g_controller_type;           // SDL_GameControllerType, 0 unknown
extern int g_controller_label_profile;  // 0 generic, 1 Xbox-like, 2 PlayStation-like, 3 Nintendo-like

extern bool g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern GBInputAction g_binding_capture_action;
extern int g_binding_capture_slot;

extern int g_savestate_slot;  // 0..9, shown as 1..10

constexpr int16_t kAxisThreshold = 16000;

void set_default_input_bindings();
void update_effective_joypad_state();
void update_controller_axis_binding_state();
void update_runtime_action_state(GBContext* ctx);
bool dispatch_captured_port_input(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons);
// A newly pressed button of a group that P1 selects requests the joypad
// interrupt and ends HALT, at event time, between two run slices.
void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons);
// The binding side of key, controller-button and controller-axis events (no
// capture active, not a key the event handler consumes).
void handle_key_binding_event(const SDL_KeyboardEvent& key, GBContext* ctx, uint8_t p1);
void handle_controller_button_binding_event(const SDL_ControllerButtonEvent& button, GBContext* ctx, uint8_t p1);
void handle_controller_axis_binding_event(const SDL_ControllerAxisEvent& axis, GBContext* ctx, uint8_t p1);
// Events while a binding capture is active.
void handle_capture_key_event(const SDL_KeyboardEvent& key);
void handle_capture_axis_event(const SDL_ControllerAxisEvent& axis);
void handle_capture_button_event(const SDL_ControllerButtonEvent& button);
void begin_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot);
void cancel_binding_capture();
void commit_binding_capture(const GBInputBinding& binding);
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot, const GBInputBinding& binding);

void clear_controller_state();
void open_first_available_controller();
bool open_controller_index(int device_index);
void refresh_controller_profile();
int active_controller_instance_id();
const char* controller_type_name(int type);
bool string_contains_case_insensitive(const char* text, const char* needle);
// The label profile of a controller of this SDL type and name.
int controller_label_profile(int type, const char* name);

// ---- Preferences file (platform_prefs.cpp) ---------------------------------

std::string runtime_preferences_path();
void load_runtime_preferences();
void save_runtime_preferences();
char* trim_ascii(char* text);
const char* input_action_config_name(GBInputAction action);
bool parse_input_action_name(const char* text, GBInputAction* out);
void binding_to_config_value(const GBInputBinding& binding, char* out);  // out: 64 bytes
// The whole file as save_runtime_preferences writes it.
std::string runtime_preferences_text();

// ---- Sound output (platform_audio.cpp) --------------------------------------

constexpr uint32_t kAudioRingFrames = 16384;
constexpr uint32_t kAudioPublishBatch = 32;

extern bool g_audio_output_enabled;
extern std::atomic<bool> g_audio_muted;
extern uint32_t g_audio_latency_ms;
extern std::atomic<int> g_audio_volume_percent;  // 0..200
extern std::string g_audio_target_device_name;  // empty: the system default
extern std::string g_audio_active_device_name;
extern std::vector<std::string> g_audio_output_devices;

extern SDL_AudioDeviceID g_audio_device;
extern uint32_t g_audio_device_sample_rate;
extern uint32_t g_audio_device_buffer_samples;
extern uint32_t g_audio_start_threshold;
extern uint32_t g_audio_low_watermark;
extern bool g_audio_started;

extern int16_t g_audio_ring[kAudioRingFrames * 2];
extern uint32_t g_audio_producer_write_pos;
extern uint32_t g_audio_pending_write_frames;
extern std::atomic<uint32_t> g_audio_write_pos;
extern std::atomic<uint32_t> g_audio_read_pos;
extern std::atomic<uint64_t> g_audio_underruns;
extern uint64_t g_audio_reported_underruns;

struct GBAudioThresholds {
    uint32_t start;          // fill at which playback starts
    uint32_t low_watermark;  // fill below which pacing does not wait
};
GBAudioThresholds compute_audio_thresholds(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms);
// Recomputes the thresholds from the open device's values and the latency.
void apply_audio_latency();

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
// The producer once sound output runs: stores the pair or drops it when full.
void audio_ring_push(int16_t left, int16_t right);
void publish_audio_write_batch();
void sdl_audio_callback(void* user, Uint8* stream, int len);
uint32_t audio_ring_fill();
bool audio_output_should_run();
void refresh_audio_device_pause_state();
void reset_audio_output_buffer(bool keep_counters);
void update_audio_stats_from_ring();
bool open_audio_output_device(const char* name, bool keep_counters);
void close_audio_output_device();
void reopen_audio_output_device(bool keep_counters);
void refresh_audio_output_devices();

// ---- Presentation, palettes and pacing (platform_present.cpp) ---------------

constexpr int kPaletteCount = 3;
extern const char* const g_render_scaling_mode_names[4];
extern const char* const g_render_filter_names[2];
extern const char* const g_scale_names[8];
extern const char* const g_palette_names[kPaletteCount];
extern const uint32_t g_palettes[kPaletteCount][4];

extern GBViewport g_game_viewport;
extern int g_render_scaling_mode;  // 0 Pixel Perfect, 1 Aspect Fit, 2 Aspect Fill, 3 Stretch
extern int g_render_filter_mode;   // 0 Nearest, 1 Linear
extern int g_palette_idx;
extern bool g_vsync;
extern bool g_smooth_lcd_transitions;
extern int g_speed_percent;
extern bool g_fast_forward_active;
extern bool g_max_speed_mode;
extern bool g_show_overlay;
extern int32_t g_frame_count;    // completed guest frames presented since start-up
extern uint64_t g_present_count;  // presents of any kind since start-up
extern uint32_t g_last_guest_framebuffer[kScreenPixels];
extern bool g_last_guest_framebuffer_valid;
extern GBPlatformTimingInfo g_last_timing;
extern double g_timing_render_total;
extern double g_timing_vsync_total;
extern uint32_t g_timing_frame_count;

// The UI scale s of the current UI frame (see ui_font_scale); the menu's
// spacing follows it.
extern float g_ui_scale;
// The shorter side of the UI display over 720, kept to 0.95..1.25 (1 for an
// empty display).
float ui_font_scale();
// The UI's text: a scalable font, rasterised at 13·s pixels so that it is
// drawn texel for texel at every scale. Without its file the UI library's
// built-in 13-pixel font is stretched by s instead.
extern const char* g_ui_font_path;
// Reads the font file (with a message on standard error when it cannot) and
// puts the font at scale 1 into the UI's atlas; at UI start-up.
void load_ui_font();
void release_ui_font();
// Between UI frames: rebuilds the atlas and the font texture when s changed.
void update_ui_font(float scale);

// 500 in max-speed mode; else the speed (100 when 0 or less), raised to at
// least 250 while fast forward is held.
int effective_speed_percent();
// Where a picture of the window's size goes in this scaling mode.
GBViewport compute_game_viewport(int scaling_mode, int window_width, int window_height);
// Recolours a frame with a palette; palette 0 copies it unchanged.
void palette_remap_frame(const uint32_t* src, uint32_t* dst, int palette);
void update_game_viewport();
void update_render_filter();
bool recreate_streaming_texture();
void apply_window_scale_preset();
void reset_presentation_counters();

// The pacing arithmetic. The period of `cycles` emulated cycles at `speed`
// percent in ticks of a `frequency` counter, with the remainder carried from
// call to call so that rounding never accumulates.
struct GBPacingPeriod {
    uint64_t ticks;  // at least 1
    uint64_t carry;  // remainder for the next call
};
GBPacingPeriod pacing_period(uint32_t cycles, uint64_t frequency, int speed, uint64_t carry);

// A clock for the pacing step: the counter, its frequency and a sleep.
struct GBPacingClock {
    uint64_t (*now)(void* user);
    uint64_t frequency;
    void (*delay_ms)(void* user, uint32_t ms);
    void* user;
};
struct GBPacingState {
    uint64_t carry;     // remainder of the last period division
    uint64_t deadline;  // end of the current period; 0 = not yet set
};
struct GBPacingOutcome {
    uint64_t period;
    bool waited;      // the wait ran (it did not run ahead to refill the sound ring)
    bool resynced;    // more than three periods behind: the deadline moved to now
};
// One pacing step: waits until the clock reaches the next deadline, unless
// `run_ahead` (the sound ring is low), and resynchronises after a stall.
GBPacingOutcome pacing_step(GBPacingState* state, uint32_t cycles, int speed, bool run_ahead,
                            const GBPacingClock& clock);
extern GBPacingState g_pacing;

// ---- Settings menu and overlay (platform_menu.cpp) --------------------------

void render_settings_menu();
void render_overlay();
// The menu's "Delete Slot": removes the slot's file and says how it went in
// the savestate status line.
void delete_savestate_slot(GBContext* ctx, int slot);
// The text of a binding, with button labels in this label profile.
std::string binding_display_label(const GBInputBinding& binding, int label_profile);
std::string binding_display_label(const GBInputBinding& binding);

// ---- Scripted input, recording and frame dumps (platform_script.cpp) --------

void apply_input_script(GBContext* ctx);
void advance_input_recording(GBContext* ctx);
void close_input_record_file();
// Frame dumps of a present: the completed-frame dump and the present dump.
void write_frame_dumps(const uint32_t* frame, bool guest_frame);

// ---- Save files (save_files.cpp) -----------------------------------------------

// Paths are at most this long including the zero byte; a longer one is
// refused, never cut.
constexpr size_t GB_SAVE_PATH_SIZE = 512;

// The path of a persistent file: the file-name part of `save_name` (or
// "game" when the name is null, empty, rooted, or its file-name part is
// empty, "." or "..") plus `extension` (".sav" when null or empty), in the
// save directory: the --save-dir folder, else the program's folder, else the
// working directory. False (with a message) when the path would not fit.
bool sdl_get_persistent_path(char out[GB_SAVE_PATH_SIZE], const char* save_name, const char* extension);
// The path of savestate slot 0-9 (clamped), numbered 1-10 in the file name.
bool sdl_get_savestate_path(char out[GB_SAVE_PATH_SIZE], const GBContext* ctx, int slot);

// The battery RAM and clock-record callbacks of GBPlatformCallbacks.
bool sdl_load_battery_ram(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* save_name, const uint8_t* src, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* save_name, uint8_t* dest, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* save_name, const uint8_t* src, size_t size);

// What a staged replacement stores; it only names the record in messages.
enum GBPersistenceKind : uint8_t { GB_PERSIST_BATTERY_RAM, GB_PERSIST_RTC_DATA };
// Replaces `target` through its staged file; a failure keeps the previous
// file and prints one line naming the kind, the path and the reason.
bool write_persistence_transaction(const char* target, const uint8_t* bytes, size_t size, GBPersistenceKind kind);

// ---- Savestate slots (save_files.cpp) ----------------------------------------------

// The last status line of a slot operation, shown by the settings menu.
extern char g_savestate_status[512];
// "<operation> slot <slot + 1> succeeded|failed[: <detail>]"; a null
// operation reads "Savestate".
void set_savestate_status(const char* operation, int slot, bool success, const char* detail);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);
