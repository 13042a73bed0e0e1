// The sound unit: four channels, the frame sequencer and the stereo mixer
// producing 44,100 Hz samples, plus its debug files and statistics.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

// The 192-byte sound-unit record (stored byte for byte in savestates).
// Placeholder layout until the sound unit lands; the size is final.
struct GBApu {
    uint8_t bytes[192];
};
static_assert(sizeof(GBApu) == 192);

GBApu* gb_audio_create(void);
void gb_audio_destroy(GBApu* apu);
void gb_audio_reset(GBApu* apu);
uint8_t gb_audio_read(GBContext* ctx, uint16_t addr);
void gb_audio_write(GBContext* ctx, uint16_t addr, uint8_t value);
uint8_t gb_audio_read_pcm12(GBApu* apu);
uint8_t gb_audio_read_pcm34(GBApu* apu);
void gb_audio_step_timed(GBContext* ctx, uint16_t div_at_start, uint32_t cpu_cycles, bool double_speed,
                         uint8_t odd_phase);
void gb_audio_div_reset(GBApu* apu, uint16_t old_div, bool double_speed);
uint32_t gb_audio_cycles_until_sample(GBApu* apu);
void gb_audio_get_samples(GBApu* apu, int16_t* left, int16_t* right);
size_t gb_audio_state_size(void);
bool gb_audio_save_state(GBApu* apu, void* dest, size_t size);
bool gb_audio_load_state(GBApu* apu, const void* src, size_t size);

// Statistics (process-wide).
void audio_stats_init(void);
