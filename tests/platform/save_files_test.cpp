// The save files on disk: names that stay inside the save folder, battery
// RAM and clock records through the front end's callbacks, staged
// replacement that never leaves a truncated or mixed file (also when the
// program is killed while it saves), and the savestate slots.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "persistence/persistence.h"
#include "platform/platform.h"
#include "platform/platform_internal.h"
#include "tests/persistence/machine.h"
#include "tests/support/activity_rom.h"
#include "tests/support/deadline.h"
#include "tests/support/stage_plant.h"
#include "user_folders.h"

namespace {

namespace fs = std::filesystem;
using gbtest::read_bytes;
using gbtest::write_bytes;

// Turns the C-style result into a string that tests can compare. A refused path becomes
// "(refused)", which no path built from a folder and a file name can equal, so a refusal cannot
// pass for a result.
std::string persistent_path(const char* name, const char* extension) {
    char out[GB_SAVE_PATH_SIZE];
    if (!sdl_get_persistent_path(out, name, extension)) return "(refused)";
    return out;
}

// Gives each test its own save folder and a freshly initialised front end in benchmark mode. The
// members are public because expect_refused_and_kept, a free function, calls start and in_dir and
// reads dir_ from outside the class.
class SaveFiles : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_FALSE(dir_.path.empty());
        // The folder is set before gb_platform_init so that the front end starts with the test's
        // folder already in place. A failed ASSERT here skips the test body, but googletest still
        // runs TearDown.
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir_.path.c_str()));
        gb_platform_set_benchmark_mode(true);
        ASSERT_TRUE(gb_platform_init(1));
    }
    void TearDown() override {
        gb_platform_shutdown();
        // The save folder is process-wide state. Clearing it keeps the next test from inheriting a
        // path that belongs to this one.
        gb_platform_set_persistence_dir(nullptr);
    }

    // A context registered with the front end, as the program starts one:
    // callbacks first, then the cartridge image.
    GBContext* start(const std::vector<uint8_t>& rom, const GBConfig* config = nullptr) {
        // The caller owns the returned context and must end it with gb_context_destroy. That call
        // is also what writes the battery and clock files, so most tests capture output around it.
        GBContext* ctx = gb_context_create(config);
        // The id has to be known before the image is loaded, because loading already reads the
        // stored files and their names are built from it: "Mossvale__USA_" gives
        // Mossvale__USA_.sav and Mossvale__USA_.rtc.
        gb_context_set_save_id(ctx, "Mossvale__USA_");
        gb_platform_register_context(ctx);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        // Byte 0147 of the cartridge header is the cartridge type.
        ctx->mbc_type = rom[0x147];
        // This reset comes after the stored files were read, so it must leave the loaded RAM and
        // clock alone. The round-trip tests look at eram and rtc only after start has returned and
        // would fail if it cleared them.
        gb_context_reset(ctx, true);
        return ctx;
    }
    std::string in_dir(const std::string& name) const { return (dir_.path / name).string(); }

    // As a member it is constructed before SetUp and destroyed after TearDown, so the folder
    // object outlives the front end that uses it.
    gbtest::TempDir dir_;
};

// ---- Names and paths ----------------------------------------------------------------------

