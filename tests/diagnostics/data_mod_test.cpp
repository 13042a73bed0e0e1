// Data mods: the digest, every refusal of the loader with its status text and
// nothing applied, the accepted boundary cases, the overlay as the bus and the
// DMA engines see it, a patched picture over an untouched image, and random
// corruptions of a valid file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "persistence/persistence.h"
#include "tests/core/core_fixture.h"
#include "tests/diagnostics/diagnostics_fixture.h"
#include "tests/support/data_mod_file.h"
#include "tests/support/deadline.h"
#include "tests/support/rom_builder.h"

using namespace gbtest;

namespace {

// High nibble first and in lower case, to match the digests written out below.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string sha256_hex(const std::string& text) {
    uint8_t out[32];
    lumo_sha256(text.data(), text.size(), out);
    return hex(out, 32);
}

// ---- Digest ------------------------------------------------------------------------

TEST(Sha256, PublishedVectorsAndPaddingBoundaries) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes, so the padding runs into a second block.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks of 64, so the padding forms a block of its own
    // after a long run of data.
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // One, two and one full padding block.
    EXPECT_EQ(sha256_hex(std::string(55, 'a')), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318");
    // 55 bytes, the marker byte and the 8-byte length fill 64 exactly. With 56 the length no
    // longer fits and moves to a second block; with 64 the data fills its block and the padding
    // takes another.
    EXPECT_EQ(sha256_hex(std::string(56, 'a')), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
    EXPECT_EQ(sha256_hex(std::string(64, 'a')), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

TEST(Sha256, WritesNothingWithoutOutputOrWithoutData) {
    uint8_t out[32];
    // The fill shows whether the output was written at all: null data with a length above 0 must
    // leave it as it was, while null data of length 0 is the empty message and gets a digest.
    std::memset(out, 0x77, sizeof out);
    lumo_sha256(nullptr, 5, out);
    for (uint8_t b : out) EXPECT_EQ(b, 0x77);
    lumo_sha256("abc", 3, nullptr);  // must not crash
    lumo_sha256(nullptr, 0, out);    // the empty message
    EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The texts are indexed by the numeric status, so adding or reordering a status code means
// changing this table and the bound of 8, on both sides of which the text is "unknown".
TEST(DataModStatus, Texts) {
    const char* const texts[] = {"ok",           "invalid argument", "I/O error",            "invalid artifact",
                                 "ABI mismatch", "ROM mismatch",     "source byte mismatch", "out of memory"};
    for (int status = 0; status < 8; ++status) EXPECT_STREQ(lumo_data_mod_status_string(status), texts[status]);
    EXPECT_STREQ(lumo_data_mod_status_string(8), "unknown");
    EXPECT_STREQ(lumo_data_mod_status_string(-1), "unknown");
}

// ---- Loader --------------------------------------------------------------------------

// An image with varied bytes, so that source bytes are told apart.
std::vector<uint8_t> varied_image(size_t banks, uint32_t seed = 1) {
    std::vector<uint8_t> image = RomBuilder(banks).build();
    // The generator is seeded by the caller, so the same arguments give the same image again.
    // Filling starts at 0x150 to keep the cartridge header that the builder wrote.
    std::mt19937 rng(seed);
    for (size_t i = 0x150; i < image.size(); ++i) image[i] = (uint8_t)rng();
    return image;
}

// Keeps one image and one machine built from it. A mod is tied to the exact image, so a test that
// changes image_ must build ctx_ anew before it calls load().
class DataModLoad : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        image_ = varied_image(2);
        ctx_ = make_machine(Model::dmg, image_);
    }

    // A valid mod of two entries, loaded, so that each case can show that a
    // failed load leaves no mod behind.
    void load_valid_first() {
        const std::string p = path("valid.dmod");
        // A failed ASSERT in this helper leaves the helper, not the calling test.
        ASSERT_TRUE(write_file(p, data_mod_bytes(image_, {patch_at(image_, 0x200, {1, 2}), patch_at(image_, 0x300, {3})})));
        ASSERT_EQ(lumo_data_mod_load_file(ctx_.get(), p.c_str()), GB_DATA_MOD_OK);
        ASSERT_EQ(lumo_data_mod_entry_count(ctx_.get()), 2u);
    }

    // Writes the bytes to one file name, overwritten on each call, and returns the loader's
    // status. EXPECT is used because ASSERT cannot be used in a function that returns a value.
    int load(const std::vector<uint8_t>& bytes) {
        const std::string p = path("case.dmod");
        EXPECT_TRUE(write_file(p, bytes));
        return lumo_data_mod_load_file(ctx_.get(), p.c_str());
    }

    // No mod is active and every read shows the image.
    void expect_nothing_applied() {
        GBContext* c = ctx_.get();
        EXPECT_EQ(c->data_mod, nullptr);
        EXPECT_EQ(lumo_data_mod_entry_count(c), 0u);
        // Walks the whole image rather than the patched offsets, so a byte left behind by any
        // earlier mod is found. The first wrong offset ends the loop to keep the output short.
        for (uint64_t off = 0; off < image_.size(); ++off)
            if (lumo_data_mod_read_rom(c, off, false) != image_[off]) {
                ADD_FAILURE() << "offset " << off << " reads a patched byte";
                break;
            }
    }

    // The reference for the expected bytes. The machine's own copy in rom is compared against it.
    std::vector<uint8_t> image_;
    ContextPtr ctx_;
};

// The file is made by a function of the image, so a case can derive its damage from the image the
// fixture holds when it runs.
struct RefusalCase {
    const char* name;
    int status;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& image)> file;
};

// Takes the bytes by value and returns them, so calls can be nested to spoil two fields of one
// file.
std::vector<uint8_t> with_le32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
    put_le32(bytes, at, value);
    return bytes;
}

