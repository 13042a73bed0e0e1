// The machine context: creation, configuration, post-boot state, reset,
// callbacks, destruction and the trace set-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core_fixture.h"
#include "diagnostics/diagnostics.h"

using namespace gbtest;

// Passing no configuration must yield a usable machine: the defaults below are filled in, the
// post-boot state is set, and no image is attached.
TEST(Context, CreateWithoutConfigurationIsADmgWithSoundSerialAndPictureUnit) {
    ContextPtr ctx(gb_context_create(nullptr));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->config.model, 0u);
    EXPECT_EQ(ctx->config.audio_enabled, 1);
    EXPECT_EQ(ctx->config.serial_enabled, 1);
    EXPECT_EQ(ctx->config.reserved_word, 100u);
    EXPECT_NE(ctx->ppu, nullptr);
    EXPECT_NE(ctx->apu, nullptr);
    EXPECT_NE(gb_get_framebuffer(ctx.get()), nullptr);
    EXPECT_EQ(ctx->rom, nullptr);
    EXPECT_EQ(ctx->mbc_type, 0);
    EXPECT_EQ(ctx->rtc.active, 1);
    EXPECT_EQ(ctx->pc, 0x0100);
    EXPECT_EQ(ctx->af, 0x01B0);
    // DIV is the high byte of the 16-bit divider, which starts at 0xABCC on this model.
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF04), 0xAB);
    EXPECT_EQ(ctx->io[GB_IO_IF], 0xE1);
    EXPECT_EQ(gb_read8(ctx.get(), 0xFF00), 0xCF);
}

TEST(Context, SoundUnitOnlyWhenAudioIsEnabled) {
    ContextPtr ctx = make_context(Model::dmg, /*audio=*/false);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->apu, nullptr);
}

TEST(Context, CompatibilityModeIsClearedUnlessTheModelIsCgb) {
    struct Case {
        uint32_t model;
        uint8_t compat;
        uint8_t stored;
    };
    // Columns are model, requested mode, stored mode. Model 2 behaves like model 0 here, so the
    // rule is that the mode survives on model 1 alone, and it is never switched on by itself.
    const Case cases[] = {{0, 1, 0}, {2, 1, 0}, {1, 1, 1}, {1, 0, 0}};
    for (const Case& c : cases) {
        GBConfig config = make_config(Model::dmg);
        config.model = c.model;
        config.cgb_compatibility_mode = c.compat;
        ContextPtr ctx(gb_context_create(&config));
        EXPECT_EQ(ctx->config.cgb_compatibility_mode, c.stored) << "model " << c.model;
    }
    // Reset applies the same rule to a configuration changed later.
    ContextPtr ctx = make_context(Model::cgb_compat);
    // Changing the model behind the context's back leaves the stored mode stale until the reset
    // re-applies the rule.
    ctx->config.model = 0;
    gb_context_reset(ctx.get(), true);
    EXPECT_EQ(ctx->config.cgb_compatibility_mode, 0);
}

// ---------------------------------------------------------------------------
// Post-boot registers
// ---------------------------------------------------------------------------

