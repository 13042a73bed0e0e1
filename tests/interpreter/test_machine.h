// A small machine for tests: a DMG without a sound unit running a 32 KiB
// ROM-only image assembled in memory, with the LCD off so that nothing but
// the code under test raises the yield flag.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/gb.h"

struct GBTestImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x8000, 0x00);

    // Places bytes at a ROM address.
    GBTestImage& at(uint16_t addr, std::initializer_list<uint8_t> code) {
        std::memcpy(&bytes[addr], code.begin(), code.size());
        return *this;
    }
};

struct GBTestMachine {
    GBContext* ctx = nullptr;

    explicit GBTestMachine(const GBTestImage& image = GBTestImage()) {
        GBConfig config{};
        ctx = gb_context_create(&config);
        gb_context_load_rom(ctx, image.bytes.data(), image.bytes.size());
        gb_context_reset(ctx, true);
        gb_write8(ctx, 0xFF40, 0x00);  // LCD off
        ctx->io[GB_IO_IF] = 0;
        ctx->io[GB_IO_IE] = 0;
    }
    ~GBTestMachine() { gb_context_destroy(ctx); }
    GBTestMachine(const GBTestMachine&) = delete;
    GBTestMachine& operator=(const GBTestMachine&) = delete;

    // Writes code into RAM (or anywhere writable) through the bus.
    void poke(uint16_t addr, std::initializer_list<uint8_t> code) const {
        for (uint8_t byte : code) gb_write8(ctx, addr++, byte);
    }
};