// A valid single-entry file, the base of most cases.
std::vector<uint8_t> one_entry(const std::vector<uint8_t>& image) {
    return data_mod_bytes(image, {patch_at(image, 0x1234, {0xAA, 0xBB, 0xCC, 0xDD})});
}
// An entry is its offset, its length four bytes on, the source bytes and then as many replacement
// bytes. The first one follows the header directly.
constexpr size_t k_first_entry_at = GB_DATA_MOD_HEADER_SIZE;

TEST_F(DataModLoad, EachRefusalGivesItsStatusAndLeavesNoModActive) {
    const RefusalCase cases[] = {
        {"file shorter than the header", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             // One byte less than the 92-byte header.
             b.resize(91);
             return b;
         }},
        {"empty file", GB_DATA_MOD_INVALID_ARTIFACT, [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }},
        {"magic GBDMOD2", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             b[6] = '2';
             return b;
         }},
        {"magic without its NUL", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             // The eighth magic byte counts as well; comparing it as text of seven characters
             // would miss this.
             b[7] = 'X';
             return b;
         }},
        {"version 2", GB_DATA_MOD_ABI_MISMATCH,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_version_at, 2); }},
        {"version 0", GB_DATA_MOD_ABI_MISMATCH,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_version_at, 0); }},
        {"version 2 and header size 93: the version is tested first", GB_DATA_MOD_ABI_MISMATCH,
         [](const std::vector<uint8_t>& image) {
             // Both fields are wrong, and the status tells which test came first.
             return with_le32(with_le32(one_entry(image), k_mod_version_at, 2), k_mod_header_size_at, 93);
         }},
        {"header size 93", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_header_size_at, 93); }},
        {"image size differs", GB_DATA_MOD_ROM_MISMATCH,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             put_le64(b, k_mod_rom_size_at, image.size() * 2);
             return b;
         }},
        {"made for another image of the same size", GB_DATA_MOD_ROM_MISMATCH,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> other = image;
             // The changed byte lies outside the entry, so its source bytes still match and just
             // the digest over the whole image can tell the two apart.
             other[0x7000] ^= 1;
             std::vector<uint8_t> b = one_entry(other);
             return b;
         }},
        {"made for an image of another size", GB_DATA_MOD_ROM_MISMATCH,
         [](const std::vector<uint8_t>&) {
             std::vector<uint8_t> other = varied_image(4);
             return data_mod_bytes(other, {patch_at(other, 0x1234, {1})});
         }},
        {"count 0", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return data_mod_bytes(image, {}); }},
        {"count 4097", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_count_at, 4097); }},
        {"count 0xFFFFFFFF", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_count_at, 0xFFFFFFFFu); }},
        {"count 2 with one entry", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_mod_count_at, 2); }},
        {"entry head cut short", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             // Six of the eight bytes of an entry head: the offset is whole and the length is cut.
             b.resize(k_first_entry_at + 6);
             return b;
         }},
        {"length 0", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return data_mod_bytes(image, {patch_at(image, 0x100, {})}); }},
        {"entry starting at the image length", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             // Built by hand because the image has no source byte at that offset to copy.
             return data_mod_bytes(image, {DataModPatch{(uint32_t)image.size(), {0}, {1}}});
         }},
        {"entry running past the end", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             // The entry covers 0x7FFE to 0x8000 in an image of 0x8000 bytes. Its first two source
             // bytes are right, so the range has to be the reason for the refusal.
             const uint32_t at = (uint32_t)image.size() - 2;
             return data_mod_bytes(image, {DataModPatch{at, {image[at], image[at + 1], 0}, {1, 2, 3}}});
         }},
        {"offset 0xFFFFFFFF", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) { return with_le32(one_entry(image), k_first_entry_at, 0xFFFFFFFFu); }},
        {"length 0xFFFFFFFF, refused before anything is allocated", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             // In 32 bits 0x1234 + 0xFFFFFFFF wraps to 0x1233, which would look like a valid end,
             // so the range test needs a wider sum.
             return with_le32(one_entry(image), k_first_entry_at + 4, 0xFFFFFFFFu);
         }},
        {"second entry overlapping the first", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             return data_mod_bytes(image, {patch_at(image, 0x100, {1, 2, 3, 4}), patch_at(image, 0x102, {5})});
         }},
        {"second entry before the first", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             // The two ranges do not overlap, but entries must also come in ascending order.
             return data_mod_bytes(image, {patch_at(image, 0x100, {1, 2, 3, 4}), patch_at(image, 0x0F0, {5})});
         }},
        {"replacement bytes cut short", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             b.pop_back();
             return b;
         }},
        {"one byte after the last entry", GB_DATA_MOD_INVALID_ARTIFACT,
         [](const std::vector<uint8_t>& image) {
             std::vector<uint8_t> b = one_entry(image);
             b.push_back(0);
             return b;
         }},
        {"source bytes differ from the image", GB_DATA_MOD_SOURCE_MISMATCH,
         [](const std::vector<uint8_t>& image) {
             DataModPatch p = patch_at(image, 0x1234, {1, 2, 3});
             // The last of three source bytes is changed, so a comparison that stops early would
             // let it pass.
             p.source[2] ^= 0x10;
             return data_mod_bytes(image, {p});
         }},
        {"second entry's source bytes differ", GB_DATA_MOD_SOURCE_MISMATCH,
         [](const std::vector<uint8_t>& image) {
             // The first entry is correct here. It must not stay applied when the second one is
             // refused.
             DataModPatch p = patch_at(image, 0x2000, {1});
             p.source[0] ^= 0xFF;
             return data_mod_bytes(image, {patch_at(image, 0x1000, {9, 9}), p});
         }},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded again for each case, as the refusal before it dropped the mod.
        load_valid_first();
        const int status = load(c.file(image_));
        EXPECT_EQ(status, c.status);
        EXPECT_STREQ(lumo_data_mod_status_string(status), lumo_data_mod_status_string(c.status));
        expect_nothing_applied();
    }
}

