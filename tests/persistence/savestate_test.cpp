// Savestate files: their layout, a run restored mid-frame that continues
// exactly like one that never stopped, and refusals that name the file and
// leave the machine as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/persistence/machine.h"
#include "tests/support/activity_rom.h"
#include "tests/support/deadline.h"

namespace {

namespace fs = std::filesystem;
using gbtest::Machine;
using gbtest::read_bytes;
using gbtest::TempDir;
using gbtest::write_bytes;

// Runs small emulated machines on the activity program, saves and loads them through the savestate
// functions, and checks the bytes of the files as well as the machines. The constants here rebuild
// the file's layout from the sizes of its blocks, and the tests use them to find fields to compare
// or damage. One group of tests continues a restored machine and compares pictures, samples and
// final state with a run that was never interrupted. The others load or save under conditions that
// must fail, and compare a fingerprint or the old file from before with the one after.
constexpr size_t kHeader = GB_SAVESTATE_HEADER_SIZE;
constexpr size_t kCore = GB_CORE_STATE_SIZE;
constexpr size_t kEram = 512;  // MBC2
constexpr size_t kPpu = sizeof(GBPpu);
constexpr size_t kApu = sizeof(GBApu);
// The blocks in file order: header, core record, cartridge RAM, work RAM, video RAM, OAM, high
// RAM, I/O, PPU and APU. With sound on this is 56 + 1256 + 512 + 32768 + 16384 + 160 + 127 + 129 +
// 161520 + 192 = 213104 bytes.
constexpr size_t kFileSize = kHeader + kCore + kEram + 0x8000 + 0x4000 + 0xA0 + 0x7F + 0x81 + kPpu + kApu;

// Offsets of a few fields inside the file.
constexpr size_t kCoreAt = kHeader;
// Counted back from the end, as the two unit records come last: 213104 - 192 - 161520 = 51392.
constexpr size_t kPpuAt = kFileSize - kApu - kPpu;
constexpr size_t kApuAt = kFileSize - kApu;

// The image is built at the first call and shared from then on. It is handed out as const, so a
// test that wants to change it has to take a copy.
const std::vector<uint8_t>& activity() {
    static const std::vector<uint8_t> rom = gbtest::activity_rom(0x06);
    return rom;
}

// Runs the activity program 30 frames and a part of the 31st.
void run_to_mid_frame(Machine& m) {
    m.run_frames(30);
    m.start_frame();
    gb_run_cycles(m.ctx, 30001);
    // If the frame were already over, the save would fall on a frame boundary and no longer test
    // the harder case. ASSERT returns from this helper alone; the calling test goes on with the
    // failure recorded.
    ASSERT_FALSE(m.ctx->frame_done);
}

// Runs on from wherever the machine stands: the rest of the running frame,
// then `frames` - 1 whole frames.
void run_on(Machine& m, int frames) {
    // The machine stands inside a frame, which has to be finished before whole frames can be
    // started. With 600 frames, this is the first and run_frames does the other 599.
    m.finish_frame();
    m.run_frames(frames - 1);
}

class Savestate : public ::testing::Test {
protected:
    TempDir dir_;
    // Returns a string by value. The c_str() pointers taken from it in the tests last until the
    // end of the full expression, which covers the call they are passed to.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    // A valid file of the activity program saved mid-frame.
    std::vector<uint8_t> valid_state() {
        Machine m(activity());
        run_to_mid_frame(m);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(gb_context_save_state_file(m.ctx, path("valid.state").c_str()));
        return read_bytes(dir_ / "valid.state");
    }
};

TEST_F(Savestate, FileLayout) {
    Machine m(activity());
    m.run_frames(3);
    // Set before the save, so that the name can be found again in the core record below.
    gb_context_set_save_id(m.ctx, "Mossvale__USA_");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, path("a.state").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LUMO] Saved state to " + path("a.state") + "\n");

