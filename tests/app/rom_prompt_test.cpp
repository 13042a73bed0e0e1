// The cartridge file dialog: reading the picked file with its size checks, and
// the desktop chooser's decisions (benchmark mode, no display, zenity's
// answers) and the desktop error box, with a stand-in zenity on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "app/rom_prompt.h"
#include "platform/platform.h"
#include "tests/support/deadline.h"

namespace fs = std::filesystem;

namespace {

// Every test gets a private directory, and because the chooser pointer, the benchmark flag and the
// environment belong to the whole process, SetUp records what the tests change and TearDown puts
// it back, so no test depends on the one before.
class RomPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/mossvale-rom-prompt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_chooser_ = gb_rom_chooser;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PATH"}) {
            const char* v = getenv(name);
            // The third element tells an unset variable from one set to an empty string, a
            // difference that the value alone would lose.
            saved_env_.emplace_back(name, v ? std::string(v) : std::string(), v != nullptr);
        }
    }
    void TearDown() override {
        gb_rom_chooser = saved_chooser_;
        // Benchmark mode has no saved value; it goes back to off, since the last row of
        // DesktopChooserCancels turns it on.
        gb_platform_set_benchmark_mode(false);
        for (auto& [name, value, set] : saved_env_) {
            if (set)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }

    // Creates the file with one byte and then sets its length, so size 0 truncates it to empty and
    // a larger size extends it with zeros. The temporary stream closes at the end of its
    // statement, before the resize.
    fs::path make_file(const char* name, uintmax_t size) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).put('\0');
        fs::resize_file(p, size);  // sparse, so 32 MiB costs nothing
        return p;
    }

    // A stand-in for zenity that records its arguments and answers as told.
    void fake_zenity(const std::string& answer, int exit_code) {
        fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        fs::path script = bin / "zenity";
        // The script uses shell builtins alone, because PATH will hold nothing but its own
        // directory. The answer stands between single quotes, so line ends, blanks and $(...) come
        // out literally, but it must not contain a single quote itself. printf '%s' adds no line
        // end; a caller that wants one puts it in the answer.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                              << "'\n"
                              << "printf '%s' '" << answer << "'\n"
                              << "exit " << exit_code << "\n";
        fs::permissions(script, fs::perms::owner_all);
        // Replaces PATH instead of extending it, so a zenity installed on the machine can't be
        // found.
        setenv("PATH", bin.c_str(), 1);
    }

    fs::path dir_;
    GBRomChooser saved_chooser_ = nullptr;
    // Name, value, and whether the variable was set.
    std::vector<std::tuple<std::string, std::string, bool>> saved_env_;
};

// The chooser is a plain function pointer and can't capture anything, so the test hands it the
// path through this global.
std::string g_picked;
bool pick(std::string* path) {
    *path = g_picked;
    return true;
}
bool cancel(std::string*) { return false; }

// One file and its expected outcome; a null error means the file is accepted, and reason is then
// unused.
struct FileCase {
    const char* name;
    long long size;  // -1: the file does not exist; -2: a directory; -3: a pipe; -4: under a file
    const char* error;
    const char* reason;  // the line under the message, after the quoted file name
};

