// Data mods: patch files over the bytes of the cartridge image, bound to one
// exact image by its size and SHA-256 digest. A loaded mod is an overlay in
// front of the context's copy of the image; the copy itself never changes.
//
// The file is untrusted input: every size it states is checked against a
// fixed bound or the image before anything is allocated for it, and a file
// that fails any check leaves the context with no data mod at all.
#include <nettle/sha2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diagnostics/diagnostics.h"
#include "persistence/persistence.h"

static_assert(SHA256_DIGEST_SIZE == 32);

namespace {

uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t le64(const uint8_t* p) { return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32; }

// Header layout.
constexpr size_t k_magic_at = 0, k_version_at = 8, k_header_size_at = 12, k_rom_size_at = 16, k_digest_at = 24,
                 k_block_at = 56, k_count_at = 88;
constexpr uint8_t k_magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', '\0'};

void free_data_mod(GBDataMod* mod) {
    if (!mod) return;
    if (mod->entries) {
        for (uint64_t i = 0; i < mod->entry_count; ++i) std::free(mod->entries[i].replacement);
        std::free(mod->entries);
    }
    std::free(mod);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
struct DataModFreer {
    void operator()(GBDataMod* mod) const { free_data_mod(mod); }
};
struct BufferFreer {
    void operator()(uint8_t* p) const { std::free(p); }
};

bool read_exactly(std::FILE* file, void* out, size_t length) { return std::fread(out, 1, length, file) == length; }

// Reads the entries that follow the header into `mod`, whose entry array is
// allocated for `count` entries; `mod->entry_count` counts the entries kept
// so far, so a partly built overlay frees exactly what it holds.
int read_entries(std::FILE* file, const GBContext* ctx, GBDataMod* mod, uint32_t count) {
    const uint64_t image_length = ctx->rom_length;
    uint64_t previous_end = 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[8];
        if (!read_exactly(file, head, sizeof head)) return GB_DATA_MOD_INVALID_ARTIFACT;
        const uint64_t offset = le32(head);
        const uint64_t length = le32(head + 4);
        if (length == 0) return GB_DATA_MOD_INVALID_ARTIFACT;
        if (offset > image_length || length > image_length - offset) return GB_DATA_MOD_INVALID_ARTIFACT;
        if (i > 0 && offset < previous_end) return GB_DATA_MOD_INVALID_ARTIFACT;
        if (total + length > GB_DATA_MOD_MAX_PATCH_BYTES) return GB_DATA_MOD_INVALID_ARTIFACT;

        std::unique_ptr<uint8_t, BufferFreer> source(static_cast<uint8_t*>(std::malloc(length)));
        std::unique_ptr<uint8_t, BufferFreer> replacement(static_cast<uint8_t*>(std::malloc(length)));
        if (!source || !replacement) return GB_DATA_MOD_OUT_OF_MEMORY;
        if (!read_exactly(file, source.get(), length) || !read_exactly(file, replacement.get(), length))
            return GB_DATA_MOD_INVALID_ARTIFACT;
        if (std::memcmp(source.get(), ctx->rom + offset, length) != 0) return GB_DATA_MOD_SOURCE_MISMATCH;

        GBDataModEntry& entry = mod->entries[mod->entry_count++];
        entry.rom_offset = offset;
        entry.length = length;
        entry.replacement = replacement.release();
        previous_end = offset + length;
        total += length;
    }
    // The file ends right after the last entry.
    if (std::fgetc(file) != EOF || std::ferror(file)) return GB_DATA_MOD_INVALID_ARTIFACT;
    return GB_DATA_MOD_OK;
}

}  // namespace

void lumo_sha256(const void* data, size_t length, uint8_t out[32]) {
    if (!out || (!data && length != 0)) return;
    sha256_ctx state;
    sha256_init(&state);
    if (length) sha256_update(&state, length, static_cast<const uint8_t*>(data));
    sha256_digest(&state, SHA256_DIGEST_SIZE, out);
}