TEST_F(SaveFiles, EveryNameStaysInsideTheSaveFolder) {
    struct Case {
        const char* name;
        const char* extension;
        const char* file;
    };
    // The rules behind the table: a relative name keeps only its last component, so
    // "../../../../etc/x" with ".rtc" gives x.rtc. An absolute name, or one whose last component
    // is empty, "." or "..", becomes "game". A missing or empty extension means ".sav". "..x" is
    // an ordinary file name and stays whole.
    const Case cases[] = {
        {"Mossvale__USA_", ".sav", "Mossvale__USA_.sav"},
        {"Mossvale__USA_", nullptr, "Mossvale__USA_.sav"},
        {"Mossvale__USA_", "", "Mossvale__USA_.sav"},
        {"Mossvale__USA_", ".rtc", "Mossvale__USA_.rtc"},
        {"saves/x", ".sav", "x.sav"},
        {"../x", ".sav", "x.sav"},
        {"../../../../etc/x", ".rtc", "x.rtc"},
        {"/abs/dir/", ".sav", "game.sav"},
        {"/abs/x", ".sav", "game.sav"},
        {"../../../../tmp/", ".sav", "game.sav"},
        {"a/..", ".sav", "game.sav"},
        {"..", ".sav", "game.sav"},
        {".", ".sav", "game.sav"},
        {"", ".sav", "game.sav"},
        {nullptr, ".sav", "game.sav"},
        {"..x", ".sav", "..x.sav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(persistent_path(c.name, c.extension), in_dir(c.file));
    }
}

TEST_F(SaveFiles, WithoutASaveFolderTheProgramFolderIsUsed) {
    // The empty string is accepted and means that no save folder is set. This test only compares
    // paths, so nothing is written into the program folder.
    ASSERT_TRUE(gb_platform_set_persistence_dir(""));
    char* base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    // The expected path is an own copy in a std::string, made before the SDL string is released on
    // the next line; SDL_GetBasePath leaves that release to its caller.
    const std::string expected = (fs::path(base) / "x.sav").lexically_normal().string();
    SDL_free(base);
    EXPECT_EQ(persistent_path("saves/x", ".sav"), expected);
}

// A path cut to fit would name a different file, perhaps one that exists, so the whole request has
// to fail instead.
TEST_F(SaveFiles, AnOverLongPathIsRefusedNotCut) {
    // A folder whose path leaves no room for the file name.
    fs::path deep = dir_.path;
    while (deep.string().size() < 500) deep /= std::string(40, 'd');
    // Each step of the loop adds 41 characters, a separator and 40 letters, which keeps every
    // component well under the file system's limit for one name. The folder path ends at 500
    // characters or more, and the 19 of "/Mossvale__USA_.sav" bring the full path to at least 519.
    fs::create_directories(deep);
    ASSERT_TRUE(gb_platform_set_persistence_dir(deep.c_str()));
    const std::string full = (deep / "Mossvale__USA_.sav").string();
    ASSERT_GT(full.size(), 511u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(persistent_path("Mossvale__USA_", ".sav"), "(refused)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LUMO] Refusing save path '" + full + "': longer than 511 characters\n");

    // The battery save fails and writes nothing anywhere.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // start must cope with the refused path while loading, and the destroy that follows must cope
    // with it while saving. The failure is looked for on standard output, where the core reports
    // it; the standard error text was already checked above.
    GBContext* ctx = start(gbtest::activity_rom(0x06));
    gb_context_destroy(ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[LUMO] Failed to save battery RAM for 'Mossvale__USA_'"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(deep));
    // Counts what lies below the save folder and compares it with the number of path components
    // that create_directories added. With three added levels the iterator must find exactly three
    // entries; a stray file at any depth would make it four.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_.path), fs::recursive_directory_iterator()),
              (long)std::distance(deep.begin(), deep.end()) - (long)std::distance(dir_.path.begin(), dir_.path.end()));
}

TEST_F(SaveFiles, ATitleFullOfSlashesAndDotsSavesInsideTheFolder) {
    // No save id: the title names the files.
    std::vector<uint8_t> rom = gbtest::RomBuilder(2).type(0x06).title("../../../../tmp/").build();
    // start is not used here because it would set a save id, and the id would hide the title.
    testing::internal::CaptureStdout();
    GBContext* ctx = gb_context_create(nullptr);
    gb_platform_register_context(ctx);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    ctx->eram[0] = 0x0A;
    gb_context_destroy(ctx);
    // The message shows the title as it stands in the cartridge, while the file is named game.sav:
    // the title ends in a slash, so its last component is empty.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[LUMO] Saved battery RAM for '../../../../tmp/'"),
              std::string::npos);
    EXPECT_EQ(read_bytes(in_dir("game.sav")).size(), 512u);
    // One entry means that the stage file is gone as well and that the title created no subfolder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path), fs::directory_iterator()), 1);
}

// ---- Battery RAM and clock records through the files --------------------------------------

TEST_F(SaveFiles, BatteryRamRoundTrip) {
    // Type 06 is an MBC2 cartridge with a battery. Its RAM is built in, 512 cells of four bits,
    // which is where the 512 bytes in this file come from.
    const std::vector<uint8_t> rom = gbtest::activity_rom(0x06);
    testing::internal::CaptureStdout();
    GBContext* ctx = start(rom);
    // The exact comparison also shows that a missing save file is a normal first start: there is
    // no load message and no rejection.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LUMO] Allocated 512 bytes for External RAM\n");
    // The values 0 to 12 fit in the four bits of an MBC2 cell. As 512 is not a multiple of 13, the
    // pattern does not line up with the block: eram[13] is 0 again and eram[511] is 4, so shifted
    // contents would not match.
    for (size_t i = 0; i < 512; ++i) ctx->eram[i] = (uint8_t)(i % 13);
    // Copied out now, because the context and its RAM must not be read after gb_context_destroy.
    const std::vector<uint8_t> written(ctx->eram, ctx->eram + 512);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n");
    EXPECT_EQ(read_bytes(in_dir("Mossvale__USA_.sav")), written);
    // The stage file takes the target's name when the save completes, so nothing may remain under
    // the stage name.
    EXPECT_FALSE(fs::exists(in_dir("Mossvale__USA_.sav.tmp-v1")));

    testing::internal::CaptureStdout();
    ctx = start(rom);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Allocated 512 bytes for External RAM\n[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n");
    EXPECT_EQ(std::vector<uint8_t>(ctx->eram, ctx->eram + 512), written);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

TEST_F(SaveFiles, ClockRecordRoundTripCatchesUp) {
    // Type 10 is an MBC3 cartridge with a clock, RAM and a battery, so this image uses both a .sav
    // and a .rtc file.
    const std::vector<uint8_t> rom = gbtest::activity_rom(0x10, 0x02);
    GBConfig first = {};
    // The override replaces the host's clock with a fixed Unix time. Without it the catch-up would
    // depend on when the test runs.
    first.rtc_override = 1;
    first.rtc_unix_time = 1000000;
    testing::internal::CaptureStdout();
    GBContext* ctx = start(rom, &first);
    // The clock is left at 23:59:30 on day 7, half a minute before every one of these registers
    // changes.
    ctx->rtc.s = 30;
    ctx->rtc.m = 59;
    ctx->rtc.h = 23;
    ctx->rtc.dl = 7;
    // A cycle stamp, stored in the record beside the Unix time; it comes back below as
    // decoded.cycles.
    ctx->rtc.last_time = 1234;
    gb_context_destroy(ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[LUMO] Saved RTC data for 'Mossvale__USA_' (serialization v2)\n"), std::string::npos);

    const std::vector<uint8_t> record = read_bytes(in_dir("Mossvale__USA_.rtc"));
    ASSERT_EQ(record.size(), 40u);
    GBRtcPersistence decoded;
    uint32_t version = 0;
    ASSERT_TRUE(lumo_decode_rtc_persistence(record.data(), &decoded, &version));
    EXPECT_EQ(version, 2u);
    EXPECT_EQ(decoded.unix_time, 1000000u);
    EXPECT_EQ(decoded.cycles, 1234u);
    EXPECT_EQ(decoded.s, 30);

    GBConfig later = first;
    later.rtc_unix_time = 1000000 + 30;  // half a minute later
    testing::internal::CaptureStdout();
    ctx = start(rom, &later);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "[LUMO] Loaded RTC data for 'Mossvale__USA_' (serialization v2)\n"),
              std::string::npos);
    // The 30 seconds between the two fixed times make 30 + 30 = 60 seconds. That carries into
    // minute 60, then hour 24, then the day, giving 00:00:00 on day 8, so one short interval
    // exercises every carry up to the low day byte.
    EXPECT_EQ(std::vector<int>({ctx->rtc.s, ctx->rtc.m, ctx->rtc.h, ctx->rtc.dl}), std::vector<int>({0, 0, 0, 8}));
    // The catch-up works from the Unix time alone; the cycle stamp is restored as it was stored.
    EXPECT_EQ(ctx->rtc.last_time, 1234u);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

TEST_F(SaveFiles, WrongSizedFilesAreRefusedAndKept) {
    const std::vector<uint8_t> rom = gbtest::activity_rom(0x06);
    // An empty file, one byte short and one byte over. The empty file counts as present and wrong,
    // not as a missing save, so it is protected too.
    for (size_t size : {0, 511, 513}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> stored(size, 0x5A);
        write_bytes(in_dir("Mossvale__USA_.sav"), stored);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        GBContext* ctx = start(rom);
        EXPECT_EQ(ctx->persistence_rejected, 1);
        EXPECT_EQ(ctx->eram[0], 0);  // untouched
        // Changes the RAM, so that the save which must not happen would differ from the stored
        // file and show up in the last check.
        ctx->eram[0] = 1;
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        // Standard error is captured from before the load until after the destroy. It must hold
        // exactly two messages: the rejection at load and the suppressed save at exit.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[LUMO] Rejected battery RAM '" + in_dir("Mossvale__USA_.sav") +
                      "': expected exactly 512 bytes; automatic persistence overwrite suppressed\n"
                      "[LUMO] Automatic persistence save suppressed because persisted data was rejected during "
                      "load\n");
        EXPECT_EQ(read_bytes(in_dir("Mossvale__USA_.sav")), stored);
    }

    // A clock record of the wrong size likewise.
    write_bytes(in_dir("Mossvale__USA_.rtc"), std::vector<uint8_t>(41, 1));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This cartridge also has battery RAM but no .sav file; only the 41-byte clock record, one
    // byte over the expected 40, is a reason for rejection.
    GBContext* ctx = start(gbtest::activity_rom(0x10, 0x02));
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[LUMO] Rejected RTC data '" + in_dir("Mossvale__USA_.rtc") +
                       "': expected exactly 40 bytes; automatic persistence overwrite suppressed\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(read_bytes(in_dir("Mossvale__USA_.rtc")), std::vector<uint8_t>(41, 1));
}

// ---- Stored files that are there but cannot be read ------------------------------------------

// What a test puts in place of a stored file.
enum class Planted { no_read_permission, link_to_itself, broken_link, folder, pipe };

// One kind of stored file, with all that the shared checks need to provoke and recognise its
// rejection.
struct StoredKind {
    const char* extension;
    const char* word;  // in the messages
    // An image whose cartridge type makes the core look for this file.
    std::vector<uint8_t> rom;
    // The planted file without read permission gets this size, so that a wrong length cannot be
    // the reason for refusing it.
    size_t size;  // of a file that would load
};

std::vector<StoredKind> stored_kinds() {
    return {{".sav", "battery RAM", gbtest::activity_rom(0x06), 512},
            {".rtc", "RTC data", gbtest::activity_rom(0x10, 0x02), 40}};
}

// Plants the thing at `path`; false when it cannot be made to fail here
// (permissions do not stop a reader running as root).
bool plant(const std::string& path, Planted what, size_t size) {
    switch (what) {
    case Planted::no_read_permission:
        write_bytes(path, std::vector<uint8_t>(size, 0x6B));
        chmod(path.c_str(), 0);
        // Root passes this check whatever the mode says, and then the file would simply load.
        // False tells the caller that the case cannot be tried.
        return access(path.c_str(), R_OK) != 0;
    case Planted::link_to_itself:
        // The target is the bare file name. It resolves within the link's own folder, back to the
        // link itself, so opening it fails with a symbolic link loop.
        fs::create_symlink(fs::path(path).filename(), path);
        return true;
    case Planted::broken_link:  // a save kept on a disk that is not mounted now
        // A check that follows links would take this for no file at all, and the save at exit
        // would then replace the link.
        fs::create_symlink("/nonexistent-mossvale-disk/saves/file", path);
        return true;
    case Planted::folder:
        fs::create_directory(path);
        return true;
    case Planted::pipe:
        return mkfifo(path.c_str(), 0600) == 0;
    }
    return false;
}

// The planted thing is still there, as it was.
void expect_planted(const std::string& path, Planted what, size_t size) {
    switch (what) {
    case Planted::no_read_permission:
        // Read permission has to come back before the bytes can be compared. This alters the
        // planted file, so the check belongs after the context is destroyed.
        chmod(path.c_str(), 0600);
        EXPECT_EQ(read_bytes(path), std::vector<uint8_t>(size, 0x6B));
        break;
    case Planted::link_to_itself:
        // read_symlink throws on anything but a link, so the ASSERT has to leave the function
        // first.
        ASSERT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), fs::path(path).filename());
        break;
    case Planted::broken_link:
        ASSERT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::read_symlink(path), fs::path("/nonexistent-mossvale-disk/saves/file"));
        break;
    case Planted::folder:
        // symlink_status looks at the entry itself, so a link to a folder would not count as the
        // planted folder.
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
        break;
    case Planted::pipe:
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
        break;
    }
}

