// Build utility for the tests: writes the activity cartridge program with a
// chosen cartridge type and RAM size code.
//
//   make_activity_cartridge OUTPUT.gb TYPE RAM_SIZE_CODE   (hexadecimal bytes)
#include <cstdio>
#include <cstdlib>

#include "tests/support/activity_rom.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_activity_cartridge OUTPUT.gb TYPE RAM_SIZE_CODE\n");
        return 2;
    }
    const auto type = (uint8_t)std::strtoul(argv[2], nullptr, 16);
    const auto ram = (uint8_t)std::strtoul(argv[3], nullptr, 16);
    const std::vector<uint8_t> rom = gbtest::activity_rom(type, ram);
    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(rom.data(), 1, rom.size(), f) == rom.size();
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