struct PostBootCase {
    const char* name;
    uint32_t model;
    uint8_t compat;
    // The old licensee byte of the header. It is an int so that -1 can stand outside the byte
    // range.
    int licensee;  // -1: no image
    uint8_t title_sum;
    // Writes the characters '0' and '1' as the new licensee code, which matters when the old byte
    // is 0x33.
    bool new_licensee_01;
    // Expected state after hand-over; div is the full 16-bit divider, from which the DIV register
    // is checked as well.
    uint16_t af, bc, de, hl, div;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of a dump of the struct's bytes.
void PrintTo(const PostBootCase& c, std::ostream* os) { *os << c.name; }

class PostBootRegisters : public ::testing::TestWithParam<PostBootCase> {};

// Creation already sets the post-boot state, but B and HL can depend on the cartridge header. The
// registers are therefore compared after load_image, which has to leave them matching the new
// image.
TEST_P(PostBootRegisters, MatchTheBootRomHandOver) {
    const PostBootCase& c = GetParam();
    GBConfig config = make_config(Model::dmg);
    config.model = c.model;
    config.cgb_compatibility_mode = c.compat;
    ContextPtr ctx(gb_context_create(&config));
    // Cases with -1 skip loading, so they check the state that creation alone produces.
    if (c.licensee >= 0) {
        RomBuilder rom(2);
        // Title bytes summing to title_sum: the sum in the first byte.
        rom.title_bytes({c.title_sum}).licensee((uint8_t)c.licensee);
        // When this is not called the builder's own code stays in place, and
        // CompatNewLicenseeOther relies on that not being "01".
        if (c.new_licensee_01) rom.new_licensee('0', '1');
        load_image(ctx.get(), rom.build());
    }
    EXPECT_EQ(ctx->af, c.af);
    EXPECT_EQ(ctx->bc, c.bc);
    EXPECT_EQ(ctx->de, c.de);
    EXPECT_EQ(ctx->hl, c.hl);
    EXPECT_EQ(ctx->div_counter, c.div);
    EXPECT_EQ(ctx->sp, 0xFFFE);
    EXPECT_EQ(ctx->pc, 0x0100);
    // The flag bytes agree with F; Z is set and N clear in every case.
    EXPECT_EQ(gb_pack_flags(ctx.get()), ctx->f);
    EXPECT_EQ(ctx->f_z, 1);
    EXPECT_EQ(ctx->f_n, 0);
    // 0xABCC gives 0xAB, so the register and the hidden counter must start in step.
    EXPECT_EQ(ctx->io[GB_IO_DIV], c.div >> 8);
}

// In compatibility mode B receives the title sum if the licensee is 0x01, or 0x33 with new code
// "01"; otherwise B is 0. Sums 0x43 and 0x58 also change HL from 0x007C to 0x991A: CompatSum58
// gives BC 0x5800 and HL 0x991A, while CompatOtherSum with 0x12 gives BC 0x1200 and keeps 0x007C.
// The name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Models, PostBootRegisters,
    ::testing::Values(
        PostBootCase{"Dmg", 0, 0, -1, 0, false, 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC},
        PostBootCase{"Model2IsDmg", 2, 0, -1, 0, false, 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC},
        PostBootCase{"DmgWithImage", 0, 0, 0x01, 0x58, false, 0x01B0, 0x0013, 0x00D8, 0x014D, 0xABCC},
        PostBootCase{"Cgb", 1, 0, -1, 0, false, 0x1180, 0x0000, 0xFF56, 0x000D, 0x0000},
        PostBootCase{"CgbIgnoresTitle", 1, 0, 0x01, 0x58, false, 0x1180, 0x0000, 0xFF56, 0x000D, 0x0000},
        PostBootCase{"CompatWithoutImage", 1, 1, -1, 0, false, 0x1180, 0x0000, 0x0008, 0x007C, 0x0000},
        PostBootCase{"CompatSum58", 1, 1, 0x01, 0x58, false, 0x1180, 0x5800, 0x0008, 0x991A, 0x0000},
        PostBootCase{"CompatSum43", 1, 1, 0x01, 0x43, false, 0x1180, 0x4300, 0x0008, 0x991A, 0x0000},
        PostBootCase{"CompatOtherSum", 1, 1, 0x01, 0x12, false, 0x1180, 0x1200, 0x0008, 0x007C, 0x0000},
        PostBootCase{"CompatOtherLicensee", 1, 1, 0x00, 0x58, false, 0x1180, 0x0000, 0x0008, 0x007C, 0x0000},
        PostBootCase{"CompatNewLicensee01", 1, 1, 0x33, 0x58, true, 0x1180, 0x5800, 0x0008, 0x991A, 0x0000},
        PostBootCase{"CompatNewLicenseeOther", 1, 1, 0x33, 0x58, false, 0x1180, 0x0000, 0x0008, 0x007C,
                     0x0000}),
    [](const ::testing::TestParamInfo<PostBootCase>& info) { return std::string(info.param.name); });

TEST(PostBoot, TitleChecksumNeedsTheWholeHeader) {
    ContextPtr ctx = make_context(Model::cgb_compat);
    // Uncut, this image is the CompatSum58 case and would give B 0x58 and HL 0x991A.
    std::vector<uint8_t> image = RomBuilder(2).title_bytes({0x58}).licensee(0x01).build();
    // A size of 0x14B makes 0x14A the last valid index, one byte before the old licensee code. The
    // checksum must then be skipped rather than computed from a partial header, which leaves the
    // values of a machine without an image.
    image.resize(0x14B);  // licensee byte cut off
    load_image(ctx.get(), image);
    EXPECT_EQ(ctx->b, 0x00);
    EXPECT_EQ(ctx->hl, 0x007C);
}