TEST_F(DataModLoad, ArgumentAndFileFailures) {
    GBContext* c = ctx_.get();
    EXPECT_EQ(lumo_data_mod_load_file(nullptr, path("x").c_str()), GB_DATA_MOD_INVALID_ARGUMENT);

    load_valid_first();
    // A file that is not there also drops the mod that was active.
    EXPECT_EQ(lumo_data_mod_load_file(c, path("missing.dmod").c_str()), GB_DATA_MOD_IO_ERROR);
    EXPECT_STREQ(lumo_data_mod_status_string(GB_DATA_MOD_IO_ERROR), "I/O error");
    expect_nothing_applied();

    // A folder is no file to read, although it opens for reading; a pipe
    // would block the load until something writes to it. Both are refused
    // before a byte is read, as files that cannot be opened (the loader
    // itself prints nothing).
    const std::string pipe = path("pipe.dmod");
    // Nothing ever writes to this pipe, so a plain blocking open for reading would not return.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& p : {dir_.string(), pipe}) {
        SCOPED_TRACE(p);
        load_valid_first();
        gbtest::Deadline bound(30);
        // The capture is ended by the matching call two lines below, before the next pass starts a
        // new one.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lumo_data_mod_load_file(c, p.c_str()), GB_DATA_MOD_IO_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        expect_nothing_applied();
    }

    // An empty or missing path drops the active mod too.
    for (const char* p : {"", static_cast<const char*>(nullptr)}) {
        load_valid_first();
        EXPECT_EQ(lumo_data_mod_load_file(c, p), GB_DATA_MOD_INVALID_ARGUMENT);
        expect_nothing_applied();
    }

    // A context without an image.
    const GBConfig config = make_config(Model::dmg, false);
    // Created from a configuration alone, with no image loaded into it.
    ContextPtr bare(gb_context_create(&config));
    const std::string p = path("valid.dmod");
    // The file is still the valid one written by load_valid_first, so the status comes from the
    // missing image and not from the file.
    EXPECT_EQ(lumo_data_mod_load_file(bare.get(), p.c_str()), GB_DATA_MOD_INVALID_ARGUMENT);
    EXPECT_EQ(bare->data_mod, nullptr);
    // With no image to read, the result is 0xFF, the same as for an offset past the end.
    EXPECT_EQ(lumo_data_mod_read_rom(bare.get(), 0, false), 0xFF);
}

