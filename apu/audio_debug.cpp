// Sound-debug aids: the raw capture "debug_audio.raw" (the first N stereo
// samples, headerless 16-bit little-endian) and the text trace
// "debug_audio_trace.log" (register writes, unit state, the first audible
// sample and a once-per-second summary). Both live in the working directory
// and share one reset.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apu/apu.h"
#include "apu/audio_internal.h"
#include "core/gb.h"
#include "diagnostics/diagnostics.h"

namespace {

constexpr int32_t DEFAULT_CAPTURE_LIMIT = 441000;  // 10 s
// A full buffer holds 2,048 stereo frames, about 46 ms of sound, so the file is written in blocks
// and not once per sample.
constexpr int32_t CAPTURE_BUFFER_FRAMES = 2048;
constexpr const char* CAPTURE_FILE_NAME = "debug_audio.raw";
constexpr const char* TRACE_FILE_NAME = "debug_audio_trace.log";

uint8_t g_audio_debug_enabled = 0;
uint8_t g_audio_debug_trace_enabled = 0;
int32_t g_debug_capture_limit_samples = DEFAULT_CAPTURE_LIMIT;
FILE* g_debug_audio_file = nullptr;
FILE* g_debug_audio_trace_file = nullptr;
// Interleaved stereo: frame n has its left value at index 2n and its right value at 2n + 1.
int16_t g_debug_audio_buffer[CAPTURE_BUFFER_FRAMES * 2];
// Frames waiting in the buffer. It must be below CAPTURE_BUFFER_FRAMES when a sample is stored,
// since it is also the write index.
int32_t g_debug_audio_buffer_count = 0;
// Frames accepted since the last reset, including those still in the buffer; compared with the
// capture limit.
int32_t g_debug_sample_count = 0;
// Runs on across the one-second windows and returns to zero only with a reset, whereas the window
// counters below also restart at each summary.
uint64_t g_debug_trace_total_samples = 0;
uint8_t g_debug_trace_first_nonzero_logged = 0;
uint32_t g_debug_trace_window_samples = 0;
uint32_t g_debug_trace_window_nonzero = 0;
uint32_t g_debug_trace_window_channel_nonzero[4] = {0, 0, 0, 0};
int32_t g_debug_trace_window_peak = 0;

// Has to run after either switch changes: the combined flag decides whether the sound unit hands
// over samples at all.
void refresh_sample_hook() { g_audio_debug_any_enabled = g_audio_debug_enabled || g_audio_debug_trace_enabled; }

uint32_t context_cycles(const GBContext* ctx) { return ctx ? ctx->cycles : 0; }

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

// Counts a sample as audible by the unclamped filter outputs, but takes the peak from the clamped
// ones, so the peak never exceeds 32,768. The totals go up first, which makes the logged sample
// numbers start at 1.
void trace_sample(const GBContext* ctx, const GBApu* apu, int32_t left_unclamped, int32_t right_unclamped,
                  const int32_t channel_values[4]) {
    g_debug_trace_total_samples += 1;
    g_debug_trace_window_samples += 1;
    bool nonzero = left_unclamped != 0 || right_unclamped != 0;
    if (nonzero) g_debug_trace_window_nonzero += 1;
    for (int i = 0; i < 4; ++i) {
        if (channel_values[i] != 0) g_debug_trace_window_channel_nonzero[i] += 1;
    }
    int32_t peak = abs32(apu->last_left) > abs32(apu->last_right) ? abs32(apu->last_left) : abs32(apu->last_right);
    if (peak > g_debug_trace_window_peak) g_debug_trace_window_peak = peak;

    // Logged once per reset. The time comes from the sample count, not a clock: sample 22,050
    // gives 500.00 ms.
    if (nonzero && !g_debug_trace_first_nonzero_logged) {
        audio_debug_trace_log(
            "[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
            (unsigned long long)g_debug_trace_total_samples, (double)g_debug_trace_total_samples * 1000.0 / 44100.0,
            context_cycles(ctx), apu->last_left, apu->last_right, channel_values[0], channel_values[1],
            channel_values[2], channel_values[3]);
        audio_debug_dump_state(ctx, apu, "first-nonzero");
        g_debug_trace_first_nonzero_logged = 1;
    }

    // A window is 44,100 produced samples, however long they took in real time. The total and
    // window counts rise together and reset together, so the division is exact here: a total of
    // 88,200 prints as second 2.
    if (g_debug_trace_window_samples >= GB_AUDIO_SAMPLE_RATE) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              (unsigned long long)(g_debug_trace_total_samples / GB_AUDIO_SAMPLE_RATE),
                              context_cycles(ctx), g_debug_trace_window_nonzero, g_debug_trace_window_samples,
                              g_debug_trace_window_peak, g_debug_trace_window_channel_nonzero[0],
                              g_debug_trace_window_channel_nonzero[1], g_debug_trace_window_channel_nonzero[2],
                              g_debug_trace_window_channel_nonzero[3]);
        audio_debug_dump_state(ctx, apu, "second-summary");
        g_debug_trace_window_samples = 0;
        g_debug_trace_window_nonzero = 0;
        for (uint32_t& count : g_debug_trace_window_channel_nonzero) count = 0;
        g_debug_trace_window_peak = 0;
    }
}

