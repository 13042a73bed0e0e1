// The sound unit: channels, frame sequencer, mixer and DC-blocking filter.
//
// The unit keeps no clock of its own. The clock hands it batches of CPU
// cycles, together with the DIV counter at the batch start, whenever
// something reads or changes the unit (and at the end of each run); the
// frame sequencer runs on the falling edges of DIV bit 12 (bit 13 in double
// speed) found inside a batch. Within a batch the channels advance in chunks
// that end exactly at sample points, so the result never depends on how an
// interval is split into calls.
#include "apu/apu.h"

#include <cstdlib>
#include <cstring>

#include "apu/audio_internal.h"
#include "core/gb.h"

namespace {

constexpr uint8_t DUTY_CYCLES[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},  // 12.5 %
    {1, 0, 0, 0, 0, 0, 0, 1},  // 25 %
    {1, 0, 0, 0, 0, 1, 1, 1},  // 50 %
    {0, 1, 1, 1, 1, 1, 1, 0},  // 75 %
};

constexpr uint32_t NOISE_DIVISORS[8] = {8, 16, 32, 48, 64, 80, 96, 112};

constexpr uint32_t RESERVED164_VALUE = 95;
// Bytes cleared by a power-off: every register NR10-NR51, the wave RAM and
// all channel state.
constexpr size_t POWER_OFF_CLEAR_BYTES = offsetof(GBApu, nr52);
// Bytes cleared by a reset: everything before last_left.
constexpr size_t RESET_CLEAR_BYTES = offsetof(GBApu, last_left);

inline bool apu_powered(const GBApu* apu) { return (apu->nr52 & 0x80) != 0; }

inline uint32_t square_frequency(uint8_t lo, uint8_t hi) { return (uint32_t)(hi & 7) << 8 | lo; }

// APU cycles until the next sample point, at least 1.
inline uint32_t cycles_to_next_sample(const GBApu* apu) {
    uint32_t c = (GB_AUDIO_PHASE_ONE + (GB_AUDIO_SAMPLE_RATE - 1) - apu->sample_phase) / GB_AUDIO_SAMPLE_RATE;
    return c ? c : 1;
}

// The current 4-bit wave sample after the output-level shift (level 0 gives
// the mid value 8, which the mixer turns into silence).
inline int32_t wave_sample(const GBApu* apu) {
    uint32_t pos = (uint32_t)apu->ch3_position & 31;
    uint8_t byte = apu->wave_ram[pos >> 1];
    int32_t s = (pos & 1) ? (byte & 0x0F) : (byte >> 4);
    switch ((apu->nr32 >> 5) & 3) {
        case 0: return 8;
        case 1: return s;
        case 2: return s >> 1;
        default: return s >> 2;
    }
}

inline uint8_t duty_bit(uint8_t nrx1, int32_t duty_pos) { return DUTY_CYCLES[nrx1 >> 6][(uint32_t)duty_pos & 7]; }

// ---------------------------------------------------------------------------
// Frame sequencer
// ---------------------------------------------------------------------------

inline void clock_length(int32_t* length, uint8_t length_enable, uint8_t* enabled) {
    if (length_enable == 1 && *length > 0) {
        *length -= 1;
        if (*length == 0) *enabled = 0;
    }
}

// New sweep frequency: shadow plus or minus shadow >> shift, as 16 bits.
inline uint16_t sweep_calculate(uint16_t shadow, uint8_t nr10) {
    uint16_t delta = (uint16_t)(shadow >> (nr10 & 7));
    return (nr10 & 0x08) ? (uint16_t)(shadow - delta) : (uint16_t)(shadow + delta);
}

