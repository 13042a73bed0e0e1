// Sound output: a single-producer, single-consumer ring of 16,384 stereo
// frames between the main thread (the sound unit's samples) and SDL's audio
// thread (the device callback), the start threshold and low-water mark, mute
// and master volume, drop and underrun counting for the sound statistics, and
// the choice, opening, fallback and reopening of the output device. Sound
// plays only at exactly 100 % speed; otherwise samples are discarded and the
// device is paused.
#include <algorithm>
#include <cstring>

#include "apu/apu.h"
#include "platform/platform_internal.h"

bool g_audio_output_enabled = true;
// Atomic, like the volume, because the device callback reads it on the audio thread.
std::atomic<bool> g_audio_muted{false};
uint32_t g_audio_latency_ms = 80;
std::atomic<int> g_audio_volume_percent{100};
std::string g_audio_target_device_name;
std::string g_audio_active_device_name;
std::vector<std::string> g_audio_output_devices;

SDL_AudioDeviceID g_audio_device = 0;
uint32_t g_audio_device_sample_rate = 44100;
uint32_t g_audio_device_buffer_samples = 0;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;
// Set once the ring first reaches the start threshold, cleared by a reset or close. An underrun
// does not clear it.
bool g_audio_started = false;

int16_t g_audio_ring[kAudioRingFrames * 2];
// The producer's own position, ahead of g_audio_write_pos by the pending frames that the callback
// cannot see yet.
uint32_t g_audio_producer_write_pos = 0;
uint32_t g_audio_pending_write_frames = 0;
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
std::atomic<uint64_t> g_audio_underruns{0};
uint64_t g_audio_reported_underruns = 0;

namespace {

// Wraps positions by masking, which requires a power-of-two ring size: (16383 + 1) & 16383 is 0.
constexpr uint32_t kRingMask = kAudioRingFrames - 1;
constexpr uint32_t kMaxStartThreshold = 8192;

bool audio_subsystem_ready() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

// Copies `frames` frames from the ring into the stream with mute and volume.
void copy_run(int16_t* out, const int16_t* in, uint32_t frames, bool muted, int volume) {
    const size_t samples = (size_t)frames * 2;
    // Silence is written in place of the frames, but the callback still consumes them, so the ring
    // keeps draining while muted.
    if (muted || volume == 0) {
        std::memset(out, 0, samples * sizeof(int16_t));
    } else if (volume == 100) {
        std::memcpy(out, in, samples * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            // The product is formed in 32 bits: at 50 percent, -32768 becomes -16384. The clamp
            // matters for volumes above 100.
            int32_t v = (int32_t)in[i] * volume / 100;
            out[i] = (int16_t)std::clamp(v, -32768, 32767);
        }
    }
}

}  // namespace

// At 44100 Hz, 2048 frames and 80 ms the start is 3528 and the low mark 1764. At 10 ms the 441
// frames are raised to one device buffer, 2048, with a low mark of 1024. The cap comes last, so it
// wins over a larger buffer.
GBAudioThresholds compute_audio_thresholds(uint32_t rate, uint32_t buffer_frames, uint32_t latency_ms) {
    const uint64_t r = rate ? rate : 44100;
    const uint64_t b = buffer_frames ? buffer_frames : 512;
    uint64_t t = (r * latency_ms + 999) / 1000;  // the latency rounded up to whole frames
    t = std::max(t, b);
    t = std::min<uint64_t>(t, kMaxStartThreshold);
    return {(uint32_t)t, std::max<uint32_t>((uint32_t)t / 2, 1)};
}

void apply_audio_latency() {
    GBAudioThresholds t = compute_audio_thresholds(g_audio_device_sample_rate, g_audio_device_buffer_samples,
                                                   g_audio_latency_ms);
    g_audio_start_threshold = t.start;
    g_audio_low_watermark = t.low_watermark;
}

// The mask corrects the wrap: write 5 and read 16380 give 9. Frames not yet published are not
// counted.
uint32_t audio_ring_fill() {
    return (g_audio_write_pos.load(std::memory_order_acquire) - g_audio_read_pos.load(std::memory_order_acquire)) &
           kRingMask;
}

bool audio_output_should_run() {
    return g_audio_device != 0 && g_audio_output_enabled && !g_benchmark_mode && !g_app_suspended &&
           (g_speed_percent == 100 || g_speed_percent <= 0) && !g_fast_forward_active && !g_max_speed_mode;
}

// Keeps the device paused until enough sound is queued, even when output is otherwise allowed.
void refresh_audio_device_pause_state() {
    if (g_audio_device == 0) return;
    SDL_PauseAudioDevice(g_audio_device, (audio_output_should_run() && g_audio_started) ? 0 : 1);
}

// Discards samples before the ring, so a paused device does not collect old sound to play later.
void on_audio_sample(GBContext*, int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    audio_ring_push(left, right);
}

void audio_ring_push(int16_t left, int16_t right) {
    const uint32_t next = (g_audio_producer_write_pos + 1) & kRingMask;
    // One slot stays empty, because equal positions mean an empty ring; at most 16383 frames fit.
    // The acquire pairs with the callback's release, so a slot is reused only after it has been
    // copied out.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Full: the newest pair is dropped.
        publish_audio_write_batch();
        if (g_audio_stats.enabled) {
            ++g_audio_stats.dropped;
            ++g_audio_stats.total_dropped;
        }
        return;
    }
    g_audio_ring[g_audio_producer_write_pos * 2] = left;
    g_audio_ring[g_audio_producer_write_pos * 2 + 1] = right;
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= kAudioPublishBatch) publish_audio_write_batch();
}

