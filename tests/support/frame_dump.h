// A frame dump as the program writes it (--dump-frames): a P6 picture of
// 160 x 144 pixels, its pixels, and the program's hash of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gbtest {

// A P6 frame dump of 160 x 144 pixels.
struct Ppm {
    std::string bytes;
    bool valid() const { return bytes.size() == 69135 && bytes.compare(0, 15, "P6\n160 144\n255\n") == 0; }
    uint32_t pixel(int x, int y) const {
        size_t at = 15 + 3 * (size_t)(y * 160 + x);
        return 0xFF000000u | (uint8_t)bytes[at] << 16 | (uint8_t)bytes[at + 1] << 8 | (uint8_t)bytes[at + 2];
    }
    // The middle of tile (column, row) of the picture, as dark (true) or light.
    bool tile_dark(int column, int row) const {
        uint32_t p = pixel(column * 8 + 4, row * 8 + 4);
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x80;
    }
    uint32_t hash() const {
        uint32_t h = 0;
        for (int y = 0; y < 144; ++y)
            for (int x = 0; x < 160; ++x) h = (h * 33) ^ pixel(x, y);
        return h;
    }
};

}  // namespace gbtest
