// Data-mod files for tests: the bytes of a mod made for an image, written
// field by field so that a test can also break any field on purpose.
//
//   auto bytes = gbtest::data_mod_bytes(image, {gbtest::patch_at(image, 0x800, {0x55, 0xAA})});
//   gbtest::write_file(path, bytes);
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"

namespace gbtest {

// Where the header fields lie.
constexpr size_t k_mod_version_at = 8, k_mod_header_size_at = 12, k_mod_rom_size_at = 16, k_mod_digest_at = 24,
                 k_mod_block_at = 56, k_mod_count_at = 88;

struct DataModPatch {
    uint32_t offset;
    std::vector<uint8_t> source;       // the image's bytes at offset, as the file states them
    std::vector<uint8_t> replacement;  // same length
};

// A patch whose source bytes are the image's own.
inline DataModPatch patch_at(const std::vector<uint8_t>& image, uint32_t offset,
                             const std::vector<uint8_t>& replacement) {
    DataModPatch p{offset, {}, replacement};
    for (size_t i = 0; i < replacement.size(); ++i)
        p.source.push_back(offset + i < image.size() ? image[offset + i] : 0);
    return p;
}

inline void put_le32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = (uint8_t)(value >> (8 * i));
}
inline void put_le64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = (uint8_t)(value >> (8 * i));
}

// The file for `image` with the given entries, in the given order.
inline std::vector<uint8_t> data_mod_bytes(const std::vector<uint8_t>& image, const std::vector<DataModPatch>& patches) {
    std::vector<uint8_t> bytes(GB_DATA_MOD_HEADER_SIZE, 0);
    const char magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};
    for (int i = 0; i < 8; ++i) bytes[i] = (uint8_t)magic[i];
    put_le32(bytes, k_mod_version_at, GB_DATA_MOD_VERSION);
    put_le32(bytes, k_mod_header_size_at, GB_DATA_MOD_HEADER_SIZE);
    put_le64(bytes, k_mod_rom_size_at, image.size());
    lumo_sha256(image.data(), image.size(), bytes.data() + k_mod_digest_at);
    for (int i = 0; i < 32; ++i) bytes[k_mod_block_at + i] = (uint8_t)(0xB0 + i);
    put_le32(bytes, k_mod_count_at, (uint32_t)patches.size());
    for (const DataModPatch& p : patches) {
        const size_t at = bytes.size();
        bytes.resize(at + 8);
        put_le32(bytes, at, p.offset);
        put_le32(bytes, at + 4, (uint32_t)p.replacement.size());
        bytes.insert(bytes.end(), p.source.begin(), p.source.end());
        bytes.insert(bytes.end(), p.replacement.begin(), p.replacement.end());
    }
    return bytes;
}

inline bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

}  // namespace gbtest
