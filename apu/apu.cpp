// Placeholder sound unit: no channels yet, produces no samples. Replaced by
// the real sound unit.
#include "apu/apu.h"

#include <cstdlib>
#include <cstring>

GBApu* gb_audio_create(void) { return static_cast<GBApu*>(std::calloc(1, sizeof(GBApu))); }
void gb_audio_destroy(GBApu* apu) { std::free(apu); }
void gb_audio_reset(GBApu*) {}
uint8_t gb_audio_read(GBContext*, uint16_t) { return 0xFF; }
void gb_audio_write(GBContext*, uint16_t, uint8_t) {}
uint8_t gb_audio_read_pcm12(GBApu*) { return 0; }
uint8_t gb_audio_read_pcm34(GBApu*) { return 0; }
void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, bool, uint8_t) {}
void gb_audio_div_reset(GBApu*, uint16_t, bool) {}
uint32_t gb_audio_cycles_until_sample(GBApu*) { return 0xFFFFFFFFu; }
void gb_audio_get_samples(GBApu*, int16_t* left, int16_t* right) {
    if (left) *left = 0;
    if (right) *right = 0;
}
size_t gb_audio_state_size(void) { return sizeof(GBApu); }
bool gb_audio_save_state(GBApu* apu, void* dest, size_t size) {
    if (!apu || !dest || size != sizeof(GBApu)) return false;
    std::memcpy(dest, apu, size);
    return true;
}
bool gb_audio_load_state(GBApu* apu, const void* src, size_t size) {
    if (!apu || !src || size != sizeof(GBApu)) return false;
    std::memcpy(apu, src, size);
    return true;
}
void audio_stats_init(void) {}