// Closes a sound-debug file; a write or close that failed on the way is
// named as a failed output.
void close_debug_file(FILE** file, const char* name) {
    // Takes the address of the pointer so that it can be cleared after closing, even when the
    // close failed; a file that is not open is skipped, so repeated calls do nothing.
    if (!*file) return;
    if (const int error = lumo_output_close(*file)) lumo_output_failed("sound debug file", name, error);
    *file = nullptr;
}

void close_capture_file() { close_debug_file(&g_debug_audio_file, CAPTURE_FILE_NAME); }

void capture_sample(int16_t left, int16_t right) {
    // The count stays at the limit once the capture is complete, so later samples end here.
    // Otherwise the next one would reopen the file with "wb" and empty it.
    if (g_debug_sample_count >= g_debug_capture_limit_samples) return;
    if (!g_debug_audio_file) {
        g_debug_audio_file = std::fopen(CAPTURE_FILE_NAME, "wb");
        if (!g_debug_audio_file) {
            lumo_output_failed("sound debug file", CAPTURE_FILE_NAME, errno);
            return;  // lost; a later sample tries again
        }
    }
    g_debug_audio_buffer[g_debug_audio_buffer_count * 2] = left;
    g_debug_audio_buffer[g_debug_audio_buffer_count * 2 + 1] = right;
    g_debug_audio_buffer_count += 1;
    g_debug_sample_count += 1;
    // Flushing as soon as the buffer is full sets the count back to 0, which keeps the next store
    // inside the array.
    if (g_debug_audio_buffer_count >= CAPTURE_BUFFER_FRAMES) audio_debug_capture_flush();
    // The limit need not be a multiple of the buffer size. The default 441,000 frames are 215 full
    // buffers plus 680 frames, and this flush writes that remainder before the file is closed.
    if (g_debug_sample_count >= g_debug_capture_limit_samples) {
        audio_debug_capture_flush();
        std::printf("[AUDIO] Debug capture complete. Wrote %d samples to %s\n", g_debug_sample_count,
                    CAPTURE_FILE_NAME);
        close_capture_file();
        g_debug_audio_buffer_count = 0;
    }
}

}  // namespace

// Outside the unnamed namespace because the sound unit reads it through the declaration in
// audio_internal.h.
bool g_audio_debug_any_enabled = false;

void gb_audio_set_debug(bool enabled) {
    // Only a real change restarts the files; setting the same value again leaves a running capture
    // and trace alone.
    if ((g_audio_debug_enabled != 0) != enabled) audio_debug_capture_reset();
    g_audio_debug_enabled = enabled ? 1 : 0;
    refresh_sample_hook();
    if (enabled) std::printf("[AUDIO] Debug audio capture enabled\n");
}

bool gb_audio_debug_trace_on(void) { return g_audio_debug_trace_enabled == 1; }

void gb_audio_set_debug_trace(bool enabled) {
    if ((g_audio_debug_trace_enabled != 0) != enabled) audio_debug_capture_reset();
    g_audio_debug_trace_enabled = enabled ? 1 : 0;
    refresh_sample_hook();
    if (enabled) std::printf("[AUDIO] Debug audio trace enabled\n");
}

void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    if (seconds == 0) {
        g_debug_capture_limit_samples = DEFAULT_CAPTURE_LIMIT;
        return;
    }
    // Multiplied in 64 bits, then held to the largest int32_t, because the frame counters are
    // signed 32-bit. The cap takes effect from 48,696 seconds on.
    uint64_t frames = (uint64_t)seconds * GB_AUDIO_SAMPLE_RATE;
    g_debug_capture_limit_samples = frames > 0x7FFFFFFFull ? 0x7FFFFFFF : (int32_t)frames;
}

