// The driver with a cartridge file picked in the dialog: the picked file
// replaces the linked image's ROM bytes for the run, and a refused file leaves
// the linked image in use. Each run is a whole program run in a child process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/program_main.h"

namespace fs = std::filesystem;

namespace {

const char* const kBlarggRom = MOSSVALE_BLARGG_ROM;  // empty when the public test ROMs are absent

std::string g_picked;
bool pick(std::string* path) {
    *path = g_picked;
    return true;
}

[[noreturn]] void run_main(std::vector<std::string> args) { gbtest::run_program_main(std::move(args), pick); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PickedCartridgeDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-picked-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        unsetenv("TARNWICK_BENCHMARK");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(PickedCartridgeDeathTest, PickedImageRunsInPlaceOfTheLinkedOne) {
    if (!*kBlarggRom) GTEST_SKIP() << "the public test ROMs are not present";
    // The linked test cartridge never prints a verdict by itself; the picked
    // Blargg ROM does.
    g_picked = kBlarggRom;
    fs::path log = dir_ / "run.log";
    EXPECT_EXIT(run_main({"--log-file", log.string(), "--headless", "--serial-stdout", "--stop-on-serial-verdict",
                          "--limit-frames", "3000"}),
                ::testing::ExitedWithCode(0), "");
    std::string text = read_file(log);
    EXPECT_NE(text.find("Passed"), std::string::npos) << text;
    EXPECT_EQ(text.find("[LIMIT]"), std::string::npos) << text;
}

// A refused file is named with the reason on standard error, and the linked
// image runs in its place: also a file too short to hold a cartridge header,
// which would otherwise run on the linked game's battery RAM.
TEST_F(PickedCartridgeDeathTest, RefusedFileKeepsTheLinkedImage) {
    struct Case {
        const char* file;
        long long size;  // -1: a pipe
        const char* expected;  // standard error, a regular expression
    };
    const Case cases[] = {
        {"empty.gb", 0, "Error: Invalid ROM file size\\.\n\".*/empty\\.gb\": empty\n"},
        {"one.gb", 1,
         "Error: Invalid ROM file size\\.\n\".*/one\\.gb\": shorter than a cartridge header \\(336 bytes\\)\n"},
        {"cut.gb", 0x14F,
         "Error: Invalid ROM file size\\.\n\".*/cut\\.gb\": shorter than a cartridge header \\(336 bytes\\)\n"},
        {"pipe.gb", -1, "Error: Failed to open ROM file\\.\n\".*/pipe\\.gb\": not a regular file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        g_picked = (dir_ / c.file).string();
        if (c.size < 0) {
            ASSERT_EQ(mkfifo(g_picked.c_str(), 0600), 0);
        } else {
            std::ofstream(g_picked, std::ios::binary) << std::string((size_t)c.size, '\x76');
        }
        EXPECT_EXIT(run_main({"--headless", "--limit-frames", "2"}), ::testing::ExitedWithCode(0),
                    std::string(c.expected) + "\\[LIMIT\\] Reached frame limit 2\n");
    }
}

}  // namespace
