// Links between the sound unit's own sources; not used by other areas.
#pragma once

#include <cstdint>

struct GBContext;
struct GBApu;

// Set while the trace or the capture switch is on: the sound unit then hands
// every sample to audio_debug_on_sample.
extern bool g_audio_debug_any_enabled;

// Per produced sample, after the clamp: the trace's statistics lines, then
// the raw capture. The outputs are the unclamped filter outputs; the clamped
// ones are in apu->last_left / last_right. The channel values are those
// before routing.
void audio_debug_on_sample(const GBContext* ctx, const GBApu* apu, int32_t left_unclamped,
                           int32_t right_unclamped, const int32_t channel_values[4]);