TEST_F(DataModLoad, AcceptedBoundaries) {
    GBContext* c = ctx_.get();
    const uint32_t last = (uint32_t)image_.size() - 1;
    // Touching entries, and one that covers the last byte.
    ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x100, {1, 2, 3, 4}), patch_at(image_, 0x104, {5, 6}),
                                           patch_at(image_, last, {0x77})})),
              GB_DATA_MOD_OK);
    EXPECT_STREQ(lumo_data_mod_status_string(GB_DATA_MOD_OK), "ok");
    ASSERT_EQ(lumo_data_mod_entry_count(c), 3u);
    const uint8_t expected[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lumo_data_mod_read_rom(c, 0x100 + i, false), expected[i]);
    // The bytes on either side of the joined entries, 0x0FF and 0x106, must still come from the
    // image; a range test that is off by one would show here.
    EXPECT_EQ(lumo_data_mod_read_rom(c, 0x0FF, false), image_[0x0FF]);
    EXPECT_EQ(lumo_data_mod_read_rom(c, 0x106, false), image_[0x106]);
    EXPECT_EQ(lumo_data_mod_read_rom(c, last, false), 0x77);
    // Reading past the end gives 0xFF even though the entry before it ends on the last byte.
    EXPECT_EQ(lumo_data_mod_read_rom(c, last + 1, false), 0xFF);
    // The header's free block is kept as read.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(c->data_mod->block[i], 0xB0 + i);
    // The image copy itself is untouched.
    EXPECT_EQ(std::memcmp(c->rom, image_.data(), image_.size()), 0);
    // With true as the last argument the read skips the overlay and gives the image byte.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lumo_data_mod_read_rom(c, 0x100 + i, true), image_[0x100 + i]);

    // A second load replaces the first.
    ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x2000, {9})})), GB_DATA_MOD_OK);
    EXPECT_EQ(lumo_data_mod_entry_count(c), 1u);
    // The first mod is replaced as a whole; its entries are not merged with the new ones.
    EXPECT_EQ(lumo_data_mod_read_rom(c, 0x100, false), image_[0x100]);
    EXPECT_EQ(lumo_data_mod_read_rom(c, 0x2000, false), 9);

    lumo_data_mod_unload(c);
    expect_nothing_applied();
    // Unloading with no mod active, or with no context, does nothing.
    lumo_data_mod_unload(c);
    lumo_data_mod_unload(nullptr);
}

TEST(DataModLimits, PatchBytesUpToOneMebibyte) {
    // A 2 MiB image has room for more than the limit.
    const std::vector<uint8_t> image = RomBuilder(128).type(0x19).build();
    ContextPtr ctx = make_machine(Model::dmg, image);
    char pattern[] = "/tmp/mossvale-dmod-limit-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    // Just the unique name is needed; the file is written again by name in the loop.
    close(fd);
    // The limit holds for the sum over the entries. This one stays 16 bytes below it, so a tail of
    // 16 reaches it exactly and a tail of 17 goes one over, although neither entry is too long by
    // itself.
    const std::vector<uint8_t> big(GB_DATA_MOD_MAX_PATCH_BYTES - 16, 0x5A);
    // The accepted file comes first, so the refused one also has to drop an active mod.
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte more" : "exactly 1 MiB");
        const std::vector<uint8_t> tail(over ? 17 : 16, 0xA5);
        // The big entry ends at 0x103FF0, well below 0x180000, so the pair is in order and does
        // not overlap.
        ASSERT_TRUE(write_file(pattern, data_mod_bytes(image, {patch_at(image, 0x4000, big),
                                                             patch_at(image, 0x180000, tail)})));
        const int status = lumo_data_mod_load_file(ctx.get(), pattern);
        EXPECT_EQ(status, over ? GB_DATA_MOD_INVALID_ARTIFACT : GB_DATA_MOD_OK);
        EXPECT_EQ(lumo_data_mod_entry_count(ctx.get()), over ? 0u : 2u);
    }
    std::remove(pattern);
}