// Both size limits are tested from each side: 0x150 (336 bytes) passes and 0x14F fails, 0x2000000
// (32 MiB) passes and 0x2000001 fails.
TEST_F(RomPrompt, PickedFileChecks) {
    const FileCase cases[] = {
        {"header_only.gb", 0x150, nullptr, nullptr},
        {"exactly_32_mib.gb", 0x2000000, nullptr, nullptr},
        {"empty.gb", 0, "Invalid ROM file size.", "empty"},
        {"one_byte.gb", 1, "Invalid ROM file size.", "shorter than a cartridge header (336 bytes)"},
        {"cut_header.gb", 0x14F, "Invalid ROM file size.", "shorter than a cartridge header (336 bytes)"},
        {"too_big.gb", 0x2000001, "Invalid ROM file size.", "over 32 MiB"},
        {"missing.gb", -1, "Failed to open ROM file.", "No such file or directory"},
        {"folder.gb", -2, "Failed to open ROM file.", "not a regular file"},
        {"pipe.gb", -3, "Failed to open ROM file.", "not a regular file"},
        {"under_a_file.gb", -4, "Failed to open ROM file.", "Not a directory"},
    };
    gb_rom_chooser = pick;
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = dir_ / c.name;
        if (c.size >= 0) p = make_file(c.name, (uintmax_t)c.size);
        if (c.size == -2) fs::create_directory(p);
        if (c.size == -3) {
            ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
        }
        // Uses a regular file as if it were a directory, so the lookup fails with "Not a
        // directory" instead of "No such file or directory".
        if (c.size == -4) p = make_file("plain.gb", 0x8000) / c.name;
        g_picked = p.string();

        gbtest::Deadline bound(30);  // a pipe opened for reading waits for a writer
        // Starts nonzero so that the zero expected after a refusal must have been written by the
        // call.
        size_t size = 12345;
        testing::internal::CaptureStderr();
        uint8_t* data = gb_prompt_for_rom(&size);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.error) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(err, std::string("Error: ") + c.error + "\n\"" + p.string() + "\": " + c.reason + "\n");
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(size, (size_t)c.size);
            EXPECT_EQ(err, "");
        }
        // The caller owns the returned buffer, which is released with free; after a refusal this
        // is free(nullptr), which does nothing.
        std::free(data);
    }
}

TEST_F(RomPrompt, ReadsTheWholeFile) {
    fs::path p = dir_ / "image.gb";
    std::string bytes;
    // As 7 is odd, the low byte of i * 7 runs through all 256 values before repeating, so zeros,
    // line ends and 0xFF are all covered; 70000 bytes is also more than a 16-bit size can hold.
    for (int i = 0; i < 70000; ++i) bytes += (char)(i * 7);
    std::ofstream(p, std::ios::binary) << bytes;
    g_picked = p.string();
    gb_rom_chooser = pick;
    size_t size = 0;
    uint8_t* data = gb_prompt_for_rom(&size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string((const char*)data, size), bytes);
    std::free(data);
}

TEST_F(RomPrompt, CancelIsSilentAndLeavesSizeZero) {
    gb_rom_chooser = cancel;
    size_t size = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(gb_prompt_for_rom(&size), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(size, 0u);
}

TEST_F(RomPrompt, DesktopChooserRunsZenityWithTheDialogsTitleAndFilters) {
    fake_zenity((dir_ / "picked.gb").string() + "\n", 0);
    setenv("DISPLAY", ":99", 1);
    std::string path;
    ASSERT_TRUE(gb_rom_chooser_desktop(&path));
    EXPECT_EQ(path, (dir_ / "picked.gb").string());

    std::ifstream in(dir_ / "args");
    std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args,
              "--file-selection\n"
              "--title=Select Mossvale ROM\n"
              "--file-filter=Game Boy ROMs (*.gb;*.gbc;*.bin) | *.gb *.gbc *.bin\n"
              "--file-filter=All Files (*.*) | *\n");
}

// Exit codes 0 and 1 both mean that the user saw the box, while 255 or a missing program reports
// false.
TEST_F(RomPrompt, ErrorDialogRunsZenityWithThePlainMessageAndTellsWhetherItRan) {
    struct Case {
        const char* what;
        bool zenity_present;
        int exit_code;
        bool shown;
    };
    const Case cases[] = {
        {"dismissed with OK", true, 0, true},
        {"closed otherwise", true, 1, true},
        {"zenity failed", true, 255, false},
        {"no zenity", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "bin");
        // Removes the previous row's record, so the arguments read below come from this call.
        fs::remove(dir_ / "args");
        if (c.zenity_present)
            fake_zenity("", c.exit_code);
        else
            setenv("PATH", (dir_ / "bin").c_str(), 1);
        EXPECT_EQ(gb_rom_error_dialog_desktop("Invalid ROM file size."), c.shown);
        if (!c.zenity_present) continue;
        std::ifstream in(dir_ / "args");
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(args, "--error\n--title=Error\n--no-markup\n--text=Invalid ROM file size.\n");
    }
}