void clock_sweep(GBApu* apu) {
    if (!apu->ch1_sweep_enabled || !apu->ch1_enabled) return;
    apu->ch1_sweep_timer -= 1;
    if (apu->ch1_sweep_timer > 0) return;
    int32_t period = (apu->nr10 >> 4) & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    if (period == 0 || (apu->nr10 & 7) == 0) return;
    uint16_t next = sweep_calculate(apu->ch1_sweep_shadow, apu->nr10);
    if (next > 0x7FF) {
        apu->ch1_enabled = 0;
        return;
    }
    apu->ch1_sweep_shadow = next;
    apu->nr13 = (uint8_t)(next & 0xFF);
    apu->nr14 = (uint8_t)((apu->nr14 & 0xF8) | (next >> 8));
    if (sweep_calculate(next, apu->nr10) >= 0x800) apu->ch1_enabled = 0;
}

void step_envelope(uint8_t nrx2, int32_t* timer, int32_t* volume) {
    if (*timer <= 0) return;  // a stopped envelope stays stopped
    *timer -= 1;
    if (*timer != 0) return;
    int32_t period = nrx2 & 7;
    if (period == 0) {
        *timer = 8;
        return;
    }
    *timer = period;
    if (nrx2 & 0x08) {
        if (*volume < 15) *volume += 1;
    } else if (*volume > 0) {
        *volume -= 1;
    }
}

void audio_clock_frame_sequencer(GBApu* apu) {
    uint32_t step = ((uint32_t)apu->frame_sequencer_step + 1) & 7;
    apu->frame_sequencer_step = (int32_t)step;
    if ((step & 1) == 0) {
        clock_length(&apu->ch1_length, apu->ch1_length_enable, &apu->ch1_enabled);
        clock_length(&apu->ch2_length, apu->ch2_length_enable, &apu->ch2_enabled);
        clock_length(&apu->ch3_length, apu->ch3_length_enable, &apu->ch3_enabled);
        clock_length(&apu->ch4_length, apu->ch4_length_enable, &apu->ch4_enabled);
    }
    if (step == 2 || step == 6) clock_sweep(apu);
    if (step == 7) {
        if (apu->ch1_enabled) step_envelope(apu->nr12, &apu->ch1_envelope_timer, &apu->ch1_volume);
        if (apu->ch2_enabled) step_envelope(apu->nr22, &apu->ch2_envelope_timer, &apu->ch2_volume);
        if (apu->ch4_enabled) step_envelope(apu->nr42, &apu->ch4_envelope_timer, &apu->ch4_volume);
    }
}

// ---------------------------------------------------------------------------
// Mixer
// ---------------------------------------------------------------------------

// One pass of the DC blocker: y = x - x_prev + floor(y_prev * 255 / 256).
// Computed in 64 bits so that a damaged savestate cannot overflow it.
inline int32_t dc_block(int32_t x, int32_t* in_prev, int32_t* out_prev) {
    int64_t y = (int64_t)x - *in_prev + (((int64_t)*out_prev * 32640) >> 15);
    *in_prev = x;
    *out_prev = (int32_t)y;
    return (int32_t)y;
}

inline int16_t clamp16(int32_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return (int16_t)v;
}

// What the mixer takes from the registers and the channels' volumes, which
// change only between two calls of audio_advance: each channel's level when
// heard (0 when not: a channel is heard only while it is enabled and its DAC
// has a non-zero initial volume, NRx2 >= 0x10), the square channels' duty
// patterns, the routing and the master volumes.
struct Mixer {
    int32_t level[4];     // channels 1, 2 and 4: the volume; channel 3: 1 when heard
    uint8_t duty[2];      // bit i: the duty step i of channels 1 and 2
    int32_t right[4];     // -1 where NR51 sends the channel right, else 0
    int32_t left[4];
    int32_t left_gain;    // (volume + 1) * 64
    int32_t right_gain;
};

// The duty patterns as bytes, bit i for step i.
constexpr struct DutyPatterns {
    uint8_t v[4];
} k_duty_patterns = [] {
    DutyPatterns t{};
    for (unsigned d = 0; d < 4; d++)
        for (unsigned i = 0; i < 8; i++) t.v[d] = (uint8_t)(t.v[d] | DUTY_CYCLES[d][i] << i);
    return t;
}();

