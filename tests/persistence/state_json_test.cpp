// The machine-state JSON: the text of a known machine byte for byte against
// a golden file, parsed by a strict JSON parser, with its members in order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/persistence/machine.h"
#include "tests/support/activity_rom.h"
#include "tests/support/rom_builder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Building the string from the iterator range keeps a zero byte in the file as a character, where
// a C string would end at it.
std::string read_text(const fs::path& p) {
    const std::vector<uint8_t> b = gbtest::read_bytes(p);
    return std::string(b.begin(), b.end());
}

// A machine whose every reported value is set by hand.
void make_known_state(GBContext* ctx) {
    ctx->a = 0x12;
    ctx->f = 0x00;  // the stored byte is not what "f" reports
    // Z sits in bit 7 and C in bit 4, so these flags give 0x80 + 0x10 = 0x90, the 144 expected for
    // "f". A writer that took the stored byte would report 0.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = 0;
    ctx->f_c = 1;
    ctx->b = 0x34;
    ctx->c = 0x56;
    ctx->d = 0x78;
    ctx->e = 0x9A;
    ctx->h = 0xBC;
    ctx->l = 0xDE;
    ctx->sp = 0xCFF0;
    ctx->pc = 0x0150;
    // Above 2147483647, so a writer that printed it as a signed 32-bit number would give
    // -294967296. total_cycles needs 37 bits and shows a cut to 32 in the same way.
    ctx->cycles = 4000000000u;
    ctx->total_cycles = 123456789012ull;
    ctx->completed_frames = 1758;
    ctx->ppu->ly = 97;
    ctx->ppu->mode = 3;
    // Filled by position, so a member added to or moved within the struct shifts the values. 0xC1
    // comes out as day_high 193, and 4194303, one less than the 4194304 clocks of a second, as
    // cycle_remainder.
    ctx->rtc = {59, 58, 23, 200, 0xC1, 0, 0, 0, 0, 0, 0, 4194303, 0};
    // Each byte equals the low byte of its address: 0x80 at FF80, 0xFE at FFFE.
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i) ctx->hram[i] = (uint8_t)(0x80 + i);
    // i * 7 alone repeats every 256 bytes; i / 256 makes neighbouring pages differ. Offset 0x1000
    // gives 0x7000 + 16, stored as 16, while offset 0 gives 0, so the two banks start with
    // different bytes.
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) ctx->wram[i] = (uint8_t)(i * 7 + i / 256);
    for (size_t i = 0; i < ctx->eram_size; ++i) ctx->eram[i] = (uint8_t)(i & 0x0F);
    ctx->dispatch_fallbacks = 42;
}

// GoogleTest builds a new fixture object for each test, so dir_ belongs to one test alone.
class StateJson : public ::testing::Test {
protected:
    gbtest::TempDir dir_;
    // Returns a string by value: the c_str() of it is valid only until the end of the full
    // expression, which is enough for a call but not for a kept pointer.
    std::string path(const char* name) const { return (dir_ / name).string(); }
};

