// Input through the event pump of a windowed front end (on SDL's display-less
// video driver): keyboard bindings and the joypad bytes, the joypad interrupt
// on a fresh press, the keys the event handler keeps for itself, shortcuts,
// binding capture and its saving, and game controllers through SDL's virtual
// joysticks: buttons, sticks, triggers, hot-plug and removal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "persistence/persistence.h"
#include "platform/platform_internal.h"
#include "tests/core/core_fixture.h"
#include "user_folders.h"

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, so a search for a preference line in it fails the check
// instead of throwing.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Joypad bytes are active low, so a clear bit means pressed. Bits 0 to 3 are right, left, up, down
// in the d-pad byte and A, B, Select, Start in the button byte.
bool pressed(uint8_t byte, int bit) { return !(byte >> bit & 1); }

// Runs the real windowed front end. The helpers put events or device changes into SDL and then
// poll once, so their effect can be read from the front end's g_ variables as soon as they return.
// Those variables belong to the process, which is why several tests put values back at their end.
class WindowedInput : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The display-less driver never gives the window the focus, without
        // which SDL holds controller events back.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        // Removed before start-up: otherwise bindings, mute and slot saved by an earlier test
        // would be loaded again in place of the defaults.
        fs::remove_all(TemporaryUserFolders::prefs_file().parent_path());
        // A flag left set by a benchmark test would make this start-up run without a window.
        gb_platform_set_benchmark_mode(false);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(gb_platform_init(5));
        start_up_log_ = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(gb_platform_has_window()) << start_up_log_;
        // Gives the tests that toggle the menu a known starting point.
        g_show_menu = false;
    }
    void TearDown() override {
        // Virtual devices go before the shutdown, while SDL can still be asked about them. Handles
        // already null were detached by the test itself.
        for (size_t n = 0; n < handles_.size(); ++n)
            if (handles_[n]) detach(n);
        gb_platform_shutdown();
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }

    // Sends one key event through SDL's queue and polls for it. The modifiers travel inside the
    // event, so Alt need not be pressed as a key of its own. The poll has to return true, so this
    // helper does not suit an event that quits.
    void key(SDL_Scancode sc, bool down, bool repeat = false, uint16_t mod = KMOD_NONE) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.windowID = SDL_GetWindowID(g_window);
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.keysym.mod = mod;
        // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
        ASSERT_TRUE(gb_platform_poll_events(ctx_));
    }
    // Press and release are delivered in two separate polls.
    void tap(SDL_Scancode sc) {
        key(sc, true);
        key(sc, false);
    }
    bool poll() { return gb_platform_poll_events(ctx_); }

    // A virtual game controller (15 buttons, 6 axes); its instance id, or -1.
    int attach_controller(const char* name = nullptr) {
        SDL_VirtualJoystickDesc desc = {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // Six axes are two sticks of two axes each and the two triggers. The buttons run up to the
        // last d-pad direction, code 14, hence 15 of them.
        desc.naxes = 6;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
        desc.name = name;
        // Gives a device index, which shifts when devices come or go. It is used at once to open
        // the joystick, and the lasting instance id is what the caller gets.
        int index = SDL_JoystickAttachVirtualEx(&desc);
        if (index < 0) return -1;
        handles_.push_back(SDL_JoystickOpen(index));  // to move its buttons and axes
        // A virtual trigger spans the whole axis range: at rest it is at the bottom.
        SDL_JoystickSetVirtualAxis(handles_.back(), SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(handles_.back(), SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        // Lets the front end see that a device was added, so that it can open the controller
        // before this returns.
        poll();
        return SDL_JoystickInstanceID(handles_.back());
    }
    // The id is read first, since the handle is dead once closed. It is then used to find the
    // device's present index, the only thing SDL accepts for detaching. The final poll lets the
    // front end notice the removal.
    void detach(size_t n) {
        SDL_JoystickID id = SDL_JoystickInstanceID(handles_[n]);
        SDL_JoystickClose(handles_[n]);
        // The slot stays in place as null, so the numbers of the other controllers do not change.
        handles_[n] = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        poll();
    }
    // `n` counts attached controllers in the order of attachment, not SDL's device index. The new
    // state becomes an event only during the poll.
    void set_button(size_t n, int button, bool down) {
        SDL_JoystickSetVirtualButton(handles_[n], button, down ? 1 : 0);
        poll();
    }
    // Also delivered by the poll. SDL reports an axis only when its value changes, so a test has
    // to pass a new value to get another motion event.
    void set_axis(size_t n, int axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(handles_[n], axis, value);
        poll();
    }

    FakeMachine m_;
    // May be pointed at a real machine by a test, which has to point it back before that machine
    // is freed.
    GBContext* ctx_ = &m_.ctx;  // the context the event pump is given
    std::string start_up_log_;
    // One per attached virtual controller; null after its removal.
    std::vector<SDL_Joystick*> handles_;
};

// The log is compared in blocks of whole neighbouring lines, so the order of the steps is fixed
// too: the dummy video driver offers no hardware renderer, and the software one has to be tried
// straight after.
TEST_F(WindowedInput, StartUpWithoutHardwareRendererControllerOrSoundDeviceSaysSoAndGoesOn) {
    EXPECT_NE(start_up_log_.find("[SDL] Initializing SDL...\n[SDL] SDL initialized.\n"), std::string::npos);
    EXPECT_NE(start_up_log_.find("[SDL] No game controller connected; using the keyboard\n"), std::string::npos);
    EXPECT_NE(start_up_log_.find("[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer "
                                 "2048 samples, target latency 80 ms\n"),
              std::string::npos)
        << start_up_log_;
    EXPECT_NE(start_up_log_.find("[SDL] Creating window...\n[SDL] Window created.\n[SDL] Creating renderer...\n"
                                 "[SDL] Hardware renderer failed, trying software fallback...\n"),
              std::string::npos)
        << start_up_log_;
    EXPECT_NE(g_renderer, nullptr);
    EXPECT_NE(g_texture, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tarnwick");
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    // The scale of 5 given at start-up: 5 * 160 = 800 and 5 * 144 = 720.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
}

TEST_F(WindowedInput, KeyboardBindingsMoveTheJoypadBits) {
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_TRUE(pressed(g_joypad_dpad, 0));
    // Right has two keys bound to it. Letting go of one must not release the direction while the
    // other is down.
    key(SDL_SCANCODE_D, true);
    key(SDL_SCANCODE_RIGHT, false);
    EXPECT_TRUE(pressed(g_joypad_dpad, 0));  // slot 1 still down
    key(SDL_SCANCODE_D, false);
    EXPECT_EQ(g_joypad_dpad, 0xFF);

    struct Case {
        SDL_Scancode sc;
        bool dpad;
        int bit;
    };
    const Case cases[] = {{SDL_SCANCODE_LEFT, true, 1},       {SDL_SCANCODE_A, true, 1},   {SDL_SCANCODE_UP, true, 2},
                          {SDL_SCANCODE_W, true, 2},          {SDL_SCANCODE_DOWN, true, 3}, {SDL_SCANCODE_S, true, 3},
                          {SDL_SCANCODE_Z, false, 0},         {SDL_SCANCODE_J, false, 0},  {SDL_SCANCODE_X, false, 1},
                          {SDL_SCANCODE_K, false, 1},         {SDL_SCANCODE_BACKSPACE, false, 2},
                          {SDL_SCANCODE_RSHIFT, false, 2},    {SDL_SCANCODE_RETURN, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.sc));
        key(c.sc, true);
        // Exactly one bit may be low. For bit 2 the expected byte is 0xFB. The cast is needed
        // because the complement is computed on a wider integer.
        EXPECT_EQ(c.dpad ? g_joypad_dpad : g_joypad_buttons, (uint8_t)~(1u << c.bit));
        EXPECT_EQ(c.dpad ? g_joypad_buttons : g_joypad_dpad, 0xFF);
        key(c.sc, false);
        // The AND of both bytes is 0xFF only if neither has a low bit.
        EXPECT_EQ(g_joypad_dpad & g_joypad_buttons, 0xFF);
    }
    // Opposite directions are not filtered.
    key(SDL_SCANCODE_LEFT, true);
    key(SDL_SCANCODE_RIGHT, true);
    // Left clears bit 1 and right bit 0, so both together give 0xFC.
    EXPECT_EQ(g_joypad_dpad, 0xFC);
}

TEST_F(WindowedInput, AFreshPressOfASelectedGroupRaisesTheJoypadInterrupt) {
    m_.io[GB_IO_P1] = 0x20;  // the d-pad only
    m_.ctx.halted = 1;
    // Stays down until the last part of the test, which has to release it first to get a fresh
    // press.
    key(SDL_SCANCODE_Z, true);  // A: not selected
    EXPECT_EQ(m_.io[GB_IO_IF], 0);
    EXPECT_EQ(m_.ctx.halted, 1);
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(m_.io[GB_IO_IF], GB_INT_JOYPAD);
    EXPECT_EQ(m_.ctx.halted, 0);

    m_.io[GB_IO_IF] = 0;
    key(SDL_SCANCODE_RIGHT, false);
    // The repeat flag, not the earlier state of the button, is what keeps the interrupt away here:
    // the key was released just before. The joypad bit still follows the event.
    key(SDL_SCANCODE_RIGHT, true, true);  // a repeat presses, but raises nothing
    EXPECT_TRUE(pressed(g_joypad_dpad, 0));
    EXPECT_EQ(m_.io[GB_IO_IF], 0);
    key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(m_.io[GB_IO_IF], 0);

    m_.io[GB_IO_P1] = 0x10;  // the buttons only
    key(SDL_SCANCODE_Z, false);
    key(SDL_SCANCODE_Z, true);
    EXPECT_EQ(m_.io[GB_IO_IF], GB_INT_JOYPAD);
}

// These keys are taken before the bindings are looked at. Escape toggles the menu on a fresh press
// only, and the system's back key does the same.
TEST_F(WindowedInput, EscapeF2AndF3AreTheHandlersOwnKeys) {
    // Bound by the user to game buttons, they still never reach the bindings.
    assign_binding_slot(GB_CAPTURE_KEYBOARD, GB_ACTION_A, 0, {GB_BINDING_KEY, SDL_SCANCODE_ESCAPE});
    assign_binding_slot(GB_CAPTURE_KEYBOARD, GB_ACTION_B, 0, {GB_BINDING_KEY, SDL_SCANCODE_F2});
    assign_binding_slot(GB_CAPTURE_KEYBOARD, GB_ACTION_START, 0, {GB_BINDING_KEY, SDL_SCANCODE_F3});
    key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_TRUE(g_show_menu);
    key(SDL_SCANCODE_ESCAPE, true, true);  // held: no second toggle
    EXPECT_TRUE(g_show_menu);
    key(SDL_SCANCODE_ESCAPE, false);
    EXPECT_TRUE(g_show_menu);
    key(SDL_SCANCODE_F2, true);
    key(SDL_SCANCODE_F3, true);
    // F2 and F3 are still down at this point and bound to B and Start, yet the byte shows nothing
    // pressed.
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    key(SDL_SCANCODE_AC_BACK, true);
    EXPECT_FALSE(g_show_menu);
    tap(SDL_SCANCODE_F10);  // the menu's own shortcut
    EXPECT_TRUE(g_show_menu);
}

// The fresh Alt+Return is used up by the fullscreen switch, so Start stays released. Either Alt
// key works.
TEST_F(WindowedInput, AltReturnTogglesFullscreenAndPlainReturnIsStart) {
    key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    EXPECT_TRUE(g_fullscreen);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_NE(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    key(SDL_SCANCODE_RETURN, true, true, KMOD_LALT);  // a repeat goes to the bindings
    EXPECT_TRUE(g_fullscreen);
    EXPECT_TRUE(pressed(g_joypad_buttons, 3));
    // Releases Start, which the repeat had pressed through the binding, and makes the next press
    // fresh.
    key(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    key(SDL_SCANCODE_RETURN, true, false, KMOD_RALT);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 800);  // the windowed size comes back
    EXPECT_EQ(h, 720);
    key(SDL_SCANCODE_RETURN, false);
    tap(SDL_SCANCODE_RETURN);
    EXPECT_FALSE(g_fullscreen);
}

TEST_F(WindowedInput, WindowCloseQuitsOnlyForTheGameWindow) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // An id that belongs to no window of this front end, as a closed secondary window would send.
    e.window.windowID = SDL_GetWindowID(g_window) + 100;
    SDL_PushEvent(&e);
    EXPECT_TRUE(poll());
    e.window.windowID = SDL_GetWindowID(g_window);
    SDL_PushEvent(&e);
    // The request to quit is reported by a single poll and not remembered, so a caller has to act
    // on the first false.
    EXPECT_FALSE(poll());
    EXPECT_TRUE(poll());  // the rest of that poll cycle
    // SDL's general quit event carries no window and ends the run as well.
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(poll());
}

TEST_F(WindowedInput, ShortcutsActOnFreshPressesAndMuteIsSaved) {
    tap(SDL_SCANCODE_F1);
    EXPECT_TRUE(g_show_overlay);
    key(SDL_SCANCODE_GRAVE, true);
    EXPECT_TRUE(g_max_speed_mode);
    key(SDL_SCANCODE_GRAVE, true, true);  // held: no second toggle
    EXPECT_TRUE(g_max_speed_mode);
    key(SDL_SCANCODE_GRAVE, false);
    tap(SDL_SCANCODE_GRAVE);
    EXPECT_FALSE(g_max_speed_mode);

    tap(SDL_SCANCODE_M);
    EXPECT_TRUE(g_audio_muted);
    // Read while the front end is still running: the preference is written when it changes, not at
    // shutdown.
    EXPECT_NE(read_file(TemporaryUserFolders::prefs_file()).find("audio.muted=1\n"), std::string::npos);

    tap(SDL_SCANCODE_F7);
    tap(SDL_SCANCODE_F7);
    // The variable counts from 0 while the status line counts from 1, so 2 here is shown as slot
    // 3.
    EXPECT_EQ(g_savestate_slot, 2);
    tap(SDL_SCANCODE_F6);
    tap(SDL_SCANCODE_F6);
    tap(SDL_SCANCODE_F6);
    // Going down from 2 passes 1 and 0 and then wraps to 9, the last of ten slots. The preference
    // file holds the same zero-based number.
    EXPECT_EQ(g_savestate_slot, 9);  // wraps
    EXPECT_NE(read_file(TemporaryUserFolders::prefs_file()).find("savestate.slot=9\n"), std::string::npos);
}

// Pushes and releases Tab with 64 samples waiting each time. The ring has to be empty after both
// changes of speed, so sound queued at the old speed is not played on at the new one.
TEST_F(WindowedInput, FastForwardLastsWhileHeldAndEmptiesTheSoundRingOnPressAndRelease) {
    for (int i = 0; i < 64; ++i) audio_ring_push(3, 3);
    ASSERT_EQ(audio_ring_fill(), 64u);
    key(SDL_SCANCODE_TAB, true);
    EXPECT_TRUE(g_fast_forward_active);
    EXPECT_EQ(effective_speed_percent(), 250);
    EXPECT_EQ(audio_ring_fill(), 0u);
    for (int i = 0; i < 64; ++i) audio_ring_push(3, 3);
    key(SDL_SCANCODE_TAB, false);
    EXPECT_FALSE(g_fast_forward_active);
    EXPECT_EQ(effective_speed_percent(), 100);
    EXPECT_EQ(audio_ring_fill(), 0u);
}

// A capture is armed for one action and slot, and the next fresh key fills that slot, replaces
// what was there and ends the capture. The press is used up by it, so the game sees the key only
// from its next press on.
TEST_F(WindowedInput, KeyboardCaptureRebindsAndSavesAndEscapeCancels) {
    const fs::path prefs = TemporaryUserFolders::prefs_file();
    begin_binding_capture(GB_CAPTURE_KEYBOARD, GB_ACTION_RIGHT, 0);
    key(SDL_SCANCODE_L, true);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_RIGHT][0].code, SDL_SCANCODE_L);
    EXPECT_EQ(g_joypad_dpad, 0xFF);  // the captured key did not reach the game
    // 15 is SDL's scancode for L. Bindings are saved by code, not by key name.
    EXPECT_NE(read_file(prefs).find("keyboard.right.0=key:15\n"), std::string::npos);
    key(SDL_SCANCODE_L, false);
    key(SDL_SCANCODE_L, true);
    EXPECT_TRUE(pressed(g_joypad_dpad, 0));  // the new binding plays
    key(SDL_SCANCODE_L, false);
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(g_joypad_dpad, 0xFF);  // the old one does not
    key(SDL_SCANCODE_RIGHT, false);

    // Kept to show that a cancelled capture writes nothing at all.
    const std::string saved = read_file(prefs);
    begin_binding_capture(GB_CAPTURE_KEYBOARD, GB_ACTION_UP, 1);
    key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_FALSE(g_show_menu);  // Escape cancelled the capture, nothing more
    // Slot 1 still holds its default, so cancelling also leaves the binding in memory alone.
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_UP][1].code, SDL_SCANCODE_W);
    EXPECT_EQ(read_file(prefs), saved);

    // Alt+Return during a capture is the Return key, not fullscreen.
    begin_binding_capture(GB_CAPTURE_KEYBOARD, GB_ACTION_SELECT, 1);
    key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_SELECT][1].code, SDL_SCANCODE_RETURN);
}