inline Mixer mixer_of(const GBApu* apu) {
    Mixer m;
    m.level[0] = (apu->ch1_enabled && apu->nr12 >= 0x10) ? (apu->ch1_volume & 0x0F) : 0;
    m.level[1] = (apu->ch2_enabled && apu->nr22 >= 0x10) ? (apu->ch2_volume & 0x0F) : 0;
    m.level[2] = (apu->ch3_enabled && (apu->nr30 & 0x80)) ? 1 : 0;
    m.level[3] = (apu->ch4_enabled && apu->nr42 >= 0x10) ? (apu->ch4_volume & 0x0F) : 0;
    m.duty[0] = k_duty_patterns.v[apu->nr11 >> 6];
    m.duty[1] = k_duty_patterns.v[apu->nr21 >> 6];
    for (int i = 0; i < 4; ++i) {
        m.right[i] = (apu->nr51 & (0x01 << i)) ? -1 : 0;
        m.left[i] = (apu->nr51 & (0x10 << i)) ? -1 : 0;
    }
    m.left_gain = (((apu->nr50 >> 4) & 7) + 1) * 64;
    m.right_gain = ((apu->nr50 & 7) + 1) * 64;
    return m;
}

// The samples of one audio_advance on their way to the sound callback,
// handed on in order, some at a time.
struct SampleSink {
    GBContext* ctx;
    unsigned count = 0;
    int16_t pairs[64][2];

    explicit SampleSink(GBContext* context) : ctx(context) {}
    void push(int16_t left, int16_t right) {
        pairs[count][0] = left;
        pairs[count][1] = right;
        if (++count == 64) flush();
    }
    void flush() {
        if (g_audio_stats.enabled == 1) {
            g_audio_stats.generated += count;
            g_audio_stats.total_generated += count;
        }
        for (unsigned i = 0; i < count; ++i) gb_audio_callback(ctx, pairs[i][0], pairs[i][1]);
        count = 0;
    }
};

void audio_produce_sample(const GBContext* ctx, GBApu* apu, const Mixer& m, SampleSink& sink) {
    // Channel values before routing: a square wave's level is positive on a
    // high duty step and negative on a low one, the noise channel's when the
    // shift register's low bit is clear.
    int32_t value[4];
    value[0] = (int32_t)(((m.duty[0] >> ((uint32_t)apu->ch1_duty_pos & 7)) & 1) * 2) - 1;
    value[0] *= m.level[0];
    value[1] = (int32_t)(((m.duty[1] >> ((uint32_t)apu->ch2_duty_pos & 7)) & 1) * 2) - 1;
    value[1] *= m.level[1];
    value[2] = m.level[2] ? wave_sample(apu) - 8 : 0;
    value[3] = (1 - (int32_t)(apu->ch4_lfsr & 1) * 2) * m.level[3];

    int32_t left = 0, right = 0;
    for (int i = 0; i < 4; ++i) {
        right += value[i] & m.right[i];
        left += value[i] & m.left[i];
    }
    int32_t xl = left * m.left_gain;
    int32_t xr = right * m.right_gain;

    int32_t yl = dc_block(xl, &apu->left_in_prev, &apu->left_out_prev);
    int32_t yr = dc_block(xr, &apu->right_in_prev, &apu->right_out_prev);
    apu->last_left = clamp16(yl);
    apu->last_right = clamp16(yr);

    if (g_audio_debug_any_enabled) audio_debug_on_sample(ctx, apu, yl, yr, value);
    sink.push(apu->last_left, apu->last_right);
}

// ---------------------------------------------------------------------------
// Channel timers
// ---------------------------------------------------------------------------

// Adds c cycles to a frequency timer and returns how many whole periods
// elapsed (the timer keeps the remainder). Between two samples a square or
// wave timer passes its period at most once unless its frequency is very
// high, so the division is rare.
inline uint32_t advance_timer(uint32_t* timer, uint32_t c, uint32_t period) {
    const uint32_t sum = *timer + c;
    if (sum < period) {
        *timer = sum;
        return 0;
    }
    if (sum - period < period) {
        *timer = sum - period;
        return 1;
    }
    const uint32_t steps = sum / period;
    *timer = sum - steps * period;
    return steps;
}

