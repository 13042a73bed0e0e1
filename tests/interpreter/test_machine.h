// A small machine for tests: a DMG without a sound unit running an image
// assembled in memory (32 KiB ROM-only unless asked otherwise), with the LCD
// off so that nothing but the code under test raises the yield flag.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/gb.h"

struct GBTestImage {
    std::vector<uint8_t> bytes;

    // A ROM-only image of two banks, or `banks` banks of a controller type.
    explicit GBTestImage(size_t banks = 2, uint8_t type = 0x00) : bytes(banks * 0x4000, 0x00) { bytes[0x147] = type; }

    // Places bytes at an address of bank 0 or 1.
    GBTestImage& at(uint16_t addr, std::initializer_list<uint8_t> code) { return at_offset(addr, code); }
    // Places bytes at an image offset (bank x 4000 + address within the bank).
    GBTestImage& at_offset(size_t offset, std::initializer_list<uint8_t> code) {
        std::memcpy(&bytes[offset], code.begin(), code.size());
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
