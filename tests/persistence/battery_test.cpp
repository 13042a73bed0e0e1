// The machine side of battery RAM and the cartridge clock: names, the
// 40-byte clock record, catching the clock up, when loads and saves happen
// and what they print, with callbacks that keep the files in memory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "persistence/persistence.h"
#include "tests/support/rom_builder.h"

namespace {

// In-memory "files" behind the four callbacks, and every name asked for.
struct Store {
    // Keyed by the name passed to the callback. RAM and clock records live in separate maps, so
    // one name can hold both without a clash.
    std::map<std::string, std::vector<uint8_t>> battery, rtc;
    // Entries look like "load battery NAME" and are added before the outcome is known, so failed
    // loads and refused saves show up too, in call order.
    std::vector<std::string> calls;
    // Makes both save callbacks return false and leave the stored data as it was; loads still
    // work.
    bool fail_saves = false;
};
// Global because the callbacks are plain functions that receive only a context. Tests that go
// through several scenarios assign a new Store between them, since SetUp runs just once per test.
Store g_store;

// Succeeds only if the name exists and its data has exactly the size asked for. On failure `dest`
// is left untouched, so a caller's buffer keeps its earlier contents.
bool load_from(std::map<std::string, std::vector<uint8_t>>& files, const char* kind, const char* name, uint8_t* dest,
               size_t size) {
    g_store.calls.push_back(std::string("load ") + kind + " " + name);
    auto it = files.find(name);
    if (it == files.end() || it->second.size() != size) return false;
    std::copy(it->second.begin(), it->second.end(), dest);
    return true;
}
// Replaces the whole entry, creating it if needed. It never removes another name, so data loaded
// under an old name stays there after a save under a new one.
bool save_to(std::map<std::string, std::vector<uint8_t>>& files, const char* kind, const char* name,
             const uint8_t* src, size_t size) {
    g_store.calls.push_back(std::string("save ") + kind + " " + name);
    if (g_store.fail_saves) return false;
    files[name].assign(src, src + size);
    return true;
}
bool load_battery(GBContext*, const char* name, uint8_t* dest, size_t size) {
    return load_from(g_store.battery, "battery", name, dest, size);
}
bool save_battery(GBContext*, const char* name, const uint8_t* src, size_t size) {
    return save_to(g_store.battery, "battery", name, src, size);
}
bool load_rtc(GBContext*, const char* name, uint8_t* dest, size_t size) {
    return load_from(g_store.rtc, "rtc", name, dest, size);
}
bool save_rtc(GBContext*, const char* name, const uint8_t* src, size_t size) {
    return save_to(g_store.rtc, "rtc", name, src, size);
}
// Filled by position, so the order must follow the struct's declaration. The battery and clock
// functions have identical signatures, so the compiler would accept them swapped.
const GBPlatformCallbacks k_callbacks = {nullptr, nullptr, nullptr, nullptr,
                                         load_battery, save_battery, load_rtc, save_rtc};

// The default title matters: tests expect "ACTIVITY" as the name tried when the save id has no
// data or is empty.
std::vector<uint8_t> cartridge(uint8_t type, uint8_t ram_code, const char* title = "ACTIVITY") {
    return gbtest::RomBuilder(2).type(type).ram_size_code(ram_code).title(title).build();
}

// A context with the callbacks installed before the image is loaded, as the
// program starts: the loads run inside gb_context_load_rom.
GBContext* start(const std::vector<uint8_t>& rom, const char* save_id, const GBConfig* config = nullptr) {
    GBContext* ctx = gb_context_create(config);
    // Must come before the image is loaded, because the load picks the name of the data at that
    // moment.
    gb_context_set_save_id(ctx, save_id);
    gb_set_platform_callbacks(ctx, &k_callbacks);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // The caller owns the context. Destroying it runs the exit save, which can print and add to
    // the store's calls, so tests usually capture output around the destroy as well.
    return ctx;
}

// Fixes the time that the core takes as now, which makes the number of seconds to catch up exact
// and repeatable. A time of 0 stands for an unknown present.
GBConfig clock_at(uint64_t unix_time) {
    GBConfig config = {};
    config.audio_enabled = 0;
    config.rtc_override = 1;
    config.rtc_unix_time = unix_time;
    return config;
}

// Builds an encoded record from a short register list: seconds, minutes, hours, day low, day high,
// the same five latched, then the latch state. For example, {7} means seconds 7 and zero
// everywhere else.
std::vector<uint8_t> record(uint32_t version, uint64_t unix_time, uint64_t cycles, std::vector<uint8_t> registers) {
    GBRtcPersistence r = {};
    r.unix_time = unix_time;
    r.cycles = cycles;
    // Pads a short list with zeros, so that the fixed indexes below are valid for any length, and
    // drops anything past eleven.
    registers.resize(11);
    r.s = registers[0];
    r.m = registers[1];
    r.h = registers[2];
    r.dl = registers[3];
    r.dh = registers[4];
    r.latched_s = registers[5];
    r.latched_m = registers[6];
    r.latched_h = registers[7];
    r.latched_dl = registers[8];
    r.latched_dh = registers[9];
    r.latch_state = registers[10];
    std::vector<uint8_t> bytes(GB_RTC_RECORD_SIZE);
    lumo_encode_rtc_persistence(&r, bytes.data());
    // The encoder takes no version, so the low byte of the little-endian version field is
    // overwritten afterwards. This is how tests get version 1 and the unsupported version 3;
    // values above 255 would be truncated.
    bytes[4] = (uint8_t)version;
    return bytes;
}

class Battery : public ::testing::Test {
protected:
    // Without a new store, files and calls left by one test would leak into the next, as the store
    // is global.
    void SetUp() override { g_store = Store(); }
};

// ---- Names ------------------------------------------------------------------------------

TEST_F(Battery, SaveIdIsCutTo63CharactersAndFallsBackToTheTitle) {
    GBContext* ctx = gb_context_create(nullptr);
    char out[GB_SAVE_ID_SIZE];
    // One long id checks the cut: 70 characters go in, and 63 must remain with a terminator after
    // them.
    gb_context_set_save_id(ctx, std::string(70, 'y').c_str());
    EXPECT_EQ(std::string(ctx->save_id), std::string(63, 'y'));
    // An empty id is stored as empty; the fallback name is worked out when the id is asked for.
    // That is why the answer below changes from UNKNOWN_GAME to the title once an image is loaded,
    // without setting the id again.
    gb_context_set_save_id(ctx, "");
    EXPECT_EQ(ctx->save_id[0], '\0');
    gb_context_get_save_id(ctx, out);
    EXPECT_STREQ(out, "UNKNOWN_GAME");  // no image yet

    const std::vector<uint8_t> rom = cartridge(0x06, 0, "ACTIVITY");
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_get_save_id(ctx, out);
    EXPECT_STREQ(out, "ACTIVITY");
    gb_context_set_save_id(ctx, "Mossvale__USA_");
    gb_context_get_save_id(ctx, out);
    EXPECT_STREQ(out, "Mossvale__USA_");
    EXPECT_TRUE(gb_save_id_differs_from_legacy_title(ctx, "Mossvale__USA_"));
    EXPECT_FALSE(gb_save_id_differs_from_legacy_title(ctx, "ACTIVITY"));
    gb_context_set_save_id(nullptr, "x");  // ignored
    gb_context_destroy(ctx);
}

TEST_F(Battery, TitleEndsAtTheFirstUnprintableByte) {
    struct Case {
        std::vector<uint8_t> title;
        size_t image_size;
        const char* expected;
    };
    // In order: sixteen printable bytes fill the field with no terminator; an unprintable first
    // byte leaves nothing, so the fallback name is used; 0x80 ends the title and drops the "DA"
    // after it; slashes and dots are printable and kept; an image of 0x143 bytes ends one short of
    // the last title byte at 0x143, so even a readable title is not used.
    const Case cases[] = {
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}, 0x8000,
         "ABCDEFGHIJKLMNOP"},
        {{0x01, 'A', 'B'}, 0x8000, "UNKNOWN_GAME"},
        {{'Z', 'E', 'L', 0x80, 'D', 'A'}, 0x8000, "ZEL"},
        {{'A', '/', '.', '.', '/'}, 0x8000, "A/../"},
        {{'S', 'H', 'O', 'R', 'T'}, 0x143, "UNKNOWN_GAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        gbtest::RomBuilder b(2);
        for (size_t i = 0; i < c.title.size(); ++i) b.set(0x134 + i, c.title[i]);
        std::vector<uint8_t> rom = b.build();
        // Cut only after building, so the title bytes are in place and the image's length alone
        // decides the last case.
        rom.resize(c.image_size);
        GBContext* ctx = gb_context_create(nullptr);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        char title[GB_ROM_TITLE_SIZE];
        gb_context_get_rom_title(ctx, title);
        EXPECT_STREQ(title, c.expected);
        gb_context_destroy(ctx);
    }
}