// The noise timer passes its period (a divisor of 8 to 112 shifted left)
// many times between two samples where it runs fast: the shift comes off
// first, and each divisor divides as a constant.
inline uint32_t advance_noise_timer(uint32_t* timer, uint32_t c, uint8_t nr43) {
    const uint32_t shift = nr43 >> 4;
    const uint32_t period = NOISE_DIVISORS[nr43 & 7] << shift;
    const uint32_t sum = *timer + c;
    if (sum < period) {
        *timer = sum;
        return 0;
    }
    const uint32_t shifted = sum >> shift;
    uint32_t steps;
    switch (nr43 & 7) {
    case 0: steps = shifted / 8; break;
    case 1: steps = shifted / 16; break;
    case 2: steps = shifted / 32; break;
    case 3: steps = shifted / 48; break;
    case 4: steps = shifted / 64; break;
    case 5: steps = shifted / 80; break;
    case 6: steps = shifted / 96; break;
    default: steps = shifted / 112; break;
    }
    *timer = sum - steps * period;
    return steps;
}

// The noise channel's shift register after `shifts` steps: each shifts it
// right and feeds bit 0 XOR bit 1 in at bit 14 (and, in 7-bit mode, at bit 6
// as well). Several steps go at once: the bits fed in are those of
// lfsr ^ (lfsr >> 1) from the bottom, as long as they come from bits not yet
// replaced (14 steps; in 7-bit mode 6, where bits 0-6 run as a register of
// their own and the bits above only take the fed bits in at the top).
inline void lfsr_shift(GBApu* apu, uint32_t shifts) {
    uint32_t lfsr = apu->ch4_lfsr;
    if (apu->nr43 & 0x08) {
        while (shifts) {
            const uint32_t k = shifts < 6 ? shifts : 6;
            const uint32_t low = lfsr & 0x7F, high = lfsr >> 7;
            const uint32_t fed = (low ^ (low >> 1)) & ((1u << k) - 1);
            lfsr = ((high >> k) | fed << (8 - k)) << 7 | (low >> k) | fed << (7 - k);
            shifts -= k;
        }
    } else {
        while (shifts) {
            const uint32_t k = shifts < 14 ? shifts : 14;
            const uint32_t fed = (lfsr ^ (lfsr >> 1)) & ((1u << k) - 1);
            lfsr = (lfsr >> k) | fed << (15 - k);
            shifts -= k;
        }
    }
    apu->ch4_lfsr = (uint16_t)lfsr;
}

// The frequency-timer periods of the square and wave channels, 0 for a
// disabled channel, which stays frozen. Within one audio_advance they do not
// change: the registers and the sweep change only between its calls.
struct ChannelPeriods {
    uint32_t p[3];
    bool noise;  // channel 4 enabled
};

inline ChannelPeriods channel_periods(const GBApu* apu) {
    ChannelPeriods t;
    t.p[0] = apu->ch1_enabled ? (2048 - square_frequency(apu->nr13, apu->nr14)) * 4 : 0;
    t.p[1] = apu->ch2_enabled ? (2048 - square_frequency(apu->nr23, apu->nr24)) * 4 : 0;
    t.p[2] = apu->ch3_enabled ? (2048 - square_frequency(apu->nr33, apu->nr34)) * 2 : 0;
    t.noise = apu->ch4_enabled != 0;
    return t;
}