TEST_F(StateJson, KnownMachineMatchesTheGoldenFile) {
    gbtest::Machine m(gbtest::activity_rom(0x06));
    make_known_state(m.ctx);
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, path("state.json").c_str()));
    const std::string text = read_text(path("state.json"));
    const std::string golden = read_text(MOSSVALE_STATE_JSON_GOLDEN);
    ASSERT_FALSE(golden.empty());
    // Length of the common start of both texts. If one is a prefix of the other, it stops at the
    // shorter length, and substr at exactly text.size() gives an empty string instead of throwing.
    size_t same = 0;
    while (same < text.size() && same < golden.size() && text[same] == golden[same]) ++same;
    EXPECT_TRUE(text == golden) << "the text differs from the golden file from byte " << same << ": \""
                                << text.substr(same, 60) << "\"";

    const Json j = Json::parse(text);  // throws on anything that is not JSON
    // ordered_json keeps the members as they stand in the file; plain nlohmann::json would sort
    // them by name and hide a changed order.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "f", "b", "c", "d", "e", "h", "l", "sp", "pc", "cycles",
                                              "total_cycles", "completed_frames", "ly", "ppu_mode", "rtc",
                                              "hram_ff80_ff90", "hram_ff80_fffe", "wram_bank_0_c000_cfff",
                                              "wram_bank_1_d000_dfff", "eram_a000_a0ff", "host_configuration",
                                              "semantic_transaction", "dispatch_fallbacks"}));
    EXPECT_EQ(j["f"], 144);
    EXPECT_EQ(j["cycles"], 4000000000u);
    EXPECT_EQ(j["total_cycles"], 123456789012ull);
    EXPECT_EQ(j["ly"], 97);
    EXPECT_EQ(j["ppu_mode"], 3);
    // dump() without an argument writes no blanks, so this compares names, order and values but
    // not the spacing of the file.
    EXPECT_EQ(j["rtc"].dump(), R"({"seconds":59,"minutes":58,"hours":23,"day_low":200,"day_high":193,)"
                               R"("cycle_remainder":4194303,"active":false})");
    EXPECT_EQ(j["hram_ff80_ff90"].size(), 17u);
    EXPECT_EQ(j["hram_ff80_fffe"].size(), 127u);
    for (size_t i = 0; i < 17; ++i) EXPECT_EQ(j["hram_ff80_ff90"][i], j["hram_ff80_fffe"][i]);
    EXPECT_EQ(j["wram_bank_0_c000_cfff"].size(), 4096u);
    // Offset 0x1000 in wram is D000, the first byte of bank 1.
    EXPECT_EQ(j["wram_bank_1_d000_dfff"][0], m.ctx->wram[0x1000]);
    EXPECT_EQ(j["eram_a000_a0ff"].size(), 256u);  // of the 512 bytes of MBC2
    EXPECT_EQ(j["host_configuration"].dump(),
              R"({"present":false,"applied":false,"enabled":false,"policy_id":"","sha256":""})");
    EXPECT_EQ(j["semantic_transaction"].dump(), R"({"sequence":0,"outcome":"none","dirty_ranges":[]})");

    // The line structure: one member per line, two blanks of indentation.
    EXPECT_EQ(text.substr(0, 12), "{\n  \"a\": 18,");
    EXPECT_TRUE(text.ends_with(",\n  \"dispatch_fallbacks\": 42\n}\n"));
}

TEST_F(StateJson, NoCartridgeRamGivesAnEmptyArray) {
    // 0x18 0xFE is a JR by -2, a jump onto itself.
    gbtest::Machine m(gbtest::RomBuilder(2).code(0x0100, {0x18, 0xFE}).build());
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, path("s.json").c_str()));
    const Json j = Json::parse(read_text(path("s.json")));
    EXPECT_TRUE(j["eram_a000_a0ff"].empty());
    // empty() is also true for null and for {}, so the raw text is searched for the brackets
    // themselves.
    EXPECT_NE(read_text(path("s.json")).find("\"eram_a000_a0ff\": [],\n"), std::string::npos);
}