// ---- The clock record ----------------------------------------------------------------------

TEST_F(Battery, ClockRecordIsLittleEndianFieldByField) {
    // Every byte of the two 64-bit values and of the registers is distinct within its field, so a
    // swapped or misplaced byte changes the result.
    const std::vector<uint8_t> r = record(2, 0x0102030405060708ull, 0x1112131415161718ull,
                                          {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    // Layout: magic at 0, version at 4, Unix time at 8, cycles at 16, eleven register bytes at 24
    // to 34, and five zero bytes that fill the record up to 40.
    const std::vector<uint8_t> expected = {
        'C', 'T', 'R', 'G', 2, 0, 0, 0,  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
        0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0, 0, 0, 0,
    };
    EXPECT_EQ(r, expected);

    GBRtcPersistence decoded = {};
    uint32_t version = 0;
    // Version 1 is still accepted, and the decoder reports which version it found.
    ASSERT_TRUE(lumo_decode_rtc_persistence(record(1, 5, 6, {7}).data(), &decoded, &version));
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(decoded.unix_time, 5u);
    EXPECT_EQ(decoded.cycles, 6u);
    EXPECT_EQ(decoded.s, 7);

    // Refused records write nothing.
    GBRtcPersistence untouched = {};
    // Values that no record here contains, so that even a partial write by a refused decode would
    // be noticed.
    untouched.unix_time = 99;
    version = 42;
    EXPECT_FALSE(lumo_decode_rtc_persistence(record(3, 5, 6, {7}).data(), &untouched, &version));
    std::vector<uint8_t> bad_magic = record(2, 5, 6, {7});
    bad_magic[0] = 'X';
    EXPECT_FALSE(lumo_decode_rtc_persistence(bad_magic.data(), &untouched, &version));
    EXPECT_EQ(untouched.unix_time, 99u);
    EXPECT_EQ(version, 42u);
}

TEST_F(Battery, ClockCatchUpCarriesThroughDaysAndKeepsTheOverflow) {
    struct Case {
        const char* name;
        uint8_t s, m, h, dl, dh;
        uint64_t seconds;
        uint8_t want_s, want_m, want_h, want_dl, want_dh;
    };
    // The day count has nine bits: the low eight in dl, the ninth in bit 0 of dh. Bit 6 of dh is
    // halt and bit 7 is overflow. 90061 seconds is 86400 + 3600 + 60 + 1, one of each unit. Day
    // 255 plus one gives dl 0 and dh 0x01; day 511 plus one wraps to 0 and sets 0x80, which later
    // days do not clear. Bits 1 to 5 (0x3E) are dropped.
    const Case cases[] = {
        {"one day, hour, minute and second", 0, 0, 0, 0, 0x00, 90061, 1, 1, 1, 1, 0x00},
        {"into day 256", 59, 59, 23, 255, 0x00, 1, 0, 0, 0, 0, 0x01},
        {"past day 511", 59, 59, 23, 255, 0x01, 1, 0, 0, 0, 0, 0x80},
        {"overflow stays", 0, 0, 0, 3, 0x80, 86400, 0, 0, 0, 4, 0x80},
        {"halt bit kept", 10, 0, 0, 0, 0x40, 5, 15, 0, 0, 0, 0x40},
        {"stray bits cleared", 0, 0, 0, 0, 0x3E, 1, 1, 0, 0, 0, 0x00},
        {"nothing to add", 7, 8, 9, 10, 0x01, 0, 7, 8, 9, 10, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GBContext* ctx = gb_context_create(nullptr);
        ctx->rtc = {c.s, c.m, c.h, c.dl, c.dh, 0, 0, 0, 0, 0, 0, 0, 1};
        // Adds the time even when the halt bit is set, as the case going from 10 to 15 seconds
        // shows. Leaving a halted clock alone is decided by the load, which ClockWithoutCatchUp
        // checks.
        gb_rtc_advance_seconds(ctx, c.seconds);
        const GBRealTimeClock& r = ctx->rtc;
        EXPECT_EQ(std::vector<int>({r.s, r.m, r.h, r.dl, r.dh}),
                  std::vector<int>({c.want_s, c.want_m, c.want_h, c.want_dl, c.want_dh}));
        // Adding time also copies the live registers to the latched ones and derives `active` from
        // the halt bit. With zero seconds this test makes no demand on either.
        if (c.seconds) {
            EXPECT_EQ(std::vector<int>({r.latched_s, r.latched_m, r.latched_h, r.latched_dl, r.latched_dh}),
                      std::vector<int>({r.s, r.m, r.h, r.dl, r.dh}));
            EXPECT_EQ(r.active, (c.dh & 0x40) ? 0 : 1);
        }
        gb_context_destroy(ctx);
    }
}

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(Battery, BatteryRamLoadsUnderTheSaveIdOrTheLegacyTitle) {
    const std::vector<uint8_t> rom = cartridge(0x06, 0);
    std::vector<uint8_t> saved(512);
    // Neighbouring bytes differ, so data shifted by a byte would not match; byte 40, for instance,
    // holds 280 mod 256 = 24.
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = (uint8_t)(i * 7);

    g_store.battery["Mossvale__USA_"] = saved;
    // Only one capture per stream may be open at a time, so each must be fetched before the next
    // begins.
    testing::internal::CaptureStdout();
    GBContext* ctx = start(rom, "Mossvale__USA_");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Allocated 512 bytes for External RAM\n[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n");
    EXPECT_EQ(std::vector<uint8_t>(ctx->eram, ctx->eram + 512), saved);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();

    // Nothing under the save id: the title is tried once.
    g_store = Store();
    g_store.battery["ACTIVITY"] = saved;
    testing::internal::CaptureStdout();
    ctx = start(rom, "Mossvale__USA_");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Allocated 512 bytes for External RAM\n"
              "[LUMO] Loaded battery RAM for 'ACTIVITY' via legacy title fallback\n");
    EXPECT_EQ(std::vector<uint8_t>(ctx->eram, ctx->eram + 512), saved);
    // The save id comes first, and the title is tried only after that fails.
    EXPECT_EQ(g_store.calls, (std::vector<std::string>{"load battery Mossvale__USA_", "load battery ACTIVITY"}));
    g_store.calls.clear();
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);  // saved under the save id
    testing::internal::GetCapturedStdout();
    // Data found under the title thus moves to the save id at the first exit, while the old entry
    // stays in the store.
    EXPECT_EQ(g_store.calls, (std::vector<std::string>{"save battery Mossvale__USA_"}));

    // An empty save id names the data by the title; no second try.
    g_store = Store();
    testing::internal::CaptureStdout();
    ctx = start(rom, "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_store.calls, (std::vector<std::string>{"load battery ACTIVITY"}));
    // Nothing was found, so the RAM keeps its zeros.
    EXPECT_EQ(ctx->eram[0], 0);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

TEST_F(Battery, OnlyBatteryCartridgesWithRamLoad) {
    struct Case {
        uint8_t type, ram_code;
        bool loads;
    };
    // Types 0x06 and 0x05 have built-in RAM, so code 0 does not mean none; only 0x06 has a
    // battery. Type 0x0F has a battery and a clock but no RAM, and therefore loads no battery
    // data.
    const Case cases[] = {{0x06, 0x00, true}, {0x05, 0x00, false}, {0x03, 0x02, true},
                          {0x02, 0x02, false}, {0x13, 0x03, true}, {0x0F, 0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_store = Store();
        testing::internal::CaptureStdout();
        GBContext* ctx = start(cartridge(c.type, c.ram_code), "Mossvale__USA_");
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStdout();
        // Only the first call is examined, because the context is already destroyed and its exit
        // save may have added more.
        const bool loaded = !g_store.calls.empty() && g_store.calls[0] == "load battery Mossvale__USA_";
        EXPECT_EQ(loaded, c.loads);
    }
}

TEST_F(Battery, InstallingTheCallbacksLaterLoadsOnce) {
    const std::vector<uint8_t> rom = cartridge(0x06, 0);
    testing::internal::CaptureStdout();
    GBContext* ctx = gb_context_create(nullptr);
    gb_context_set_save_id(ctx, "Mossvale__USA_");
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // The image was loaded with no callbacks, so its data could not be read then; installing them
    // makes up for it. Repeating that load on the second install would put stored data over RAM
    // changed in the meantime.
    gb_set_platform_callbacks(ctx, &k_callbacks);
    gb_set_platform_callbacks(ctx, &k_callbacks);  // already set: nothing more
    // One load, with its legacy try.
    EXPECT_EQ(g_store.calls, (std::vector<std::string>{"load battery Mossvale__USA_", "load battery ACTIVITY"}));
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
}

TEST_F(Battery, ClockRecordLoadsAndCatchesUp) {
    const std::vector<uint8_t> rom = cartridge(0x10, 0x02);  // MBC3, clock, RAM, battery
    const uint64_t saved_at = 1700000000;
    g_store.battery["Mossvale__USA_"] = std::vector<uint8_t>(0x2000, 0x11);
    // The live registers start at zero, so what they hold after loading comes from the catch-up
    // alone.
    g_store.rtc["Mossvale__USA_"] = record(2, saved_at, 0xFFFFFFFFFFull, {0, 0, 0, 0, 0x00, 1, 2, 3, 4, 5, 1});

    const GBConfig later = clock_at(saved_at + 90061);
    testing::internal::CaptureStdout();
    GBContext* ctx = start(rom, "Mossvale__USA_", &later);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Allocated 8192 bytes for External RAM\n[LUMO] Loaded battery RAM for 'Mossvale__USA_'\n"
              "[LUMO] Loaded RTC data for 'Mossvale__USA_' (serialization v2)\n");
    const GBRealTimeClock& r = ctx->rtc;
    EXPECT_EQ(std::vector<int>({r.s, r.m, r.h, r.dl, r.dh, r.latched_s, r.latch_state}),
              std::vector<int>({1, 1, 1, 1, 0, 1, 1}));
    // Only the low 22 bits of the saved cycle count survive, 4194303 here. That is less than one
    // second at 4194304 cycles per second, so a part of a second carries over but never a whole
    // one.
    EXPECT_EQ(r.last_time, 0xFFFFFFFFFFull & 0x3FFFFF);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(ctx->persistence_rejected, 0);

    // Saved at exit: battery first, then the clock with the time of now.
    g_store.calls.clear();
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Saved battery RAM for 'Mossvale__USA_'\n"
              "[LUMO] Saved RTC data for 'Mossvale__USA_' (serialization v2)\n");
    EXPECT_EQ(g_store.calls, (std::vector<std::string>{"save battery Mossvale__USA_", "save rtc Mossvale__USA_"}));
    const std::vector<uint8_t>& out = g_store.rtc["Mossvale__USA_"];
    ASSERT_EQ(out.size(), 40u);
    // The saved time is 1700000000 + 90061 = 1700090061, or 0x655550CD, lowest byte first. Writing
    // the new time keeps the seconds already caught up from being added again at the next load.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16),
              (std::vector<uint8_t>{'C', 'T', 'R', 'G', 2, 0, 0, 0, 0xCD, 0x50, 0x55, 0x65, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 24, out.begin() + 29), (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 35, out.end()), std::vector<uint8_t>(5, 0));
}

TEST_F(Battery, ClockWithoutCatchUp) {
    struct Case {
        const char* name;
        uint64_t stored, now;
        uint8_t dh;
    };
    // Subtracting a later save time from now in unsigned arithmetic would wrap to an enormous
    // count, so that case must add nothing. A time of 0 on either side gives no usable difference,
    // and for the halted clock the 1000 seconds that passed do not count.
    const Case cases[] = {
        {"saved in the future", 2000, 1000, 0x00},
        {"saved at time 0", 0, 1000, 0x00},
        {"halted clock", 1000, 2000, 0x40},
        {"now unknown", 1000, 0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_store = Store();
        g_store.rtc["Mossvale__USA_"] = record(1, c.stored, 5, {10, 20, 3, 4, c.dh});
        const GBConfig config = clock_at(c.now);
        testing::internal::CaptureStdout();
        GBContext* ctx = start(cartridge(0x10, 0x02), "Mossvale__USA_", &config);
        // The store has no battery data in this test, so this also shows that the clock record
        // loads without it.
        EXPECT_NE(testing::internal::GetCapturedStdout().find("(serialization v1)"), std::string::npos);
        EXPECT_EQ(std::vector<int>({ctx->rtc.s, ctx->rtc.m, ctx->rtc.h, ctx->rtc.dl, ctx->rtc.dh}),
                  std::vector<int>({10, 20, 3, 4, c.dh}));
        EXPECT_EQ(ctx->rtc.active, (c.dh & 0x40) ? 0 : 1);
        // The exit save then reports on stderr instead of stdout, hence the different capture
        // below.
        ctx->persistence_rejected = 1;  // nothing is saved by this test
        testing::internal::CaptureStderr();
        gb_context_destroy(ctx);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(Battery, RejectedClockRecordBlocksEverySave) {
    g_store.battery["Mossvale__USA_"] = std::vector<uint8_t>(0x2000, 0x22);
    // Version 3 is one the decoder refuses. The battery data above is valid and has the right
    // size, so only the clock record can cause the rejection.
    g_store.rtc["Mossvale__USA_"] = record(3, 1000, 0, {9, 9, 9});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    GBContext* ctx = start(cartridge(0x10, 0x02), "Mossvale__USA_");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LUMO] Rejected RTC data for 'Mossvale__USA_': unsupported magic or version; automatic persistence "
              "overwrite suppressed\n");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ctx->persistence_rejected, 1);
    EXPECT_EQ(ctx->rtc.s, 0);  // the clock stays as it was

    // A change that would reach the store if either save below went through.
    ctx->eram[0] = 0x99;
    g_store.calls.clear();
    testing::internal::CaptureStderr();
    // An explicit snapshot and the exit save are both refused, each with its own message, which is
    // why the capture spans the two calls.
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx, ctx->eram, 0x2000));
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[LUMO] Refusing to overwrite persistence after a rejected load\n"
              "[LUMO] Automatic persistence save suppressed because persisted data was rejected during load\n");
    EXPECT_TRUE(g_store.calls.empty());
    EXPECT_EQ(g_store.battery["Mossvale__USA_"][0], 0x22);
}

