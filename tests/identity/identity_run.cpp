/*
 * Plays an image for a number of frames and reduces its output to SHA-256 strings. identity_run
 * sets the process-wide switches, builds a context, then loads and resets it before the frame
 * loop. Pictures are hashed in that loop, while sound samples and serial bytes arrive through
 * callbacks that find their hashes via two file-level pointers. Those pointers and the switches
 * are shared state, so runs in one process must not overlap.
 */
#include "identity/identity_run.h"

#include <nettle/sha2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/gb.h"
#include "interpreter/interpreter.h"
#include "persistence/persistence.h"
#include "ppu/ppu.h"

namespace {

// Running hash over any number of add() calls. hex() finishes it, and nettle then resets the
// context, so a second hex() would not repeat the first result.
class Sha256 {
public:
    Sha256() { sha256_init(&ctx_); }
    void add(const void* data, size_t size) { sha256_update(&ctx_, size, static_cast<const uint8_t*>(data)); }
    std::string hex() {
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&ctx_, sizeof digest, digest);
        std::string out;
        // Two hex digits and the terminator: 0x0A becomes "0a", which keeps the text at 64
        // characters.
        char byte[3];
        for (uint8_t b : digest) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            out += byte;
        }
        return out;
    }

private:
    sha256_ctx ctx_;
};

// A file that cannot be opened yields the word "missing" in place of a digest, so it shows up in a
// comparison.
std::string file_sha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing";
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Sha256 sha;
    sha.add(bytes.data(), bytes.size());
    return sha.hex();
}

// Set only while identity_run is at work; the callbacks use them without a null check.
Sha256* g_audio = nullptr;
Sha256* g_serial = nullptr;

void on_sample(GBContext*, int16_t left, int16_t right) {
    // Left comes first, four bytes per pair, in the host's byte order.
    const int16_t pair[2] = {left, right};
    g_audio->add(pair, sizeof pair);
}

void on_serial(GBContext*, uint8_t value) { g_serial->add(&value, 1); }

// The process-wide switches that the driver sets from the options.
struct Switches {
    // These initialisers read the current values, so the object must exist before the switches are
    // changed. The destructor restores them on the early return too.
    uint8_t fast_tick = lumo_benchmark_fast_tick_enabled;
    uint8_t rgb = lumo_rgb_framebuffer_enabled;
    uint8_t tracking = lumo_dispatch_fallback_tracking_enabled;
    ~Switches() {
        lumo_benchmark_fast_tick_enabled = fast_tick;
        lumo_rgb_framebuffer_enabled = rgb;
        lumo_dispatch_fallback_tracking_enabled = tracking;
    }
};

}  // namespace

const char* identity_mode_name(IdentityMode mode) { return mode == IdentityMode::Headless ? "headless" : "benchmark"; }

std::vector<IdentityDigest> identity_run(const std::vector<uint8_t>& image, IdentityMode mode, uint32_t frames,
                                         const std::string& scratch, RomModel model) {
    const bool benchmark = mode == IdentityMode::Benchmark;
    Switches kept;
    lumo_benchmark_fast_tick_enabled = benchmark ? 1 : 0;
    lumo_rgb_framebuffer_enabled = benchmark ? 0 : 1;
    lumo_dispatch_fallback_tracking_enabled = 0;

    GBConfig config;
    std::memset(&config, 0, sizeof config);
    config.audio_enabled = benchmark ? 0 : 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    rom_set_model(config, image.data(), image.size(), model);
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return {{"context", "failed"}};

    Sha256 frames_sha, audio_sha, serial_sha;
    g_audio = &audio_sha;
    g_serial = &serial_sha;
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = on_sample;
    callbacks.serial_byte = on_serial;
    gb_set_platform_callbacks(ctx, &callbacks);
    gb_context_load_rom(ctx, image.data(), image.size());
    // An image too short to hold the type byte at 0147 counts as type 0.
    ctx->mbc_type = image.size() > 0x147 ? image[0x147] : 0;
    gb_context_reset(ctx, true);

    std::vector<IdentityDigest> out;
    // Headless runs go in slices of one frame's cycles, as the driver's frame
    // loop with smooth LCD transitions; benchmark runs in slices that any
    // frame ends first, as without a budget, but bounded so that a switched-
    // off LCD cannot stall the run.
    const uint32_t budget = benchmark ? GB_CYCLES_PER_FRAME * 120 : GB_CYCLES_PER_FRAME;
    // Twice the nominal time: 60 frames may take the cycles of 120. The cast keeps the product in
    // 64 bits.
    const uint64_t cycle_limit = ctx->total_cycles + (uint64_t)frames * GB_CYCLES_PER_FRAME * 2;
    uint32_t done = 0;
    while (done < frames && ctx->total_cycles < cycle_limit) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        while (!ctx->frame_done && ctx->total_cycles < cycle_limit) gb_run_cycles(ctx, budget);
        // The limit came before the frame was finished, so the partial picture is neither counted
        // nor hashed.
        if (!ctx->frame_done) break;
        ++done;
        frames_sha.add(ctx->ppu->framebuffer, sizeof ctx->ppu->framebuffer);
        frames_sha.add(ctx->ppu->color_framebuffer, sizeof ctx->ppu->color_framebuffer);
        // About every quarter of the run, and at the last frame: 60 frames give 15, 30, 45 and 60;
        // 10 give 2, 4, 6, 8 and 10. Below 4 the step is 1, which avoids a modulo by zero.
        if (!benchmark && (done % (frames / 4 ? frames / 4 : 1) == 0 || done == frames)) {
            Sha256 argb;
            argb.add(gb_get_framebuffer(ctx), GB_SCREEN_PIXELS * sizeof(uint32_t));
            out.push_back({"argb@" + std::to_string(done), argb.hex()});
        }
    }
    // The count of finished frames is part of the string, so a run cut short is visible as such.
    out.push_back({"frames", frames_sha.hex() + ":" + std::to_string(done)});
    if (!benchmark) out.push_back({"audio", audio_sha.hex()});
    out.push_back({"serial", serial_sha.hex()});

    // The names are fixed, so runs at the same time need separate folders.
    const std::string json = scratch + "/state.json";
    const std::string state = scratch + "/state.gbsv";
    gb_context_write_state_json(ctx, json.c_str());
    gb_context_save_state_file(ctx, state.c_str());
    out.push_back({"state.json", file_sha256(json)});
    out.push_back({"savestate", file_sha256(state)});
    std::remove(json.c_str());
    std::remove(state.c_str());

    // The hashes are locals of this function, so the pointers must not outlive it.
    g_audio = nullptr;
    g_serial = nullptr;
    gb_context_destroy(ctx);
    return out;
}