// ---- The overlay as the machine sees it --------------------------------------------------

TEST_F(DataModLoad, BusReadsFollowTheFileOffsetThroughTheBanks) {
    image_ = varied_image(8, 3);
    // Set before the machine and the mod are made, as the mod's digest covers the header too.
    image_[0x147] = 0x19;  // MBC5
    ctx_ = make_machine(Model::dmg, image_);
    GBContext* c = ctx_.get();
    // File offset 0xC010, which the CPU sees at 0x4010 while bank 3 is selected. Entries are given
    // as file offsets, not as CPU addresses.
    const uint32_t patched = 3 * 0x4000 + 0x10;
    ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x0020, {0x11}), patch_at(image_, patched, {0x33})})),
              GB_DATA_MOD_OK);
    EXPECT_EQ(gb_read8(c, 0x0020), 0x11);  // bank 0
    gb_write8(c, 0x2000, 3);
    EXPECT_EQ(gb_read8(c, 0x4010), 0x33);
    EXPECT_EQ(gb_read8(c, 0x4011), image_[patched + 1]);
    // The same CPU address now shows bank 2, which has no patch there, so the overlay must follow
    // the bank and not the address.
    gb_write8(c, 0x2000, 2);
    EXPECT_EQ(gb_read8(c, 0x4010), image_[2 * 0x4000 + 0x10]);
    EXPECT_EQ(lumo_data_mod_read_rom(c, patched, true), image_[patched]);
    EXPECT_EQ(lumo_data_mod_read_rom(c, patched, false), 0x33);
    EXPECT_EQ(lumo_data_mod_read_rom(c, image_.size(), false), 0xFF);

    // A new image never runs with a mod made for another.
    ASSERT_TRUE(gb_context_load_rom(c, image_.data(), image_.size()));
    // The mod is dropped although the image loaded is the very same one.
    EXPECT_EQ(lumo_data_mod_entry_count(c), 0u);
    EXPECT_EQ(c->data_mod, nullptr);
    EXPECT_EQ(gb_read8(c, 0x0020), image_[0x0020]);
}

TEST_F(DataModLoad, OamDmaAndHdmaCopyTheReplacementBytes) {
    for (const Model model : {Model::dmg, Model::cgb}) {
        SCOPED_TRACE(model_name(model));
        // Replaces the fixture's machine, because load() works on ctx_.
        ctx_ = make_machine(model, image_);
        GBContext* c = ctx_.get();
        lcd_off(c);
        const std::vector<uint8_t> oam_patch = {0xE1, 0xE2, 0xE3};
        const std::vector<uint8_t> vram_patch = {0xF1, 0xF2};
        ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x1010, oam_patch), patch_at(image_, 0x2004, vram_patch)})),
                  GB_DATA_MOD_OK);
        // 0x10 selects 0x1000 as the source, so the patch at 0x1010 lands in OAM bytes 0x10 to
        // 0x12.
        gb_write8(c, 0xFF46, 0x10);
        // 160 bytes at 4 cycles each take 640 cycles; 700 leaves some room for the start.
        gb_tick(c, 700);
        for (int i = 0; i < 0xA0; ++i) {
            const uint8_t want = (i >= 0x10 && i < 0x13) ? oam_patch[i - 0x10] : image_[0x1000 + i];
            ASSERT_EQ(c->oam[i], want) << "OAM byte " << i;
        }
        // A DMG has no HDMA registers, so this half is for the CGB.
        if (model == Model::cgb) {
            // The source is 0x2000 and the destination the start of video RAM, which puts the
            // patch at 0x2004 into VRAM bytes 4 and 5.
            gb_write8(c, 0xFF51, 0x20);
            gb_write8(c, 0xFF52, 0x00);
            gb_write8(c, 0xFF53, 0x00);
            gb_write8(c, 0xFF54, 0x00);
            gb_write8(c, 0xFF55, 0x00);  // one 16-byte block, at once
            for (int i = 0; i < 16; ++i) {
                const uint8_t want = (i >= 4 && i < 6) ? vram_patch[i - 4] : image_[0x2000 + i];
                ASSERT_EQ(c->vram[i], want) << "VRAM byte " << i;
            }
        }
    }
}