TEST_F(Battery, IgnoredClockIsNotLoadedButStillSaved) {
    g_store.rtc["Mossvale__USA_"] = record(2, 1000, 0, {9});
    GBConfig config = clock_at(5000);
    // Ignoring differs from rejecting: the record is never examined and saving stays enabled, so
    // the exit save overwrites it.
    config.ignore_rtc_persistence = 1;
    testing::internal::CaptureStdout();
    GBContext* ctx = start(cartridge(0x10, 0x02), "Mossvale__USA_", &config);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[LUMO] RTC persistence load explicitly ignored\n"), std::string::npos) << out;
    EXPECT_EQ(ctx->rtc.s, 0);
    testing::internal::CaptureStdout();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_store.rtc["Mossvale__USA_"][24], 0);  // the fresh clock replaced the old record
}

// Only a cartridge type with a battery reads its RAM at start and writes it
// at exit, and only the two clock types add the clock record. RAM without a
// battery is neither read nor written: its save would replace a file of the
// same name that it never read.
TEST_F(Battery, OnlyBatteryTypesLoadAndSaveTheirRam) {
    struct Case {
        uint8_t type;
        bool battery, clock;
    };
    const Case cases[] = {
        {0x02, false, false}, {0x05, false, false}, {0x12, false, false}, {0x1A, false, false},
        {0x03, true, false},  {0x06, true, false},  {0x13, true, false},  {0x1B, true, false},
        {0x1E, true, false},  {0x10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << std::hex << (int)c.type);
        g_store = Store();
        // RAM code 0x03 gives 32 KiB, except on types 0x05 and 0x06, whose 512 bytes do not depend
        // on the code. The stored data must match this size exactly or the load callback would
        // refuse it.
        const size_t size = (c.type == 0x05 || c.type == 0x06) ? 512 : 0x8000;
        g_store.battery["Mossvale__USA_"] = std::vector<uint8_t>(size, 0x33);
        // A save time of 0 rules out any catch-up, so the result does not depend on the present
        // time.
        g_store.rtc["Mossvale__USA_"] = record(2, 0, 0, {7});
        testing::internal::CaptureStdout();
        GBContext* ctx = start(cartridge(c.type, 0x03), "Mossvale__USA_");
        ASSERT_EQ(ctx->eram_size, size);
        EXPECT_EQ(ctx->eram[0], c.battery ? 0x33 : 0x00);
        // Marks the RAM after loading, so the store shows whether the exit save ran: byte 5
        // becomes 0x55 if it did and stays 0x33 if not.
        ctx->eram[5] = 0x55;
        gb_context_destroy(ctx);
        const std::string out = testing::internal::GetCapturedStdout();

        // The expected order is battery before clock, for loads and saves alike. No try under the
        // title appears, since the data is found under the save id.
        std::vector<std::string> calls;
        if (c.battery) calls.push_back("load battery Mossvale__USA_");
        if (c.clock) calls.push_back("load rtc Mossvale__USA_");
        if (c.battery) calls.push_back("save battery Mossvale__USA_");
        if (c.clock) calls.push_back("save rtc Mossvale__USA_");
        EXPECT_EQ(g_store.calls, calls);
        EXPECT_EQ(g_store.battery["Mossvale__USA_"][5], c.battery ? 0x55 : 0x33);
        EXPECT_EQ(out.find("Saved battery RAM") != std::string::npos, c.battery) << out;
        EXPECT_EQ(out.find("Saved RTC data") != std::string::npos, c.clock) << out;
    }
}

