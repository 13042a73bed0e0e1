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

class RomPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-rom-prompt-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        saved_chooser_ = gb_rom_chooser;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "PATH"}) {
            const char* v = getenv(name);
            saved_env_.emplace_back(name, v ? std::string(v) : std::string(), v != nullptr);
        }
    }
    void TearDown() override {
        gb_rom_chooser = saved_chooser_;
        gb_platform_set_benchmark_mode(false);
        for (auto& [name, value, set] : saved_env_) {
            if (set)
                setenv(name.c_str(), value.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(dir_);
    }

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
        std::ofstream(script) << "#!/bin/sh\n"
                              << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                              << "'\n"
                              << "printf '%s' '" << answer << "'\n"
                              << "exit " << exit_code << "\n";
        fs::permissions(script, fs::perms::owner_all);
        setenv("PATH", bin.c_str(), 1);
    }

    fs::path dir_;
    GBRomChooser saved_chooser_ = nullptr;
    std::vector<std::tuple<std::string, std::string, bool>> saved_env_;
};

std::string g_picked;
bool pick(std::string* path) {
    *path = g_picked;
    return true;
}
bool cancel(std::string*) { return false; }

struct FileCase {
    const char* name;
    long long size;  // -1: the file does not exist; -2: a directory; -3: a pipe
    const char* error;
};

TEST_F(RomPrompt, PickedFileChecks) {
    const FileCase cases[] = {
        {"one_byte.gb", 1, nullptr},
        {"exactly_32_mib.gb", 0x2000000, nullptr},
        {"empty.gb", 0, "Invalid ROM file size."},
        {"too_big.gb", 0x2000001, "Invalid ROM file size."},
        {"missing.gb", -1, "Failed to open ROM file."},
        {"folder.gb", -2, "Failed to open ROM file."},
        {"pipe.gb", -3, "Failed to open ROM file."},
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
        g_picked = p.string();

        gbtest::Deadline bound(30);  // a pipe opened for reading waits for a writer
        size_t size = 12345;
        testing::internal::CaptureStderr();
        uint8_t* data = gb_prompt_for_rom(&size);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.error) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(err, std::string("Error: ") + c.error + "\n");
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(size, (size_t)c.size);
            EXPECT_EQ(err, "");
        }
        std::free(data);
    }
}

TEST_F(RomPrompt, ReadsTheWholeFile) {
    fs::path p = dir_ / "image.gb";
    std::string bytes;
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
        unsetenv("WAYLAND_DISPLAY");
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        gb_platform_set_benchmark_mode(c.benchmark);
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