// While a controller capture is armed, keys neither fill it nor reach the game. An axis counts
// from 16000 in either direction, and the sign of its value chooses between the positive and the
// negative kind of binding.
TEST_F(WindowedInput, ControllerCaptureIgnoresKeysAndTakesButtonsAndSticks) {
    ASSERT_GE(attach_controller(), 0);
    ASSERT_NE(g_controller, nullptr);
    begin_binding_capture(GB_CAPTURE_CONTROLLER, GB_ACTION_A, 1);
    key(SDL_SCANCODE_Z, true);  // the keyboard is not listened to, and the game sees nothing
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    key(SDL_SCANCODE_Z, false);
    set_axis(0, SDL_CONTROLLER_AXIS_RIGHTY, 15999);  // below the threshold
    EXPECT_TRUE(g_binding_capture_active);
    set_axis(0, SDL_CONTROLLER_AXIS_RIGHTY, -16000);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_controller_bindings[GB_ACTION_A][1].kind, (uint32_t)GB_BINDING_AXIS_NEGATIVE);
    EXPECT_EQ(g_controller_bindings[GB_ACTION_A][1].code, SDL_CONTROLLER_AXIS_RIGHTY);
    // The capturing motion is not the game's; the stick plays from its next one.
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // Another value, since an unchanged axis would send no motion. The negative side of the stick
    // now acts as A.
    set_axis(0, SDL_CONTROLLER_AXIS_RIGHTY, -17000);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
    set_axis(0, SDL_CONTROLLER_AXIS_RIGHTY, 0);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // Saved as axis number 3, the right stick's vertical one, and its direction.
    EXPECT_NE(read_file(TemporaryUserFolders::prefs_file()).find("controller.a.1=axis:3:-\n"), std::string::npos);

    begin_binding_capture(GB_CAPTURE_CONTROLLER, GB_ACTION_B, 0);
    set_button(0, SDL_CONTROLLER_BUTTON_Y, true);
    EXPECT_EQ(g_controller_bindings[GB_ACTION_B][0].code, SDL_CONTROLLER_BUTTON_Y);
    set_button(0, SDL_CONTROLLER_BUTTON_Y, false);
    begin_binding_capture(GB_CAPTURE_CONTROLLER, GB_ACTION_B, 0);
    // The Guide button does for controllers what Escape does for the keyboard: it ends the
    // capture, leaves the binding from before (Y) and is not passed on to the menu.
    set_button(0, SDL_CONTROLLER_BUTTON_GUIDE, true);  // cancels
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_FALSE(g_show_menu);
    EXPECT_EQ(g_controller_bindings[GB_ACTION_B][0].code, SDL_CONTROLLER_BUTTON_Y);
}

