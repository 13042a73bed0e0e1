// Helpers shared by the persistence sources: little-endian fields in byte
// records, the cartridge header bytes they read, and the wall clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/gb.h"

// Stores an unsigned or signed integer (or a byte) little-endian at `at`.
template <typename T>
inline void gb_put_le(uint8_t* at, T value) {
    static_assert(std::is_integral_v<T>);
    const uint64_t v = (uint64_t)(std::make_unsigned_t<T>)value;
    for (size_t i = 0; i < sizeof(T); ++i) at[i] = (uint8_t)(v >> (8 * i));
}

// Reads a little-endian integer of the width of T from `at`.
template <typename T>
inline T gb_get_le(const uint8_t* at) {
    static_assert(std::is_integral_v<T>);
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= (uint64_t)at[i] << (8 * i);
    return (T)(std::make_unsigned_t<T>)v;
}

// The two cartridge types with a clock.
inline bool gb_is_clock_type(uint8_t type) { return type == 0x0F || type == 0x10; }

// The header's cartridge type byte, when the image holds at least `min` bytes.
inline bool gb_header_type(const GBContext* ctx, uint64_t min, uint8_t* type) {
    if (!ctx->rom || ctx->rom_length < min) return false;
    *type = ctx->rom[0x147];
    return true;
}

// Unix seconds for the clock record: the configured override, else the wall
// clock (0 when it is not positive).
uint64_t gb_persistence_now(const GBContext* ctx);
