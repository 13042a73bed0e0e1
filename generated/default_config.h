// The default machine configuration: the one the cartridge program's
// translation was made for, and the one that a program built for another
// cartridge image takes from that image's header.
#pragma once

#include <cstdint>

#include "core/gb.h"

// Mossvale's: a DMG with sound and the serial port on; every other byte zero
// (no clock override, no host configuration, no CGB support).
constexpr GBConfig gb_mossvale_default_config() {
    GBConfig config{};
    config.audio_enabled = 1;
    config.serial_enabled = 1;
    config.reserved_word = 100;
    return config;
}

// For another cartridge image: Mossvale's, with the CGB support that the
// image's header byte 0x143 claims (bit 7: the cartridge supports the CGB;
// bits 7 and 6 both: it runs only on a CGB).
constexpr GBConfig gb_cartridge_default_config(uint8_t cgb_flag) {
    GBConfig config = gb_mossvale_default_config();
    config.cgb_supported = (cgb_flag & 0x80) ? 1 : 0;
    config.cgb_only = (cgb_flag & 0xC0) == 0xC0 ? 1 : 0;
    return config;
}