TEST_F(DataModLoad, SavestatesNeitherStoreNorRestoreTheMod) {
    GBContext* c = ctx_.get();
    const std::string state = path("s.state");
    ASSERT_TRUE(gb_context_save_state_file(c, state.c_str()));  // saved without a mod
    ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x0400, {0x99})})), GB_DATA_MOD_OK);
    // The state was saved before the mod was loaded; restoring it must leave the mod active.
    ASSERT_TRUE(gb_context_load_state_file(c, state.c_str()));
    EXPECT_EQ(lumo_data_mod_entry_count(c), 1u);
    EXPECT_EQ(gb_read8(c, 0x0400), 0x99);

    const std::string modded_state = path("m.state");
    ASSERT_TRUE(gb_context_save_state_file(c, modded_state.c_str()));  // saved with the mod
    lumo_data_mod_unload(c);
    // The other way round: a state saved under a mod must not bring it back once it has been
    // unloaded.
    ASSERT_TRUE(gb_context_load_state_file(c, modded_state.c_str()));
    EXPECT_EQ(c->data_mod, nullptr);
    EXPECT_EQ(gb_read8(c, 0x0400), image_[0x0400]);
}

// ---- A patched picture over an untouched image --------------------------------------------

// Copies a 16-byte tile from ROM 0800 into tile 1, fills map row 0 with it
// and shows the background; then loops.
std::vector<uint8_t> tile_program() {
    RomBuilder rom(2);
    rom.code(0x0100, {0x00, 0xC3, 0x50, 0x01});
    // Video RAM is written with the LCD off, when the CPU has free access to it, and the LCD is
    // switched off during vertical blank. The tile is copied a single time, so a mod has to be
    // loaded before the program runs. The relative jumps count bytes; inserting an instruction
    // inside a loop means adjusting its offset.
    rom.code(0x0150, {
                         0xF3,                    // DI
                         0xF0, 0x44, 0xFE, 0x90,  // wait: LDH A,(LY); CP 144
                         0x38, 0xFA,              //   JR C,wait
                         0xAF, 0xE0, 0x40,        // LCD off
                         0x21, 0x00, 0x08,        // LD HL,0800
                         0x11, 0x10, 0x80,        // LD DE,8010
                         0x06, 0x10,              // LD B,16
                         0x2A, 0x12, 0x13, 0x05,  // copy: LD A,(HL+); LD (DE),A; INC DE; DEC B
                         0x20, 0xFA,              //   JR NZ,copy
                         0x21, 0x00, 0x98,        // LD HL,9800
                         0x3E, 0x01, 0x06, 0x20,  // LD A,1; LD B,32
                         0x22, 0x05, 0x20, 0xFC,  // fill: LD (HL+),A; DEC B; JR NZ,fill
                         0x3E, 0xE4, 0xE0, 0x47,  // BGP E4
                         0x3E, 0x91, 0xE0, 0x40,  // LCD on
                         0x18, 0xFE,              // JR $
                     });
    // Two bytes per row, one for each bit plane. Equal bytes give colour 3 or 0, so this tile is
    // an 8 by 8 frame with an empty middle.
    rom.at(0x0800, {0xFF, 0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF, 0xFF});
    return rom.build();
}

TEST_F(DataModLoad, PatchedTileChangesThePictureWhileTheImageStaysAsItWas) {
    image_ = tile_program();
    const std::vector<uint8_t> pristine = image_;
    // The control: the same program without a mod, run for the same number of frames.
    ContextPtr plain = make_machine(Model::dmg, image_);
    run_frames(plain.get(), 4);

    ctx_ = make_machine(Model::dmg, image_);
    GBContext* c = ctx_.get();
    std::vector<uint8_t> stripes(16);
    // Bytes 0 and 1 are 0xAA, 2 and 3 are 0x00, and so on: rows with every other pixel in colour 3
    // alternate with blank rows, unlike the frame in the image.
    for (int i = 0; i < 16; ++i) stripes[i] = (i & 2) ? 0x00 : 0xAA;
    ASSERT_EQ(load(data_mod_bytes(image_, {patch_at(image_, 0x0800, stripes)})), GB_DATA_MOD_OK);
    run_frames(c, 4);

    const std::vector<uint32_t> a = picture(plain.get()), b = picture(c);
    // Map row 0 (picture rows 0-7) shows the tile; the rest is tile 0.
    bool top_differs = false;
    // One differing pixel is enough here, as the frame and the stripes share some pixels.
    for (int i = 0; i < 160 * 8; ++i) top_differs |= a[i] != b[i];
    EXPECT_TRUE(top_differs);
    for (int i = 160 * 8; i < 160 * 144; ++i) ASSERT_EQ(a[i], b[i]) << "pixel " << i;
    // The tile in video RAM holds the replacement; the image does not.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c->vram[0x10 + i], stripes[i]);
    // Neither the machine's copy of the image nor the caller's buffer may have changed.
    EXPECT_EQ(std::memcmp(c->rom, pristine.data(), pristine.size()), 0);
    EXPECT_EQ(image_, pristine);
}