int lumo_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return GB_DATA_MOD_INVALID_ARGUMENT;
    if (!path || path[0] == '\0' || !ctx->rom || ctx->rom_length == 0) {
        lumo_data_mod_unload(ctx);
        return GB_DATA_MOD_INVALID_ARGUMENT;
    }
    // From here on every failure leaves the context with no data mod.
    lumo_data_mod_unload(ctx);

    // Only a regular file is read: a folder has nothing to read, and a pipe
    // would block the start-up until something writes to it. Both are files
    // that cannot be opened as a data mod.
    std::unique_ptr<std::FILE, FileCloser> file(gb_open_regular_file(path, nullptr));
    if (!file) return GB_DATA_MOD_IO_ERROR;

    uint8_t header[GB_DATA_MOD_HEADER_SIZE];
    if (!read_exactly(file.get(), header, sizeof header)) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (std::memcmp(header + k_magic_at, k_magic, sizeof k_magic) != 0) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (le32(header + k_version_at) != GB_DATA_MOD_VERSION) return GB_DATA_MOD_ABI_MISMATCH;
    if (le32(header + k_header_size_at) != GB_DATA_MOD_HEADER_SIZE) return GB_DATA_MOD_INVALID_ARTIFACT;
    if (le64(header + k_rom_size_at) != ctx->rom_length) return GB_DATA_MOD_ROM_MISMATCH;
    uint8_t digest[32];
    lumo_sha256(ctx->rom, ctx->rom_length, digest);
    if (std::memcmp(header + k_digest_at, digest, sizeof digest) != 0) return GB_DATA_MOD_ROM_MISMATCH;
    const uint32_t count = le32(header + k_count_at);
    if (count < 1 || count > GB_DATA_MOD_MAX_ENTRIES) return GB_DATA_MOD_INVALID_ARTIFACT;

    std::unique_ptr<GBDataMod, DataModFreer> mod(static_cast<GBDataMod*>(std::calloc(1, sizeof(GBDataMod))));
    if (!mod) return GB_DATA_MOD_OUT_OF_MEMORY;
    mod->entries = static_cast<GBDataModEntry*>(std::calloc(count, sizeof(GBDataModEntry)));
    if (!mod->entries) return GB_DATA_MOD_OUT_OF_MEMORY;
    std::memcpy(mod->block, header + k_block_at, sizeof mod->block);

    const int status = read_entries(file.get(), ctx, mod.get(), count);
    if (status != GB_DATA_MOD_OK) return status;
    ctx->data_mod = mod.release();
    return GB_DATA_MOD_OK;
}

void lumo_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    free_data_mod(ctx->data_mod);
    ctx->data_mod = nullptr;
}

uint64_t lumo_data_mod_entry_count(GBContext* ctx) {
    if (!ctx || !ctx->data_mod) return 0;
    return ctx->data_mod->entry_count;
}

uint8_t lumo_data_mod_read_rom_slow(GBContext* ctx, uint64_t offset, bool unpatched) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_length) return 0xFF;
    const GBDataMod* mod = ctx->data_mod;
    if (mod && !unpatched) {
        // The entries are in ascending order and do not overlap: find the
        // last one that starts at or before the offset.
        uint64_t lo = 0, hi = mod->entry_count;
        while (lo < hi) {
            const uint64_t mid = lo + (hi - lo) / 2;
            if (mod->entries[mid].rom_offset <= offset) lo = mid + 1;
            else hi = mid;
        }
        if (lo > 0) {
            const GBDataModEntry& entry = mod->entries[lo - 1];
            if (offset - entry.rom_offset < entry.length) return entry.replacement[offset - entry.rom_offset];
        }
    }
    return ctx->rom[offset];
}

const char* lumo_data_mod_status_string(int status) {
    switch (status) {
    case GB_DATA_MOD_OK: return "ok";
    case GB_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
    case GB_DATA_MOD_IO_ERROR: return "I/O error";
    case GB_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
    case GB_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
    case GB_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
    case GB_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
    case GB_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown";
    }
}