// A battery or clock file that is there but cannot be read is refused like
// one of the wrong size: the game starts without it, the reason is printed,
// and nothing is written over it (or over the other file) at exit.
void expect_refused_and_kept(SaveFiles& t, const StoredKind& kind, Planted what, const char* reason) {
    const std::string path = t.in_dir(std::string("Mossvale__USA_") + kind.extension);
    // The file is removed before skipping so that none is left without permissions. GTEST_SKIP
    // returns from this helper only; the calling test has to look at IsSkipped itself.
    if (!plant(path, what, kind.size)) {
        fs::remove(path);
        GTEST_SKIP() << "permissions do not stop reads here (running as root?)";
    }
    gbtest::Deadline bound(30);  // a pipe opened as a file would block for ever
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GBContext* ctx = t.start(kind.rom);
    EXPECT_EQ(ctx->persistence_rejected, 1);
    // The whole RAM must be zero, which shows that no part of the refused file was copied in
    // before the refusal.
    EXPECT_EQ(std::vector<uint8_t>(ctx->eram, ctx->eram + ctx->eram_size), std::vector<uint8_t>(ctx->eram_size, 0));
    // Gives a save at exit something to write that differs from a fresh start, so a save that is
    // not suppressed would leave its mark.
    ctx->eram[0] = 1;
    gb_context_destroy(ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[LUMO] Rejected ") + kind.word + " '" + path + "': " + reason +
                  "; automatic persistence overwrite suppressed\n"
                  "[LUMO] Automatic persistence save suppressed because persisted data was rejected during load\n");
    EXPECT_EQ(out.find("Saved"), std::string::npos) << out;
    expect_planted(path, what, kind.size);
    // One rejected file suppresses both saves. For the clock cartridge this count also proves that
    // no .sav appeared beside the refused .rtc.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.dir_.path), fs::directory_iterator()), 1)
        << "only the planted file is in the save folder";
    // Removes the link, pipe or folder itself, so the next case plants into an empty save folder.
    fs::remove(path);
}