TEST_F(WindowedInput, AVirtualControllerMovesTheJoypadBits) {
    ASSERT_GE(attach_controller(), 0);
    ASSERT_NE(g_controller, nullptr);
    // SDL supplies this name because none was given when the device was attached.
    EXPECT_EQ(g_controller_name, "Virtual Controller");
    EXPECT_EQ(g_controller_type, (int)SDL_CONTROLLER_TYPE_VIRTUAL);
    EXPECT_EQ(g_controller_label_profile, 0);

    m_.io[GB_IO_P1] = 0x20;  // the d-pad selected
    set_button(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(m_.io[GB_IO_IF], GB_INT_JOYPAD);
    set_button(0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    EXPECT_EQ(g_joypad_dpad, 0xFF);

    struct ButtonCase {
        SDL_GameControllerButton button;
        uint8_t buttons;
    };
    // The default buttons: two of them each for A and B, one each for Select and Start. The first
    // item spells out ButtonCase so that the type of the list can be deduced.
    for (ButtonCase c : {ButtonCase{SDL_CONTROLLER_BUTTON_B, 0xFE}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0xFE},
                         {SDL_CONTROLLER_BUTTON_A, 0xFD}, {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0xFD},
                         {SDL_CONTROLLER_BUTTON_BACK, 0xFB}, {SDL_CONTROLLER_BUTTON_START, 0xF7}}) {
        SCOPED_TRACE(c.button);
        set_button(0, c.button, true);
        EXPECT_EQ(g_joypad_buttons, c.buttons);
        set_button(0, c.button, false);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
    }

    // Cleared because the d-pad press above left the flag set, which would hide whether the stick
    // raises it.
    m_.io[GB_IO_IF] = 0;
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTX, -15999);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTX, -16000);
    EXPECT_EQ(g_joypad_dpad, 0xFD);  // left
    EXPECT_EQ(m_.io[GB_IO_IF], GB_INT_JOYPAD);  // a stick crossing the threshold raises it
    // Jumps from one side to the other in a single motion, so the same event has to release left
    // and press right.
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTX, 16000);
    EXPECT_EQ(g_joypad_dpad, 0xFE);  // right
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTY, -20000);
    // Negative is up on the vertical axis. Bits 0 and 2 are low: 0xFF - 1 - 4 = 0xFA.
    EXPECT_EQ(g_joypad_dpad, 0xFA);  // right and up
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTX, 0);
    set_axis(0, SDL_CONTROLLER_AXIS_LEFTY, 0);
    EXPECT_EQ(g_joypad_dpad, 0xFF);

    // The triggers drive the speed: the right one gives 250 percent only while pulled, whereas the
    // left one switches 500 percent on and leaves it on after its release.
    set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    EXPECT_EQ(effective_speed_percent(), 250);
    set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    EXPECT_EQ(effective_speed_percent(), 100);
    set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000);  // max speed
    EXPECT_EQ(effective_speed_percent(), 500);
    set_axis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    EXPECT_EQ(effective_speed_percent(), 500);  // a toggle
    // Switched off directly, as the left trigger would need a second pull.
    g_max_speed_mode = false;

    // Guide toggles the menu on its press alone; the release must not toggle it back.
    set_button(0, SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_TRUE(g_show_menu);
    set_button(0, SDL_CONTROLLER_BUTTON_GUIDE, false);
    EXPECT_TRUE(g_show_menu);
    set_button(0, SDL_CONTROLLER_BUTTON_LEFTSTICK, true);  // the toggle_menu binding
    EXPECT_FALSE(g_show_menu);
}