// Does nothing without an open file or pending frames, so it can be called at any point.
void audio_debug_capture_flush(void) {
    if (!g_debug_audio_file || g_debug_audio_buffer_count <= 0) return;
    // Little-endian whatever the host order.
    uint8_t bytes[CAPTURE_BUFFER_FRAMES * 4];
    int32_t values = g_debug_audio_buffer_count * 2;
    for (int32_t i = 0; i < values; ++i) {
        // Through the unsigned type the bit pattern splits cleanly: -2 becomes 0xFFFE and is
        // stored as FE, FF.
        uint16_t v = (uint16_t)g_debug_audio_buffer[i];
        bytes[i * 2] = (uint8_t)(v & 0xFF);
        bytes[i * 2 + 1] = (uint8_t)(v >> 8);
    }
    // Cleared first so that a failure below does not report an error number left by some earlier
    // call.
    errno = 0;
    const bool written = std::fwrite(bytes, 1, (size_t)values * 2, g_debug_audio_file) == (size_t)values * 2;
    // What was flushed survives an abrupt end.
    if (!written || std::fflush(g_debug_audio_file) != 0)
        lumo_output_failed("sound debug file", CAPTURE_FILE_NAME, errno);
    // Emptied even after a failed write: those frames are lost, but the buffer cannot run past its
    // end.
    g_debug_audio_buffer_count = 0;
}

void audio_debug_capture_reset(void) {
    // The flush has to come before the close, since it needs the open file, and before the
    // counters are cleared, or the pending frames would be lost.
    audio_debug_capture_flush();
    close_capture_file();
    g_debug_sample_count = 0;
    g_debug_audio_buffer_count = 0;
    g_debug_trace_total_samples = 0;
    g_debug_trace_window_samples = 0;
    g_debug_trace_window_nonzero = 0;
    for (uint32_t& count : g_debug_trace_window_channel_nonzero) count = 0;
    g_debug_trace_window_peak = 0;
    g_debug_trace_first_nonzero_logged = 0;
    // Both files are opened again only when there is something to write, and opening empties them,
    // so each restart replaces the earlier contents.
    close_debug_file(&g_debug_audio_trace_file, TRACE_FILE_NAME);
}

void audio_debug_trace_log(const char* format, ...) {
    // Checked before the file is opened, so no trace file is created while the trace is off.
    if (g_audio_debug_trace_enabled != 1) return;
    if (!g_debug_audio_trace_file) {
        g_debug_audio_trace_file = std::fopen(TRACE_FILE_NAME, "w");
        if (!g_debug_audio_trace_file) {
            lumo_output_failed("sound debug file", TRACE_FILE_NAME, errno);
            return;  // dropped; the next line tries again
        }
    }
    va_list args;
    va_start(args, format);
    errno = 0;
    const bool written = std::vfprintf(g_debug_audio_trace_file, format, args) >= 0;
    va_end(args);
    if (!written || std::fflush(g_debug_audio_trace_file) != 0)
        lumo_output_failed("sound debug file", TRACE_FILE_NAME, errno);
}

void audio_debug_dump_state(const GBContext* ctx, const GBApu* apu, const char* reason) {
    if (g_audio_debug_trace_enabled != 1 || !apu) return;
    // Each frequency is the 11-bit register value, not hertz: the low three bits of the high
    // register above the low register, so 0x87 and 0x40 give 0x740, or 1856. The duty and wave
    // level are likewise cut from the registers as written, while lengths, volumes and positions
    // are the running state.
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X"
        " | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d"
        " | ch3 en=%d len=%d level=%u freq=%u pos=%d"
        " | ch4 en=%d len=%d vol=%d poly=%02X lfsr=%04X\n",
        context_cycles(ctx), reason ? reason : "-", apu->nr50, apu->nr51, apu->nr52,
        apu->ch1_enabled, apu->ch1_length, apu->ch1_volume, apu->nr11 >> 6,
        (unsigned)((apu->nr14 & 7) << 8 | apu->nr13), apu->ch1_duty_pos,
        apu->ch2_enabled, apu->ch2_length, apu->ch2_volume, apu->nr21 >> 6,
        (unsigned)((apu->nr24 & 7) << 8 | apu->nr23), apu->ch2_duty_pos,
        apu->ch3_enabled, apu->ch3_length, (unsigned)((apu->nr32 >> 5) & 3),
        (unsigned)((apu->nr34 & 7) << 8 | apu->nr33), apu->ch3_position,
        apu->ch4_enabled, apu->ch4_length, apu->ch4_volume, apu->nr43, apu->ch4_lfsr);
}

void audio_debug_on_sample(const GBContext* ctx, const GBApu* apu, int32_t left_unclamped, int32_t right_unclamped,
                           const int32_t channel_values[4]) {
    // Each switch is tested again because the combined flag only says that at least one of them is
    // on.
    if (g_audio_debug_trace_enabled == 1) trace_sample(ctx, apu, left_unclamped, right_unclamped, channel_values);
    if (g_audio_debug_enabled == 1) capture_sample(apu->last_left, apu->last_right);
}