TEST_F(SaveFiles, UnreadableStoredFilesAreRefusedAndKept) {
    struct Case {
        Planted what;
        const char* reason;
    };
    // The case without read permission has a test of its own, because it may have to be skipped
    // and would take these cases with it. The text in parentheses is the system's own error text.
    const Case cases[] = {
        {Planted::link_to_itself, "cannot be opened (Too many levels of symbolic links)"},
        {Planted::broken_link, "a link to a missing file"},
        {Planted::folder, "not a regular file"},
        {Planted::pipe, "not a regular file"},
    };
    for (const StoredKind& kind : stored_kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.extension) + " case " + std::to_string((int)c.what));
            expect_refused_and_kept(*this, kind, c.what, c.reason);
        }
    }
}

TEST_F(SaveFiles, StoredFilesWithoutReadPermissionAreRefusedAndKept) {
    for (const StoredKind& kind : stored_kinds()) {
        SCOPED_TRACE(kind.extension);
        expect_refused_and_kept(*this, kind, Planted::no_read_permission, "cannot be opened (Permission denied)");
        // The skip inside the helper does not end this test; without the return the loop would go
        // on to the next kind.
        if (IsSkipped()) return;
    }
}

// ---- Staged replacement ---------------------------------------------------------------------

TEST_F(SaveFiles, FailedReplacementsKeepThePreviousFile) {
    const std::string target = in_dir("Mossvale__USA_.sav");
    const std::string stage = target + ".tmp-v1";
    // The two versions differ in every byte, so the final comparison would notice even a single
    // byte written to the target.
    const std::vector<uint8_t> previous(512, 0x11), next(512, 0x22);
    write_bytes(target, previous);

    {  // the stage name is a folder
        fs::create_directory(stage);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(target.c_str(), next.data(), next.size(), GB_PERSIST_BATTERY_RAM));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[LUMO] battery RAM transaction v1 could not stage '" + stage +
                      "': Is a directory; previous file retained\n");
        // The folder must go, or the following cases would fail at the stage and not at the step
        // they are meant to reach.
        fs::remove(stage);
    }
    {  // the target is a folder
        const std::string folder = in_dir("folder.sav");
        // Here the stage can be written in full and only the replacement fails. The stage must
        // then be cleaned up, which the last check of this block looks at.
        fs::create_directory(folder);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(folder.c_str(), next.data(), next.size(), GB_PERSIST_BATTERY_RAM));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[LUMO] battery RAM transaction v1 could not atomically replace '" + folder +
                      "': Is a directory; previous file retained\n");
        EXPECT_FALSE(fs::exists(folder + ".tmp-v1"));
    }
    {  // the target is a pipe (or a device): it is never replaced by a file
        const std::string pipe = in_dir("pipe.sav");
        // A plain rename would replace a pipe without an error, so this refusal has to come from a
        // check of the target's type. The reason in the message is therefore not a system error
        // text.
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(pipe.c_str(), next.data(), next.size(), GB_PERSIST_BATTERY_RAM));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[LUMO] battery RAM transaction v1 could not atomically replace '" + pipe +
                      "': not a regular file; previous file retained\n");
        EXPECT_TRUE(fs::is_fifo(pipe));
        EXPECT_FALSE(fs::exists(pipe + ".tmp-v1"));
    }
    {  // the write itself fails part-way (a file-size limit in a child process)
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        // The limit goes into a child because it applies to the whole process, and an unprivileged
        // process cannot raise its hard limit again. The child's standard error comes back through
        // the pipe.
        const pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            dup2(pipe_fds[1], STDERR_FILENO);
            // By default this signal ends the process. Ignored, it lets the write fail with an
            // error, which is the path under test.
            signal(SIGXFSZ, SIG_IGN);
            // With 512 bytes to write, the first 100 are accepted and the rest is refused, hence
            // "wrote 100" in the expected message.
            const rlimit limit = {100, 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool ok =
                write_persistence_transaction(target.c_str(), next.data(), next.size(), GB_PERSIST_BATTERY_RAM);
            // _exit skips the exit handlers and destructors that the child copied from the test
            // program. Status 3 means the save failed as expected, 0 that it claimed success.
            _exit(ok ? 0 : 3);
        }
        // While the parent still holds a write end, the read loop below would not see the end of
        // the data and would hang.
        close(pipe_fds[1]);
        std::string log;
        char buffer[512];
        for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) log.append(buffer, (size_t)n);
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        EXPECT_EQ(log, "[LUMO] battery RAM transaction v1 rejected staged write '" + stage +
                           "' (expected 512 bytes, wrote 100); previous file retained\n");
        EXPECT_FALSE(fs::exists(stage));
    }
    EXPECT_EQ(read_bytes(target), previous);

    // And the core reports the failed save of the battery RAM at exit.
    fs::create_directory(stage);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    GBContext* ctx = gb_context_create(nullptr);
    gb_context_set_save_id(ctx, "Mossvale__USA_");
    gb_platform_register_context(ctx);
    const std::vector<uint8_t> rom = gbtest::activity_rom(0x06);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_destroy(ctx);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[LUMO] Failed to save battery RAM for 'Mossvale__USA_'\n"), std::string::npos) << out;
    EXPECT_EQ(read_bytes(target), previous);
}

