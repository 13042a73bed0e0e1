// Input: the 18 actions with their keyboard and controller bindings, the
// pressed state that key, button and axis events set, the two active-low
// joypad bytes the machine reads, the joypad interrupt on a fresh press, the
// edge-triggered shortcut actions, the one active game controller and the
// event side of binding capture.
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "platform/platform_internal.h"

// Turns SDL events into flags per binding slot, then into action states, the joypad bytes and
// shortcut effects. The three binding handlers share one path: set the flags, keep the old joypad
// bytes, run the common updates, and apply the interrupt rule only if the port did not take the
// input. Bindings, flags and names are parallel tables indexed by action, and several loops rely
// on the action order. A binding capture uses its own handlers, which end in assign_binding_slot
// or cancel. Controller code keeps at most one open handle and clears the flags and axis values
// that belonged to it.
const char* const g_input_action_config_names[GB_ACTION_COUNT] = {
    "right",           "left",
    "up",              "down",
    "a",               "b",
    "select",          "start",
    "fast_forward",    "toggle_max_speed",
    "save_state",      "load_state",
    "previous_state_slot", "next_state_slot",
    "toggle_overlay",  "toggle_mute",
    "toggle_menu",     "toggle_port_ui",
};

const char* const g_input_action_names[GB_ACTION_COUNT] = {
    "Right",          "Left",
    "Up",             "Down",
    "Game Boy A",     "Game Boy B",
    "Select",         "Start",
    "Fast Forward (Hold)", "Toggle Max Speed",
    "Save State",     "Load State",
    "Previous State Slot", "Next State Slot",
    "Toggle Overlay", "Toggle Mute",
    "Toggle Menu",    "Toggle Game Panel",
};

// Indexed by action, then by slot 0 or 1. The kind decides how the code is read: a scancode, a
// controller button or an axis.
GBInputBinding g_keyboard_bindings[GB_ACTION_COUNT][2];
GBInputBinding g_controller_bindings[GB_ACTION_COUNT][2];
// Pressed flags are kept per source and slot, so letting go of one binding does not release an
// action that another binding still holds.
bool g_keyboard_binding_pressed[GB_ACTION_COUNT][2];
bool g_controller_button_binding_pressed[GB_ACTION_COUNT][2];
bool g_controller_axis_binding_pressed[GB_ACTION_COUNT][2];
// Last raw value per SDL axis, 0 to 5. The axis flags are derived from these, so they can be
// recomputed after a rebind without a new event.
int16_t g_controller_axis_values[6];
// State of the shortcut actions after the previous update. The difference from the current state
// is what makes a toggle fire once per press.
bool g_runtime_action_pressed[GB_ACTION_COUNT];
// Bits 0 to 3 are right, left, up, down here and A, B, Select, Start in the buttons byte. A
// cleared bit means pressed, so 0xFF is nothing held.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

// Owned handle: clear_controller_state closes it, and null means no controller is active.
SDL_GameController* g_controller = nullptr;
std::string g_controller_name;
int g_controller_type = 0;
int g_controller_label_profile = 0;

// The device, action and slot below say where the captured binding goes; they count only while
// this flag is true.
bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = GB_CAPTURE_NONE;
GBInputAction g_binding_capture_action = GB_ACTION_RIGHT;
int g_binding_capture_slot = 0;

int g_savestate_slot = 0;

