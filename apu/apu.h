// The sound unit: two square channels (the first with a frequency sweep), a
// wave channel and a noise channel, the 512 Hz frame sequencer driven by the
// divider, and the stereo mixer that produces 44,100 Hz samples through a
// DC-blocking filter. Beside it: the sound-debug capture and trace files and
// the process-wide sound statistics.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

// ---------------------------------------------------------------------------
// Sound-unit record
// ---------------------------------------------------------------------------

// The 192-byte sound-unit record. Savestates store it byte for byte, so the
// layout is a file format: little-endian, the reserved bytes stay zero.
// Registers hold the values as written; the read masks apply on reading.
struct GBApu {
    // Channel 1: square with sweep.
    uint8_t nr10;                 // sweep period 4-6, negate 3, shift 0-2
    uint8_t nr11;                 // duty 6-7, length load 0-5
    uint8_t nr12;                 // initial volume 4-7, increase 3, period 0-2
    uint8_t nr13;                 // frequency low 8 bits
    uint8_t nr14;                 // trigger 7, length enable 6, frequency high 0-2
    uint8_t reserved5[3];
    int32_t ch1_length;
    uint8_t ch1_length_enable;
    uint8_t reserved13[3];
    int32_t ch1_volume;
    int32_t ch1_envelope_timer;
    uint8_t ch1_enabled;
    uint8_t reserved25[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_shadow;    // 11-bit shadow frequency
    uint8_t ch1_sweep_enabled;
    uint8_t reserved35;
    uint32_t ch1_timer;           // frequency-timer accumulator
    int32_t ch1_duty_pos;         // duty step 0-7

    // Channel 2: square.
    uint8_t nr21;
    uint8_t nr22;
    uint8_t nr23;
    uint8_t nr24;
    uint32_t reserved48;
    int32_t ch2_length;
    uint8_t ch2_length_enable;
    uint8_t reserved57[3];
    int32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t reserved69[3];
    uint32_t ch2_timer;
    int32_t ch2_duty_pos;

    // Channel 3: wave.
    uint8_t nr30;                 // DAC on 7
    uint8_t nr31;                 // length load (8 bits)
    uint8_t nr32;                 // output level 5-6
    uint8_t nr33;
    uint8_t nr34;
    uint8_t wave_ram[16];         // FF30-FF3F, high nibble first
    uint8_t reserved101[3];
    int32_t ch3_length;
    uint8_t ch3_length_enable;
    uint8_t ch3_enabled;
    uint8_t reserved110[2];
    int32_t ch3_position;         // sample position 0-31
    uint32_t ch3_timer;

    // Channel 4: noise.
    uint8_t nr41;                 // length load 0-5
    uint8_t nr42;
    uint8_t nr43;                 // clock shift 4-7, 7-bit mode 3, divisor 0-2
    uint8_t nr44;
    int32_t ch4_length;
    uint8_t ch4_length_enable;
    uint8_t reserved129[3];
    int32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;            // 15-bit shift register
    uint8_t ch4_enabled;
    uint8_t reserved143;
    uint32_t ch4_timer;

    // Mixer, power and timing.
    uint8_t nr50;                 // left volume 4-6, right volume 0-2
    uint8_t nr51;                 // bits 0-3 to the right, 4-7 to the left
    uint8_t nr52;                 // bit 7 power as written; bits 0-3 traced only
    uint8_t reserved151;
    uint32_t reserved152;         // zero, cleared again at each power switch
    int32_t frame_sequencer_step; // 0-7
    uint32_t cycle_counter;       // cycles since the last power switch (wraps)
    uint32_t reserved164;         // 95 after creation and reset
    uint32_t sample_phase;        // +44,100 per cycle; a sample at 2^22
    int32_t left_in_prev;         // DC blocker: previous input
    int32_t right_in_prev;
    int32_t left_out_prev;        // DC blocker: previous output, unclamped
    int32_t right_out_prev;
    int16_t last_left;            // last sample produced
    int16_t last_right;
};

static_assert(sizeof(GBApu) == 192);
static_assert(offsetof(GBApu, nr10) == 0 && offsetof(GBApu, nr14) == 4);
static_assert(offsetof(GBApu, ch1_length) == 8);
static_assert(offsetof(GBApu, ch1_length_enable) == 12);
static_assert(offsetof(GBApu, ch1_volume) == 16);
static_assert(offsetof(GBApu, ch1_envelope_timer) == 20);
static_assert(offsetof(GBApu, ch1_enabled) == 24);
static_assert(offsetof(GBApu, ch1_sweep_timer) == 28);
static_assert(offsetof(GBApu, ch1_sweep_shadow) == 32);
static_assert(offsetof(GBApu, ch1_sweep_enabled) == 34);
static_assert(offsetof(GBApu, ch1_timer) == 36);
static_assert(offsetof(GBApu, ch1_duty_pos) == 40);
static_assert(offsetof(GBApu, nr21) == 44 && offsetof(GBApu, nr24) == 47);
static_assert(offsetof(GBApu, reserved48) == 48);
static_assert(offsetof(GBApu, ch2_length) == 52);
static_assert(offsetof(GBApu, ch2_length_enable) == 56);
static_assert(offsetof(GBApu, ch2_volume) == 60);
static_assert(offsetof(GBApu, ch2_envelope_timer) == 64);
static_assert(offsetof(GBApu, ch2_enabled) == 68);
static_assert(offsetof(GBApu, ch2_timer) == 72);
static_assert(offsetof(GBApu, ch2_duty_pos) == 76);
static_assert(offsetof(GBApu, nr30) == 80 && offsetof(GBApu, nr34) == 84);
static_assert(offsetof(GBApu, wave_ram) == 85);
static_assert(offsetof(GBApu, ch3_length) == 104);
static_assert(offsetof(GBApu, ch3_length_enable) == 108);
static_assert(offsetof(GBApu, ch3_enabled) == 109);
static_assert(offsetof(GBApu, ch3_position) == 112);
static_assert(offsetof(GBApu, ch3_timer) == 116);
static_assert(offsetof(GBApu, nr41) == 120 && offsetof(GBApu, nr44) == 123);
static_assert(offsetof(GBApu, ch4_length) == 124);
static_assert(offsetof(GBApu, ch4_length_enable) == 128);
static_assert(offsetof(GBApu, ch4_volume) == 132);
static_assert(offsetof(GBApu, ch4_envelope_timer) == 136);
static_assert(offsetof(GBApu, ch4_lfsr) == 140);
static_assert(offsetof(GBApu, ch4_enabled) == 142);
static_assert(offsetof(GBApu, ch4_timer) == 144);
static_assert(offsetof(GBApu, nr50) == 148);
static_assert(offsetof(GBApu, nr51) == 149);
static_assert(offsetof(GBApu, nr52) == 150);
static_assert(offsetof(GBApu, reserved152) == 152);
static_assert(offsetof(GBApu, frame_sequencer_step) == 156);
static_assert(offsetof(GBApu, cycle_counter) == 160);
static_assert(offsetof(GBApu, reserved164) == 164);
static_assert(offsetof(GBApu, sample_phase) == 168);
static_assert(offsetof(GBApu, left_in_prev) == 172);
static_assert(offsetof(GBApu, right_in_prev) == 176);
static_assert(offsetof(GBApu, left_out_prev) == 180);
static_assert(offsetof(GBApu, right_out_prev) == 184);
static_assert(offsetof(GBApu, last_left) == 188);
static_assert(offsetof(GBApu, last_right) == 190);

// One sample is due each time sample_phase reaches this value.
constexpr uint32_t GB_AUDIO_PHASE_ONE = 1u << 22;
constexpr uint32_t GB_AUDIO_SAMPLE_RATE = 44100;

// ---------------------------------------------------------------------------
// Sound unit
// ---------------------------------------------------------------------------

// A zero-filled record (NULL when memory runs out); gb_audio_reset gives the
// registers their values.
GBApu* gb_audio_create(void);
// Closes the sound-debug files and frees the record.
void gb_audio_destroy(GBApu* apu);
// Post-boot state.
void gb_audio_reset(GBApu* apu);

// FF10-FF3F. Without a sound unit reads give 0xFF and writes do nothing. The
// caller runs the batched cycles first (lumo_audio_sync).
uint8_t gb_audio_read(GBContext* ctx, uint16_t addr);
void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value);
// The CGB registers FF76 (channels 1 and 2) and FF77 (channels 3 and 4).
uint8_t gb_audio_read_pcm12(const GBApu* apu);
uint8_t gb_audio_read_pcm34(const GBApu* apu);