// Whatever is planted at a stage's name is never written through nor waited
// on: its name is taken over and the save goes through, and a link's target
// (a file anywhere on the disk, linked hard or symbolically) stays as it
// was. Only a folder there, which is not removed, fails the save, and the
// previous file stays.
struct StagedFile {
    const char* name;
    std::string target;
    // Different from anything the save writes, so that the old and the new contents can be told
    // apart.
    std::vector<uint8_t> previous;
    std::function<bool()> save;                                // false when the save reports a failure
    std::function<bool(const std::vector<uint8_t>&)> is_new;  // the target holds the new contents
};

TEST_F(SaveFiles, WhatIsPlantedAtTheStageIsNeverWrittenThrough) {
    testing::internal::CaptureStdout();
    gbtest::Machine m(gbtest::activity_rom(0x06));
    gb_context_set_save_id(m.ctx, "Mossvale__USA_");
    m.run_frames(1);
    testing::internal::GetCapturedStdout();
    const std::vector<uint8_t> battery(512, 0x5B), clock(40, 0xC1);
    const std::string prefs = runtime_preferences_path();
    // Taken before any save; the preferences do not change during the test, so this is the text
    // each save must produce.
    const std::string prefs_text = runtime_preferences_text();

    const std::vector<StagedFile> files = {
        {"battery RAM", in_dir("Mossvale__USA_.sav"), std::vector<uint8_t>(512, 0x11),
         [&] { return sdl_save_battery_ram(nullptr, "Mossvale__USA_", battery.data(), battery.size()); },
         [&](const std::vector<uint8_t>& now) { return now == battery; }},
        {"clock record", in_dir("Mossvale__USA_.rtc"), std::vector<uint8_t>(40, 0x22),
         [&] { return sdl_save_rtc_data(nullptr, "Mossvale__USA_", clock.data(), clock.size()); },
         [&](const std::vector<uint8_t>& now) { return now == clock; }},
        {"savestate slot", in_dir("Mossvale__USA_.state3"), std::vector<uint8_t>(64, 0x33),
         [&] {
             // Slot arguments count from 0 while file names and messages count from 1: index 2 is
             // "slot 3" and ends in .state3.
             save_savestate_slot(m.ctx, 2);
             // The 21 characters are exactly "Save slot 3 succeeded"; the path that follows in the
             // status is left out of the comparison.
             return std::strncmp(g_savestate_status, "Save slot 3 succeeded", 21) == 0;
         },
         [&](const std::vector<uint8_t>& now) { return now.size() > 64 && std::memcmp(now.data(), "GBSV", 4) == 0; }},
        {"preferences", prefs, std::vector<uint8_t>{'a', '=', '1', '\n'},
         [&] {
             save_runtime_preferences();  // its failure shows only on standard error
             return true;
         },
         [&](const std::vector<uint8_t>& now) { return now == std::vector<uint8_t>(prefs_text.begin(), prefs_text.end()); }},
    };
    const std::vector<uint8_t> victim_bytes = {'k', 'e', 'e', 'p'};
    // The file that the planted links lead to. It is written anew for each case, so damage done in
    // one case cannot show up in the next.
    const std::string victim = in_dir("victim");

    for (const StagedFile& file : files) {
        for (const gbtest::AtStage planted : gbtest::kEveryPlantedThing) {
            SCOPED_TRACE(std::string(file.name) + ", " + gbtest::planted_name(planted) + " at the stage");
            const std::string stage = file.target + ".tmp-v1";
            write_bytes(file.target, file.previous);
            write_bytes(victim, victim_bytes);
            ASSERT_TRUE(gbtest::plant_at_stage(stage, planted, victim));

            bool saved;
            {
                // Lives only to the end of this block, so the limit covers the save and not the
                // checks after it.
                gbtest::Deadline bound(30);  // a pipe opened for writing waits for a reader
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                saved = file.save();
                // Every failure names itself on standard error; a save that worked says nothing there.
                saved = testing::internal::GetCapturedStderr().empty() && saved;
                testing::internal::GetCapturedStdout();
            }
            // Opening the stage for writing through a link would have truncated or overwritten
            // this file.
            EXPECT_EQ(read_bytes(victim), victim_bytes);
            if (planted == gbtest::AtStage::folder) {
                EXPECT_FALSE(saved);
                EXPECT_EQ(read_bytes(file.target), file.previous);
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(stage)));
            } else {
                EXPECT_TRUE(saved);
                EXPECT_TRUE(file.is_new(read_bytes(file.target)));
                // Looks at the name without following it, so a link left behind counts as present
                // even when its target is gone.
                EXPECT_FALSE(fs::exists(fs::symlink_status(stage)));
            }
            std::error_code ignored;  // a failed case must not spoil the next one
            fs::remove(stage, ignored);
            fs::remove(file.target);
            fs::remove(victim);
        }
    }
}