// zenity ends the chosen path with one line end; a name that itself ends in a
// line end or carriage return is the file opened, not the name without it.
TEST_F(RomPrompt, ANameEndingInALineEndIsOpenedExactly) {
    struct Case {
        const char* what;
        const char* last;  // the name's last character
        const char* shown;  // how standard error shows it
    };
    const Case cases[] = {
        {"line end", "\n", "\\n"},
        {"carriage return", "\r", "\\r"},
        {"both", "\r\n", "\\r\\n"},
    };
    setenv("DISPLAY", ":99", 1);
    gb_rom_chooser = gb_rom_chooser_desktop;
    // Both files are long enough to pass the header check, so their contents, 'p' or 'o', tell
    // which one was opened. For the "line end" row the answer ends in two line ends and just one
    // may be dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = (dir_ / "rom.gb").string();
        const std::string odd = plain + c.last;
        std::ofstream(plain, std::ios::binary) << std::string(0x150, 'p');
        std::ofstream(odd, std::ios::binary) << std::string(0x160, 'o');
        fake_zenity(odd + "\n", 0);

        size_t size = 0;
        uint8_t* data = gb_prompt_for_rom(&size);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string((const char*)data, size), std::string(0x160, 'o'));
        std::free(data);

        // Gone, it is named as it is, and the file without the ending is not read.
        fs::remove(odd);
        testing::internal::CaptureStderr();
        EXPECT_EQ(gb_prompt_for_rom(&size), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Error: Failed to open ROM file.\n\"" + plain + c.shown + "\": No such file or directory\n");
        fs::remove(plain);
    }
}

// The file is never created, since the chooser hands back a path without needing it to exist. With
// DISPLAY unset, this also shows that WAYLAND_DISPLAY alone is enough.
TEST_F(RomPrompt, PathsWithBlanksAndShellCharactersPassUnchanged) {
    std::string odd = (dir_ / "my rom; $(echo x) `id` *.gb").string();
    fake_zenity(odd + "\n", 0);
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    std::string path;
    ASSERT_TRUE(gb_rom_chooser_desktop(&path));
    EXPECT_EQ(path, odd);
}

TEST_F(RomPrompt, DesktopChooserCancels) {
    struct Case {
        const char* what;
        const char* display;
        bool benchmark;
        bool zenity_present;
        const char* answer;
        int exit_code;
    };
    // "zenity failed" prints a usable path, so the exit code must outweigh the answer; "empty
    // answer" succeeds but leaves nothing once its line end is dropped.
    const Case cases[] = {
        {"user cancelled", ":0", false, true, "", 1},
        {"zenity failed", ":0", false, true, "/x.gb\n", 255},
        {"empty answer", ":0", false, true, "\n", 0},
        {"no zenity", ":0", false, false, "", 0},
        {"no display", nullptr, false, true, "/x.gb\n", 0},
        {"empty display", "", false, true, "/x.gb\n", 0},
        {"benchmark mode", ":0", true, true, "/x.gb\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "bin");
        fs::remove(dir_ / "args");
        if (c.zenity_present)
            fake_zenity(c.answer, c.exit_code);
        else
            setenv("PATH", (dir_ / "bin").c_str(), 1);
        // A value inherited from the desktop session would count as a display and spoil the two
        // rows without one.
        unsetenv("WAYLAND_DISPLAY");
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        gb_platform_set_benchmark_mode(c.benchmark);
        // A marker value shows that a cancelled choice leaves the caller's string alone.
        std::string path = "unchanged";
        EXPECT_FALSE(gb_rom_chooser_desktop(&path));
        EXPECT_EQ(path, "unchanged");
        // Without a display or in benchmark mode no chooser is started at all.
        if (!c.display || !*c.display || c.benchmark) {
            EXPECT_FALSE(fs::exists(dir_ / "args"));
        }
    }
}

}  // namespace