TEST_F(WindowedInput, ControllersArePluggedInAndRemovedWhileRunning) {
    const int first = attach_controller();
    ASSERT_GE(first, 0);
    EXPECT_EQ(active_controller_instance_id(), first);
    const int second = attach_controller();
    ASSERT_GE(second, 0);
    EXPECT_EQ(active_controller_instance_id(), first);  // one active controller at a time

    // The second one's buttons do not play while the first is active.
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_UP, false);

    // A button held on the removed controller is released with it.
    set_button(0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(g_joypad_dpad, 0xF7);
    testing::internal::CaptureStderr();
    detach(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(active_controller_instance_id(), second);  // the next one at once
    // The whole captured text: the removal logs only the controller that takes over.
    EXPECT_EQ(err, "[SDL] Controller: Virtual Controller [Virtual]\n");
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(g_joypad_dpad, 0xFB);
    set_button(1, SDL_CONTROLLER_BUTTON_DPAD_UP, false);

    // With no device left to take over, the handle is null and the id reads -1.
    detach(1);
    EXPECT_EQ(g_controller, nullptr);
    EXPECT_EQ(active_controller_instance_id(), -1);

    // Plugged in again while none is open: taken at once.
    const int third = attach_controller();
    EXPECT_EQ(active_controller_instance_id(), third);
}

// The device is of controller type and SDL opens it, which is why attaching succeeds, but its name
// keeps the front end from using it.
TEST_F(WindowedInput, AKeyboardThatCallsItselfAControllerIsNotTaken) {
    ASSERT_GE(attach_controller("USB Keyboard Controller"), 0);
    EXPECT_EQ(g_controller, nullptr);
}

// On the way back from the background the new texture is only marked as due, and the next present
// makes it. A reset of the render targets is dealt with inside the pump instead.
TEST_F(WindowedInput, TheBackgroundSuspendsAndTheWayBackRedrawsFromANewTexture) {
    SDL_Event e = {};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    SDL_PushEvent(&e);
    // Reuses the event, as SDL_PushEvent copies it into the queue. Both events have to be queued
    // before the poll, because the pump waits while in the background and nothing else here would
    // wake it.
    e.type = SDL_APP_DIDENTERFOREGROUND;
    SDL_PushEvent(&e);  // queued already: the pump's wait ends at once
    ASSERT_TRUE(poll());
    EXPECT_FALSE(g_app_suspended);
    EXPECT_TRUE(g_renderer_reset_pending);
    std::vector<uint32_t> frame(kScreenPixels, 0xFF000000u);
    gb_platform_render_frame(frame.data());
    EXPECT_FALSE(g_renderer_reset_pending);  // the first present recreated the texture

    // While in the background nothing is drawn and pacing does not wait.
    set_app_suspended(true);
    gb_platform_render_frame(frame.data());
    GBPlatformTimingInfo t;
    gb_platform_get_timing_info(&t);
    EXPECT_EQ(t.render_ms, 0.0);
    // 600 * 70224 = 42134400 cycles. If pacing did wait, the test would stand still for about that
    // time.
    gb_platform_vsync(70224 * 600);  // ten seconds of emulated time
    gb_platform_get_timing_info(&t);
    EXPECT_EQ(t.vsync_wait_ms, 0.0);
    // Lifted by hand, since no foreground event follows here.
    set_app_suspended(false);

    e.type = SDL_RENDER_TARGETS_RESET;
    SDL_PushEvent(&e);
    ASSERT_TRUE(poll());
    EXPECT_FALSE(g_renderer_reset_pending);  // recreated at once
    EXPECT_NE(g_texture, nullptr);
}

TEST_F(WindowedInput, LosingTheSoundDeviceReopensItKeepingTheCounters) {
    ASSERT_NE(g_audio_device, 0u);
    // A value that a fresh start would not show, so keeping it proves that reopening does not
    // reset the counters.
    g_audio_underruns = 1234;
    // Makes the reopening take its longer way: the named device fails first and the default output
    // is opened next.
    g_audio_target_device_name = "nope";  // a device that does not exist
    SDL_Event e = {};
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = g_audio_device;
    e.adevice.iscapture = 0;
    SDL_PushEvent(&e);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(poll());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_underruns.load(), 1234u);
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    // The wanted name and the active name are separate. Falling back changes the active one only.
    EXPECT_EQ(g_audio_target_device_name, "nope");  // still what was asked for
    // A search that must match at position 0, in other words a test of how the text begins. SDL's
    // own error text after the colon is left unchecked.
    EXPECT_EQ(err.rfind("[SDL] Failed to open requested audio device 'nope': ", 0), 0u) << err;
    EXPECT_NE(err.find(". Falling back to default output.\n[SDL] Audio initialized: 44100 Hz, 2 channels, device "
                       "'System Default', buffer 2048 samples, target latency 80 ms\n"),
              std::string::npos)
        << err;

    // A capture device going away changes nothing.
    const SDL_AudioDeviceID device = g_audio_device;
    e.adevice.which = device;
    // Uses the id of the open output device, so the capture flag is the only thing that tells this
    // event from the one above.
    e.adevice.iscapture = 1;
    SDL_PushEvent(&e);
    ASSERT_TRUE(poll());
    EXPECT_EQ(g_audio_device, device);
    g_audio_target_device_name.clear();
}

