// Reads a decimal number the way a 32-bit `unsigned long` strtoul does, on
// every host: leading blanks and a sign are accepted, text that does not begin
// with a number reads as 0, characters after the number are ignored, a
// magnitude above 32 bits gives 0xFFFFFFFF and a minus sign negates modulo 2^32.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>

inline uint32_t gb_parse_u32_decimal(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (std::isspace((unsigned char)*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') return 0;
    uint64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (uint64_t)(*p - '0');
        if (magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    }
    return negative ? (uint32_t)(0u - (uint32_t)magnitude) : (uint32_t)magnitude;
}