    const std::vector<uint8_t> f = read_bytes(dir_ / "a.state");
    // The literal fixes the size independently of the structures. kFileSize follows sizeof, so a
    // structure that grew would slip through the second check but not this one.
    ASSERT_EQ(f.size(), 213104u);
    ASSERT_EQ(f.size(), kFileSize);
    const std::vector<uint8_t> header_tail(f.begin() + 16, f.begin() + 56);
    // Eight block sizes of four bytes, low byte first, in the order of the blocks, and four zero
    // bytes at the end. For example, F0 76 02 00 is 0x000276F0 = 161520 for the PPU, and C0 00 00
    // 00 is 192 for the APU.
    const std::vector<uint8_t> expected_tail = {
        0x00, 0x80, 0x00, 0x00,  // ROM length 32,768
        0x00, 0x02, 0x00, 0x00,  // cartridge RAM 512
        0x00, 0x80, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xA0, 0x00, 0x00, 0x00,
        0x7F, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00, 0x00, 0xF0, 0x76, 0x02, 0x00,
        0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(std::string(f.begin(), f.begin() + 8), std::string("GBSV\x09\0\0\0", 8));
    EXPECT_EQ(header_tail, expected_tail);
    uint64_t hash = 0;
    // The hash is stored low byte first in bytes 8 to 15, so the loop goes from the last byte down
    // and shifts each one in below the others.
    for (int i = 7; i >= 0; --i) hash = hash << 8 | f[8 + i];
    EXPECT_EQ(hash, lumo_rom_hash(activity().data(), activity().size()));
    // 344 is the 56 bytes of the header plus 0x120, the place of the save id in the core record.
    // The text is read up to its zero byte.
    EXPECT_EQ(std::string((const char*)f.data() + 344), "Mossvale__USA_");

    // Core record fields sit where the format puts them.
    const uint8_t* core = f.data() + kCoreAt;
    // These compare the file with the live machine, which works because the machine has not run
    // since the save.
    EXPECT_EQ(core[0x001], m.ctx->a);
    EXPECT_EQ(core[0x00A] | core[0x00B] << 8, m.ctx->pc);
    EXPECT_EQ(core[0x163], m.ctx->wram_bank);
    uint64_t frames = 0;
    for (int i = 7; i >= 0; --i) frames = frames << 8 | core[0x4E0 + i];
    EXPECT_EQ(frames, m.ctx->completed_frames);
    EXPECT_EQ(core[0x020 + 8], 1);  // config.audio_enabled

    // The memories follow the core record in order.
    EXPECT_EQ(0, std::memcmp(f.data() + kHeader + kCore, m.ctx->eram, kEram));
    EXPECT_EQ(0, std::memcmp(f.data() + kHeader + kCore + kEram, m.ctx->wram, 0x8000));
    EXPECT_EQ(0, std::memcmp(f.data() + kPpuAt, m.ctx->ppu, kPpu));
    EXPECT_EQ(0, std::memcmp(f.data() + kApuAt, m.ctx->apu, kApu));

    // Saving, loading and saving again gives the same bytes; two saves to
    // one path leave one file and no stage.
    ASSERT_TRUE(gb_context_load_state_file(m.ctx, path("a.state").c_str()));
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, path("a.state").c_str()));
    EXPECT_EQ(read_bytes(dir_ / "a.state"), f);
    EXPECT_FALSE(fs::exists(path("a.state") + GB_STAGE_SUFFIX));
}

TEST_F(Savestate, WithoutSoundTheFileIsShorter) {
    GBConfig config = {};
    config.reserved_word = 100;
    Machine m(activity(), &config);
    m.run_frames(1);
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, path("quiet.state").c_str()));
    // 192 bytes less than with sound, exactly the APU record, which is the last block: 213104 -
    // 192 = 212912.
    EXPECT_EQ(fs::file_size(dir_ / "quiet.state"), 212912u);
}