TEST_F(WindowedInput, SavestateShortcutsAndTheMenusDeleteUseTheActiveSlot) {
    // Relies on XDG_DATA_HOME being set to the tests' temporary user folders; a null result could
    // not be made into a path.
    const fs::path saves = fs::path(getenv("XDG_DATA_HOME")).parent_path() / "saves";
    fs::create_directories(saves);
    ASSERT_TRUE(gb_platform_set_persistence_dir(saves.c_str()));
    gbtest::ContextPtr machine = gbtest::make_machine(gbtest::Model::dmg, gbtest::RomBuilder(2).build());
    // The save id gives the state file its name, with ".state" and the slot number as shown to the
    // user added to it.
    gb_context_set_save_id(machine.get(), "Mossvale__USA_");
    ctx_ = machine.get();
    const std::string slot2 = (saves / "Mossvale__USA_.state2").string();

    tap(SDL_SCANCODE_F7);
    EXPECT_STREQ(g_savestate_status, "Selected slot 2");
    tap(SDL_SCANCODE_F5);
    EXPECT_EQ(std::string(g_savestate_status), "Save slot 2 succeeded: " + slot2);
    EXPECT_TRUE(fs::exists(slot2));

    // Runs the machine three frames past the saved point, so that the load really has to go back.
    // frame_done is cleared by gb_reset_frame, and `stopped` is cleared as well before the next
    // stretch of cycles.
    for (int frame = 0; frame < 3; ++frame) {
        gb_reset_frame(ctx_);
        ctx_->stopped = 0;
        while (!ctx_->frame_done) gb_run_cycles(ctx_, GB_CYCLES_PER_FRAME);
    }
    std::vector<uint32_t> picture(kScreenPixels, 0xFF000000u);
    gb_platform_render_frame(picture.data());
    // Given a value that cannot be right, to show that loading sets the count from the machine's
    // completed frames. The last picture is dropped as well, since it shows a moment after the
    // restored one.
    g_present_count = 99;
    tap(SDL_SCANCODE_F8);
    EXPECT_EQ(std::string(g_savestate_status), "Load slot 2 succeeded: " + slot2);
    EXPECT_EQ(g_present_count, ctx_->completed_frames);
    EXPECT_FALSE(g_last_guest_framebuffer_valid);

    delete_savestate_slot(ctx_, g_savestate_slot);
    EXPECT_EQ(std::string(g_savestate_status), "Delete slot 2 succeeded: " + slot2);
    EXPECT_FALSE(fs::exists(slot2));
    // The same slot once more, now without a file: this is reported as a failure in the status
    // line, and so is a null context below.
    delete_savestate_slot(ctx_, g_savestate_slot);
    EXPECT_STREQ(g_savestate_status, "Delete slot 2 failed: Slot file does not exist");
    delete_savestate_slot(nullptr, 0);
    EXPECT_STREQ(g_savestate_status, "Delete slot 1 failed: No active game context");

    // The menu draws the slot section with a machine registered.
    g_registered_ctx = ctx_;
    g_show_menu = true;
    gb_platform_render_frame(picture.data());
    g_show_menu = false;
    g_registered_ctx = nullptr;

    // The status line starts empty at every start-up.
    load_runtime_preferences();
    EXPECT_STREQ(g_savestate_status, "");
    EXPECT_EQ(g_savestate_slot, 1);  // the slot itself is remembered
    // Done before the machine goes out of scope, so that no later poll uses a freed context.
    ctx_ = &m_.ctx;
    gb_platform_set_persistence_dir(nullptr);
}