// Advances the channels by c cycles.
inline void advance_channels(GBApu* apu, const ChannelPeriods& t, uint32_t c) {
    if (t.p[0]) {
        if (const uint32_t steps = advance_timer(&apu->ch1_timer, c, t.p[0]))
            apu->ch1_duty_pos = (int32_t)(((uint32_t)apu->ch1_duty_pos + steps) & 7);
    }
    if (t.p[1]) {
        if (const uint32_t steps = advance_timer(&apu->ch2_timer, c, t.p[1]))
            apu->ch2_duty_pos = (int32_t)(((uint32_t)apu->ch2_duty_pos + steps) & 7);
    }
    if (t.p[2]) {
        if (const uint32_t steps = advance_timer(&apu->ch3_timer, c, t.p[2]))
            apu->ch3_position = (int32_t)(((uint32_t)apu->ch3_position + steps) & 31);
    }
    if (t.noise) {
        if (const uint32_t steps = advance_noise_timer(&apu->ch4_timer, c, apu->nr43)) lfsr_shift(apu, steps);
    }
}

// Advances the unit by n APU cycles in chunks that end no later than the
// next sample point, producing each sample as its point is reached. The
// unit's record is worked on as a copy of its own, which nothing outside
// can reach while the samples go out.
void audio_advance(GBContext* ctx, GBApu* unit, uint32_t n) {
    if (n < cycles_to_next_sample(unit)) {  // no sample in these cycles (a tick with --eager-audio)
        advance_channels(unit, channel_periods(unit), n);
        unit->cycle_counter += n;
        unit->sample_phase += n * GB_AUDIO_SAMPLE_RATE;
        return;
    }
    GBApu apu = *unit;
    const ChannelPeriods periods = channel_periods(&apu);
    const Mixer mixer = mixer_of(&apu);
    SampleSink sink(ctx);
    while (n) {
        uint32_t c = cycles_to_next_sample(&apu);
        if (c > n) c = n;
        advance_channels(&apu, periods, c);
        apu.cycle_counter += c;
        apu.sample_phase += c * GB_AUDIO_SAMPLE_RATE;
        if (apu.sample_phase >= GB_AUDIO_PHASE_ONE) {
            apu.sample_phase -= GB_AUDIO_PHASE_ONE;
            audio_produce_sample(ctx, &apu, mixer, sink);
        }
        n -= c;
    }
    *unit = apu;
    sink.flush();
}

// ---------------------------------------------------------------------------
// Triggers, power
// ---------------------------------------------------------------------------

void trigger_ch1(GBContext* ctx, GBApu* apu) {
    apu->ch1_enabled = apu->nr12 >= 0x08;
    if (apu->ch1_length == 0) apu->ch1_length = 64;
    apu->ch1_timer = 0;
    apu->ch1_duty_pos = 0;
    apu->ch1_volume = apu->nr12 >> 4;
    apu->ch1_envelope_timer = (apu->nr12 & 7) ? (apu->nr12 & 7) : 8;
    apu->ch1_sweep_shadow = (uint16_t)square_frequency(apu->nr13, apu->nr14);
    int32_t period = (apu->nr10 >> 4) & 7;
    uint8_t shift = apu->nr10 & 7;
    apu->ch1_sweep_timer = period ? period : 8;
    apu->ch1_sweep_enabled = (period != 0 || shift != 0);
    if (shift != 0 && sweep_calculate(apu->ch1_sweep_shadow, apu->nr10) >= 0x800) apu->ch1_enabled = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch1");
}

void trigger_ch2(GBContext* ctx, GBApu* apu) {
    apu->ch2_enabled = apu->nr22 >= 0x08;
    if (apu->ch2_length == 0) apu->ch2_length = 64;
    apu->ch2_timer = 0;
    apu->ch2_duty_pos = 0;
    apu->ch2_volume = apu->nr22 >> 4;
    apu->ch2_envelope_timer = (apu->nr22 & 7) ? (apu->nr22 & 7) : 8;
    audio_debug_dump_state(ctx, apu, "trigger-ch2");
}

void trigger_ch3(GBContext* ctx, GBApu* apu) {
    apu->ch3_enabled = (apu->nr30 & 0x80) ? 1 : 0;
    if (apu->ch3_length == 0) apu->ch3_length = 256;
    apu->ch3_position = 0;
    apu->ch3_timer = 0;
    audio_debug_dump_state(ctx, apu, "trigger-ch3");
}

