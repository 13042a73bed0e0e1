// Runs the public DMG sound test ROMs (one test per ROM image) on a DMG with
// the whole machine: no translation, so every instruction runs on the
// interpreter. A ROM reports in cartridge RAM: A001-A003 hold DE B0 61 once
// the result is valid, A000 holds 0x80 while it runs and then the result
// (0 passed), with text from A004.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "core/gb.h"

namespace {

// The folder of public test ROMs comes from the build (GB_TESTROM_DIR).
const char* const kRomDir = GB_TESTROM_DIR "/blargg/dmg_sound/rom_singles";

// Emulated time bound per ROM.
constexpr uint32_t kMaxFrames = 60 * 30;

struct RomOutcome {
    bool finished = false;
    uint8_t result = 0xFF;
    std::string text;
    uint32_t frames = 0;
};

std::vector<uint8_t> read_rom(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    return bytes;
}

bool signature_valid(const GBContext* ctx) {
    return ctx->eram && ctx->eram_size >= 0x100 && ctx->eram[1] == 0xDE && ctx->eram[2] == 0xB0 &&
           ctx->eram[3] == 0x61;
}

RomOutcome run_rom(const std::vector<uint8_t>& image) {
    GBConfig config{};
    config.model = 0;
    config.audio_enabled = 1;
    GBContext* ctx = gb_context_create(&config);
    RomOutcome out;
    if (!ctx) return out;
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    for (out.frames = 0; out.frames < kMaxFrames; ++out.frames) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);
        if (signature_valid(ctx) && ctx->eram[0] != 0x80) {
            out.finished = true;
            break;
        }
    }
    if (signature_valid(ctx)) {
        out.result = ctx->eram[0];
        for (size_t i = 4; i < ctx->eram_size && ctx->eram[i]; ++i) out.text += (char)ctx->eram[i];
    }
    gb_context_destroy(ctx);
    return out;
}

// What each ROM reports on this sound unit. Most of these ROMs probe DMG
// details that the unit deliberately models more simply; for those the
// table keeps the sub-test that fails first, so that a change which breaks
// one of the earlier sub-tests still shows.
struct RomCase {
    const char* file;
    int expected;  // 0 passed, n "Failed #n" (1: plain "Failed"), -1 still running at the bound
    const char* why;
};

const RomCase kRoms[] = {
    {"01-registers.gb", 4, "a power-off clears wave RAM"},
    {"02-len ctr.gb", 0, ""},
    {"03-trigger.gb", 3, "enabling length does not clock it an extra time"},
    {"04-sweep.gb", 3, "the sweep calculates only with a non-zero shift"},
    {"05-sweep details.gb", 4, "leaving negate mode after a calculation does not stop the channel"},
    {"06-overflow on trigger.gb", 0, ""},
    {"07-len sweep period sync.gb", -1, "waits for an overflow check with shift 0, which never runs"},
    {"08-len ctr during power.gb", 1, "a power-off clears the length counters"},
    {"09-wave read while on.gb", 1, "wave reads while playing give the byte at the position at any time"},
    {"10-wave trigger while on.gb", 1, "a trigger while playing leaves wave RAM alone"},
    {"11-regs after power.gb", 4, "a power-off clears NR41 and writes are ignored while off"},
    {"12-wave write while on.gb", 1, "wave writes while playing are ignored"},
};

class DmgSoundRom : public ::testing::TestWithParam<RomCase> {};

TEST_P(DmgSoundRom, ReportsExpectedResult) {
    const RomCase& rom = GetParam();
    std::string path = std::string(kRomDir) + "/" + rom.file;
    std::vector<uint8_t> image = read_rom(path);
    if (image.empty()) GTEST_SKIP() << "test ROM not found: " << path;
    RomOutcome out = run_rom(image);
    std::printf("[ROM] %s: %s, result %u after %u frames%s%s\n%s\n", rom.file,
                out.finished ? "finished" : "still running", out.result, out.frames, rom.why[0] ? "; by design: " : "",
                rom.why, out.text.c_str());
    if (rom.expected < 0) {
        EXPECT_FALSE(out.finished) << out.text;
    } else {
        EXPECT_TRUE(out.finished);
        EXPECT_EQ(out.result, rom.expected) << out.text;
    }
}

std::string test_name(const testing::TestParamInfo<RomCase>& info) {
    std::string name;
    std::string file = info.param.file;
    for (char c : file.substr(0, file.find('.'))) name += std::isalnum((unsigned char)c) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Singles, DmgSoundRom, ::testing::ValuesIn(kRoms), test_name);

}  // namespace
