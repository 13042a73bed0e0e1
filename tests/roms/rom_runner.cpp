#include "roms/rom_runner.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <stb_image.h>

#include "core/gb.h"
#include "ppu/ppu.h"

namespace {

std::string* g_serial_sink = nullptr;
RomRunCounters g_last_counters;

void collect_serial(GBContext*, uint8_t value) {
    if (g_serial_sink) g_serial_sink->push_back(static_cast<char>(value));
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

double emulated_seconds(const GBContext* ctx) {
    return static_cast<double>(ctx->total_cycles) / GB_CYCLES_PER_SECOND;
}

// Old Blargg shell: the text printed so far, also sent over serial.
bool judge_blargg_serial(const std::string& serial, RomResult& result) {
    if (serial.find("Passed") != std::string::npos) {
        result.verdict = RomVerdict::Passed;
    } else if (serial.find("Failed") != std::string::npos) {
        result.verdict = RomVerdict::Failed;
    } else {
        return false;
    }
    result.detail = serial;
    return true;
}

// New Blargg shell: A001-A003 = DE B0 61 once the result at A000 is valid,
// A000 = 0x80 while running, then 0 for passed; text from A004.
bool judge_blargg_ram(const GBContext* ctx, RomResult& result) {
    if (!ctx->eram || ctx->eram_size < 8) return false;
    const uint8_t* ram = ctx->eram;
    if (ram[1] != 0xDE || ram[2] != 0xB0 || ram[3] != 0x61 || ram[0] == 0x80) return false;
    result.verdict = ram[0] == 0 ? RomVerdict::Passed : RomVerdict::Failed;
    result.detail.clear();
    for (uint64_t i = 4; i < ctx->eram_size && ram[i] != 0; ++i) result.detail.push_back(static_cast<char>(ram[i]));
    char code[32];
    std::snprintf(code, sizeof(code), " (result %u)", ram[0]);
    result.detail += code;
    return true;
}

// Mooneye: the registers B, C, D, E, H, L are set to 3, 5, 8, 13, 21, 34 on
// success (six 0x42 on failure) and the same six bytes go out over serial.
// Any other six bytes are a failure too (the test broke down before its
// verdict).
bool judge_mooneye(const std::string& serial, RomResult& result) {
    static const char kPass[] = {3, 5, 8, 13, 21, 34};
    if (serial.size() < 6) return false;
    if (std::memcmp(serial.data(), kPass, 6) == 0) {
        result.verdict = RomVerdict::Passed;
        result.detail = "fibonacci over serial";
        return true;
    }
    result.verdict = RomVerdict::Failed;
    result.detail = "serial";
    for (size_t i = 0; i < 6; ++i) {
        char byte[8];
        std::snprintf(byte, sizeof(byte), " %02X", static_cast<uint8_t>(serial[i]));
        result.detail += byte;
    }
    return true;
}

struct Reference {
    std::vector<uint8_t> rgb;  // three bytes per pixel
    std::string error;
};

Reference load_reference(const std::string& path) {
    Reference ref;
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &n, 3);
    if (!pixels) {
        ref.error = "cannot decode " + path;
        return ref;
    }
    if (w != GB_SCREEN_WIDTH || h != GB_SCREEN_HEIGHT) {
        ref.error = "reference is not 160x144: " + path;
        stbi_image_free(pixels);
        return ref;
    }
    ref.rgb.assign(pixels, pixels + GB_SCREEN_PIXELS * 3);
    stbi_image_free(pixels);
    return ref;
}

// DMG shades in reference screenshots: 0 = #FFFFFF, 1 = #AAAAAA,
// 2 = #555555, 3 = #000000.
uint8_t reference_shade(const Reference& ref, int pixel) {
    const int grey = ref.rgb[pixel * 3];
    return static_cast<uint8_t>(grey >= 0xD5 ? 0 : grey >= 0x80 ? 1 : grey >= 0x2B ? 2 : 3);
}

// Colour references widen each 5-bit channel to 8 bits as (x << 3) | (x >> 2).
// Comparing the RGB555 colours that way is exact: the widening is one to one.
uint8_t widen5(unsigned x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); }

// Pixels that break a one-to-one mapping between our colours (RGB555, or the
// shade on the DMG) and the reference's: each colour of ours is bound to the
// first reference colour it meets and the other way round.
int count_unmapped(const GBContext* ctx, const Reference& ref) {
    std::map<uint32_t, uint32_t> ours_to_ref, ref_to_ours;
    const bool colour = ctx->config.model == 1;
    int mismatches = 0;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        const uint32_t ours = colour ? ctx->ppu->color_framebuffer[i] : ctx->ppu->framebuffer[i] & 3u;
        const uint8_t* want = &ref.rgb[i * 3];
        const uint32_t theirs = (uint32_t)want[0] << 16 | (uint32_t)want[1] << 8 | want[2];
        const auto a = ours_to_ref.emplace(ours, theirs).first;
        const auto b = ref_to_ours.emplace(theirs, ours).first;
        mismatches += a->second != theirs || b->second != ours;
    }
    return mismatches;
}