void trigger_ch4(GBContext* ctx, GBApu* apu) {
    apu->ch4_enabled = apu->nr42 >= 0x08;
    if (apu->ch4_length == 0) apu->ch4_length = 64;
    apu->ch4_timer = 0;
    apu->ch4_volume = apu->nr42 >> 4;
    apu->ch4_envelope_timer = (apu->nr42 & 7) ? (apu->nr42 & 7) : 8;
    apu->ch4_lfsr = 0x7FFF;
    audio_debug_dump_state(ctx, apu, "trigger-ch4");
}

// Timing state that both power switches restart; the filter state stays.
void restart_timing(GBApu* apu) {
    apu->reserved152 = 0;
    apu->frame_sequencer_step = 7;
    apu->cycle_counter = 0;
    apu->sample_phase = 0;
    apu->last_left = 0;
    apu->last_right = 0;
}

void write_nr52(GBContext* ctx, GBApu* apu, uint8_t value) {
    bool was_on = apu_powered(apu);
    apu->nr52 = (uint8_t)((apu->nr52 & 0x0F) | (value & 0x80));
    if (!(value & 0x80)) {
        std::memset(apu, 0, POWER_OFF_CLEAR_BYTES);
        restart_timing(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-off");
    } else {
        if (!was_on) restart_timing(apu);
        audio_debug_dump_state(ctx, apu, "nr52-power-on");
    }
}

const char* register_name(uint16_t addr) {
    static const char* const names[] = {
        "NR10", "NR11", "NR12", "NR13", "NR14", nullptr, "NR21", "NR22", "NR23",
        "NR24", "NR30", "NR31", "NR32", "NR33", "NR34", nullptr, "NR41", "NR42",
        "NR43", "NR44", "NR50", "NR51", "NR52",
    };
    if (addr >= 0xFF10 && addr <= 0xFF26 && names[addr - 0xFF10]) return names[addr - 0xFF10];
    return "WAVE";
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

GBApu* gb_audio_create(void) {
    GBApu* apu = static_cast<GBApu*>(std::calloc(1, sizeof(GBApu)));
    if (apu) apu->reserved164 = RESERVED164_VALUE;
    return apu;
}

void gb_audio_destroy(GBApu* apu) {
    if (!apu) return;
    audio_debug_capture_reset();
    std::free(apu);
}

void gb_audio_reset(GBApu* apu) {
    if (!apu) return;
    audio_debug_capture_reset();
    std::memset(apu, 0, RESET_CLEAR_BYTES);
    apu->frame_sequencer_step = 7;
    apu->last_left = 0;
    apu->last_right = 0;
    apu->reserved164 = RESERVED164_VALUE;
    apu->sample_phase = 0;
    apu->nr10 = 0x80;
    apu->nr11 = 0xBF;
    apu->nr12 = 0xF3;
    apu->nr13 = 0x00;
    apu->nr14 = 0xBF;
    apu->nr21 = 0x3F;
    apu->nr22 = 0x00;
    apu->nr23 = 0x00;
    apu->nr24 = 0xBF;
    apu->nr30 = 0x7F;
    apu->nr31 = 0xFF;
    apu->nr32 = 0x9F;
    apu->nr33 = 0x00;
    apu->nr34 = 0xBF;
    apu->nr41 = 0xFF;
    apu->nr42 = 0x00;
    apu->nr43 = 0x00;
    apu->nr44 = 0xBF;
    apu->nr50 = 0x77;
    apu->nr51 = 0xF3;
    apu->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, apu, "reset");
}

// ---------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------

uint8_t gb_audio_read(GBContext* ctx, uint16_t addr) {
    if (!ctx || !ctx->apu) return 0xFF;
    const GBApu* apu = ctx->apu;
    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        if (apu->ch3_enabled) return apu->wave_ram[((uint32_t)apu->ch3_position & 31) >> 1];
        return apu->wave_ram[addr & 0x0F];
    }
    switch (addr) {
        case 0xFF10: return apu->nr10 | 0x80;
        case 0xFF11: return apu->nr11 | 0x3F;
        case 0xFF12: return apu->nr12;
        case 0xFF14: return apu->nr14 | 0xBF;
        case 0xFF16: return apu->nr21 | 0x3F;
        case 0xFF17: return apu->nr22;
        case 0xFF19: return apu->nr24 | 0xBF;
        case 0xFF1A: return apu->nr30 | 0x7F;
        case 0xFF1C: return apu->nr32 | 0x9F;
        case 0xFF1E: return apu->nr34 | 0xBF;
        case 0xFF21: return apu->nr42;
        case 0xFF22: return apu->nr43;
        case 0xFF23: return apu->nr44 | 0xBF;
        case 0xFF24: return apu->nr50;
        case 0xFF25: return apu->nr51;
        case 0xFF26:
            return (uint8_t)((apu->nr52 & 0x80) | (apu->ch1_enabled ? 0x01 : 0) | (apu->ch2_enabled ? 0x02 : 0) |
                             (apu->ch3_enabled ? 0x04 : 0) | (apu->ch4_enabled ? 0x08 : 0) | 0x70);
        default: return 0xFF;  // write-only and unused addresses
    }
}

