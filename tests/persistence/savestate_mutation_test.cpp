// Damaged savestates of every kind: random bit flips (mostly in the header,
// the core record and the unit records, where values act as indexes and
// counts), truncations and extensions of a valid file. Each one is either
// refused, leaving the machine unchanged, or loads to a machine that runs 60
// frames' worth of cycles. Run under the address and undefined-behaviour
// sanitizers, this shows that no file can make the machine read or write
// outside its memory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/persistence/machine.h"
#include "tests/support/activity_rom.h"

namespace {

using gbtest::Machine;

struct Region {
    size_t begin, end;
};

// The cases run in shards of their own seed, so that they spread over the
// test runner's jobs. The sanitizer build is about twenty times slower and
// runs fewer cases per shard.
constexpr int kShards = 6;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCasesPerShard = 15;
#else
constexpr int kCasesPerShard = 25;
#endif

class SavestateMutation : public ::testing::TestWithParam<int> {};

TEST_P(SavestateMutation, EveryDamagedFileIsRefusedOrRuns) {
    gbtest::TempDir dir;
    const std::string good_path = (dir / "good.state").string();
    const std::string bad_path = (dir / "bad.state").string();
    const std::vector<uint8_t> rom = gbtest::activity_rom(0x06);

    Machine m(rom);
    m.run_frames(20);
    m.start_frame();
    gb_run_cycles(m.ctx, 20000);
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, good_path.c_str()));
    const std::vector<uint8_t> good = gbtest::read_bytes(good_path);

    // Where flips are aimed: the header and core record, the I/O block, the
    // picture unit's state before its framebuffers, its palettes, and the
    // sound unit's record.
    const size_t ppu_at = good.size() - sizeof(GBApu) - sizeof(GBPpu);
    const size_t apu_at = good.size() - sizeof(GBApu);
    const Region regions[] = {
        {0, GB_SAVESTATE_HEADER_SIZE + GB_CORE_STATE_SIZE},
        {ppu_at - GB_IO_SIZE, ppu_at},
        {ppu_at, ppu_at + 102},
        {ppu_at + 161384, ppu_at + sizeof(GBPpu)},
        {apu_at, good.size()},
        {0, good.size()},
    };

    std::mt19937 rng(0x5EED + (unsigned)GetParam());
    auto below = [&rng](size_t n) { return (size_t)(rng() % n); };
    int refused = 0, loaded = 0;
    for (int i = 0; i < kCasesPerShard; ++i) {
        std::vector<uint8_t> bad = good;
        const int kind = (int)below(10);
        std::string what;
        if (kind < 7) {  // bit flips
            const int flips = 1 + (int)below(8);
            for (int k = 0; k < flips; ++k) {
                const Region& r = regions[below(sizeof regions / sizeof regions[0])];
                const size_t at = r.begin + below(r.end - r.begin);
                bad[at] ^= (uint8_t)(1u << below(8));
                what += " flip@" + std::to_string(at);
            }
        } else if (kind < 9) {  // truncation
            bad.resize(below(good.size()));
            what = " cut to " + std::to_string(bad.size());
        } else {  // extension with random bytes
            const size_t extra = 1 + below(4096);
            for (size_t k = 0; k < extra; ++k) bad.push_back((uint8_t)rng());
            what = " extended by " + std::to_string(extra);
        }
        SCOPED_TRACE("shard " + std::to_string(GetParam()) + " case " + std::to_string(i) + ":" + what);
        gbtest::write_bytes(bad_path, bad);

        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_context_load_state_file(m.ctx, good_path.c_str()));
        const std::vector<uint8_t> before = gbtest::fingerprint(m.ctx);
        testing::internal::CaptureStderr();
        const bool ok = gb_context_load_state_file(m.ctx, bad_path.c_str());
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (!ok) {
            ++refused;
            EXPECT_NE(err.find(bad_path), std::string::npos) << err;
            ASSERT_TRUE(gbtest::fingerprint(m.ctx) == before) << "a refused file changed the machine";
            continue;
        }
        ++loaded;
        testing::internal::CaptureStderr();
        m.run_slices(60);
        testing::internal::GetCapturedStderr();
    }
    // Both outcomes occur, so both paths were exercised.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
    std::printf("refused %d, loaded and ran %d\n", refused, loaded);
}

INSTANTIATE_TEST_SUITE_P(Shards, SavestateMutation, ::testing::Range(0, kShards));

}  // namespace