// ---- Random corruptions ------------------------------------------------------------------------

// An independent reading of the file format: the overlay a valid file gives
// (file offset to byte), or nothing for a file to be refused.
std::optional<std::map<uint64_t, uint8_t>> expected_overlay(const std::vector<uint8_t>& f,
                                                           const std::vector<uint8_t>& image) {
    // Little-endian. The casts come before the shifts so that a high top byte is not shifted into
    // the sign bit of an int. There is no bounds check, so the size must have been tested before a
    // call.
    auto u32 = [&](size_t at) {
        return (uint32_t)f[at] | (uint32_t)f[at + 1] << 8 | (uint32_t)f[at + 2] << 16 | (uint32_t)f[at + 3] << 24;
    };
    // Eight bytes are compared, which takes in the NUL after the seven letters and digits.
    if (f.size() < 92 || std::memcmp(f.data(), "GBDMOD1", 8) != 0) return std::nullopt;
    if (u32(8) != 1 || u32(12) != 92) return std::nullopt;
    // The image size is a 64-bit field; its upper half at 20 must be 0.
    if (u32(16) != image.size() || u32(20) != 0) return std::nullopt;
    uint8_t digest[32];
    // The digest comes from the same function the vectors above test. It sits at 24 to 55, and the
    // entry count at 88 follows the 32-byte free block, which is not checked.
    lumo_sha256(image.data(), image.size(), digest);
    if (std::memcmp(f.data() + 24, digest, 32) != 0) return std::nullopt;
    const uint32_t count = u32(88);
    if (count < 1 || count > 4096) return std::nullopt;
    std::map<uint64_t, uint8_t> overlay;
    size_t pos = 92;
    uint64_t end = 0, total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // pos does not pass the end of the file, as each entry is measured before pos moves on, so
        // this subtraction cannot wrap.
        if (f.size() - pos < 8) return std::nullopt;
        // Held in 64 bits so that off + len cannot wrap, even with both at 0xFFFFFFFF.
        const uint64_t off = u32(pos), len = u32(pos + 4);
        // An offset equal to the previous end is allowed: entries may touch but not overlap or go
        // back. The sum of the lengths may reach 1 MiB but not exceed it.
        if (len == 0 || off + len > image.size() || (i > 0 && off < end) || total + len > (1u << 20)) return std::nullopt;
        // Source and replacement bytes both have to be there, hence twice the length.
        if (f.size() - pos - 8 < 2 * len) return std::nullopt;
        if (std::memcmp(f.data() + pos + 8, image.data() + off, len) != 0) return std::nullopt;
        // The overlay is filled as the entries are read, but a later refusal returns nothing, so a
        // half-filled map does not get out.
        for (uint64_t k = 0; k < len; ++k) overlay[off + k] = f[pos + 8 + len + k];
        end = off + len;
        total += len;
        pos += 8 + 2 * len;
    }
    // Bytes left over after the last entry make the file invalid.
    if (pos != f.size()) return std::nullopt;
    return overlay;
}