TEST_F(WindowedInput, TitleFollowsTheFrameCountAndTheWindowSizeFollowsThePreset) {
    std::vector<uint32_t> frame(kScreenPixels, 0xFF000000u);
    // The thirtieth present updates the title. With no guest frame completed yet it says so,
    // followed by a count of such updates.
    for (int i = 0; i < 30; ++i) gb_platform_present_framebuffer(frame.data());  // nothing completed yet
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tarnwick - Starting... (1)");
    for (int i = 0; i < 60; ++i) gb_platform_render_frame(frame.data());
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tarnwick - Frame 60");
    // Thirty more presents without a new guest frame: the number stays at 60 and the title marks
    // that the picture is standing still.
    for (int i = 0; i < 30; ++i) gb_platform_render_lcd_off_frame();
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "Tarnwick - Frame 60 (Working...)");

    // A scale of 3 gives 3 * 160 = 480 by 3 * 144 = 432, and the picture fills the window exactly.
    g_scale = 3;
    apply_window_scale_preset();
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 432);
    EXPECT_EQ(g_game_viewport.w, 480);
    EXPECT_EQ(g_game_viewport.h, 432);

    // A resize by the user: the viewport follows at the next event pump.
    SDL_SetWindowSize(g_window, 400, 300);
    poll();
    EXPECT_EQ(g_windowed_width, 400);
    EXPECT_EQ(g_windowed_height, 300);
    // The picture keeps a whole-number scale and is centred. In 400 by 300 a factor of 2 fits,
    // giving 320 by 288, with (400 - 320) / 2 = 40 and (300 - 288) / 2 = 6 left at the sides.
    // Filling the height would need a broken factor.
    EXPECT_EQ(g_game_viewport.x, 40);
    EXPECT_EQ(g_game_viewport.y, 6);
    EXPECT_EQ(g_game_viewport.w, 320);
    EXPECT_EQ(g_game_viewport.h, 288);
    // Back to the start-up scale, since the preset outlives this test.
    g_scale = 5;
}