TEST_F(Battery, SavesAtExitAndTheirFailures) {
    // RAM without a battery is not saved, and the save at exit says so by
    // its result.
    testing::internal::CaptureStdout();
    GBContext* ctx = start(cartridge(0x02, 0x02), "Mossvale__USA_");
    // A cartridge without a battery makes this return false without a message or a callback, so
    // false alone does not mean that a write failed.
    EXPECT_FALSE(gb_context_save_ram(ctx));
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx, ctx->eram, 0x2000));
    gb_context_destroy(ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[LUMO] Allocated 8192 bytes for External RAM\n");
    EXPECT_TRUE(g_store.calls.empty());

    // A clock cartridge without RAM saves nothing at all.
    g_store = Store();
    ctx = start(cartridge(0x0F, 0x00), "Mossvale__USA_");  // prints nothing
    gb_context_destroy(ctx);
    EXPECT_TRUE(g_store.calls.empty());

    // Failing callbacks: each failure is reported and the result is false.
    g_store = Store();
    g_store.fail_saves = true;
    testing::internal::CaptureStdout();
    ctx = start(cartridge(0x10, 0x02), "Mossvale__USA_");
    // The clock save is still attempted after the battery save fails, so both failures are
    // printed.
    EXPECT_FALSE(gb_context_save_ram(ctx));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[LUMO] Allocated 8192 bytes for External RAM\n[LUMO] Failed to save battery RAM for 'Mossvale__USA_'\n"
              "[LUMO] Failed to save RTC data for 'Mossvale__USA_'\n");
    EXPECT_FALSE(gb_context_save_battery_snapshot(ctx, ctx->eram, 100));  // not the RAM size
    // Blocks the save at exit, which would otherwise try the failing callbacks a second time.
    ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStderr();

    // Without the clock callback the clock part counts as failed.
    GBPlatformCallbacks battery_only = k_callbacks;
    // Works on a copy because the shared table is const and other tests need it whole.
    battery_only.save_rtc_data = nullptr;
    g_store = Store();
    testing::internal::CaptureStdout();
    ctx = gb_context_create(nullptr);
    gb_set_platform_callbacks(ctx, &battery_only);
    const std::vector<uint8_t> rom = cartridge(0x10, 0x02);
    gb_context_load_rom(ctx, rom.data(), rom.size());
    // The result covers both parts: it is false although the battery data is written.
    EXPECT_FALSE(gb_context_save_ram(ctx));
    ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // The exit save was blocked, so this single entry comes from the explicit save above. Its name
    // is the title, as no save id was set.
    EXPECT_EQ(g_store.battery.size(), 1u);
}

}  // namespace