// Every I/O byte after a hard reset, except the picture unit's own copies
// (its reset writes those).
TEST(PostBoot, IoValuesForDmgAndCgbHardware) {
    struct Expected {
        uint8_t index, dmg, cgb;
    };
    // Each row holds the offset from 0xFF00 and the value on each kind of hardware. An index
    // missing from the table is expected to be zero, so a register with a new non-zero start value
    // needs a row here.
    const Expected listed[] = {
        {0x00, 0xCF, 0xCF}, {0x02, 0x7E, 0x7F}, {0x04, 0xAB, 0x00}, {0x07, 0xF8, 0xF8}, {0x0F, 0xE1, 0xE1},
        {0x10, 0x80, 0x80}, {0x11, 0xBF, 0xBF}, {0x12, 0xF3, 0xF3}, {0x13, 0xFF, 0xFF}, {0x14, 0xBF, 0xBF},
        {0x16, 0x3F, 0x3F}, {0x18, 0xFF, 0xFF}, {0x19, 0xBF, 0xBF}, {0x1A, 0x7F, 0x7F}, {0x1B, 0xFF, 0xFF},
        {0x1C, 0x9F, 0x9F}, {0x1D, 0xFF, 0xFF}, {0x1E, 0xBF, 0xBF}, {0x20, 0xFF, 0xFF}, {0x23, 0xBF, 0xBF},
        {0x24, 0x77, 0x77}, {0x25, 0xF3, 0xF3}, {0x26, 0xF1, 0xF1}, {0x46, 0xFF, 0x00}, {0x4D, 0x00, 0x7E},
        {0x4F, 0x00, 0xFE}, {0x51, 0x00, 0xFF}, {0x52, 0x00, 0xFF}, {0x53, 0x00, 0xFF}, {0x54, 0x00, 0xFF},
        {0x55, 0x00, 0xFF}, {0x56, 0x00, 0x3E}, {0x70, 0x00, 0xF8},
    };
    for (Model model : {Model::dmg, Model::cgb, Model::cgb_compat}) {
        ContextPtr ctx = make_context(model);
        // Compatibility mode shares the CGB column: it runs on CGB hardware, and the I/O block
        // does not differ between the two.
        const bool cgb = model != Model::dmg;
        uint8_t expected[GB_IO_SIZE] = {};
        for (const Expected& e : listed) expected[e.index] = cgb ? e.cgb : e.dmg;
        for (size_t i = 0; i < GB_IO_SIZE; ++i) {
            // Skips 0x40 to 0x4B and 0x68 to 0x6C. Index 0x46, the OAM DMA register, sits inside
            // the first range but is still checked.
            const bool picture_copy = (i >= 0x40 && i <= 0x4B && i != 0x46) || (i >= 0x68 && i <= 0x6C);
            if (picture_copy) continue;
            EXPECT_EQ(ctx->io[i], expected[i]) << model_name(model) << " io index 0x" << std::hex << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Reset
// ---------------------------------------------------------------------------

TEST(Reset, KeepsMemoriesTimeAndClockButClearsStatistics) {
    // Every field gets a value that differs from its reset value, so a kept field and a cleared
    // one cannot be confused. The checks after the reset follow the same order as the assignments.
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    c->wram[0x1234] = 0x11;
    c->vram[0x0042] = 0x22;
    c->oam[0x10] = 0x33;
    c->hram[0x05] = 0x44;
    // Both cycle counters must run on across a reset, because other state such as last_sync_cycles
    // and the budget start is measured against the clock.
    c->cycles = 123456;
    c->total_cycles = 999999;
    c->frame_done = 1;
    c->timer_reload_state = 3;
    c->rtc.s = 12;
    c->rtc.latched_h = 5;
    c->rtc.last_time = 777;
    // Creation sets this to 1, so a 0 that survives proves the reset leaves the cartridge clock
    // alone.
    c->rtc.active = 0;
    c->completed_frames = 9;
    c->dispatch_fallbacks = 4;
    c->interpreter_entries = 5;
    c->coverage_gap = 1;
    c->coverage_gap_pc = 0x4321;
    // Entries away from index 0, here and in fallback_sites, show that the clearing reaches into
    // the tables and not just to their first element.
    c->hotspots[3].used = 1;
    c->fallback_sites[200].entries = 8;
    c->fallback_site_count = 7;
    c->perf.audio_samples = 3;
    c->last_joypad = 0x12;
    c->wram_bank = 5;
    c->rom_bank = 9;
    c->ime = 1;
    c->halted = 1;
    c->dma.active = 1;
    c->hdma.blocks_remaining = 3;
    c->serial_active = 1;
    c->lcd_off = 1;
    c->total_lcd_off_cycles = 50;

    // A hard reset: it also reloads the post-boot registers, unlike the soft one tested next.
    gb_context_reset(c, true);

    EXPECT_EQ(c->wram[0x1234], 0x11);
    EXPECT_EQ(c->vram[0x0042], 0x22);
    EXPECT_EQ(c->oam[0x10], 0x33);
    EXPECT_EQ(c->hram[0x05], 0x44);
    EXPECT_EQ(c->cycles, 123456u);
    EXPECT_EQ(c->total_cycles, 999999u);
    // An unconsumed frame stays signalled across the reset, so a caller waiting on it does not
    // lose it.
    EXPECT_EQ(c->frame_done, 1);
    EXPECT_EQ(c->timer_reload_state, 3);
    EXPECT_EQ(c->rtc.s, 12);
    EXPECT_EQ(c->rtc.latched_h, 5);
    EXPECT_EQ(c->rtc.last_time, 777u);
    EXPECT_EQ(c->rtc.active, 0);
    EXPECT_EQ(c->completed_frames, 0u);
    EXPECT_EQ(c->dispatch_fallbacks, 0u);
    EXPECT_EQ(c->interpreter_entries, 0u);
    EXPECT_EQ(c->coverage_gap, 0);
    EXPECT_EQ(c->coverage_gap_pc, 0);
    EXPECT_EQ(c->hotspots[3].used, 0);
    EXPECT_EQ(c->fallback_sites[200].entries, 0u);
    EXPECT_EQ(c->fallback_site_count, 0);
    EXPECT_EQ(c->perf.audio_samples, 0u);
    // Joypad lines are active low, so 0xFF means no button is held.
    EXPECT_EQ(c->last_joypad, 0xFF);
    // Switchable banks restart at 1, not 0: bank 0 is the fixed one in both the ROM and the work
    // RAM layout.
    EXPECT_EQ(c->wram_bank, 1);
    EXPECT_EQ(c->rom_bank, 1);
    EXPECT_EQ(c->rom_bank_low, 1);
    EXPECT_EQ(c->ime, 0);
    EXPECT_EQ(c->halted, 0);
    EXPECT_EQ(c->dma.active, 0);
    EXPECT_EQ(c->hdma.blocks_remaining, 0);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->lcd_off, 0);
    EXPECT_EQ(c->total_lcd_off_cycles, 0u);
}

TEST(Reset, SoftResetKeepsRegistersAndClearsTheIoBlock) {
    ContextPtr ctx = make_context(Model::dmg);
    GBContext* c = ctx.get();
    c->af = 0x1234;
    c->pc = 0x4567;
    c->div_counter = 0x0F00;
    c->io[GB_IO_IE] = 0x1F;
    gb_context_reset(c, false);
    EXPECT_EQ(c->af, 0x1234);
    EXPECT_EQ(c->pc, 0x4567);
    // The divider is kept although the I/O block is cleared, so after a soft reset the counter and
    // the DIV register are not derived from each other.
    EXPECT_EQ(c->div_counter, 0x0F00);
    EXPECT_EQ(c->io[GB_IO_IE], 0x00);
    // Plain zero, not the 0xE1 of a hard reset: the soft path clears the block without writing the
    // post-boot values.
    EXPECT_EQ(c->io[GB_IO_IF], 0x00);
    EXPECT_EQ(c->io[GB_IO_P1], 0x00);
    EXPECT_EQ(c->io[GB_IO_TAC], 0x00);
}

// The first four calls have nothing to compare; they pass by returning without a crash. A null
// context has no framebuffer, hence the null result at the end.
TEST(Reset, NullContextsAreIgnored) {
    gb_context_reset(nullptr, true);
    gb_context_destroy(nullptr);
    gb_set_platform_callbacks(nullptr, nullptr);
    gb_audio_callback(nullptr, 1, 2);
    EXPECT_EQ(gb_get_framebuffer(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Callbacks and destruction
// ---------------------------------------------------------------------------

namespace {
// The callbacks are plain function pointers and cannot capture test state, so they report through
// these globals. They outlive a single test, so each test that counts sets its counter to zero
// first.
int g_samples = 0;
int16_t g_last_left = 0, g_last_right = 0;
int g_saves = 0;
void record_sample(GBContext*, int16_t left, int16_t right) {
    ++g_samples;
    g_last_left = left;
    g_last_right = right;
}
// Serves both the RAM and the clock save slots, which share this signature. It counts the call and
// reports success without storing anything.
bool count_save(GBContext*, const char*, const uint8_t*, size_t) {
    ++g_saves;
    return true;
}
// Does nothing; it exists to put a non-null pointer in the serial slot, so that its later removal
// can be seen.
void ignore_serial(GBContext*, uint8_t) {}
}  // namespace

TEST(Callbacks, SamplesAreForwardedUnchangedOrDropped) {
    ContextPtr ctx = make_context(Model::dmg);
    g_samples = 0;
    gb_audio_callback(ctx.get(), 100, -200);  // empty slot: dropped
    EXPECT_EQ(g_samples, 0);

    GBPlatformCallbacks table = {};
    table.audio_sample = record_sample;
    gb_set_platform_callbacks(ctx.get(), &table);
    // The two ends of the 16-bit range would expose any scaling, clipping or swapped channel on
    // the way through.
    gb_audio_callback(ctx.get(), -32768, 32767);
    EXPECT_EQ(g_samples, 1);
    EXPECT_EQ(g_last_left, -32768);
    EXPECT_EQ(g_last_right, 32767);
}

TEST(Callbacks, InstallingReplacesTheWholeTable) {
    ContextPtr ctx = make_context(Model::dmg);
    GBPlatformCallbacks first = {};
    first.serial_byte = ignore_serial;
    first.audio_sample = record_sample;
    gb_set_platform_callbacks(ctx.get(), &first);
    GBPlatformCallbacks second = {};
    second.save_battery_ram = count_save;
    gb_set_platform_callbacks(ctx.get(), &second);
    // Slots left null in the second table become null in the context. Installing does not merge,
    // so a caller must pass its full set of callbacks each time.
    EXPECT_EQ(ctx->callbacks.serial_byte, nullptr);
    EXPECT_EQ(ctx->callbacks.audio_sample, nullptr);
    EXPECT_EQ(ctx->callbacks.save_battery_ram, count_save);
    // A null table is not a way to uninstall callbacks: the previous ones stay in force.
    gb_set_platform_callbacks(ctx.get(), nullptr);  // ignored
    EXPECT_EQ(ctx->callbacks.save_battery_ram, count_save);
}

TEST(Destroy, RejectedPersistenceSuppressesTheSaveWithAMessage) {
    // release() takes the context away from its smart pointer, because the test destroys it by
    // hand while stderr is captured. Keeping the pointer would destroy it twice.
    GBContext* ctx = make_context(Model::dmg).release();
    load_image(ctx, RomBuilder(2).type(0x06).build());  // MBC2 with battery: 512 bytes
    ASSERT_NE(ctx->eram, nullptr);
    GBPlatformCallbacks table = {};
    table.save_battery_ram = count_save;
    ctx->callbacks = table;
    // Cartridge RAM, a battery type and a save callback are all present, so this flag is what
    // keeps the save from happening. Data that failed to load must not be overwritten on exit by
    // the current RAM.
    ctx->persistence_rejected = 1;
    g_saves = 0;
    ::testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_saves, 0);
    EXPECT_NE(err.find("[LUMO] Automatic persistence save suppressed because persisted data was rejected during "
                       "load\n"),
              std::string::npos);
}

TEST(Destroy, RejectedPersistenceIsReportedEvenWithoutCartridgeRam) {
    GBContext* ctx = make_context(Model::dmg).release();
    // No image is loaded, so there is nothing to save, yet the message must still appear. The flag
    // therefore has to be looked at before the check for cartridge RAM.
    ctx->persistence_rejected = 1;
    ::testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Automatic persistence save suppressed"),
              std::string::npos);
}

TEST(Destroy, WithoutCartridgeRamNothingIsSaved) {
    GBContext* ctx = make_context(Model::dmg).release();
    load_image(ctx, RomBuilder(2).type(0x0F).ram_size_code(0x00).build());  // MBC3 + clock, no RAM
    // The clock save hangs on cartridge RAM too: with no RAM, even the installed save_rtc_data
    // stays uncalled.
    EXPECT_EQ(ctx->eram, nullptr);
    GBPlatformCallbacks table = {};
    table.save_battery_ram = count_save;
    table.save_rtc_data = count_save;
    ctx->callbacks = table;
    g_saves = 0;
    ::testing::internal::CaptureStderr();
    gb_context_destroy(ctx);
    // Having nothing to save is a normal case and must stay silent, unlike the rejected one above.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_saves, 0);
}

// ---------------------------------------------------------------------------
// Trace files and the picture-unit trace environment
// ---------------------------------------------------------------------------

namespace {
// Runs `body` with the first-creation guard open again and restores the
// process-wide trace settings afterwards.
template <class Body>
void with_fresh_trace_settings(Body body) {
    // The settings are process-wide and shared by all tests in the binary, so they are put aside
    // here. Just the pointers are kept, not copies of the strings.
    const uint8_t kept_loaded = lumo_ppu_trace_config_loaded;
    char* kept_ppu_file = lumo_ppu_trace_filename;
    char* kept_entry_file = lumo_trace_filename;
    const uint64_t kept_start = lumo_ppu_trace_start_frame, kept_end = lumo_ppu_trace_end_frame;
    lumo_ppu_trace_config_loaded = 0;
    // With null as the start value, a pointer that differs from the kept one after the body can be
    // recognised as allocated by a context creation.
    lumo_ppu_trace_filename = nullptr;
    lumo_ppu_trace_start_frame = lumo_ppu_trace_end_frame = 0;
    body();
    // Frees the name that creation stored during the body, before the pointer is overwritten. The
    // comparison protects the kept string, which is still in use afterwards.
    if (lumo_ppu_trace_filename != kept_ppu_file) std::free(lumo_ppu_trace_filename);
    lumo_ppu_trace_config_loaded = kept_loaded;
    lumo_ppu_trace_filename = kept_ppu_file;
    // Restored without a free, because the bodies point it at a local array or a string literal.
    lumo_trace_filename = kept_entry_file;
    lumo_ppu_trace_start_frame = kept_start;
    lumo_ppu_trace_end_frame = kept_end;
    // Later tests create contexts as well, and they must not inherit this body's environment. A
    // failed ASSERT inside the body returns from the lambda alone, so this clean-up still runs.
    unsetenv("LUMO_PPU_TRACE");
    unsetenv("LUMO_PPU_TRACE_FRAMES");
}
}  // namespace

TEST(TraceSetup, FrameRangeFromTheEnvironment) {
    struct Case {
        const char* text;
        uint64_t start, end;
    };
    // Columns are the text, then the expected first and last frame. A single number is used for
    // both ends, while text without a leading number gives 0 and 0. With a dash but no number
    // after it, the end is 0. Values of 2^64 and above stick at the maximum; wrapped, both 2^64
    // and 2^65 would turn into frame 0.
    const Case cases[] = {{"3-5", 3, 5},
                          {"7", 7, 7},
                          {"x", 0, 0},
                          {"12-", 12, 0},
                          {"4-y", 4, 0},
                          {"18446744073709551615", UINT64_MAX, UINT64_MAX},
                          // Too large for 64 bits: no frame reaches it, rather than a wrapped one.
                          {"1-18446744073709551616", 1, UINT64_MAX},
                          {"36893488147419103232", UINT64_MAX, UINT64_MAX}};
    for (const Case& c : cases) {
        with_fresh_trace_settings([&] {
            setenv("LUMO_PPU_TRACE_FRAMES", c.text, 1);
            ContextPtr ctx = make_context(Model::dmg);
            EXPECT_EQ(lumo_ppu_trace_config_loaded, 1);
            // The range is parsed even though no file is named, so setting the range alone never
            // starts a trace.
            EXPECT_EQ(lumo_ppu_trace_filename, nullptr);
            EXPECT_EQ(lumo_ppu_trace_start_frame, c.start) << c.text;
            EXPECT_EQ(lumo_ppu_trace_end_frame, c.end) << c.text;
        });
    }
}

TEST(TraceSetup, OnlyTheFirstCreationReadsTheEnvironment) {
    with_fresh_trace_settings([] {
        setenv("LUMO_PPU_TRACE_FRAMES", "2-9", 1);
        ContextPtr first = make_context(Model::dmg);
        setenv("LUMO_PPU_TRACE_FRAMES", "40-50", 1);
        // The loaded flag is set by the first creation, so this one skips the environment and the
        // range stays 2 to 9 instead of 40 to 50.
        ContextPtr second = make_context(Model::dmg);
        EXPECT_EQ(lumo_ppu_trace_start_frame, 2u);
        EXPECT_EQ(lumo_ppu_trace_end_frame, 9u);
    });
}

TEST(TraceSetup, EachContextOpensTheNamedTraceFiles) {
    // These must be writable arrays, since mkstemp replaces the six X characters in place with the
    // name it picked.
    char ppu_path[] = "/tmp/core_ppu_trace_XXXXXX";
    char entry_path[] = "/tmp/core_entry_trace_XXXXXX";
    const int ppu_fd = mkstemp(ppu_path);
    const int entry_fd = mkstemp(entry_path);
    ASSERT_GE(ppu_fd, 0);
    ASSERT_GE(entry_fd, 0);
    // mkstemp is used for its unique, existing file; the context opens the path by name itself, so
    // the descriptors are not needed.
    close(ppu_fd);
    close(entry_fd);
    with_fresh_trace_settings([&] {
        setenv("LUMO_PPU_TRACE", ppu_path, 1);
        setenv("LUMO_PPU_TRACE_FRAMES", "1-2", 1);
        // Points at the local array, which outlives the body. The name is set before creation
        // because that is when the file gets opened.
        lumo_trace_filename = entry_path;
        ::testing::internal::CaptureStderr();
        // The context is local to the lambda, so it is gone before the helper frees the trace name
        // and restores the settings.
        ContextPtr ctx = make_context(Model::dmg);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(ctx->entry_trace_file, nullptr);
        EXPECT_EQ(ctx->entry_trace_enabled, 1);
        EXPECT_NE(ctx->ppu_trace_file, nullptr);
        EXPECT_NE(err.find(std::string("[LUMO] Tracing entry points to ") + entry_path + "\n"), std::string::npos);
        EXPECT_NE(err.find(std::string("[LUMO] Tracing PPU state to ") + ppu_path + " (frames 1-2)\n"),
                  std::string::npos);
    });
    // A file that cannot be opened leaves the trace off, is named with the
    // reason and marks the run as failed.
    with_fresh_trace_settings([] {
        // Clears any failure recorded by earlier tests, so the one seen below must come from this
        // creation.
        lumo_output_failures_reset();
        // The cast is needed because the setting is a non-const char pointer. The directory does
        // not exist, so opening fails with the "No such file or directory" reason.
        lumo_trace_filename = const_cast<char*>("/nonexistent-dir/trace.txt");
        ::testing::internal::CaptureStderr();
        ContextPtr ctx = make_context(Model::dmg);
        // Compares the whole captured text, so neither a "Tracing entry points" line nor a second
        // message may appear.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Failed to write entry trace '/nonexistent-dir/trace.txt': No such file or directory\n");
        EXPECT_EQ(ctx->entry_trace_file, nullptr);
        EXPECT_EQ(ctx->entry_trace_enabled, 0);
        EXPECT_TRUE(lumo_output_failure_seen());
        // The failure was provoked on purpose; clearing it keeps the process-wide mark from
        // carrying over into later tests.
        lumo_output_failures_reset();
    });
    // Removed last, once the contexts that opened these files are out of scope.
    std::remove(ppu_path);
    std::remove(entry_path);
}