namespace {

// Code 0 is also a valid axis and button number, so an empty slot is recognised by its kind, never
// by its code.
constexpr GBInputBinding kNone = {GB_BINDING_NONE, 0};
constexpr GBInputBinding key(int scancode) { return {GB_BINDING_KEY, (int16_t)scancode}; }
constexpr GBInputBinding button(int b) { return {GB_BINDING_BUTTON, (int16_t)b}; }
constexpr GBInputBinding axis_pos(int a) { return {GB_BINDING_AXIS_POSITIVE, (int16_t)a}; }
constexpr GBInputBinding axis_neg(int a) { return {GB_BINDING_AXIS_NEGATIVE, (int16_t)a}; }

// Keyboard slots 0 and 1, controller slots 0 and 1, per action.
constexpr GBInputBinding kDefaultBindings[GB_ACTION_COUNT][4] = {
    {key(SDL_SCANCODE_RIGHT), key(SDL_SCANCODE_D), button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), axis_pos(SDL_CONTROLLER_AXIS_LEFTX)},
    {key(SDL_SCANCODE_LEFT), key(SDL_SCANCODE_A), button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), axis_neg(SDL_CONTROLLER_AXIS_LEFTX)},
    {key(SDL_SCANCODE_UP), key(SDL_SCANCODE_W), button(SDL_CONTROLLER_BUTTON_DPAD_UP), axis_neg(SDL_CONTROLLER_AXIS_LEFTY)},
    {key(SDL_SCANCODE_DOWN), key(SDL_SCANCODE_S), button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), axis_pos(SDL_CONTROLLER_AXIS_LEFTY)},
    {key(SDL_SCANCODE_Z), key(SDL_SCANCODE_J), button(SDL_CONTROLLER_BUTTON_B), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)},
    {key(SDL_SCANCODE_X), key(SDL_SCANCODE_K), button(SDL_CONTROLLER_BUTTON_A), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)},
    {key(SDL_SCANCODE_BACKSPACE), key(SDL_SCANCODE_RSHIFT), button(SDL_CONTROLLER_BUTTON_BACK), kNone},
    {key(SDL_SCANCODE_RETURN), kNone, button(SDL_CONTROLLER_BUTTON_START), kNone},
    {key(SDL_SCANCODE_TAB), kNone, axis_pos(SDL_CONTROLLER_AXIS_TRIGGERRIGHT), kNone},
    {key(SDL_SCANCODE_GRAVE), kNone, axis_pos(SDL_CONTROLLER_AXIS_TRIGGERLEFT), kNone},
    {key(SDL_SCANCODE_F5), kNone, button(SDL_CONTROLLER_BUTTON_X), kNone},
    {key(SDL_SCANCODE_F8), kNone, button(SDL_CONTROLLER_BUTTON_Y), kNone},
    {key(SDL_SCANCODE_F6), kNone, kNone, kNone},
    {key(SDL_SCANCODE_F7), kNone, kNone, kNone},
    {key(SDL_SCANCODE_F1), kNone, kNone, kNone},
    {key(SDL_SCANCODE_M), kNone, kNone, kNone},
    {key(SDL_SCANCODE_F10), kNone, button(SDL_CONTROLLER_BUTTON_LEFTSTICK), kNone},
    {key(SDL_SCANCODE_F2), kNone, button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), kNone},
};

// An action is held while at least one of its six flags is set. With Right and D both down,
// releasing D leaves the right action pressed.
bool action_pressed(int a) {
    for (int s = 0; s < 2; ++s)
        if (g_keyboard_binding_pressed[a][s] || g_controller_button_binding_pressed[a][s] ||
            g_controller_axis_binding_pressed[a][s])
            return true;
    return false;
}

// The three updates after every binding event; returns whether the port
// module took the input. `old_*` are the effective bytes from before the event.
bool after_binding_event(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons) {
    // The order matters: the port dispatch compares against the joypad bytes computed here, and it
    // reads its snapshot after the shortcuts, one of which sends the port an event of its own.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    return dispatch_captured_port_input(ctx, old_dpad, old_buttons);
}

// The action keeps its last value, which is harmless because commit_binding_capture checks the
// active flag before using it.
void end_capture() {
    g_binding_capture_active = false;
    g_binding_capture_device = GB_CAPTURE_NONE;
    g_binding_capture_slot = 0;
}

// Takes a slot from 0 to 9, shows it as 1 to 10 and writes the preferences at once, so the choice
// survives a restart.
void select_savestate_slot(int slot) {
    g_savestate_slot = slot;
    std::snprintf(g_savestate_status, sizeof g_savestate_status, "Selected slot %d", slot + 1);
    save_runtime_preferences();
}

}  // namespace

// Pressed flags are cleared along with the bindings: a key held now may have no binding
// afterwards, and its release would then clear nothing.
void set_default_input_bindings() {
    for (int a = 0; a < GB_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            g_keyboard_bindings[a][s] = kDefaultBindings[a][s];
            // Columns 2 and 3 of the default table are controller slots 0 and 1.
            g_controller_bindings[a][s] = kDefaultBindings[a][2 + s];
            g_keyboard_binding_pressed[a][s] = false;
            g_controller_button_binding_pressed[a][s] = false;
            g_controller_axis_binding_pressed[a][s] = false;
        }
        g_runtime_action_pressed[a] = false;
    }
    std::memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    // Cleared by hand because the flag is otherwise refreshed only in update_runtime_action_state.
    g_fast_forward_active = false;
}

