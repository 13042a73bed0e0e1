// The machine configuration that the translation was made for: a DMG with
// sound and the serial port on. The driver copies it before changing it.
#include "generated/generated.h"

static constexpr GBConfig make_default_config() {
    GBConfig config{};  // every byte zero: DMG, no clock override, no host configuration
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    return config;
}

static constexpr GBConfig g_default_config = make_default_config();

const GBConfig* Mossvale__USA__default_config(void) { return &g_default_config; }