// A program killed while it saves again and again never leaves a target
// that is truncated or mixed: every surviving battery file is one of the two
// complete versions, and every surviving savestate loads.
TEST_F(SaveFiles, KilledWhileSavingLeavesOnlyCompleteFiles) {
    const std::string battery = in_dir("Mossvale__USA_.sav");
    const std::string state = in_dir("loop.state");
    const std::vector<uint8_t> version_a(512, 0xAA), version_b(512, 0xBB);

    testing::internal::CaptureStdout();
    gbtest::Machine m(gbtest::activity_rom(0x06));
    m.run_frames(2);
    // Both files must exist in full before the first round, because the checks after a kill expect
    // to find one of each.
    ASSERT_TRUE(gb_context_save_state_file(m.ctx, state.c_str()));
    ASSERT_TRUE(write_persistence_transaction(battery.c_str(), version_a.data(), 512, GB_PERSIST_BATTERY_RAM));
    testing::internal::GetCapturedStdout();

    // The fixed seed repeats the same waits in each run; where a kill lands within a save still
    // depends on scheduling.
    std::mt19937 rng(7);
    size_t iterations = 0;  // complete save pairs, counted by the child
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t pid = fork();
        // The child works on its own copy of the machine, so each round starts from the same state
        // in the parent. Its loop has no exit; only the kill ends it.
        if (pid == 0) {
            // With its own read end closed, the child is ended by a broken-pipe signal at its next
            // write should the test program disappear.
            close(progress[0]);
            std::freopen("/dev/null", "w", stdout);
            for (uint64_t i = 0;; ++i) {
                // Even rounds write AA and odd ones BB. Consecutive saves differ in all 512 bytes,
                // so a file holding parts of both is recognised.
                const std::vector<uint8_t>& v = (i & 1) ? version_b : version_a;
                // A kill may have left a stage file from the previous round under the same name;
                // this save has to get past it.
                write_persistence_transaction(battery.c_str(), v.data(), v.size(), GB_PERSIST_BATTERY_RAM);
                gb_run_cycles(m.ctx, 5000);  // a different machine each time
                gb_context_save_state_file(m.ctx, state.c_str());
                (void)!write(progress[1], "+", 1);
            }
        }
        // Leaves the child as the only writer, so that reads end once it is dead.
        close(progress[1]);
        // Let a few saves complete, then kill at a random point of a later one.
        const size_t wanted = 1 + rng() % 4;
        char buffer[4096];
        for (size_t seen = 0; seen < wanted;) {
            // Asks for no more marks than are still wanted, between 1 and 4 in all. Each mark is
            // written after a complete pair of saves, and the surplus stays in the pipe for the
            // count after the kill.
            const ssize_t n = read(progress[0], buffer, wanted - seen);
            if (n <= 0) break;
            seen += (size_t)n;
            iterations += (size_t)n;
        }
        // Waits 0 to 5999 microseconds, so the kill can fall into any step of a later save.
        usleep((useconds_t)(rng() % 6000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // Proves that the child was still saving when it was killed and had not ended by itself.
        EXPECT_TRUE(WIFSIGNALED(status));
        // Collects the marks written between the wait and the kill. The child is dead, so the loop
        // ends when the pipe is empty.
        for (ssize_t n; (n = read(progress[0], buffer, sizeof buffer)) > 0;) iterations += (size_t)n;
        close(progress[0]);

        const std::vector<uint8_t> survived = read_bytes(battery);
        EXPECT_TRUE(survived == version_a || survived == version_b) << "size " << survived.size();
        testing::internal::CaptureStdout();
        // A fresh machine for each check, so that a load which fails cannot lean on state from an
        // earlier one.
        gbtest::Machine check(gbtest::activity_rom(0x06));
        EXPECT_TRUE(gb_context_load_state_file(check.ctx, state.c_str()));
        testing::internal::GetCapturedStdout();
    }
    // Every kill fell after complete saves, among later ones.
    EXPECT_GE(iterations, 12u);
    // Twelve rounds with at least one mark each explain the lower bound of 12 above; the real
    // number depends on the speed of the host.
    std::printf("%zu save pairs completed across the kills\n", iterations);
}

// ---- Savestate slots ----------------------------------------------------------------------------

TEST_F(SaveFiles, SlotsSaveAndLoadWithTheirStatus) {
    testing::internal::CaptureStdout();
    gbtest::Machine m(gbtest::activity_rom(0x06));
    gb_context_set_save_id(m.ctx, "Mossvale__USA_");
    m.run_frames(3);

    save_savestate_slot(m.ctx, 2);
    EXPECT_STREQ(g_savestate_status, ("Save slot 3 succeeded: " + in_dir("Mossvale__USA_.state3")).c_str());
    // The file number is limited to the ten slots, but the message is not: index 12 is reported as
    // slot 13 and stored in .state10. Likewise index -1 goes to .state1.
    save_savestate_slot(m.ctx, 12);
    EXPECT_STREQ(g_savestate_status, ("Save slot 13 succeeded: " + in_dir("Mossvale__USA_.state10")).c_str());
    save_savestate_slot(m.ctx, -1);
    EXPECT_TRUE(fs::exists(in_dir("Mossvale__USA_.state1")));
    const uint64_t frames_at_save = m.ctx->completed_frames;

    m.run_frames(5);
    // Values that a load has to replace, so the checks below cannot pass by accident.
    g_present_count = 999;
    g_last_guest_framebuffer_valid = true;
    load_savestate_slot(m.ctx, 2);
    EXPECT_STREQ(g_savestate_status, ("Load slot 3 succeeded: " + in_dir("Mossvale__USA_.state3")).c_str());
    EXPECT_EQ(m.ctx->completed_frames, frames_at_save);
    // The present counter is set back to the frame count of the restored machine.
    EXPECT_EQ(g_present_count, frames_at_save);
    // The kept picture belongs to the time before the load, so it must not be shown by in-between
    // presents any more.
    EXPECT_FALSE(g_last_guest_framebuffer_valid);

    // Failures: no file yet, a folder in the stage's place, no context.
    g_present_count = 5;
    testing::internal::CaptureStderr();
    load_savestate_slot(m.ctx, 4);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_savestate_status, ("Load slot 5 failed: " + in_dir("Mossvale__USA_.state5")).c_str());
    // A failed load leaves the counter alone; 5 is the value set just before.
    EXPECT_EQ(g_present_count, 5u);
    // Makes the save fail at its stage, as in the staged replacement tests.
    fs::create_directory(in_dir("Mossvale__USA_.state3.tmp-v1"));
    testing::internal::CaptureStderr();
    save_savestate_slot(m.ctx, 2);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(g_savestate_status, ("Save slot 3 failed: " + in_dir("Mossvale__USA_.state3")).c_str());
    // A missing context is reported in the status line, still with the slot number counted from 1.
    load_savestate_slot(nullptr, 0);
    EXPECT_STREQ(g_savestate_status, "Load slot 1 failed: No active game context");
    save_savestate_slot(nullptr, 9);
    EXPECT_STREQ(g_savestate_status, "Save slot 10 failed: No active game context");
    testing::internal::GetCapturedStdout();
}