// Rebuilds both bytes from the flags instead of patching them, so it can be called after any
// change to flags or bindings.
void update_effective_joypad_state() {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (int bit = 0; bit < 4; ++bit) {
        // Needs the four directions, and likewise A, B, Select and Start, to be consecutive
        // actions in bit order. Right and up held clear bits 0 and 2: 0xFF becomes 0xFA.
        if (action_pressed(GB_ACTION_RIGHT + bit)) dpad &= (uint8_t)~(1u << bit);
        if (action_pressed(GB_ACTION_A + bit)) buttons &= (uint8_t)~(1u << bit);
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // With active-low bytes, AND means pressed by either source: live 0xFE and scripted 0xFB give
    // 0xFA, right and up together.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

void update_controller_axis_binding_state() {
    for (int a = 0; a < GB_ACTION_COUNT; ++a) {
        for (int s = 0; s < 2; ++s) {
            const GBInputBinding& b = g_controller_bindings[a][s];
            // The range check keeps a button code or a bad stored code from reading past the six
            // values. Such a code reads 0, which is below the threshold in both directions.
            int16_t value = (b.code >= 0 && b.code < 6) ? g_controller_axis_values[b.code] : 0;
            bool pressed = false;
            // The threshold itself counts as pressed: 16000 is on, 15999 is off. Button and empty
            // bindings match neither test and stay false.
            if (b.kind == GB_BINDING_AXIS_POSITIVE) pressed = value >= kAxisThreshold;
            if (b.kind == GB_BINDING_AXIS_NEGATIVE) pressed = value <= -kAxisThreshold;
            g_controller_axis_binding_pressed[a][s] = pressed;
        }
    }
}

void update_runtime_action_state(GBContext* ctx) {
    // Taken before the toggles run, so that the comparison at the end sees what they and fast
    // forward changed.
    const int speed_before = effective_speed_percent();
    // Starts after the eight joypad actions, so it relies on fast forward being the first shortcut
    // in the action order.
    for (int a = GB_ACTION_FAST_FORWARD; a < GB_ACTION_COUNT; ++a) {
        bool pressed = action_pressed(a);
        // Fires on the change from released to pressed only. Key auto-repeat, or a second binding
        // pressed while the first is held, does not trigger the action again.
        if (pressed && !g_runtime_action_pressed[a]) {
            switch (a) {
            case GB_ACTION_TOGGLE_MAX_SPEED: g_max_speed_mode = !g_max_speed_mode; break;
            case GB_ACTION_SAVE_STATE: save_savestate_slot(ctx, g_savestate_slot); break;
            case GB_ACTION_LOAD_STATE: load_savestate_slot(ctx, g_savestate_slot); break;
            // Adding 9 modulo 10 steps back one slot without a negative remainder: 0 goes to 9,
            // and 5 goes to 4.
            case GB_ACTION_PREVIOUS_STATE_SLOT: select_savestate_slot((g_savestate_slot + 9) % 10); break;
            case GB_ACTION_NEXT_STATE_SLOT: select_savestate_slot((g_savestate_slot + 1) % 10); break;
            case GB_ACTION_TOGGLE_OVERLAY: g_show_overlay = !g_show_overlay; break;
            case GB_ACTION_TOGGLE_MUTE:
                g_audio_muted.store(!g_audio_muted.load());
                save_runtime_preferences();
                break;
            case GB_ACTION_TOGGLE_MENU: g_show_menu = !g_show_menu; break;
            case GB_ACTION_TOGGLE_PORT_UI:
                // The other toggles work without a context, but the port call needs one.
                if (ctx) lumo_port_input(ctx, GBPortEvent{0, 1});
                break;
            default: break;  // fast forward acts while held, below
            }
        }
        g_runtime_action_pressed[a] = pressed;
    }
    g_fast_forward_active = g_runtime_action_pressed[GB_ACTION_FAST_FORWARD];
    // Compares the effective speed, not the flags. At 100 percent, fast forward raises it to 250
    // and the buffer is reset; at 300 percent or in max-speed mode it changes nothing and the
    // sound goes on undisturbed.
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// Sends newly pressed inputs to the port instead of the machine. Needs the joypad bytes already
// updated, since it compares them with the old ones. Returns true whenever the port is capturing,
// even if this event pressed nothing.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons) {
    if (!ctx) return false;
    GBPortSnapshot snapshot = lumo_port_snapshot(ctx);
    if (snapshot.words[6] != 1) return false;
    static const uint32_t kDpadEvents[4] = {5, 4, 2, 3};  // right, left, up, down
    static const uint32_t kButtonEvents[2] = {6, 7};      // A, B
    // A press is a bit going from 1 to 0. Up changes 0xFF to 0xFB, so bit 2 selects event code 2.
    for (int bit = 0; bit < 4; ++bit)
        if ((old_dpad >> bit & 1) && !(g_joypad_dpad >> bit & 1)) lumo_port_input(ctx, GBPortEvent{kDpadEvents[bit], 1});
    // Covers only A and B; Select and Start send no event here, yet the reset below still hides
    // them from the machine.
    for (int bit = 0; bit < 2; ++bit)
        if ((old_buttons >> bit & 1) && !(g_joypad_buttons >> bit & 1))
            lumo_port_input(ctx, GBPortEvent{kButtonEvents[bit], 1});
    // Released bytes keep the running machine from seeing input that the port has taken. The
    // manual and scripted bytes stay as they are.
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t p1, uint8_t old_dpad, uint8_t old_buttons,
                                 uint8_t new_dpad, uint8_t new_buttons) {
    if (!ctx) return;
    // Keeps bits that were 1 and are now 0: old 0xFF and new 0xFE leave 0x01, a press of right.
    // Releases and buttons already held leave 0.
    bool dpad_pressed = (old_dpad & (uint8_t)~new_dpad & 0x0F) != 0;
    bool buttons_pressed = (old_buttons & (uint8_t)~new_buttons & 0x0F) != 0;
    // P1 selects a group with a low bit: bit 4 for directions, bit 5 for buttons. With P1 at 0x20
    // a press of right raises the interrupt; with 0x10 it does not.
    if ((!(p1 & 0x10) && dpad_pressed) || (!(p1 & 0x20) && buttons_pressed)) {
        ctx->io[GB_IO_IF] |= GB_INT_JOYPAD;
        ctx->halted = 0;
    }
}

// Sets the flag in each slot bound to this scancode, so one key can drive several actions.
void handle_key_binding_event(const SDL_KeyboardEvent& k, GBContext* ctx, uint8_t p1) {
    const bool down = k.type == SDL_KEYDOWN;
    for (int a = 0; a < GB_ACTION_COUNT; ++a)
        for (int s = 0; s < 2; ++s)
            if (g_keyboard_bindings[a][s].kind == GB_BINDING_KEY && g_keyboard_bindings[a][s].code == k.keysym.scancode)
                g_keyboard_binding_pressed[a][s] = down;
    // Must be read before after_binding_event, which overwrites both bytes; otherwise no press
    // could be detected.
    const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
    bool taken = after_binding_event(ctx, old_dpad, old_buttons);
    // Auto-repeat still runs the updates above but is not a fresh press, so it never requests the
    // interrupt.
    if (down && !k.repeat && ctx && !taken)
        apply_joypad_interrupt_rule(ctx, p1, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
}

// Same path as the keyboard, without a repeat test because SDL sends no repeats for controller
// buttons.
void handle_controller_button_binding_event(const SDL_ControllerButtonEvent& e, GBContext* ctx, uint8_t p1) {
    const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
    for (int a = 0; a < GB_ACTION_COUNT; ++a)
        for (int s = 0; s < 2; ++s)
            if (g_controller_bindings[a][s].kind == GB_BINDING_BUTTON && g_controller_bindings[a][s].code == e.button)
                g_controller_button_binding_pressed[a][s] = down;
    const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
    bool taken = after_binding_event(ctx, old_dpad, old_buttons);
    if (down && ctx && !taken)
        apply_joypad_interrupt_rule(ctx, p1, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
}

void handle_controller_axis_binding_event(const SDL_ControllerAxisEvent& e, GBContext* ctx, uint8_t p1) {
    // The axis number is unsigned, so one upper bound is enough to protect the array.
    if (e.axis < 6) g_controller_axis_values[e.axis] = e.value;
    update_controller_axis_binding_state();
    const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
    bool taken = after_binding_event(ctx, old_dpad, old_buttons);
    // Axis events have no up or down type. The comparison of old and new bytes decides: a stick
    // moving further in a direction already held, or back to the centre, yields no press.
    if (ctx && !taken) apply_joypad_interrupt_rule(ctx, p1, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
}

// ---- Binding capture ------------------------------------------------------------

void begin_binding_capture(GBBindingCaptureDevice device, GBInputAction action, int slot) {
    // Records the target without checking it; assign_binding_slot checks the range when the
    // binding is committed.
    g_binding_capture_active = true;
    g_binding_capture_device = device;
    g_binding_capture_action = action;
    g_binding_capture_slot = slot;
}

void cancel_binding_capture() { end_capture(); }

void handle_capture_key_event(const SDL_KeyboardEvent& k) {
    // Skipping repeats keeps a key that was already held when the capture began from being taken
    // as the answer.
    if (k.type != SDL_KEYDOWN || k.repeat || g_binding_capture_device != GB_CAPTURE_KEYBOARD) return;
    // Escape and the Back key cancel, so neither can be bound by capture.
    if (k.keysym.scancode == SDL_SCANCODE_ESCAPE || k.keysym.scancode == SDL_SCANCODE_AC_BACK) {
        end_capture();
        return;
    }
    commit_binding_capture(GBInputBinding{GB_BINDING_KEY, (int16_t)k.keysym.scancode});
}

void handle_capture_axis_event(const SDL_ControllerAxisEvent& e) {
    if (g_binding_capture_device != GB_CAPTURE_CONTROLLER) return;
    // Smaller movements are ignored and leave the capture running, so stick drift is not bound. A
    // value of -20000 on axis 1 commits axis 1, negative.
    if (e.value >= kAxisThreshold)
        commit_binding_capture(GBInputBinding{GB_BINDING_AXIS_POSITIVE, (int16_t)e.axis});
    else if (e.value <= -kAxisThreshold)
        commit_binding_capture(GBInputBinding{GB_BINDING_AXIS_NEGATIVE, (int16_t)e.axis});
}

void handle_capture_button_event(const SDL_ControllerButtonEvent& e) {
    if (e.type != SDL_CONTROLLERBUTTONDOWN || g_binding_capture_device != GB_CAPTURE_CONTROLLER) return;
    // The guide button is the controller's cancel key and so cannot be captured.
    if (e.button == SDL_CONTROLLER_BUTTON_GUIDE) {
        end_capture();
        return;
    }
    commit_binding_capture(GBInputBinding{GB_BINDING_BUTTON, (int16_t)e.button});
}

// The assignment has to come before end_capture, which resets the device and slot it uses.
void commit_binding_capture(const GBInputBinding& binding) {
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    end_capture();
}

void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot, const GBInputBinding& b) {
    // Rejected targets return before anything is changed or saved.
    if ((int)action >= GB_ACTION_COUNT || slot < 0 || slot > 1) return;
    if (device == GB_CAPTURE_CONTROLLER) {
        g_controller_bindings[action][slot] = b;
        // The release of the old button will no longer match this slot, so a flag left set would
        // hold the action down.
        g_controller_button_binding_pressed[action][slot] = false;
        g_controller_axis_binding_pressed[action][slot] = false;
        // Derives the new slot's axis flag from the stored axis values, so it need not wait for
        // the next movement.
        update_controller_axis_binding_state();
    } else if (device == GB_CAPTURE_KEYBOARD) {
        g_keyboard_bindings[action][slot] = b;
        g_keyboard_binding_pressed[action][slot] = false;
    }
    update_effective_joypad_state();
    save_runtime_preferences();
}

// ---- The game controller ----------------------------------------------------------

void clear_controller_state() {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    for (int a = 0; a < GB_ACTION_COUNT; ++a)
        for (int s = 0; s < 2; ++s) {
            g_controller_button_binding_pressed[a][s] = false;
            g_controller_axis_binding_pressed[a][s] = false;
        }
    std::memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    g_controller_type = 0;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    // Releases in the joypad bytes whatever only the controller was holding; keys still held stay
    // pressed.
    update_effective_joypad_state();
}

// Keeps a controller that is already open. Otherwise it tries the devices in index order and stops
// at the first one accepted.
void open_first_available_controller() {
    if (g_controller) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (open_controller_index(i)) return;
}

// Takes an SDL device index, not an instance id. The candidate is opened and vetted first, so a
// failure leaves the current controller in place.
bool open_controller_index(int i) {
    if (i < 0 || i >= SDL_NumJoysticks() || !SDL_IsGameController(i)) return false;
    SDL_GameController* c = SDL_GameControllerOpen(i);
    if (!c) return false;
    const char* name = SDL_GameControllerName(c);
    if (string_contains_case_insensitive(name, "qwerty") || string_contains_case_insensitive(name, "keyboard") ||
        string_contains_case_insensitive(name, "keypad")) {
        // A keyboard that presents itself as a controller.
        SDL_GameControllerClose(c);
        return false;
    }
    // Closes the previous controller before the handle is replaced. SDL counts opens per device,
    // so opening the one already in use again survives this close.
    clear_controller_state();
    g_controller = c;
    refresh_controller_profile();
    return true;
}

// A recognised SDL type decides alone; the name is searched only for other types. A null or
// unmatched name gives 0.
int controller_label_profile(int type, const char* name) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360:
    case SDL_CONTROLLER_TYPE_XBOXONE:
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA:
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA:
    case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return 1;
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5: return 2;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return 3;
    default: break;  // unknown, virtual or newer: the name decides
    }
    // The lists are searched in this order and the first hit wins, so a name containing both
    // "xbox" and "switch" gets profile 1.
    static const char* const kXbox[] = {"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"};
    static const char* const kPlayStation[] = {"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"};
    static const char* const kNintendo[] = {"switch", "joy-con", "joycon", "nintendo"};
    for (const char* n : kXbox)
        if (string_contains_case_insensitive(name, n)) return 1;
    for (const char* n : kPlayStation)
        if (string_contains_case_insensitive(name, n)) return 2;
    for (const char* n : kNintendo)
        if (string_contains_case_insensitive(name, n)) return 3;
    return 0;
}

void refresh_controller_profile() {
    if (!g_controller) {
        g_controller_type = 0;
        g_controller_label_profile = 0;
        g_controller_name.clear();
        return;
    }
    g_controller_type = (int)SDL_GameControllerGetType(g_controller);
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_label_profile = controller_label_profile(g_controller_type, name);
    // The fallback is for display only; the profile above was chosen from the name as SDL reported
    // it.
    g_controller_name = (name && *name) ? name : "Controller";
    std::fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(), controller_type_name(g_controller_type));
}

const char* controller_type_name(int t) {
    // Ordered by SDL's controller type values starting at 1, so type 7 reads entry 6, "PlayStation
    // 5". A new entry must keep that order and raise the upper bound below.
    static const char* const kNames[] = {"Xbox 360", "Xbox One", "PlayStation 3", "PlayStation 4",
                                         "Nintendo Switch Pro", "Virtual", "PlayStation 5", "Luna",
                                         "Stadia", "NVIDIA Shield", "Joy-Con Left", "Joy-Con Right",
                                         "Joy-Con Pair"};
    // Type 0 and values past the table give "Unknown". The strings are static, so callers must not
    // free them.
    return (t >= 1 && t <= 13) ? kNames[t - 1] : "Unknown";
}

// SDL's removal and input events identify a controller by this id, which stays fixed while device
// indices shift. Returns -1 when none is open.
int active_controller_instance_id() {
    if (!g_controller) return -1;
    return (int)SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g_controller));
}

// An empty needle counts as not found, although std::string::find would match it at position 0. A
// null name from SDL is accepted and simply does not match.
bool string_contains_case_insensitive(const char* text, const char* needle) {
    if (!text || !needle || !*text || !*needle) return false;
    // Folds only ASCII A to Z, independent of the locale; the bytes of other characters must match
    // exactly.
    auto lower = [](const char* s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        return out;
    };
    return lower(text).find(lower(needle)) != std::string::npos;
}