TEST_F(StateJson, HostBlockAndTransactionAsTheyHold) {
    gbtest::Machine m(gbtest::activity_rom(0x06));
    // host and tx refer into the context itself, so a change made through them is what the next
    // write reports.
    GBHostConfiguration& host = m.ctx->config.host_configuration;
    host.present = 1;
    host.enabled = 1;
    std::strcpy(host.policy_id, "policy-7");
    std::memset(host.sha256, 'a', 64);
    GBSemanticTransaction& tx = m.ctx->semantic_transaction;
    tx.sequence = 9;
    tx.outcome = 3;
    tx.dirty_range_count = 2;
    // The values are space, bank, address and width; 0xC000 reads as 49152 in the file and 0xA000
    // as 40960.
    tx.dirty_ranges[0] = {1, 2, 0xC000, 16};
    tx.dirty_ranges[1] = {3, 0, 0xA000, 1};
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, path("s.json").c_str()));
    const std::string text = read_text(path("s.json"));
    EXPECT_NE(text.find("  \"host_configuration\": {\"present\": true, \"applied\": false, \"enabled\": true, "
                        "\"policy_id\": \"policy-7\", \"sha256\": \"" +
                        std::string(64, 'a') + "\"},\n"),
              std::string::npos);
    EXPECT_NE(text.find("  \"semantic_transaction\": {\"sequence\": 9, \"outcome\": \"validation_failed\", "
                        "\"dirty_ranges\": [{\"space\": 1, \"bank\": 2, \"address\": 49152, \"width\": 16}, "
                        "{\"space\": 3, \"bank\": 0, \"address\": 40960, \"width\": 1}]},\n"),
              std::string::npos)
        << text.substr(text.size() - 400);

    // Indexed by the outcome number. 5 lies past the named outcomes and has to read "none" too.
    const char* names[] = {"none", "committed", "aborted", "validation_failed", "commit_failed", "none"};
    for (uint32_t outcome = 0; outcome < 6; ++outcome) {
        tx.outcome = outcome;
        tx.dirty_range_count = 40;  // at most 16 are reported
        ASSERT_TRUE(gb_context_write_state_json(m.ctx, path("s.json").c_str()));
        const Json j = Json::parse(read_text(path("s.json")));
        EXPECT_EQ(j["semantic_transaction"]["outcome"], names[outcome]);
        EXPECT_EQ(j["semantic_transaction"]["dirty_ranges"].size(), 16u);
    }
}

// The two texts come from the configuration, which a savestate can bring in:
// whatever bytes they hold, the file stays valid JSON, and a text without its
// zero byte ends with its field.
TEST_F(StateJson, TextsAreBoundedAndEscaped) {
    gbtest::Machine m(gbtest::activity_rom(0x06));
    GBHostConfiguration& host = m.ctx->config.host_configuration;
    host.present = 1;
    // The 76 characters expected below are the whole field, so the writer must stop at its size.
    std::memset(host.policy_id, 'p', sizeof host.policy_id);  // no zero byte
    // Seven bytes: six characters and the literal's own zero byte. 0xFF alone is not valid UTF-8
    // and would make the parser throw; it is expected as U+00FF, the two bytes C3 BF.
    std::memcpy(host.sha256, "q\"\\\n\x01\xff", 7);
    ASSERT_TRUE(gb_context_write_state_json(m.ctx, path("s.json").c_str()));
    const Json j = Json::parse(read_text(path("s.json")));
    EXPECT_EQ(j["host_configuration"]["policy_id"], std::string(76, 'p'));
    EXPECT_EQ(j["host_configuration"]["sha256"], "q\"\\\n\x01\xc3\xbf");
}

TEST_F(StateJson, FailuresLeaveNoFile) {
    gbtest::Machine m(gbtest::activity_rom(0x06));
    EXPECT_FALSE(gb_context_write_state_json(m.ctx, path("no/such/s.json").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_FALSE(gb_context_write_state_json(m.ctx, ""));
    // No earlier call in this test wrote s.json, so its absence shows that a null context creates
    // nothing.
    EXPECT_FALSE(gb_context_write_state_json(nullptr, path("s.json").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "s.json"));
    // The directory is empty, so on POSIX a cleanup with remove() would succeed in deleting it.
    fs::create_directory(dir_ / "dir.json");
    EXPECT_FALSE(gb_context_write_state_json(m.ctx, path("dir.json").c_str()));
    EXPECT_TRUE(fs::is_directory(dir_ / "dir.json"));

    // A device that refuses every write (a node of our own like /dev/full,
    // where the system lets us make one): the failure is reported, and the
    // node is not removed as a partial file would be.
    const std::string full = path("full");
    // mknod fails without the needed privilege, and then the block is skipped and the test still
    // passes. Unlike the paths above, this one can be opened, so it is the writing that fails.
    if (mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        EXPECT_FALSE(gb_context_write_state_json(m.ctx, full.c_str()));
        EXPECT_TRUE(fs::exists(full));
    }
}

}  // namespace