// Advances the unit by cpu_cycles CPU cycles; div_at_start is the 16-bit DIV
// counter at the first of them, odd_phase the CPU-cycle remainder carried in
// double speed. Does nothing while the unit is powered off.
void gb_audio_step_timed(GBContext* ctx, uint16_t div_at_start, uint32_t cpu_cycles, bool double_speed,
                         uint8_t odd_phase);
// A DIV write: old_div is the counter before the reset to 0.
void gb_audio_div_reset(GBApu* apu, uint16_t old_div, bool double_speed);
// Cycles until the next sample is due (at least 1), or 0xFFFFFFFF while the
// unit produces no samples.
uint32_t gb_audio_cycles_until_sample(const GBApu* apu);
// The last sample produced (0 without a sound unit); either output may be NULL.
void gb_audio_get_samples(const GBApu* apu, int16_t* left, int16_t* right);

// Savestate block: the whole record, exactly gb_audio_state_size() bytes.
size_t gb_audio_state_size(void);
bool gb_audio_save_state(const GBApu* apu, void* dest, size_t size);
bool gb_audio_load_state(GBApu* apu, const void* src, size_t size);

// ---------------------------------------------------------------------------
// Sound-debug capture and trace (process-wide)
// ---------------------------------------------------------------------------

// Switches, set by the driver at start-up. Changing either restarts both
// files.
void gb_audio_set_debug(bool enabled);
void gb_audio_set_debug_trace(bool enabled);
// Whether the trace is on. Its sample lines carry the context's cycle count
// as they are written, so while it is on the clock runs the sound unit at
// every tick instead of in batches.
bool gb_audio_debug_trace_on(void);
// Capture length; 0 means the default of 10 seconds.
void gb_audio_set_debug_capture_seconds(uint32_t seconds);