void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx || !ctx->apu) return;
    GBApu* apu = ctx->apu;
    audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, addr, register_name(addr), value);

    if (addr >= 0xFF30 && addr <= 0xFF3F) {
        // Wave RAM stays writable while the unit is off, not while channel 3 plays.
        if (!apu->ch3_enabled) apu->wave_ram[addr & 0x0F] = value;
        return;
    }
    if (addr == 0xFF26) {
        write_nr52(ctx, apu, value);
        return;
    }
    if (!apu_powered(apu)) return;

    switch (addr) {
        case 0xFF10: apu->nr10 = value; break;
        case 0xFF11:
            apu->nr11 = value;
            apu->ch1_length = 64 - (value & 0x3F);
            break;
        case 0xFF12:
            apu->nr12 = value;
            if (value <= 7) apu->ch1_enabled = 0;  // DAC off
            break;
        case 0xFF13: apu->nr13 = value; break;
        case 0xFF14:
            apu->nr14 = value;
            apu->ch1_length_enable = (value >> 6) & 1;
            if (value & 0x80) trigger_ch1(ctx, apu);
            break;
        case 0xFF16:
            apu->nr21 = value;
            apu->ch2_length = 64 - (value & 0x3F);
            break;
        case 0xFF17:
            apu->nr22 = value;
            if (value <= 7) apu->ch2_enabled = 0;
            break;
        case 0xFF18: apu->nr23 = value; break;
        case 0xFF19:
            apu->nr24 = value;
            apu->ch2_length_enable = (value >> 6) & 1;
            if (value & 0x80) trigger_ch2(ctx, apu);
            break;
        case 0xFF1A:
            apu->nr30 = value;
            if (!(value & 0x80)) apu->ch3_enabled = 0;
            break;
        case 0xFF1B:
            apu->nr31 = value;
            apu->ch3_length = 256 - value;
            break;
        case 0xFF1C: apu->nr32 = value; break;
        case 0xFF1D: apu->nr33 = value; break;
        case 0xFF1E:
            apu->nr34 = value;
            apu->ch3_length_enable = (value >> 6) & 1;
            if (value & 0x80) trigger_ch3(ctx, apu);
            break;
        case 0xFF20:
            apu->nr41 = value;
            apu->ch4_length = 64 - (value & 0x3F);
            break;
        case 0xFF21:
            apu->nr42 = value;
            if (value <= 7) apu->ch4_enabled = 0;
            break;
        case 0xFF22: apu->nr43 = value; break;
        case 0xFF23:
            apu->nr44 = value;
            apu->ch4_length_enable = (value >> 6) & 1;
            if (value & 0x80) trigger_ch4(ctx, apu);
            break;
        case 0xFF24: apu->nr50 = value; break;
        case 0xFF25: apu->nr51 = value; break;
        default: break;  // FF15, FF1F, FF27-FF2F
    }
}

