// A tiny cartridge-image builder for tests: a valid header (logo, title,
// licensee, type, ROM and RAM size codes, header checksum), a bank-number
// marker in every bank and code bytes at chosen addresses.
//
//   auto rom = gbtest::RomBuilder(16).type(0x06).code(0x0100, {0x00, 0x76}).build();
//
// Markers: every bank n holds the low byte of n at its first and last byte
// (offsets 0x0000 and 0x3FFF of the bank) and the high byte of n at 0x3FFE,
// so a read of 0x4000 or 0x7FFF names the bank mapped there. Code written
// later overrides a marker. Unwritten bytes are 0x00 (NOP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace gbtest {

constexpr size_t k_bank_size = 0x4000;

// The logo bitmap of the published cartridge-header layout (0104-0133).
constexpr uint8_t k_header_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

struct RomBuilder {
    std::vector<uint8_t> bytes;
    bool auto_rom_size = true;

    explicit RomBuilder(size_t banks = 2) : bytes(banks * k_bank_size, 0x00) {
        for (size_t bank = 0; bank < banks; ++bank) {
            uint8_t* b = bytes.data() + bank * k_bank_size;
            b[0x0000] = (uint8_t)bank;
            b[0x3FFE] = (uint8_t)(bank >> 8);
            b[0x3FFF] = (uint8_t)bank;
        }
        if (bytes.size() >= 0x150) logo_at(0x104);
    }

    size_t banks() const { return bytes.size() / k_bank_size; }

    // Cartridge type (0x147).
    RomBuilder& type(uint8_t value) { return set(0x147, value); }
    // ROM size code (0x148); by default computed from the bank count.
    RomBuilder& rom_size_code(uint8_t value) {
        auto_rom_size = false;
        return set(0x148, value);
    }
    // Cartridge RAM size code (0x149).
    RomBuilder& ram_size_code(uint8_t value) { return set(0x149, value); }
    // Old licensee code (0x14B); 0x33 means "see the new code at 0x144".
    RomBuilder& licensee(uint8_t value) { return set(0x14B, value); }
    RomBuilder& new_licensee(char first, char second) {
        set(0x144, (uint8_t)first);
        return set(0x145, (uint8_t)second);
    }
    // Title bytes at 0x134-0x143 (at most 16; the rest stays 0).
    RomBuilder& title(const std::string& text) {
        for (size_t i = 0; i < 16; ++i) set(0x134 + i, i < text.size() ? (uint8_t)text[i] : 0);
        return *this;
    }
    RomBuilder& title_bytes(std::initializer_list<uint8_t> values) {
        size_t i = 0;
        for (uint8_t v : values) set(0x134 + i++, v);
        return *this;
    }
    RomBuilder& cgb_flag(uint8_t value) { return set(0x143, value); }
    // The 48-byte logo at a file offset (0x104 is done by the constructor;
    // an MBC1 multicart repeats it at 0x40104).
    RomBuilder& logo_at(size_t offset) {
        for (size_t i = 0; i < sizeof(k_header_logo); ++i) set(offset + i, k_header_logo[i]);
        return *this;
    }
    // Bytes at a CPU address of bank 0 (0000-3FFF) or of bank 1 (4000-7FFF).
    RomBuilder& code(uint16_t addr, std::initializer_list<uint8_t> values) {
        return at(addr < 0x4000 ? addr : (size_t)k_bank_size + (addr - 0x4000u), values);
    }
    // Bytes at a CPU address 4000-7FFF of a given bank.
    RomBuilder& code(size_t bank, uint16_t addr, std::initializer_list<uint8_t> values) {
        return at(bank * k_bank_size + (addr & 0x3FFFu), values);
    }
    // Bytes at a file offset.
    RomBuilder& at(size_t offset, std::initializer_list<uint8_t> values) {
        for (uint8_t v : values) set(offset++, v);
        return *this;
    }
    RomBuilder& set(size_t offset, uint8_t value) {
        if (offset < bytes.size()) bytes[offset] = value;
        return *this;
    }

    // The finished image, with the ROM size code and the header checksum.
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = bytes;
        if (out.size() >= 0x150) {
            if (auto_rom_size) {
                uint8_t code = 0;
                while (((size_t)2 << code) < banks() && code < 8) ++code;
                out[0x148] = code;
            }
            uint8_t sum = 0;
            for (size_t i = 0x134; i <= 0x14C; ++i) sum = (uint8_t)(sum - out[i] - 1);
            out[0x14D] = sum;
        }
        return out;
    }
    // The finished image cut to its first `size` bytes (a truncated file).
    std::vector<uint8_t> build_truncated(size_t size) const {
        std::vector<uint8_t> out = build();
        if (size < out.size()) out.resize(size);
        return out;
    }
};

}  // namespace gbtest
