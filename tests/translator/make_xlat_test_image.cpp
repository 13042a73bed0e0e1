// Writes the cartridge image that the translated-code tests run, and the
// entries file that makes the translator find all of it.
//
//   make_xlat_test_image IMAGE.gb ENTRIES.sym
//
// The image (MBC5, 8 banks) holds, at the addresses that xlat_test_image.h
// names:
// - every legal opcode form once (244 unprefixed, 256 CB), 4 bytes apart,
//   with operands that aim data accesses at video RAM or a timer register;
// - short programs for the edge cases of the translated code: a JR -2 loop,
//   a NOP slide, a direct CALL, overlapping decodings, code at 4100 in
//   banks 2 and 4, and a chain of direct transitions between bank 0 and 1.
#include <cstdio>
#include <fstream>

#include "tests/support/rom_builder.h"
#include "tests/translator/xlat_test_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_xlat_test_image IMAGE.gb ENTRIES.sym\n");
        return 2;
    }
    using namespace xlat_test;
    gbtest::RomBuilder rom(8);
    rom.type(0x19).ram_size_code(0x00).title("XLATTEST");
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});  // NOP; JP 0150
    rom.code(0x0150, {0x18, 0xFE});              // JR -2

    std::ofstream entries(argv[2]);
    entries << "; entries of the translator test image\n";
    for (const Form& form : all_forms()) {
        rom.at(form.addr, {form.bytes[0], form.bytes[1], form.bytes[2]});
        char line[32];
        std::snprintf(line, sizeof line, "00:%04X form_%02x%s\n", form.addr, form.cb ? form.bytes[1] : form.bytes[0],
                      form.cb ? "_cb" : "");
        entries << line;
    }
    const uint16_t after_forms = (uint16_t)(all_forms().back().addr + 4);
    rom.code(after_forms, {0x18, 0xFE});
    // Targets of the forms' transfers: a NOP and a JR -2.
    rom.code(kFormTarget, {0x00, 0x18, 0xFE});

    rom.code(kJrLoop, {0x18, 0xFE});
    rom.code(kNopSlide, {0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x18, 0xFE});
    rom.code(kOverlap, {0x3E, 0x3C, 0x76, 0x18, 0xFE});  // LD A,3C (3C = INC A); HALT; JR -2
    rom.code(kAccessors, {0xF0, 0x44, 0xFA, 0x23, 0xD1, 0xEA, 0x80, 0xFF, 0xEA, 0xFF, 0xFF, 0x76, 0x18, 0xFE});
    rom.code(kCallee, {0x3C, 0xC9});         // INC A; RET
    rom.code(1, kBankedCall, {0xCD, (uint8_t)(kCallee & 0xFF), (uint8_t)(kCallee >> 8), 0x76, 0x18, 0xFE});  // CALL; HALT; JR -2
    rom.code(2, kBankVariant, {0x04, 0x76, 0x18, 0xFE});  // INC B; HALT; JR -2
    rom.code(4, kBankVariant, {0x0C, 0x76, 0x18, 0xFE});  // INC C; HALT; JR -2
    // The chain: DEC BC; LD A,B; OR C; JP Z,end; JP 4000 (bank 1: JP chain).
    rom.code(kChain, {0x0B, 0x78, 0xB1, 0xCA, (uint8_t)(kChainEnd & 0xFF), (uint8_t)(kChainEnd >> 8), 0xC3, 0x00,
                      0x40});
    rom.code(kChainEnd, {0x76, 0x18, 0xFE});
    rom.code(1, kChainBanked, {0xC3, (uint8_t)(kChain & 0xFF), (uint8_t)(kChain >> 8)});

    entries << "00:" << std::hex << kJrLoop << "\n00:" << kNopSlide << "\n00:" << kOverlap << "\n00:" << kOverlap + 1
            << "\n01:" << kBankedCall << "\n02:" << kBankVariant << "\n04:" << kBankVariant << "\n00:" << kChain
            << "\n00:" << kFormTarget << "\n00:" << kAccessors << "\n";
    if (!entries) {
        std::fprintf(stderr, "make_xlat_test_image: cannot write %s\n", argv[2]);
        return 1;
    }
    const std::vector<uint8_t> image = rom.build();
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_xlat_test_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
