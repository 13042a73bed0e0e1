// Cartridge image loading: the context's own copy of the image, the
// controller type, cartridge RAM sized from the header, the battery loads and
// the MBC1 multicart test.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"
#include "persistence/persistence.h"

namespace {

// The logo bitmap that every valid cartridge header carries at 0104-0133.
constexpr uint8_t k_header_logo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// A multicart of this wiring repeats a whole header at the start of its
// second 256 KiB.
constexpr uint64_t k_second_logo = 0x40104;

size_t cartridge_ram_size(uint8_t type, uint8_t size_code) {
    if (type == 0x05 || type == 0x06) return 512;
    switch (size_code) {
    case 0x01: return 0x800;
    case 0x02: return 0x2000;
    case 0x03: return 0x8000;
    case 0x04: return 0x20000;
    case 0x05: return 0x10000;
    default: return 0;
    }
}

}  // namespace

bool gb_detect_mbc1_multicart(const uint8_t* data, uint64_t size) {
    if (!data || size < k_second_logo + sizeof(k_header_logo)) return false;
    if (data[0x147] < 0x01 || data[0x147] > 0x03) return false;
    return std::memcmp(data + k_second_logo, k_header_logo, sizeof(k_header_logo)) == 0;
}

bool gb_context_load_rom(GBContext* ctx, const uint8_t* data, uint64_t size) {
    if (!ctx) return false;
    if (!data) size = 0;

    lumo_data_mod_unload(ctx);

    std::free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_length = 0;

    // One byte at least, so that an empty image is still an image.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? (size_t)size : 1));
    if (!copy) return false;
    if (size) std::memcpy(copy, data, (size_t)size);
    ctx->rom = copy;
    ctx->rom_length = size;

    std::memset(&ctx->rtc, 0, sizeof(ctx->rtc));
    ctx->rtc.active = 1;

    if (size < 0x14A) return true;

    const uint8_t type = copy[0x147];
    ctx->mbc_type = type;
    ctx->mbc1_multicart = gb_detect_mbc1_multicart(copy, size) ? 1 : 0;

    std::free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;

    const size_t ram_size = cartridge_ram_size(type, copy[0x149]);
    if (ram_size == 0) return true;
    ctx->eram = static_cast<uint8_t*>(std::calloc(1, ram_size));
    if (!ctx->eram) return true;
    ctx->eram_size = ram_size;
    std::printf("[LUMO] Allocated %zu bytes for External RAM\n", ram_size);

    if (gb_is_battery_type(type)) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
    return true;
}