// Profile 0 gives neutral button labels and 1 to 3 those of a controller family. A type that names
// a family wins over the name, as the "Xbox pad" of type Switch Pro shows. The unknown and virtual
// types, and a number such as 99, are judged by the name, and a null name gives 0.
TEST(ControllerProfiles, TheTypeDecidesAndForUnknownTypesTheName) {
    struct Case {
        int type;
        const char* name;
        int profile;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_TYPE_XBOX360, "whatever", 1},
        {SDL_CONTROLLER_TYPE_XBOXONE, nullptr, 1},
        {SDL_CONTROLLER_TYPE_PS3, "x", 2},
        {SDL_CONTROLLER_TYPE_PS4, "x", 2},
        {SDL_CONTROLLER_TYPE_PS5, "x", 2},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO, "Xbox pad", 3},
        {SDL_CONTROLLER_TYPE_AMAZON_LUNA, "x", 1},
        {SDL_CONTROLLER_TYPE_GOOGLE_STADIA, "x", 1},
        {SDL_CONTROLLER_TYPE_NVIDIA_SHIELD, "x", 1},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT, "x", 3},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT, "x", 3},
        {SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR, "x", 3},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Wireless Gamepad", 0},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "DualSense Wireless Controller", 2},
        {SDL_CONTROLLER_TYPE_VIRTUAL, "XInput Controller", 1},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "Retroid Pocket", 1},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "NINTENDO Pad", 3},
        {SDL_CONTROLLER_TYPE_UNKNOWN, "PS4 Pad with Switch", 2},  // the first match wins
        {SDL_CONTROLLER_TYPE_UNKNOWN, nullptr, 0},
        {99, "Joy-Con (L)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(controller_label_profile(c.type, c.name), c.profile);
    }
    // Raw type numbers, as they come from SDL. 14 lies just past the last one with a name here and
    // falls back to "Unknown", like 0.
    EXPECT_STREQ(controller_type_name(1), "Xbox 360");
    EXPECT_STREQ(controller_type_name(6), "Virtual");
    EXPECT_STREQ(controller_type_name(13), "Joy-Con Pair");
    EXPECT_STREQ(controller_type_name(0), "Unknown");
    EXPECT_STREQ(controller_type_name(14), "Unknown");
    // An empty text or an empty search word is no match, unlike std::string::find, which finds an
    // empty word anywhere.
    EXPECT_FALSE(string_contains_case_insensitive("", "a"));
    EXPECT_FALSE(string_contains_case_insensitive("abc", ""));
    EXPECT_TRUE(string_contains_case_insensitive("My QWERTY pad", "qwerty"));
}