// The run restored from a file saved mid-frame produces the same 600
// pictures, the same sound samples and the same final machine as a run that
// never stopped; saving does not disturb the run that saved either.
TEST_F(Savestate, RestoredRunContinuesExactlyLikeAnUninterruptedOne) {
    constexpr int kFrames = 600;
    // The reference: it takes the same steps as the next machine, except that it never saves.
    Machine plain(activity());
    run_to_mid_frame(plain);
    run_on(plain, kFrames);

    Machine saver(activity());
    run_to_mid_frame(saver);
    ASSERT_TRUE(gb_context_save_state_file(saver.ctx, path("mid.state").c_str()));
    // The number of samples made before the save, and so the place in the unbroken run's recording
    // where the restored run's must begin.
    const size_t samples_before = saver.samples().size();
    run_on(saver, kFrames);

    Machine restored(activity());
    restored.run_frames(2);  // somewhere else entirely
    ASSERT_TRUE(gb_context_load_state_file(restored.ctx, path("mid.state").c_str()));
    // Drops the pictures from the two frames before the load, which belong to another point of the
    // run. The samples recorded so far are dropped below for the same reason, and this must happen
    // before running on.
    restored.frame_hashes.clear();
    restored.samples();
    gbtest::recorded_samples()[restored.ctx].clear();
    run_on(restored, kFrames);

    ASSERT_EQ(plain.frame_hashes.size(), 30u + kFrames);
    // The first 30 hashes belong to the frames before the save. The one at index 30 is the frame
    // that was split by it: part was drawn before the save and the rest after, so the restored run
    // must reproduce both parts.
    const std::vector<uint64_t> plain_tail(plain.frame_hashes.begin() + 30, plain.frame_hashes.end());
    EXPECT_EQ(restored.frame_hashes, plain_tail);
    EXPECT_EQ(saver.frame_hashes, plain.frame_hashes);
    // The pictures change along the run, so equal hashes mean something.
    EXPECT_NE(plain_tail.front(), plain_tail.back());

    // Has to hold before the next comparison means anything: samples_before was counted on the
    // saver but is used as an index into the samples of plain.
    ASSERT_EQ(saver.samples(), plain.samples());
    const std::vector<uint32_t> plain_after(plain.samples().begin() + (long)samples_before, plain.samples().end());
    // 600 frames of 70224 clocks at 4194304 Hz last about 10.05 seconds, so nine seconds is a
    // lower bound with some room. It keeps two empty recordings from passing as equal.
    EXPECT_GT(plain_after.size(), 44100u * 9);  // about ten seconds of sound
    EXPECT_EQ(restored.samples(), plain_after);

    // Same machine at the end, every byte that a savestate holds.
    ASSERT_TRUE(gb_context_save_state_file(plain.ctx, path("plain.state").c_str()));
    ASSERT_TRUE(gb_context_save_state_file(restored.ctx, path("restored.state").c_str()));
    EXPECT_EQ(read_bytes(dir_ / "restored.state"), read_bytes(dir_ / "plain.state"));
}

TEST_F(Savestate, LoadBringsBackConfigurationAndSaveId) {
    GBConfig config = {};
    // The loader below has the default configuration, with sound on. The APU size is part of the
    // layout that a load checks, so the saver needs sound as well.
    config.audio_enabled = 1;
    config.rtc_override = 1;
    config.rtc_unix_time = 1700000000;
    Machine saver(activity(), &config);
    gb_context_set_save_id(saver.ctx, "Other_Name");
    ASSERT_TRUE(gb_context_save_state_file(saver.ctx, path("cfg.state").c_str()));

    Machine loader(activity());
    // A different name from the saver's, so that the check at the end can tell a restored name
    // from one that was merely left in place.
    gb_context_set_save_id(loader.ctx, "Mossvale__USA_");
    ASSERT_TRUE(gb_context_load_state_file(loader.ctx, path("cfg.state").c_str()));
    EXPECT_EQ(loader.ctx->config.rtc_override, 1);
    EXPECT_EQ(loader.ctx->config.rtc_unix_time, 1700000000u);
    EXPECT_STREQ(loader.ctx->save_id, "Other_Name");
}

TEST_F(Savestate, RestoredSaveIdAlwaysEndsWithAZeroByte) {
    std::vector<uint8_t> f = valid_state();
    // Fills the whole field and leaves no zero byte to end the text.
    for (size_t i = 0; i < GB_SAVE_ID_SIZE; ++i) f[kCoreAt + 0x120 + i] = 'x';
    write_bytes(dir_ / "long-id.state", f);
    Machine m(activity());
    ASSERT_TRUE(gb_context_load_state_file(m.ctx, path("long-id.state").c_str()));
    // The field has 64 bytes, and 63 letters remain: the last byte has become the terminator.
    // Reading it as a C string would otherwise run on into whatever follows.
    EXPECT_EQ(std::string(m.ctx->save_id), std::string(63, 'x'));
}

TEST_F(Savestate, ExtraBytesAfterTheLastBlockAreIgnored) {
    std::vector<uint8_t> f = valid_state();
    f.resize(f.size() + 100, 0xEE);
    write_bytes(dir_ / "long.state", f);
    Machine m(activity());
    EXPECT_TRUE(gb_context_load_state_file(m.ctx, path("long.state").c_str()));
}

