// The program in a real window on an X display (run under Xvfb): its title
// and size, a screenshot that is the game's frame scaled five times pixel for
// pixel, the menu on Escape, fullscreen on Alt+Return, keys reaching the
// game, the menu's Quit button, the window's close button ending the run
// through the normal exit, the sound that reaches the output device, and the
// cartridge dialog at start-up with zenity's own windows.
//
// The program is the one built with the project's test cartridge, whose
// picture stands still unless a button changes (the dialog's tests run the
// Mossvale game, and pick the test cartridge); xdotool sends the keys and
// mouse clicks, ImageMagick's import takes the screenshots, and the close
// button is a window manager's close request sent with Xlib.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

extern char** environ;

bool x11_request_close(unsigned long window);  // x11_close.cpp

namespace {

const char* const kTestProgram = MOSSVALE_TEST_PROGRAM;
const char* const kSoundProgram = MOSSVALE_DMG_SOUND_PROGRAM;  // empty without the public test ROMs
const char* const kGameProgram = MOSSVALE_GAME_PROGRAM;  // the Mossvale game, interpreter only
const char* const kTestImage = MOSSVALE_TEST_IMAGE;      // the test cartridge's image

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs a tool to its end; returns its standard output ("" when it failed).
std::string tool(std::vector<std::string> args, int* exit_code = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exit_code) *exit_code = code;
    return code == 0 ? out : "";
}

// Waits up to `seconds` for `done`, checking every 50 ms.
bool eventually(double seconds, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A screenshot as 8-bit RGB.
struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t pixel(int x, int y) const {
        const size_t at = 3 * ((size_t)y * width + x);
        return 0xFF000000u | rgb[at] << 16 | rgb[at + 1] << 8 | rgb[at + 2];
    }
    bool operator==(const Image& o) const { return width == o.width && height == o.height && rgb == o.rgb; }
};

// Reads a binary PPM (P6, maxval 255) as import and the frame dumps write it.
Image read_ppm(const fs::path& path) {
    const std::string bytes = read_file(path);
    Image img;
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (isspace((unsigned char)bytes[at])) {
                ++at;
            } else {
                break;
            }
        }
        size_t start = at;
        while (at < bytes.size() && !isspace((unsigned char)bytes[at])) ++at;
        return bytes.substr(start, at - start);
    };
    if (token() != "P6") return img;
    const int w = std::stoi(token()), h = std::stoi(token());
    if (token() != "255") return img;
    ++at;  // the single blank after the maximum value
    if (bytes.size() - at < (size_t)w * h * 3) return img;
    img.width = w;
    img.height = h;
    img.rgb.assign(bytes.begin() + (long)at, bytes.begin() + (long)(at + (size_t)w * h * 3));
    return img;
}

bool dark(uint32_t p) { return ((p >> 16) & 0xFF) < 64 && ((p >> 8) & 0xFF) < 64 && (p & 0xFF) < 64; }

// The tile (column, row) of the game picture in a screenshot at 5x.
bool tile_dark(const Image& shot, int column, int row) { return dark(shot.pixel(column * 40 + 20, row * 40 + 20)); }