TEST(BindingLabels, ButtonsFollowTheControllersProfile) {
    struct Case {
        GBInputBinding binding;
        int profile;
        const char* label;
    };
    // The profile matters for buttons only. A trigger has one label for both directions, while a
    // stick names its side. Codes out of range get a general label: button 15 is one past the last
    // d-pad direction, axis 9 keeps only its sign, kind 7 reads as unbound and a scancode without
    // a name shows its number.
    const Case cases[] = {
        {{GB_BINDING_BUTTON, 1}, 2, "Circle (Right)"},
        {{GB_BINDING_BUTTON, 1}, 0, "East / Right"},
        {{GB_BINDING_BUTTON, 0}, 3, "B (Bottom)"},
        {{GB_BINDING_BUTTON, 4}, 1, "View / Back"},
        {{GB_BINDING_BUTTON, 6}, 3, "+"},
        {{GB_BINDING_BUTTON, 10}, 2, "R1"},
        {{GB_BINDING_BUTTON, 14}, 1, "D-Pad Right"},
        {{GB_BINDING_BUTTON, 15}, 0, "Controller Button"},
        {{GB_BINDING_AXIS_POSITIVE, 4}, 0, "Left Trigger"},
        {{GB_BINDING_AXIS_NEGATIVE, 4}, 0, "Left Trigger"},
        {{GB_BINDING_AXIS_NEGATIVE, 1}, 0, "Left Stick Up"},
        {{GB_BINDING_AXIS_POSITIVE, 3}, 0, "Right Stick Down"},
        {{GB_BINDING_AXIS_POSITIVE, 9}, 0, "Axis +"},
        {{GB_BINDING_AXIS_NEGATIVE, 9}, 0, "Axis -"},
        {{GB_BINDING_NONE, 0}, 0, "Unbound"},
        {{7, 0}, 0, "Unbound"},
        {{GB_BINDING_KEY, SDL_SCANCODE_Z}, 0, "Z"},
        {{GB_BINDING_KEY, SDL_SCANCODE_RSHIFT}, 0, "Right Shift"},
        {{GB_BINDING_KEY, 300}, 0, "Scancode 300"},
    };
    for (const Case& c : cases) EXPECT_EQ(binding_display_label(c.binding, c.profile), c.label);
}

TEST_F(WindowedInput, TheMenuAndOverlayDrawEveryFrame) {
    std::vector<uint32_t> frame(kScreenPixels, 0xFF88C070u);
    g_palette_idx = 1;
    g_show_overlay = true;
    for (int i = 0; i < 3; ++i) {
        gb_platform_render_frame(frame.data());
        gb_platform_vsync(1);
    }
    g_show_menu = true;
    // An armed capture changes what the menu draws, so it is set up to take the drawing through
    // that part too.
    begin_binding_capture(GB_CAPTURE_CONTROLLER, GB_ACTION_START, 1);
    for (int i = 0; i < 3; ++i) gb_platform_render_frame(frame.data());
    GBPlatformTimingInfo t;
    gb_platform_get_timing_info(&t);
    // Only checked to be above zero, as the time depends on the computer. Unlike the benchmark
    // mode, a windowed run does measure.
    EXPECT_GT(t.render_ms, 0.0);
    // Three frames with the overlay and three with the menu on top of it; an open menu does not
    // stop the frame count.
    EXPECT_EQ(g_frame_count, 6);
    g_palette_idx = 0;
    // A capture left armed would swallow the first fitting press that follows.
    cancel_binding_capture();
}

}  // namespace
