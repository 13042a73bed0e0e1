// A picked cartridge's own battery RAM across runs. The program here links
// the activity cartridge as an MBC2 with battery (512 bytes of RAM), like the
// real game; the picked file is a cartridge with 8 KiB of battery RAM that
// counts its starts in its first RAM byte. Both store under the program's
// save id, so the picked image's own RAM size must govern its file. Each run
// is a whole program run in a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/program_main.h"
#include "tests/support/rom_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kPickedRam = 0x2000;

// MBC1 with RAM and battery, 8 KiB of RAM (or another type and RAM size):
// turns the RAM on, adds one to A000, puts 5A in BFFF (the last byte of an
// 8 KiB bank) and waits.
std::vector<uint8_t> start_counter_rom(uint8_t type = 0x03, uint8_t ram_code = 0x02) {
    gbtest::RomBuilder rom(2);
    rom.type(type).ram_size_code(ram_code).title("STARTS");
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150
    rom.code(0x0150, {
                         0xF3,              // DI
                         0x3E, 0x0A,        // LD A,0A
                         0xEA, 0x00, 0x00,  // LD (0000),A: cartridge RAM on
                         0x21, 0x00, 0xA0,  // LD HL,A000
                         0x34,              // INC (HL)
                         0x3E, 0x5A,        // LD A,5A
                         0xEA, 0xFF, 0xBF,  // LD (BFFF),A
                         0x18, 0xFE,        // JR -2
                     });
    return rom.build();
}

std::string g_picked;  // empty: the dialog is cancelled
bool pick(std::string* path) {
    if (g_picked.empty()) return false;
    *path = g_picked;
    return true;
}

[[noreturn]] void run_main(std::vector<std::string> args) { gbtest::run_program_main(std::move(args), pick); }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PickedBatteryDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mossvale-picked-battery-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "saves");
        unsetenv("TARNWICK_BENCHMARK");
        const std::vector<uint8_t> rom = start_counter_rom();
        std::ofstream(dir_ / "starts.gb", std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // One headless run of two frames with the saves in dir_/saves; returns
    // its log (both output streams).
    std::string run(const std::string& picked) {
        g_picked = picked;
        const fs::path log = dir_ / "run.log";
        EXPECT_EXIT(run_main({"--log-file", log.string(), "--headless", "--limit-frames", "2", "--save-dir",
                              (dir_ / "saves").string()}),
                    ::testing::ExitedWithCode(0), "");
        return read_file(log);
    }
    std::string save_file() const { return read_file(dir_ / "saves" / "Mossvale__USA_.sav"); }

    fs::path dir_;
};

TEST_F(PickedBatteryDeathTest, PickedCartridgeKeepsItsOwnBatteryRamAcrossRuns) {
    const std::string picked = (dir_ / "starts.gb").string();

    std::string log = run(picked);
    EXPECT_TRUE(contains(log, "[LUMO] Allocated 8192 bytes for External RAM\n")) << log;
    EXPECT_TRUE(contains(log, "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n")) << log;
    EXPECT_FALSE(contains(log, "Loaded battery RAM")) << log;
    EXPECT_FALSE(contains(log, "Rejected")) << log;
    std::string saved = save_file();
    ASSERT_EQ(saved.size(), kPickedRam);
    EXPECT_EQ(saved[0], 1);
    EXPECT_EQ((uint8_t)saved[kPickedRam - 1], 0x5A);

    // The second start reads the 8 KiB file, counts on and saves again.
    log = run(picked);
    EXPECT_TRUE(contains(log, "[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n")) << log;
    EXPECT_TRUE(contains(log, "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n")) << log;
    EXPECT_FALSE(contains(log, "Rejected")) << log;
    EXPECT_FALSE(contains(log, "suppressed")) << log;
    saved = save_file();
    ASSERT_EQ(saved.size(), kPickedRam);
    EXPECT_EQ(saved[0], 2);

    // The linked game, started without a pick, refuses the file of the other
    // size and leaves it as it is.
    log = run("");
    EXPECT_TRUE(contains(log, "[LUMO] Rejected battery RAM '" + (dir_ / "saves" / "Mossvale__USA_.sav").string() +
                                  "': expected exactly 512 bytes; automatic persistence overwrite suppressed\n"))
        << log;
    EXPECT_EQ(save_file(), saved);
}

TEST_F(PickedBatteryDeathTest, PickingAnotherCartridgeKeepsTheLinkedGamesSave) {
    // The linked game's save, then a start with the 8 KiB cartridge picked:
    // its load refuses the 512-byte file and nothing is written over it.
    const std::string linked_save(512, '\x33');
    std::ofstream(dir_ / "saves" / "Mossvale__USA_.sav", std::ios::binary) << linked_save;
    const std::string log = run((dir_ / "starts.gb").string());
    EXPECT_TRUE(contains(log, "': expected exactly 8192 bytes; automatic persistence overwrite suppressed\n")) << log;
    EXPECT_FALSE(contains(log, "expected exactly 512 bytes")) << log;
    EXPECT_EQ(save_file(), linked_save);

    // And the linked game still loads it.
    const std::string again = run("");
    EXPECT_TRUE(contains(again, "[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n")) << again;
}

// A picked cartridge whose RAM has no battery neither reads nor writes the
// battery file: the linked game's save under the same name stays as it was.
TEST_F(PickedBatteryDeathTest, PickedCartridgeWithoutBatteryLeavesTheSaveAlone) {
    const std::string linked_save(512, '\x33');
    const uint8_t types[] = {0x02, 0x05, 0x12, 0x1A};
    for (const uint8_t type : types) {
        SCOPED_TRACE(testing::Message() << "type " << std::hex << (int)type);
        std::ofstream(dir_ / "saves" / "Mossvale__USA_.sav", std::ios::binary) << linked_save;
        const std::vector<uint8_t> rom = start_counter_rom(type, 0x03);
        const fs::path picked = dir_ / "no_battery.gb";
        std::ofstream(picked, std::ios::binary).write((const char*)rom.data(), (std::streamsize)rom.size());

        const std::string log = run(picked.string());
        EXPECT_TRUE(contains(log, type == 0x05 ? "[LUMO] Allocated 512 bytes for External RAM\n"
                                               : "[LUMO] Allocated 32768 bytes for External RAM\n"))
            << log;
        EXPECT_FALSE(contains(log, "battery RAM")) << log;
        EXPECT_EQ(save_file(), linked_save);
        EXPECT_FALSE(fs::exists(dir_ / "saves" / "Mossvale__USA_.rtc"));
    }
}

}  // namespace