struct Refusal {
    const char* name;
    // Pairs of an offset from the start of the file and the new value of that byte.
    std::vector<std::pair<size_t, uint8_t>> patches;  // bytes to change
    size_t length;                                     // new file length, or SIZE_MAX to keep it
    std::string message;                               // with %s for the path
};

// Each damaged file is refused with its message; the machine that tried to
// load it is unchanged in every byte a load could write.
TEST_F(Savestate, DamagedFilesAreRefusedAndChangeNothing) {
    // Made once. Every case damages a fresh copy, so the damage does not add up.
    const std::vector<uint8_t> good = valid_state();
    // The end of the header and core record, 56 + 1256 = 1312, from which the truncation points in
    // the memory blocks are counted.
    const size_t body = kHeader + kCore;
    const std::string layout = "[LUMO] Savestate memory layout mismatch for %s\n";
    const std::string data = "[LUMO] Failed to load savestate data: %s\n";
    const std::string header = "[LUMO] Failed to read savestate header: %s\n";
    // The cases append the name of the field, so a value that is refused by the check of another
    // field does not pass.
    const std::string range = "[LUMO] Savestate field out of range for %s: ";
    constexpr size_t keep = SIZE_MAX;
    const Refusal cases[] = {
        {"magic", {{0, 'X'}}, keep, "[LUMO] Savestate has invalid magic: %s\n"},
        {"version 8", {{4, 8}}, keep, "[LUMO] Savestate version mismatch for %s (got 8, expected 9)\n"},
        {"version 10", {{4, 10}}, keep, "[LUMO] Savestate version mismatch for %s (got 10, expected 9)\n"},
        {"ROM hash", {{8, (uint8_t)(good[8] ^ 0xFF)}}, keep, "[LUMO] Savestate ROM mismatch for %s\n"},
        {"ROM length", {{17, 0x40}}, keep, "[LUMO] Savestate ROM mismatch for %s\n"},
        {"cartridge RAM size", {{21, 0x04}}, keep, layout},
        {"work RAM size", {{25, 0x40}}, keep, layout},
        {"video RAM size", {{29, 0x20}}, keep, layout},
        {"OAM size", {{32, 0xA1}}, keep, layout},
        {"high RAM size", {{36, 0x80}}, keep, layout},
        {"I/O size", {{40, 0x80}}, keep, layout},
        {"PPU size", {{44, 0x00}}, keep, "[LUMO] Savestate PPU layout mismatch for %s\n"},
        {"APU size", {{48, 0x00}}, keep, "[LUMO] Savestate APU layout mismatch for %s\n"},
        {"empty", {}, 0, header},
        {"inside the header", {}, 55, header},
        {"after the header", {}, kHeader, data},
        {"inside the core record", {}, kHeader + 700, data},
        {"after the core record", {}, body, data},
        {"after cartridge RAM", {}, body + kEram, data},
        {"after work RAM", {}, body + kEram + 0x8000, data},
        {"inside video RAM", {}, body + kEram + 0x8000 + 0x2000, data},
        {"after video RAM", {}, body + kEram + 0xC000, data},
        {"after OAM", {}, body + kEram + 0xC0A0, data},
        {"after high RAM", {}, body + kEram + 0xC11F, data},
        {"after the I/O block", {}, kPpuAt, data},
        {"after the PPU record", {}, kApuAt, data},
        {"one byte short", {}, kFileSize - 1, data},
        {"CPU flag", {{kCoreAt + 0x00C, 2}}, keep, range + "CPU flags\n"},
        {"work RAM bank 0", {{kCoreAt + 0x163, 0}}, keep, range + "wram_bank\n"},
        {"work RAM bank 8", {{kCoreAt + 0x163, 8}}, keep, range + "wram_bank\n"},
        {"video RAM bank", {{kCoreAt + 0x164, 2}}, keep, range + "vram_bank\n"},
        {"cartridge RAM bank", {{kCoreAt + 0x162, 0x10}}, keep, range + "ram_bank\n"},
        {"clock register", {{kCoreAt + 0x16C, 0x0D}}, keep, range + "rtc_reg\n"},
        {"no controller", {{kCoreAt + 0x165, 0x00}}, keep, range + "mbc_type\n"},
        {"MBC1 controller", {{kCoreAt + 0x165, 0x01}}, keep, range + "mbc_type\n"},
        {"MBC2 without battery", {{kCoreAt + 0x165, 0x05}}, keep, range + "mbc_type\n"},
        {"MBC5 controller", {{kCoreAt + 0x165, 0x1B}}, keep, range + "mbc_type\n"},
        {"unknown controller", {{kCoreAt + 0x165, 0xFF}}, keep, range + "mbc_type\n"},
        {"DMA progress", {{kCoreAt + 0x188, 161}}, keep, range + "dma.progress\n"},
        {"timer reload", {{kCoreAt + 0x182, 5}}, keep, range + "timer_reload_state\n"},
        {"PPU mode", {{kPpuAt + 28, 4}}, keep, range + "PPU mode\n"},
        {"PPU line", {{kPpuAt + 4, 154}}, keep, range + "PPU line\n"},
        {"PPU sprite count", {{kPpuAt + 48, 11}}, keep, range + "PPU sprite count\n"},
        {"PPU sprite index", {{kPpuAt + 48, 1}, {kPpuAt + 49, 40}}, keep, range + "PPU sprite_oam_index\n"},
        {"PPU pixel", {{kPpuAt + 44, 161}}, keep, range + "PPU pixel_x\n"},
        {"APU duty", {{kApuAt + 40, 8}}, keep, range + "APU duty position\n"},
        {"APU wave position", {{kApuAt + 112, 32}}, keep, range + "APU wave position\n"},
        {"APU sweep timer", {{kApuAt + 31, 0x80}}, keep, range + "APU envelope or sweep timer\n"},
        {"APU length 257", {{kApuAt + 104, 1}, {kApuAt + 105, 1}}, keep, range + "APU length counter\n"},
        {"APU sample phase", {{kApuAt + 170, 0x40}}, keep, range + "APU sample phase\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        for (const auto& [offset, value] : c.patches) f[offset] = value;
        // Cuts the file to the given length; 0 leaves an empty file, not a missing one.
        if (c.length != keep) f.resize(c.length);
        write_bytes(dir_ / "bad.state", f);

        Machine m(activity());
        // Two frames bring the machine to a state other than the one in the file, so that even a
        // partly applied load would show in the fingerprint.
        m.run_frames(2);
        const std::vector<uint8_t> before = gbtest::fingerprint(m.ctx);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(gb_context_load_state_file(m.ctx, path("bad.state").c_str()));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        std::string expected = c.message;
        // Every message in the table needs a %s: without one, find returns npos and replace
        // throws.
        expected.replace(expected.find("%s"), 2, path("bad.state"));
        EXPECT_EQ(err, expected);
        EXPECT_EQ(out, "");
        // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two long
        // lists of bytes.
        EXPECT_TRUE(gbtest::fingerprint(m.ctx) == before) << "the machine changed";
        EXPECT_EQ(read_bytes(dir_ / "bad.state"), f);
    }
}

TEST_F(Savestate, OtherCartridgeOrMachineShapeIsRefused) {
    const std::vector<uint8_t> good = valid_state();
    write_bytes(dir_ / "good.state", good);
    struct Case {
        const char* name;
        std::vector<uint8_t> rom;
        bool audio;
        std::string message;
    };
    std::vector<uint8_t> patched = activity();
    // The length still matches, so the hash is what has to tell the images apart.
    patched[0x7000] ^= 0xFF;  // same length, other content
    // The longer image keeps cartridge type 0x06, and its code at 0x0100 is a jump to itself (18
    // FE is a relative jump by -2), which is enough for the one frame it runs. The last case has
    // the right image and differs in the sound setting alone.
    const Case cases[] = {
        {"another image of the same length", patched, true, "[LUMO] Savestate ROM mismatch for %s\n"},
        {"a longer image", gbtest::RomBuilder(4).type(0x06).code(0x0100, {0x18, 0xFE}).build(), true, "[LUMO] Savestate ROM mismatch for %s\n"},
        {"a machine without sound", activity(), false, "[LUMO] Savestate APU layout mismatch for %s\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBConfig config = {};
        config.audio_enabled = c.audio ? 1 : 0;
        Machine m(c.rom, &config);
        m.run_frames(1);
        // Taken after the frame has run and directly before the load, so that any difference
        // afterwards comes from the load.
        const std::vector<uint8_t> before = gbtest::fingerprint(m.ctx);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_load_state_file(m.ctx, path("good.state").c_str()));
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, path("good.state"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_TRUE(gbtest::fingerprint(m.ctx) == before);
    }
}

TEST_F(Savestate, MissingFileAndMissingArgumentsFail) {
    Machine m(activity());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_load_state_file(m.ctx, path("none.state").c_str()));
    EXPECT_FALSE(gb_context_load_state_file(m.ctx, ""));
    EXPECT_FALSE(gb_context_load_state_file(nullptr, path("none.state").c_str()));
    EXPECT_FALSE(gb_context_save_state_file(m.ctx, nullptr));
    // Four calls have failed, but there is one message: the missing file is reported, while an
    // empty name, a missing machine and a missing path are refused silently.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Failed to open savestate for reading: " + path("none.state") + "\n");

    // No image: nothing to tie a file to.
    GBContext* bare = gb_context_create(nullptr);
    EXPECT_FALSE(gb_context_save_state_file(bare, path("bare.state").c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "bare.state"));
    gb_context_destroy(bare);
}

// Something other than a file named as the savestate is refused before a
// byte is read (a pipe without a writer would block the load for ever), and
// the machine stays as it was.
TEST_F(Savestate, PipesAndFoldersAreRefusedWithoutWaiting) {
    const std::string pipe = path("pipe.state");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = path("folder.state");
    fs::create_directory(folder);
    // A new machine for each of the two, so the second check does not depend on what the first
    // load did.
    for (const std::string& p : {pipe, folder}) {
        SCOPED_TRACE(p);
        Machine m(activity());
        m.run_frames(2);
        const std::vector<uint8_t> before = gbtest::fingerprint(m.ctx);
        gbtest::Deadline bound(30);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_load_state_file(m.ctx, p.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Savestate is not a regular file: " + p + "\n");
        EXPECT_TRUE(gbtest::fingerprint(m.ctx) == before) << "the machine changed";
    }
    // The loads must not have removed or replaced the pipe either.
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A save that cannot complete leaves the previous file as it was and no
// stage behind: the stage or the target is a folder. A link to another file
// at the stage's name is not written through: the save takes the name over.
TEST_F(Savestate, FailedSaveKeepsThePreviousFile) {
    Machine m(activity());
    m.run_frames(1);
    const std::string target = path("keep.state");
    const std::string stage = target + GB_STAGE_SUFFIX;
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, target.c_str()));
    std::vector<uint8_t> first = read_bytes(target);
    // Moves the machine on, so that a new save has other bytes than the first one. Otherwise an
    // overwritten target could not be told from one that was kept.
    m.run_frames(5);

    {  // the stage name is taken by a folder
        fs::create_directory(stage);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_save_state_file(m.ctx, target.c_str()));
        // The message names the target that the caller asked for, not the stage that could not be
        // opened.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Failed to open savestate for writing: " + target + "\n");
        EXPECT_EQ(read_bytes(target), first);
        // Frees the name for the link that the next block creates there.
        fs::remove(stage);
    }
    {  // the stage name is a link to a file elsewhere
        write_bytes(dir_ / "victim", {1, 2, 3});
        fs::create_symlink(dir_ / "victim", stage);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(gb_context_save_state_file(m.ctx, target.c_str()));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read_bytes(dir_ / "victim"), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_NE(read_bytes(target), first);
        // symlink_status looks at the name itself. Asking for the path directly would follow the
        // link and miss one whose target is gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
        // This save succeeded, so its content is what the failures below have to leave untouched.
        first = read_bytes(target);
    }
    {  // the target is a folder
        const std::string folder = path("folder.state");
        fs::create_directory(folder);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_save_state_file(m.ctx, folder.c_str()));
        // Another message than for a stage that cannot be opened: here the folder of the target is
        // there and can be written to, but the target itself cannot be replaced.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Failed to write savestate: " + folder + "\n");
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(folder + GB_STAGE_SUFFIX));
    }
    {  // the target is a pipe: never replaced by a file
        // On POSIX systems a rename may replace a pipe with a regular file without an error, so
        // the refusal cannot be left to the rename.
        const std::string pipe = path("pipe.state");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_save_state_file(m.ctx, pipe.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Failed to write savestate: " + pipe + "\n");
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_FALSE(fs::exists(pipe + GB_STAGE_SUFFIX));
    }
    {  // a folder that does not exist
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_save_state_file(m.ctx, path("no/such.state").c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Failed to open savestate for writing: " + path("no/such.state") + "\n");
    }
    // The last three blocks tried to save under other names, and none of them may have touched
    // this file.
    EXPECT_EQ(read_bytes(target), first);
}

}  // namespace