TEST_F(DataModLoad, RandomCorruptionsNeverCrashAndNeverApplyPartOfAMod) {
    GBContext* c = ctx_.get();
    // 0x7FF0 in this image, so the last entry ends on its final byte.
    const uint32_t last = (uint32_t)image_.size() - 16;
    const std::vector<uint8_t> valid =
        data_mod_bytes(image_, {patch_at(image_, 0x0300, std::vector<uint8_t>(16, 0x11)),
                                patch_at(image_, 0x0310, {0x22, 0x23, 0x24, 0x25}),
                                patch_at(image_, 0x4000, std::vector<uint8_t>(32, 0x33)),
                                patch_at(image_, last, std::vector<uint8_t>(16, 0x44))});
    ASSERT_TRUE(expected_overlay(valid, image_).has_value());
    // Values on both sides of the limits: header size 92, image length 0x8000, 4096 entries, 1
    // MiB, and 0x310 and 0x320, where the first two entries would touch or collide.
    const uint32_t interesting[] = {0,    1,    2,    92,      93,      0x7FFF,  0x8000,  0x8001,     4096,
                                    4097, 0x310, 0x320, 0x100000, 0x100001, 0xFFFF, 0x10000, 0xFFFFFFFFu};
    // A fixed seed, so a failing iteration number can be run again.
    std::mt19937 rng(20240611);
    int accepted = 0, refused = 0;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        std::vector<uint8_t> f = valid;
        switch (rng() % 5) {
        case 0:  // flip one to three bytes
            // The XOR value is 1 to 255, so each flip changes its byte. Two flips can hit the same
            // byte and cancel out, or land in replacement bytes, so the file may still be valid;
            // expected_overlay decides that, not the kind of corruption.
            for (uint32_t n = 1 + rng() % 3; n > 0; --n) f[rng() % f.size()] ^= (uint8_t)(1 + rng() % 255);
            break;
        // The new length is below the old one, so at least one byte is lost.
        case 1: f.resize(rng() % f.size()); break;
        case 2:
            for (uint32_t n = 1 + rng() % 8; n > 0; --n) f.push_back((uint8_t)rng());
            break;
        case 3: {  // a header field or an entry head gets a boundary value
            // 8 to 88 are header fields; the rest are the offset and length fields of the four
            // entries, whose heads start at 92, 132, 148 and 220. A change to the entries in valid
            // moves these positions.
            const size_t fields[] = {8, 12, 16, 20, 88, 92, 96, 132, 136, 148, 152, 220, 224};
            const size_t at = fields[rng() % std::size(fields)];
            if (at + 4 <= f.size()) put_le32(f, at, interesting[rng() % std::size(interesting)]);
            break;
        }
        default: {  // a replacement byte, which keeps the file valid
            // Skips the header, the first entry's head and its 16 source bytes, which gives 116 to
            // 131, the replacement bytes of that entry.
            const size_t at = 92 + 8 + 16 + (rng() % 16);
            f[at] = (uint8_t)rng();
            break;
        }
        }
        // A valid mod is active before each load.
        ASSERT_EQ(load(valid), GB_DATA_MOD_OK);
        const int status = load(f);
        const auto overlay = expected_overlay(f, image_);
        if (overlay) {
            ++accepted;
            ASSERT_EQ(status, GB_DATA_MOD_OK) << "iteration " << iteration;
            // The loader must agree with the independent reading byte for byte, not just accept
            // the file.
            for (const auto& [off, byte] : *overlay) ASSERT_EQ(lumo_data_mod_read_rom(c, off, false), byte);
            // Samples offsets outside the overlay to see that nothing else was patched; a full
            // scan on every pass would be slow.
            for (int k = 0; k < 64; ++k) {
                const uint64_t off = rng() % image_.size();
                if (!overlay->count(off)) {
                    ASSERT_EQ(lumo_data_mod_read_rom(c, off, false), image_[off]);
                }
            }
        } else {
            ++refused;
            ASSERT_NE(status, GB_DATA_MOD_OK) << "iteration " << iteration;
            ASSERT_EQ(c->data_mod, nullptr) << "iteration " << iteration;
            ASSERT_EQ(lumo_data_mod_entry_count(c), 0u);
            // One offset from each of the four entries, the second and fourth at their last byte,
            // so a mod applied in part or left over from the load before would show.
            for (uint64_t off : {(uint64_t)0x0300, (uint64_t)0x0313, (uint64_t)0x4000, (uint64_t)last + 15})
                ASSERT_EQ(lumo_data_mod_read_rom(c, off, false), image_[off]);
        }
        ASSERT_EQ(std::memcmp(c->rom, image_.data(), image_.size()), 0);
    }
    // Both outcomes were exercised.
    EXPECT_GT(accepted, 100);
    // Cutting and appending are refused in every case and together make up about 600 of the 1500
    // passes; the replacement byte case, about 300, is accepted. The bounds sit well below both.
    EXPECT_GT(refused, 500);
}

}  // namespace