void publish_audio_write_batch() {
    if (g_audio_pending_write_frames == 0) return;
    // The release store follows the sample writes, so a callback that loads this position also
    // sees the samples before it.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    if (g_audio_stats.enabled) {
        g_audio_stats.queued += g_audio_pending_write_frames;
        g_audio_stats.total_queued += g_audio_pending_write_frames;
    }
    g_audio_pending_write_frames = 0;
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

void sdl_audio_callback(void*, Uint8* stream, int len) {
    // A frame is two 16-bit samples, 4 bytes.
    const uint32_t wanted = len > 0 ? (uint32_t)len / 4 : 0;
    const bool muted = g_audio_muted.load(std::memory_order_relaxed);
    const int volume = g_audio_volume_percent.load(std::memory_order_relaxed);
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    uint32_t read = g_audio_read_pos.load(std::memory_order_relaxed);
    const uint32_t fill = (write - read) & kRingMask;
    const uint32_t take = std::min(fill, wanted);
    int16_t* out = reinterpret_cast<int16_t*>(stream);

    // Splits a run that crosses the ring's end: read 16380 and take 10 give 4 frames there and 6
    // from index 0.
    const uint32_t first = std::min(take, kAudioRingFrames - read);
    copy_run(out, &g_audio_ring[read * 2], first, muted, volume);
    if (take > first) copy_run(out + first * 2, &g_audio_ring[0], take - first, muted, volume);
    // SDL does not clear the stream, so the unfilled rest must be silenced. Underruns count
    // missing frames, not callbacks.
    if (wanted > take) {
        std::memset(out + take * 2, 0, (size_t)(wanted - take) * 4);
        g_audio_underruns.fetch_add(wanted - take, std::memory_order_relaxed);
    }
    g_audio_read_pos.store((read + take) & kRingMask, std::memory_order_release);
}

void update_audio_stats_from_ring() {
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_relaxed);
    if (underruns != g_audio_reported_underruns && g_audio_stats.enabled) {
        uint64_t delta = underruns - g_audio_reported_underruns;
        uint32_t add = delta > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)delta;
        g_audio_stats.underruns += add;
        g_audio_stats.total_underruns += add;
    }
    // Advances even with statistics off, so switching them on later does not report old underruns.
    g_audio_reported_underruns = underruns;
    audio_stats_update_buffer(audio_ring_fill(), kAudioRingFrames, g_audio_device_sample_rate);
}

void reset_audio_output_buffer(bool keep_counters) {
    const bool locked = g_audio_device != 0;
    // Holds off the callback while both positions are rewound; otherwise it could store an old
    // read position over the zero.
    if (locked) SDL_LockAudioDevice(g_audio_device);
    g_audio_write_pos.store(0, std::memory_order_relaxed);
    g_audio_read_pos.store(0, std::memory_order_relaxed);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    std::memset(g_audio_ring, 0, sizeof g_audio_ring);
    g_audio_started = false;
    // Runs before the counters are cleared below, so underruns not yet reported still reach the
    // statistics.
    update_audio_stats_from_ring();
    if (locked) {
        refresh_audio_device_pause_state();
        SDL_UnlockAudioDevice(g_audio_device);
    }
    // Both values are cleared together: a reported count above the live one would make the
    // unsigned difference huge.
    if (!keep_counters) {
        g_audio_underruns.store(0);
        g_audio_reported_underruns = 0;
    }
}

bool open_audio_output_device(const char* name, bool keep_counters) {
    SDL_AudioSpec want = {}, have = {};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 2048;
    want.callback = sdl_audio_callback;
    // A null name selects the default device. With no allowed changes SDL converts as needed, so
    // the callback can rely on 16-bit stereo.
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (device == 0) {
        g_audio_device = 0;
        return false;
    }
    // Set before the reset below, which locks and pauses the device through this variable;
    // thresholds likewise need the rate and buffer size first.
    g_audio_device = device;
    g_audio_device_sample_rate = (uint32_t)have.freq;
    g_audio_device_buffer_samples = have.samples;
    g_audio_active_device_name = (name && *name) ? name : "System Default";
    apply_audio_latency();
    reset_audio_output_buffer(keep_counters);
    std::fprintf(stderr,
                 "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
                 have.freq, have.channels, g_audio_active_device_name.c_str(), have.samples, g_audio_latency_ms);
    return true;
}

void close_audio_output_device() {
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// The fallback leaves g_audio_target_device_name unchanged, so a later reopen tries the requested
// device again.
void reopen_audio_output_device(bool keep_counters) {
    if (!audio_subsystem_ready()) return;
    const std::string requested = g_audio_target_device_name;
    close_audio_output_device();
    if (!requested.empty()) {
        if (open_audio_output_device(requested.c_str(), keep_counters)) return;
        std::fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                     requested.c_str(), SDL_GetError());
    }
    if (!open_audio_output_device(nullptr, keep_counters))
        std::fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void refresh_audio_output_devices() {
    g_audio_output_devices.clear();
    if (!audio_subsystem_ready()) return;
    const int count = SDL_GetNumAudioDevices(0);
    // A negative count, SDL's answer when the number is unknown, leaves the list empty.
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        // Skips empty names, since an empty target stands for the default device.
        if (name && *name) g_audio_output_devices.emplace_back(name);
    }
}