int count_mismatches(const GBContext* ctx, const Reference& ref) {
    int mismatches = 0;
    const bool colour = ctx->config.model == 1;
    for (int i = 0; i < GB_SCREEN_PIXELS; ++i) {
        if (!colour) {
            mismatches += (ctx->ppu->framebuffer[i] & 3) != reference_shade(ref, i);
            continue;
        }
        const uint16_t c = ctx->ppu->color_framebuffer[i];
        const uint8_t* want = &ref.rgb[i * 3];
        mismatches += widen5(c & 0x1F) != want[0] || widen5((c >> 5) & 0x1F) != want[1] ||
                      widen5((c >> 10) & 0x1F) != want[2];
    }
    return mismatches;
}

}  // namespace

const char* rom_verdict_name(RomVerdict verdict) {
    switch (verdict) {
    case RomVerdict::Passed: return "passed";
    case RomVerdict::Failed: return "failed";
    case RomVerdict::TimedOut: return "timed out";
    case RomVerdict::NotRun: return "not run";
    }
    return "?";
}

const RomRunCounters& last_rom_run_counters() { return g_last_counters; }

std::string rom_result_file(const std::string& case_name, RomModel model) {
    return std::string(GB_ROM_RESULTS_DIR) + "/" + case_name + (model == RomModel::Cgb ? "_cgb" : "") + ".txt";
}

RomResult run_rom_case(const RomCase& rom, const std::string& rom_dir, RomModel model) {
    RomResult result;
    std::vector<uint8_t> image;
    if (!read_file(rom_dir + "/" + rom.path, image) || image.empty()) {
        result.detail = "cannot read " + rom_dir + "/" + rom.path;
        return result;
    }
    Reference reference;
    const bool screen = rom.judge == RomJudge::Screen || rom.judge == RomJudge::ScreenMapped;
    if (screen) {
        reference = load_reference(rom_dir + "/" + rom.reference_png);
        if (!reference.error.empty()) {
            result.detail = reference.error;
            return result;
        }
    }

    GBConfig config;
    std::memset(&config, 0, sizeof(config));
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    result.machine = rom_set_model(config, image.data(), image.size(), model);
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) {
        result.detail = "cannot create a context";
        return result;
    }
    std::string serial;
    g_serial_sink = &serial;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = collect_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_load_rom(ctx, image.data(), image.size());
    ctx->mbc_type = image.size() > 0x147 ? image[0x147] : 0;
    gb_context_reset(ctx, true);

    // Frames as the driver runs them with smooth LCD transitions: slices of
    // one frame's cycles, so that a switched-off LCD cannot stall the loop.
    int best_mismatch = GB_SCREEN_PIXELS;
    while (emulated_seconds(ctx) < rom.seconds) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done && emulated_seconds(ctx) < rom.seconds) gb_run_cycles(ctx, GB_CYCLES_PER_FRAME);

        bool decided = false;
        switch (rom.judge) {
        case RomJudge::BlarggSerial: decided = judge_blargg_serial(serial, result); break;
        case RomJudge::BlarggRam: decided = judge_blargg_ram(ctx, result); break;
        case RomJudge::Mooneye: decided = judge_mooneye(serial, result); break;
        case RomJudge::Screen:
        case RomJudge::ScreenMapped:
            if (ctx->ppu) {
                const int mismatches = rom.judge == RomJudge::Screen ? count_mismatches(ctx, reference)
                                                                     : count_unmapped(ctx, reference);
                if (mismatches < best_mismatch) best_mismatch = mismatches;
                if (mismatches == 0) {
                    result.verdict = RomVerdict::Passed;
                    result.detail = rom.judge == RomJudge::Screen ? "screen matches the reference"
                                                                  : "screen matches the reference colour for colour";
                    decided = true;
                }
            }
            break;
        }
        if (decided) break;
    }
    if (result.verdict == RomVerdict::NotRun) {
        result.verdict = RomVerdict::TimedOut;
        if (screen) {
            result.detail = "screen differs from the reference in " + std::to_string(best_mismatch) + " pixels (best frame)";
        } else {
            result.detail = serial.empty() ? "no verdict" : "no verdict; serial: " + serial;
        }
    }
    result.emulated_seconds = emulated_seconds(ctx);
    g_last_counters = {ctx->dispatch_fallbacks, ctx->interpreter_instructions};
    g_serial_sink = nullptr;
    gb_context_destroy(ctx);
    return result;
}