// Flushes and closes the capture, closes the trace and restarts both.
void audio_debug_capture_reset(void);
// Writes the pending capture frames.
void audio_debug_capture_flush(void);
// One line into "debug_audio_trace.log" while the trace is on.
void audio_debug_trace_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The "[STATE]" trace line; ctx and reason may be NULL.
void audio_debug_dump_state(const GBContext* ctx, const GBApu* apu, const char* reason);

// ---------------------------------------------------------------------------
// Sound statistics (process-wide, main thread)
// ---------------------------------------------------------------------------

struct GBAudioStats {
    uint32_t generated;          // samples produced in the current window
    uint32_t queued;             // frames put into the front end's ring
    uint32_t dropped;            // frames dropped on a full ring
    uint32_t buffer_fill;        // at the last report
    uint32_t buffer_capacity;
    uint32_t buffer_max_fill;
    float buffer_ms;
    uint32_t sample_rate;        // device rate
    uint64_t window_start_ms;    // 0 before the first tick
    float rate_hz;               // measured over the last complete window
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t underruns;          // in the current window
    uint32_t reserved60;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
    uint8_t reserved98[6];
};

static_assert(sizeof(GBAudioStats) == 104);
static_assert(offsetof(GBAudioStats, buffer_ms) == 24);
static_assert(offsetof(GBAudioStats, window_start_ms) == 32);
static_assert(offsetof(GBAudioStats, rate_hz) == 40);
static_assert(offsetof(GBAudioStats, underruns) == 56);
static_assert(offsetof(GBAudioStats, total_generated) == 64);
static_assert(offsetof(GBAudioStats, total_underruns) == 88);
static_assert(offsetof(GBAudioStats, enabled) == 96);
static_assert(offsetof(GBAudioStats, log_to_console) == 97);

extern GBAudioStats g_audio_stats;

// Clears the record and enables it (context creation with sound).
void audio_stats_init(void);
void audio_stats_set_log_to_console(bool enabled);
// The once-per-second window step, with real-time milliseconds.
void audio_stats_tick(uint64_t now_ms);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t rate);
// Two-line overlay summary; valid until the next call.
const char* audio_stats_get_summary(void);