uint8_t gb_audio_read_pcm12(const GBApu* apu) {
    if (!apu || !apu_powered(apu)) return 0;
    uint8_t lo = (apu->ch1_enabled && duty_bit(apu->nr11, apu->ch1_duty_pos)) ? (apu->ch1_volume & 0x0F) : 0;
    uint8_t hi = (apu->ch2_enabled && duty_bit(apu->nr21, apu->ch2_duty_pos)) ? (apu->ch2_volume & 0x0F) : 0;
    return (uint8_t)(hi << 4 | lo);
}

uint8_t gb_audio_read_pcm34(const GBApu* apu) {
    if (!apu || !apu_powered(apu)) return 0;
    uint8_t lo = 0;
    if (apu->ch3_enabled && ((apu->nr32 >> 5) & 3) != 0) lo = (uint8_t)(wave_sample(apu) & 0x0F);
    uint8_t hi = (apu->ch4_enabled && !(apu->ch4_lfsr & 1)) ? (apu->ch4_volume & 0x0F) : 0;
    return (uint8_t)(hi << 4 | lo);
}

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

void gb_audio_step_timed(GBContext* ctx, uint16_t div_at_start, uint32_t cpu_cycles, bool double_speed,
                         uint8_t odd_phase) {
    if (!ctx || !ctx->apu || cpu_cycles == 0) return;
    GBApu* apu = ctx->apu;
    if (!apu_powered(apu)) return;

    // The sequencer is clocked as DIV reaches a multiple of this period.
    const uint16_t period = double_speed ? 0x4000 : 0x2000;
    uint16_t div = div_at_start;
    uint32_t odd = odd_phase & 1;
    uint32_t left = cpu_cycles;

    auto advance_cpu = [&](uint32_t k) {
        if (!double_speed) {
            audio_advance(ctx, apu, k);
            return;
        }
        uint32_t apu_cycles = (odd + k) >> 1;
        odd = (odd + k) & 1;
        if (apu_cycles) audio_advance(ctx, apu, apu_cycles);
    };

    while (left) {
        uint32_t to_edge = (uint16_t)((uint16_t)((div | (period - 1)) + 1) - div);
        if (to_edge > left) {
            advance_cpu(left);
            return;
        }
        // The sequencer step takes effect before the cycle on which DIV
        // reaches the edge.
        if (to_edge >= 2) {
            advance_cpu(to_edge - 1);
            div = (uint16_t)(div + to_edge - 1);
        }
        audio_clock_frame_sequencer(apu);
        advance_cpu(1);
        div = (uint16_t)(div + 1);
        left -= to_edge;
    }
}

void gb_audio_div_reset(GBApu* apu, uint16_t old_div, bool double_speed) {
    if (!apu || !apu_powered(apu)) return;
    uint16_t bit = double_speed ? 0x2000 : 0x1000;
    if (old_div & bit) audio_clock_frame_sequencer(apu);
}

uint32_t gb_audio_cycles_until_sample(const GBApu* apu) {
    if (!apu || !apu_powered(apu)) return 0xFFFFFFFFu;
    return cycles_to_next_sample(apu);
}

void gb_audio_get_samples(const GBApu* apu, int16_t* left, int16_t* right) {
    if (left) *left = apu ? apu->last_left : 0;
    if (right) *right = apu ? apu->last_right : 0;
}

// ---------------------------------------------------------------------------
// Savestate block
// ---------------------------------------------------------------------------

size_t gb_audio_state_size(void) { return sizeof(GBApu); }

bool gb_audio_save_state(const GBApu* apu, void* dest, size_t size) {
    if (!apu || !dest || size != sizeof(GBApu)) return false;
    std::memcpy(dest, apu, sizeof(GBApu));
    return true;
}

bool gb_audio_load_state(GBApu* apu, const void* src, size_t size) {
    if (!apu || !src || size != sizeof(GBApu)) return false;
    std::memcpy(apu, src, sizeof(GBApu));
    return true;
}