// A pipe in a slot's place is refused without waiting for a writer, and
// the machine goes on as it was.
TEST_F(SaveFiles, ASlotThatIsAPipeIsRefusedWithoutWaiting) {
    testing::internal::CaptureStdout();
    gbtest::Machine m(gbtest::activity_rom(0x06));
    gb_context_set_save_id(m.ctx, "Mossvale__USA_");
    m.run_frames(2);
    testing::internal::GetCapturedStdout();
    const std::string slot = in_dir("Mossvale__USA_.state4");
    ASSERT_EQ(mkfifo(slot.c_str(), 0600), 0);
    // Taken before the attempt, to show that the refused load did not touch the running machine.
    const uint64_t frames = m.ctx->completed_frames;

    // Opening a pipe for reading waits for a writer, and there is none here; the deadline turns
    // such a hang into a failure.
    gbtest::Deadline bound(30);
    testing::internal::CaptureStderr();
    load_savestate_slot(m.ctx, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LUMO] Savestate is not a regular file: " + slot + "\n");
    EXPECT_STREQ(g_savestate_status, ("Load slot 4 failed: " + slot).c_str());
    EXPECT_EQ(m.ctx->completed_frames, frames);
    EXPECT_TRUE(fs::is_fifo(slot));
}

TEST_F(SaveFiles, SlotNamesFallBackToTheTitleThenGame) {
    char out[GB_SAVE_PATH_SIZE];
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_TRUE(sdl_get_savestate_path(out, ctx, 0));
    EXPECT_EQ(std::string(out), in_dir("game.state1"));  // no image: not "UNKNOWN_GAME"
    const std::vector<uint8_t> rom = gbtest::RomBuilder(2).title("ZELDA").build();
    gb_context_load_rom(ctx, rom.data(), rom.size());
    ASSERT_TRUE(sdl_get_savestate_path(out, ctx, 9));
    EXPECT_EQ(std::string(out), in_dir("ZELDA.state10"));
    // A save id brought in by a savestate cannot lead outside the folder.
    gb_context_set_save_id(ctx, "../../evil");
    // The id goes through the same reduction as other names: "../../evil" keeps only "evil".
    ASSERT_TRUE(sdl_get_savestate_path(out, ctx, 1));
    EXPECT_EQ(std::string(out), in_dir("evil.state2"));
    // A null context is accepted and named like a context without an image.
    EXPECT_TRUE(sdl_get_savestate_path(out, nullptr, 3));
    EXPECT_EQ(std::string(out), in_dir("game.state4"));
    gb_context_destroy(ctx);
}

TEST_F(SaveFiles, StatusLineForms) {
    // A missing action reads "Savestate", and a missing or empty detail drops the colon as well.
    // The slot is given from 0 and shown from 1.
    set_savestate_status(nullptr, 0, true, nullptr);
    EXPECT_STREQ(g_savestate_status, "Savestate slot 1 succeeded");
    set_savestate_status("Delete", 4, false, "");
    EXPECT_STREQ(g_savestate_status, "Delete slot 5 failed");
    // The line is cut to its buffer, not refused as a path would be. "Save slot 1 succeeded: "
    // takes 23 characters, so 488 of the 600 letters fit before the limit of 511.
    set_savestate_status("Save", 0, true, std::string(600, 'p').c_str());
    EXPECT_EQ(std::strlen(g_savestate_status), 511u);
}

}  // namespace