// The program, started in a fresh folder with its own preferences folder.
class WindowedProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "these tests need an X display (run them under xvfb-run)";
        ASSERT_FALSE(temp_.path.empty());
        dir_ = temp_.path;
        // A cartridge dialog that is always cancelled.
        fs::create_directory(dir_ / "bin");
        std::ofstream(dir_ / "bin" / "zenity") << "#!/bin/sh\nexit 1\n";
        fs::permissions(dir_ / "bin" / "zenity", fs::perms::owner_all);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the program in the test's folder; `env` adds to (or replaces in)
    // the test's own environment.
    void launch(const char* program, const std::vector<std::string>& args,
                std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"}) {
        auto replaced = [&](const std::string& entry) {
            if (entry.rfind("PATH=", 0) == 0 || entry.rfind("XDG_DATA_HOME=", 0) == 0 ||
                entry.rfind("TARNWICK_BENCHMARK=", 0) == 0)
                return true;
            for (const std::string& e : env)
                if (entry.compare(0, e.find('=') + 1, e, 0, e.find('=') + 1) == 0) return true;
            return false;
        };
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (!replaced(entry)) environment.push_back(entry);
        }
        const char* path = getenv("PATH");
        environment.push_back("PATH=" + (dir_ / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
        environment.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
        for (std::string& e : env) environment.push_back(e);
        std::vector<std::string> argv_storage = {program};
        argv_storage.insert(argv_storage.end(), args.begin(), args.end());

        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            freopen("stdout.txt", "w", stdout);
            freopen("stderr.txt", "w", stderr);
            std::vector<char*> argv, envp;
            for (std::string& a : argv_storage) argv.push_back(a.data());
            argv.push_back(nullptr);
            for (std::string& e : environment) envp.push_back(e.data());
            envp.push_back(nullptr);
            execve(program, argv.data(), envp.data());
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
    }

    void start(const char* program, const std::vector<std::string>& args,
               std::vector<std::string> env = {"SDL_AUDIODRIVER=dummy"}) {
        launch(program, args, env);
        if (HasFatalFailure()) return;
        // The renderer may put the first window back as a new one (one that
        // OpenGL can draw in); only the window that shows frames has a title
        // with something after the name. A window found can still go before
        // it is focused: then the next one is looked for.
        ASSERT_TRUE(eventually(30, [&] {
            window_ = find_window();
            int focused = -1;
            if (!window_.empty()) tool({"xdotool", "windowfocus", "--sync", window_}, &focused);
            return focused == 0;
        })) << "no window appeared and took the focus\n" << running() << err();
        // The pointer rests in the window's bottom right corner, where the menu has nothing.
        tool({"xdotool", "mousemove", "--window", window(), "799", "719"});
    }

    // Waits for the program to end; its exit code, or -1 after `seconds`.
    int wait_exit(double seconds = 30) {
        int status = 0;
        const bool ended = eventually(seconds, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string err() const { return read_file(dir_ / "stderr.txt"); }
    std::string out() const { return read_file(dir_ / "stdout.txt"); }
    // The program's window that shows frames; empty while it has none.
    std::string find_window() {
        const std::string found = tool({"xdotool", "search", "--pid", std::to_string(pid_), "--name", "^Tarnwick - "});
        return found.substr(0, found.find('\n'));
    }

    // The program's window that shows frames. Should the one found have
    // gone (seen on loaded machines, even after its title showed frames; the
    // cause is not known), the program's window is looked for again and
    // focused, so that every use follows the window that is there.
    const std::string& window() {
        if (!window_.empty() && !tool({"xdotool", "getwindowname", window_}).empty()) return window_;
        if (pid_ > 0) {
            const std::string found = find_window();
            if (!found.empty() && found != window_) {
                window_ = found;
                tool({"xdotool", "windowfocus", "--sync", window_});
            }
        }
        return window_;
    }

    // The window's title ("" while the program has none).
    std::string title() { return tool({"xdotool", "getwindowname", window()}); }

    // Whether the program still runs, for failure messages.
    std::string running() {
        if (pid_ <= 0) return "the program has ended\n";
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return "the program runs\n";
        pid_ = 0;
        return "the program ended with " +
               (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                  : "signal " + std::to_string(WTERMSIG(status))) +
               "\n";
    }

    // Waits until the title shows a completed frame number of at least `frame`.
    bool reach_frame(int frame, double seconds = 30) {
        return eventually(seconds, [&] {
            int n = 0;
            return std::sscanf(title().c_str(), "Tarnwick - Frame %d", &n) == 1 && n >= frame;
        });
    }

    Image screenshot() { return screenshot_of(window()); }
    Image screenshot_of(const std::string& window) {
        const fs::path path = dir_ / "shot.ppm";
        fs::remove(path);
        tool({"import", "-window", window, "-depth", "8", "ppm:" + path.string()});
        return read_ppm(path);
    }

    // Takes screenshots until one satisfies `wanted`; returns the last one.
    Image screenshot_until(const std::function<bool(const Image&)>& wanted, double seconds = 15) {
        Image shot;
        eventually(seconds, [&] {
            shot = screenshot();
            return shot.width > 0 && wanted(shot);
        });
        return shot;
    }

    void key(const std::string& combo) { tool({"xdotool", "key", combo}); }

    void press_close_button() { ASSERT_TRUE(x11_request_close(std::stoul(window()))); }

    gbtest::TempDir temp_;
    fs::path dir_;
    pid_t pid_ = 0;
    std::string window_;
};

TEST_F(WindowedProgram, TheWindowShowsTheGameScaledPixelForPixelLikeItsFrameDump) {
    // A held from frame 10 on: from then on the picture stands still.
    start(kTestProgram, {"--input", "F10:A:1000000", "--dump-frames", "60"});
    EXPECT_EQ(tool({"xdotool", "getwindowgeometry", "--shell", window()}).find("WIDTH=800\nHEIGHT=720\n") !=
                  std::string::npos,
              true);
    ASSERT_TRUE(reach_frame(120)) << "title: " << title() << "\n" << running() << err();
    const Image shot = screenshot();
    const Image dump = read_ppm(dir_ / "screenshot_00060.ppm");
    ASSERT_EQ(dump.width, 160);
    ASSERT_EQ(shot.width, 800);
    ASSERT_EQ(shot.height, 720);
    EXPECT_TRUE(tile_dark(shot, 4, 0));  // the A tile
    EXPECT_FALSE(tile_dark(shot, 0, 0));
    int differing = 0;
    for (int y = 0; y < 720; ++y)
        for (int x = 0; x < 800; ++x) differing += shot.pixel(x, y) != dump.pixel(x / 5, y / 5);
    EXPECT_EQ(differing, 0);

    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(WindowedProgram, EscapeOpensTheMenuAndClosesItAgain) {
    start(kTestProgram, {});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    const Image game = screenshot();
    ASSERT_GT(game.width, 0);
    key("Escape");
    // The first picture that differs from the game may still be on its way
    // to the menu on a busy machine: wait for one that the menu covers.
    const auto dark_pixels = [](const Image& s) {
        int count = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) count += dark(s.pixel(x, y));
        return count;
    };
    const Image menu =
        screenshot_until([&](const Image& s) { return dark_pixels(s) > s.width * s.height * 7 / 10; });
    EXPECT_GT(dark_pixels(menu), menu.width * menu.height * 7 / 10) << "the menu covers the window";
    key("Escape");
    EXPECT_TRUE(screenshot_until([&](const Image& s) { return s == game; }) == game);
    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
}

// Pixels in the exact colour of the menu's check marks, in the column of its
// check boxes (a hovered button has that colour too, but none lies there).
int check_mark_pixels(const Image& menu) {
    int n = 0;
    for (int y = 0; y < menu.height; ++y)
        for (int x = 0; x < std::min(menu.width, 70); ++x) n += menu.pixel(x, y) == 0xFF4296FAu;
    return n;
}

TEST_F(WindowedProgram, AltReturnTogglesFullscreen) {
    start(kTestProgram, {});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    const Image game = screenshot();
    // The menu's Fullscreen box shows the state: one check mark (Smooth Slow
    // Frames) when windowed, two in fullscreen.
    auto menu_marks = [&]() {
        key("Escape");
        Image menu = screenshot_until([&](const Image& s) { return check_mark_pixels(s) > 0; });
        key("Escape");
        screenshot_until([&](const Image& s) { return check_mark_pixels(s) == 0; });
        return check_mark_pixels(menu);
    };
    const int windowed = menu_marks();
    ASSERT_GT(windowed, 0);
    key("alt+Return");
    const int fullscreen = menu_marks();
    EXPECT_GT(fullscreen, windowed * 3 / 2);
    key("alt+Return");
    EXPECT_EQ(menu_marks(), windowed);
    EXPECT_TRUE(screenshot_until([&](const Image& s) { return s == game; }) == game);
    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(WindowedProgram, KeysReachTheGame) {
    start(kTestProgram, {});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    tool({"xdotool", "keydown", "Right"});
    EXPECT_TRUE(tile_dark(screenshot_until([](const Image& s) { return tile_dark(s, 0, 0); }), 0, 0));
    tool({"xdotool", "keyup", "Right"});
    tool({"xdotool", "keydown", "x"});  // Game Boy B
    const Image b = screenshot_until([](const Image& s) { return tile_dark(s, 5, 0); });
    EXPECT_TRUE(tile_dark(b, 5, 0));
    EXPECT_FALSE(tile_dark(b, 0, 0));
    tool({"xdotool", "keyup", "x"});
    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(WindowedProgram, TheCloseButtonEndsTheRunThroughTheNormalExit) {
    start(kTestProgram, {"--record-input", "rec.txt", "--save-dir", dir_.string()});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    key("F5");  // savestate slot 1
    EXPECT_TRUE(eventually(15, [&] { return fs::exists(dir_ / "Mossvale__USA_.state1"); }));
    tool({"xdotool", "keydown", "Up"});
    screenshot_until([](const Image& s) { return tile_dark(s, 2, 0); });
    tool({"xdotool", "keyup", "Up"});
    screenshot_until([](const Image& s) { return !tile_dark(s, 2, 0); });
    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
    const std::string e = err();
    EXPECT_TRUE(contains(e, "[SDL] Initializing SDL...\n")) << e;
    EXPECT_FALSE(contains(e, "[LIMIT]")) << e;
    // Shutdown closed the recording (its one entry and the line end); the
    // menu library left no file behind.
    const std::string rec = read_file(dir_ / "rec.txt");
    int start = 0, length = 0;
    EXPECT_EQ(std::sscanf(rec.c_str(), "c%d:U:%d\n", &start, &length), 2) << rec;
    EXPECT_GT(length, 0);
    EXPECT_EQ(rec.back(), '\n');
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "imgui.ini")));
}

// The menu library keeps no settings file in the folder the program starts
// from: a windowed run of the game (which has a battery) leaves none there,
// and a link or a pipe already at that name stays as it was, neither written
// through nor blocking the exit before the battery save.
TEST_F(WindowedProgram, TheMenuLibraryWritesNoFileInTheWorkingFolder) {
    const fs::path ini = dir_ / "imgui.ini";
    const fs::path elsewhere = dir_ / "elsewhere" / "notes.txt";
    const std::string notes = "someone's notes, not the menu's settings\n";
    fs::create_directories(elsewhere.parent_path());
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::function<void()> expect_untouched;
    };
    const Case cases[] = {
        {"nothing there", [] {}, [&] { EXPECT_FALSE(fs::exists(fs::symlink_status(ini))); }},
        {"a link to a file elsewhere",
         [&] {
             std::ofstream(elsewhere) << notes;
             fs::create_symlink(elsewhere, ini);
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(ini));
             EXPECT_EQ(fs::read_symlink(ini), elsewhere);
             EXPECT_EQ(read_file(elsewhere), notes);
         }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); },
         [&] { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(ini))); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(ini);
        fs::remove_all(dir_ / "saves");
        fs::create_directory(dir_ / "saves");
        c.plant();
        launch(kGameProgram, {"--save-dir", (dir_ / "saves").string(), "--limit-frames", "60"});
        ASSERT_EQ(wait_exit(), 0) << "the run did not end\n" << err();
        EXPECT_TRUE(contains(err(), "[SDL] Window created.\n")) << err();
        std::error_code ec;
        EXPECT_EQ(fs::file_size(dir_ / "saves" / "Mossvale__USA_.sav", ec), 512u) << "the battery was saved at the end";
        c.expect_untouched();
    }
}

