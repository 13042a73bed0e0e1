// Build utility: turns a cartridge image into a C++ source that defines the
// linked image, rom_data and rom_size (for programs that run it without a
// translation).
//
//   embed_cartridge IMAGE OUTPUT.cpp
#include <cstdio>
#include <string>

#include "tools/translator/translator.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_cartridge IMAGE OUTPUT.cpp\n");
        return 2;
    }
    try {
        const std::string image = xlat::read_input_file(argv[1], xlat::kMaxImageBytes, "cartridge image");
        if (image.empty()) xlat::fail(argv[1], 0, "the cartridge image is empty");
        xlat::write_if_changed(argv[2], xlat::image_source(std::vector<uint8_t>(image.begin(), image.end()), argv[1]));
    } catch (const xlat::InputError& e) {
        std::fprintf(stderr, "embed_cartridge: %s\n", e.what());
        return 1;
    }
    return 0;
}