TEST_F(WindowedProgram, TerminationEndsTheRunThroughTheNormalExitToo) {
    start(kTestProgram, {"--record-input", "rec.txt"});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(read_file(dir_ / "rec.txt"), "\n");
}

TEST_F(WindowedProgram, TheMenusQuitButtonEndsTheRun) {
    start(kTestProgram, {});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    key("Escape");
    const Image menu = screenshot_until([](const Image& s) { return check_mark_pixels(s) > 0; });
    // The bottom row's right half is the Quit button: the lowest blue pixels there.
    int y = menu.height - 1;
    for (; y > 0; --y) {
        uint32_t p = menu.pixel(menu.width * 3 / 4, y);
        if ((p & 0xFF) > ((p >> 16) & 0xFF) + 40) break;
    }
    ASSERT_GT(y, menu.height / 2);
    tool({"xdotool", "mousemove", "--window", window(), std::to_string(menu.width * 3 / 4), std::to_string(y - 4),
          "click", "1"});
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_FALSE(contains(err(), "[LIMIT]"));
}

TEST_F(WindowedProgram, RebindingThroughTheMenuIsSaved) {
    start(kTestProgram, {});
    ASSERT_TRUE(reach_frame(60)) << "title: " << title() << "\n" << running() << err();
    key("Escape");
    screenshot_until([](const Image& s) { return check_mark_pixels(s) > 0; });
    // Down to the keyboard bindings: the first table below the sound and
    // savestate sections.
    tool({"xdotool", "mousemove", "--window", window(), "400", "400"});
    for (int i = 0; i < 19; ++i) tool({"xdotool", "click", "5"});
    const int x = 301;  // the first binding column of the wide table layout
    const Image menu = screenshot_until([&](const Image& s) {
        const uint32_t p = s.pixel(x, 180);
        return (p & 0xFF) > ((p >> 16) & 0xFF) + 40;  // a button's blue under the column
    });
    int y = 150;
    for (; y < menu.height / 2; ++y) {
        const uint32_t p = menu.pixel(x, y);
        if ((p & 0xFF) > ((p >> 16) & 0xFF) + 40) break;
    }
    ASSERT_LT(y, menu.height / 2) << "no binding button found";
    // The capture starts in the frame that sees the click; a key that
    // arrives before that frame goes to the game instead. On a busy machine
    // that frame can come late, so the click and key are tried again, each
    // time with a longer wait between them.
    const fs::path prefs = dir_ / "data" / "tarnwick" / "runtime" / "runtime_prefs.ini";
    std::string saved;
    bool bound = false;
    for (int attempt = 1; attempt <= 5 && !bound; ++attempt) {
        tool({"xdotool", "mousemove", "--window", window(), std::to_string(x), std::to_string(y + 12), "click", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(300 * attempt));
        key("l");
        bound = eventually(5, [&] {
            saved = read_file(prefs);
            return contains(saved, ".0=key:15\n");
        });
    }
    EXPECT_TRUE(bound) << saved;
    EXPECT_TRUE(contains(saved, "keyboard.")) << saved;
    press_close_button();
    EXPECT_EQ(wait_exit(), 0);
}

// The device's stream (SDL's disk driver writes it to a file in real time)
// against the sound unit's own capture of every sample it made: after the
// silence before playback starts, the device plays the samples in order,
// none lost or repeated; the only other frames a device may play are the
// silence of an underrun.
TEST_F(WindowedProgram, TheSoundUnitsSamplesReachTheDeviceInOrder) {
    if (!*kSoundProgram) GTEST_SKIP() << "the public test ROMs are not present";
    start(kSoundProgram, {"--debug-audio", "--debug-audio-seconds", "60", "--limit-frames", "300"},
          {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=device.raw"});
    ASSERT_EQ(wait_exit(60), 0) << err();
    const std::string device_bytes = read_file(dir_ / "device.raw");
    const std::string made_bytes = read_file(dir_ / "debug_audio.raw");
    std::vector<int16_t> device(device_bytes.size() / 2), made(made_bytes.size() / 2);
    std::memcpy(device.data(), device_bytes.data(), device.size() * 2);
    std::memcpy(made.data(), made_bytes.data(), made.size() * 2);
    ASSERT_GT(device.size(), 2u * 44100 * 4) << "about 5 s of sound reached the device";

    auto silent = [](const std::vector<int16_t>& v, size_t frame) { return v[2 * frame] == 0 && v[2 * frame + 1] == 0; };
    size_t first_made = 0, first_played = 0;
    while (first_made < made.size() / 2 && silent(made, first_made)) ++first_made;
    while (first_played < device.size() / 2 && silent(device, first_played)) ++first_played;
    ASSERT_LT(first_made, made.size() / 2) << "the sound unit made sound";
    ASSERT_GE(first_played, first_made);
    const size_t leading = first_played - first_made;  // the paused device's silence before playback
    size_t d = leading, m = 0, underrun = 0;
    for (; d < device.size() / 2 && m < made.size() / 2; ++d) {
        if (device[2 * d] == made[2 * m] && device[2 * d + 1] == made[2 * m + 1]) {
            ++m;
        } else {
            ASSERT_TRUE(silent(device, d)) << "device frame " << d << " is not sample " << m;
            ++underrun;
        }
    }
    EXPECT_EQ(d, device.size() / 2) << "the device played more than the sound unit made";
    EXPECT_GT(m, 44100u * 4) << "samples matched in order";
    std::printf("[SOUND] device frames %zu, silent before playback %zu, matched %zu, underrun frames %zu\n",
                device.size() / 2, leading, m, underrun);
    size_t audible = 0;
    for (size_t i = 0; i < m; ++i) audible += made[2 * i] != 0 || made[2 * i + 1] != 0;
    EXPECT_GT(audible, 44100u) << "the comparison covered real sound";
}

// ---- The cartridge dialog ---------------------------------------------------------------

// The real zenity in front of the Mossvale game (run by the interpreter, so
// that any picked image runs as it is): the dialog titled "Select Mossvale
// ROM", the picked image running in place of the linked one, Escape keeping
// the linked one, and a refused file named in zenity's error box.
class CartridgeDialog : public WindowedProgram {
protected:
    void SetUp() override {
        WindowedProgram::SetUp();
        fs::remove(dir_ / "bin" / "zenity");  // the real one, from PATH
        // The pointer rests in the screen's corner, off the game's centred
        // window: with the focus back on the root window once a dialog is
        // gone, no key reaches the game.
        tool({"xdotool", "mousemove", "1279", "1023"});
    }

    // The game with frame 60 dumped; the run ends after it. The dialog's
    // settings stay in the test's folder (or in memory), and it looks for no
    // accessibility bus.
    void launch_game() {
        fs::create_directories(dir_ / "saves");
        launch(kGameProgram, {"--save-dir", (dir_ / "saves").string(), "--dump-frames", "60", "--limit-frames", "60"},
               {"SDL_AUDIODRIVER=dummy", "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"});
    }

    // Frame 60 of a headless run of `program` (where the dialog cancels at once).
    Image headless_frame(const char* program, const std::string& name) {
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        int code = -1;
        tool({program, "--headless", "--save-dir", folder.string(), "--dump-frames", "60", "--limit-frames", "60",
              "--screenshot-prefix", (folder / "frame").string()},
             &code);
        EXPECT_EQ(code, 0) << program;
        return read_ppm(folder / "frame_00060.ppm");
    }

    // Waits for a visible window of this exact title and gives it the focus;
    // its id, or "" when none came.
    std::string focus_window(const std::string& title, double seconds = 60) {
        std::string id;
        eventually(seconds, [&] {
            id = tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            id = id.substr(0, id.find('\n'));
            return !id.empty();
        });
        if (id.empty()) return id;
        eventually(15, [&] {
            tool({"xdotool", "windowfocus", id});
            std::string focus = tool({"xdotool", "getwindowfocus"});
            return focus.substr(0, focus.find('\n')) == id;
        });
        return id;
    }

    // The command line of the process that owns window `id`, one argument a line.
    std::string owner_command_line(const std::string& id) {
        std::string pid = tool({"xdotool", "getwindowpid", id});
        pid = pid.substr(0, pid.find('\n'));
        std::string line = read_file(fs::path("/proc") / pid / "cmdline");
        std::replace(line.begin(), line.end(), '\0', '\n');
        return line;
    }

    // Waits until two screenshots of a window in a row are the same, so that
    // it has drawn itself completely and takes keys; the last one.
    Image drawn(const std::string& window) {
        Image before = screenshot_of(window);
        eventually(15, [&] {
            Image again = screenshot_of(window);
            const bool same = again.width > 0 && again == before;
            before = again;
            return same;
        });
        return before;
    }

    // Types an absolute path into the dialog and presses Return. The "/"
    // opens the dialog's location entry; the rest follows once the entry
    // shows, since keys typed while it opens can be lost.
    void pick(const std::string& dialog, const fs::path& path) {
        const Image before = drawn(dialog);
        key("slash");
        EXPECT_TRUE(eventually(15, [&] { return !(screenshot_of(dialog) == before); })) << "no location entry";
        tool({"xdotool", "type", "--delay", "30", path.string().substr(1)});
        key("Return");
    }

    Image run_dump() { return read_ppm(dir_ / "screenshot_00060.ppm"); }
};

TEST_F(CartridgeDialog, APathTypedAndReturnRunThePickedImage) {
    const Image linked = headless_frame(kGameProgram, "linked");
    const Image picked = headless_frame(kTestProgram, "picked");  // the test cartridge as the linked image
    ASSERT_GT(linked.width, 0);
    ASSERT_FALSE(linked == picked);
    fs::copy_file(kTestImage, dir_ / "picked.gb");

    launch_game();
    const std::string dialog = focus_window("Select Mossvale ROM");
    ASSERT_FALSE(dialog.empty()) << "no dialog appeared\n" << err();
    pick(dialog, dir_ / "picked.gb");
    ASSERT_EQ(wait_exit(60), 0) << err();
    const Image frame = run_dump();
    ASSERT_GT(frame.width, 0) << err();
    EXPECT_TRUE(frame == picked);
    EXPECT_FALSE(frame == linked);
    EXPECT_FALSE(contains(err(), "Error:")) << err();
}

TEST_F(CartridgeDialog, EscapeKeepsTheLinkedImage) {
    const Image linked = headless_frame(kGameProgram, "linked");
    ASSERT_GT(linked.width, 0);
    launch_game();
    const std::string dialog = focus_window("Select Mossvale ROM");
    ASSERT_FALSE(dialog.empty()) << "no dialog appeared\n" << err();
    drawn(dialog);
    key("Escape");
    ASSERT_EQ(wait_exit(60), 0) << err();
    const Image frame = run_dump();
    ASSERT_GT(frame.width, 0) << err();
    EXPECT_TRUE(frame == linked);
    EXPECT_FALSE(contains(err(), "Error:")) << err();
}

// A refused file: its message, file name and reason in zenity's error box,
// captioned "Error" and started by the program, which waits until the box is
// dismissed and then runs the linked image.
TEST_F(CartridgeDialog, ARefusedFileIsNamedInAnErrorBoxAndTheLinkedImageRuns) {
    struct Case {
        const char* file;
        uintmax_t size;
        const char* reason;
    };
    const Case cases[] = {
        {"empty.gb", 0, "empty"},
        {"short.gb", 0x14F, "shorter than a cartridge header (336 bytes)"},
        {"too_big.gb", 0x2000001, "over 32 MiB"},
    };
    const Image linked = headless_frame(kGameProgram, "linked");
    ASSERT_GT(linked.width, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = dir_ / c.file;
        std::ofstream(file, std::ios::binary).close();
        fs::resize_file(file, c.size);  // sparse
        fs::remove(dir_ / "screenshot_00060.ppm");
        fs::remove_all(dir_ / "saves");

        launch_game();
        const std::string dialog = focus_window("Select Mossvale ROM");
        ASSERT_FALSE(dialog.empty()) << "no dialog appeared\n" << err();
        pick(dialog, file);
        const std::string box = focus_window("Error");
        ASSERT_FALSE(box.empty()) << "no error box appeared\n" << err();
        const std::string command = owner_command_line(box);
        EXPECT_TRUE(contains(command, "zenity\n--error\n")) << command;
        // The message, and under it the file and the reason.
        std::string detail = "\"";
        detail += file.string();
        detail += std::string("\": ") + c.reason + "\n";
        EXPECT_TRUE(contains(command, "\n--text=Invalid ROM file size.\n\n" + detail)) << command;
        // The program waits while the box is open.
        drawn(box);
        EXPECT_FALSE(fs::exists(dir_ / "screenshot_00060.ppm"));
        key("Return");
        ASSERT_EQ(wait_exit(60), 0) << err();
        EXPECT_TRUE(run_dump() == linked);
        EXPECT_TRUE(contains(err(), "Error: Invalid ROM file size.\n" + detail)) << err();
    }
}

}  // namespace
