// Savestate files: a 56-byte header, the 1,256-byte core record, then the
// memories and the picture- and sound-unit records, all little-endian.
//
// Writing goes through a staged file, so a failed write keeps any previous
// file. Reading checks the header, reads every block into buffers of its
// own, restores the core record into a scratch copy of the context and
// checks that every value which later serves as an index, a count or a
// position is one the machine itself can hold; only a file that passes all
// of this is copied into the running machine.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "persistence/persistence.h"
#include "persistence/persistence_internal.h"
#include "ppu/ppu.h"

// Turns a running machine into a savestate and back, for the same cartridge image. Saving syncs
// the sound unit, builds the header and core record in local buffers, and hands these plus the
// live memories to the staged writer as one ordered list of parts. Loading walks the same order
// backwards through header check, block read and range check, and its copying steps come after the
// last point that can refuse. The core record is driven by one field table, so a new scalar field
// needs a table entry and, because old files then no longer fit, a new version number.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the picture- and sound-unit records are stored byte for byte, little-endian");

namespace {

// The fixed start value of the ROM hash (FNV-1a, 64 bits). Files only load
// in builds that use the same value: never change it.
constexpr uint64_t k_rom_hash_start = 0x6D6F737376616C65ull;  // "mossvale"
// The multiplication by this prime wraps modulo 2^64, which unsigned arithmetic guarantees. Like
// the start value, it is part of the file format: another value would make existing files fail the
// ROM check.
constexpr uint64_t k_fnv_prime = 0x100000001B3ull;

// Header fields.
constexpr size_t k_hdr_magic = 0, k_hdr_version = 4, k_hdr_rom_hash = 8, k_hdr_rom_length = 16,
                 k_hdr_eram = 20, k_hdr_wram = 24, k_hdr_vram = 28, k_hdr_oam = 32, k_hdr_hram = 36,
                 k_hdr_io = 40, k_hdr_ppu = 44, k_hdr_apu = 48;

// ---- The core record ----------------------------------------------------------------------
// X(offset, width, field): every scalar field of the record. Capture and
// restore both walk this one table, so each is the other's exact inverse.
#define GB_CORE_FIELDS(X)                                                                                     \
    X(0x000, 1, f) X(0x001, 1, a) X(0x002, 1, c) X(0x003, 1, b) X(0x004, 1, e) X(0x005, 1, d)                 \
    X(0x006, 1, l) X(0x007, 1, h) X(0x008, 2, sp) X(0x00A, 2, pc) X(0x00C, 1, f_z) X(0x00D, 1, f_n)           \
    X(0x00E, 1, f_h) X(0x00F, 1, f_c) X(0x010, 1, ime) X(0x011, 1, ime_pending) X(0x012, 1, halted)           \
    X(0x013, 1, stopped) X(0x014, 1, stop_mode_active) X(0x015, 1, halt_bug) X(0x016, 1, single_step)        \
    X(0x017, 1, cgb_double_speed) X(0x018, 1, cgb_system_cycle_remainder)                                     \
    X(0x160, 2, rom_bank) X(0x162, 1, ram_bank) X(0x163, 1, wram_bank) X(0x164, 1, vram_bank)                 \
    X(0x165, 1, mbc_type) X(0x166, 1, ram_enabled) X(0x167, 1, mbc_mode) X(0x168, 1, rom_bank_low)            \
    X(0x169, 1, rom_bank_upper) X(0x16A, 1, mbc1_multicart) X(0x16B, 1, rtc_mode) X(0x16C, 1, rtc_reg)        \
    X(0x16D, 1, last_joypad) X(0x16E, 1, fallback_taken) X(0x170, 2, fallback_bank) X(0x172, 1, coverage_gap) \
    X(0x173, 1, coverage_gap_opcode) X(0x174, 2, coverage_gap_bank) X(0x176, 2, first_fallback_bank)          \
    X(0x178, 2, last_fallback_bank) X(0x17A, 2, fallback_pc) X(0x17C, 2, first_fallback_pc)                   \
    X(0x17E, 2, last_fallback_pc) X(0x180, 2, div_counter) X(0x182, 1, timer_reload_state)                    \
    X(0x184, 1, dma.active) X(0x185, 1, dma.start_pending) X(0x186, 1, dma.source_high)                       \
    X(0x187, 1, dma.active_source_high) X(0x188, 1, dma.progress) X(0x18A, 2, dma.cycles_remaining)           \
    X(0x18C, 1, dma.start_delay) X(0x18E, 2, hdma.source) X(0x190, 2, hdma.dest)                              \
    X(0x192, 1, hdma.blocks_remaining) X(0x193, 1, hdma.active) X(0x194, 1, hdma.hblank_mode)                 \
    X(0x196, 2, hdma_stall_cycles) X(0x198, 1, hdma_stall_running) X(0x19C, 1, serial_active)                 \
    X(0x19D, 1, serial_fast_clock) X(0x1A0, 4, serial_cycles_remaining) X(0x1A8, 1, rtc.s)                    \
    X(0x1A9, 1, rtc.m) X(0x1AA, 1, rtc.h) X(0x1AB, 1, rtc.dl) X(0x1AC, 1, rtc.dh) X(0x1AD, 1, rtc.latched_s)  \
    X(0x1AE, 1, rtc.latched_m) X(0x1AF, 1, rtc.latched_h) X(0x1B0, 1, rtc.latched_dl)                         \
    X(0x1B1, 1, rtc.latched_dh) X(0x1B2, 1, rtc.latch_state) X(0x1B8, 8, rtc.last_time)                       \
    X(0x1C0, 1, rtc.active) X(0x1C8, 4, cycles) X(0x1D0, 8, total_cycles) X(0x1D8, 4, frame_cycles)           \
    X(0x1DC, 4, last_sync_cycles) X(0x1E0, 4, cycle_budget) X(0x1E4, 4, budget_start_cycles)                  \
    X(0x1E8, 1, frame_done) X(0x1E9, 1, lcd_off) X(0x1EC, 4, lcd_off_start_cycles)                            \
    X(0x1F0, 4, lcd_off_start_frame_cycles) X(0x1F4, 4, frame_lcd_off_cycles) X(0x1F8, 4, lcd_transitions)    \
    X(0x1FC, 4, lcd_spans) X(0x200, 4, last_lcd_off_span) X(0x208, 8, total_lcd_off_cycles)                   \
    X(0x210, 8, total_lcd_transitions) X(0x218, 8, lcd_span_index) X(0x220, 4, frame_fallbacks)               \
    X(0x228, 8, dispatch_fallbacks) X(0x230, 8, interpreter_entries) X(0x238, 8, interpreter_instructions)    \
    X(0x240, 8, interpreter_cycles) X(0x248, 8, frame_interpreter_instructions)                               \
    X(0x250, 8, frame_interpreter_cycles) X(0x258, 2, coverage_gap_pc) X(0x4E0, 8, completed_frames)

// The width column is used only here; capture and restore take the width from the type of the
// field itself. A field whose type changes size therefore stops the build instead of silently
// overwriting its neighbour in the record. Offsets are not compared with each other, so a new
// entry must be placed by hand in a free gap.
#define GB_CHECK_WIDTH(offset, width, field) static_assert(sizeof(GBContext::field) == (width), #field);
GB_CORE_FIELDS(GB_CHECK_WIDTH)
#undef GB_CHECK_WIDTH

constexpr size_t k_core_config = 0x020;
// The configuration starts at 0x020 and has 256 bytes up to here. The save id has 64 bytes, 0x120
// to 0x15F, because rom_bank follows at 0x160.
constexpr size_t k_core_save_id = 0x120;
// The hotspot table fills the space between coverage_gap_pc at 0x258 and completed_frames at
// 0x4E0. That last field takes 8 bytes and ends at 0x4E8, which is 1,256, the size of the whole
// record.
constexpr size_t k_core_hotspots = 0x260;
// Size of one entry in the file, not of the struct in memory: used at 0, bank at 2, pc at 4, then
// four 8-byte counters at 8, 16, 24 and 32.
constexpr size_t k_hotspot_size = 40;
// Follows the array in the context, so enlarging that array changes the file layout too and needs
// a new version.
constexpr size_t k_hotspot_count = sizeof(GBContext::hotspots) / sizeof(GBInterpreterHotspot);
// There are 0x4E0 - 0x260 = 640 bytes, room for 16 entries of 40. A 17th would run into
// completed_frames and stops the build here.
static_assert(k_core_hotspots + k_hotspot_count * k_hotspot_size <= 0x4E0);

// ---- The configuration, as the file lays it out ------------------------------------------------
// X(offset, field) for scalars; arrays are copied as bytes.
#define GB_CONFIG_SCALARS(X)                                                                                 \
    X(0, model) X(4, cgb_compatibility_mode) X(5, cgb_supported) X(6, cgb_only) X(7, reserved7)             \
    X(8, audio_enabled) X(9, serial_enabled) X(12, reserved_word) X(16, rtc_override) X(24, rtc_unix_time)   \
    X(32, ignore_rtc_persistence) X(33, native_presentation) X(40, host_configuration.present)               \
    X(41, host_configuration.applied) X(42, host_configuration.enabled)
// Only the offset is fixed here; the length copied is the size of the array in GBConfig. An array
// must therefore still end before the next offset in use when its size changes.
#define GB_CONFIG_ARRAYS(X)                                                                                  \
    X(10, reserved10) X(17, reserved17) X(34, reserved34) X(43, host_configuration.reserved)                 \
    X(112, host_configuration.policy_id) X(188, host_configuration.sha256) X(253, reserved253)

// Writes only the bytes named in the two tables. Gaps between them keep what the buffer held, so
// the caller clears the record first.
void encode_config(const GBConfig& config, uint8_t* out) {
#define GB_PUT_SCALAR(offset, field) gb_put_le(out + (offset), config.field);
#define GB_PUT_ARRAY(offset, field) std::memcpy(out + (offset), config.field, sizeof config.field);
    GB_CONFIG_SCALARS(GB_PUT_SCALAR)
    GB_CONFIG_ARRAYS(GB_PUT_ARRAY)
#undef GB_PUT_SCALAR
#undef GB_PUT_ARRAY
}

// The inverse of encode_config, driven by the same tables. Values are taken as they are, without a
// range check.
void decode_config(const uint8_t* in, GBConfig* config) {
// The type of the field selects how many bytes are read. gb_get_le accepts integers only, so an
// enum or bool field would not compile in this table.
#define GB_GET_SCALAR(offset, field) config->field = gb_get_le<decltype(config->field)>(in + (offset));
#define GB_GET_ARRAY(offset, field) std::memcpy(config->field, in + (offset), sizeof config->field);
    GB_CONFIG_SCALARS(GB_GET_SCALAR)
    GB_CONFIG_ARRAYS(GB_GET_ARRAY)
#undef GB_GET_SCALAR
#undef GB_GET_ARRAY
}

// ---- Values a damaged file may hold ---------------------------------------------------------------
// Each returns the name of the first field outside what the machine can
// hold, or null. The memories need no check: every byte value is valid.

template <typename T>
bool within(T value, T low, T high) {
    // Both ends are included. T is deduced from all three arguments, so a call with plain int
    // literals compiles only for an int field. That makes the lower bound 0 meaningful for the
    // sound-unit fields: it refuses negative values.
    return value >= low && value <= high;
}

// Expects a context into which the core record has already been restored, so it sees the values
// with their real types. Counters and addresses that are not tested here may hold any value.
const char* check_core(const GBContext& s) {
    const uint8_t flags[] = {s.f_z,      s.f_n,         s.f_h,     s.f_c,
                             s.ime,      s.ime_pending, s.halted,  s.stopped,
                             s.stop_mode_active, s.halt_bug, s.single_step, s.cgb_double_speed,
                             s.cgb_system_cycle_remainder};
    // These fields are stored as whole bytes but mean yes or no, so 2 to 255 can only come from a
    // damaged file. The shared name in the message does not tell which one failed.
    for (uint8_t v : flags)
        if (v > 1) return "CPU flags";
    // Bank 0 is refused: the switchable work RAM bank runs from 1 to 7.
    if (!within<uint8_t>(s.wram_bank, 1, 7)) return "wram_bank";
    if (s.vram_bank > 1) return "vram_bank";
    if (s.ram_bank > 0x0F) return "ram_bank";
    // 0 stands beside the five clock registers 0x08 to 0x0C. A value such as 0x05 is refused.
    if (s.rtc_reg != 0 && !within<uint8_t>(s.rtc_reg, 0x08, 0x0C)) return "rtc_reg";
    // OAM has 160 bytes, so 160 itself is accepted as the position after the last one.
    if (s.dma.progress > 160) return "dma.progress";
    // 160 bytes at 4 cycles each give the upper limit of 640.
    if (s.dma.cycles_remaining > 640) return "dma.cycles_remaining";
    // A transfer has at most 128 blocks of 16 bytes, 2,048 bytes in all.
    if (s.hdma.blocks_remaining > 128) return "hdma.blocks_remaining";
    // The cast makes the comparison below work on the raw byte, whether or not the field is
    // signed.
    const uint8_t reload = (uint8_t)s.timer_reload_state;
    // Two separate ranges are valid, 0 to 4 and 0x81 to 0x84. For example 0x05 and 0x80 are both
    // refused, as they fall between them.
    if (!(reload <= 4 || within<uint8_t>(reload, 0x81, 0x84))) return "timer_reload_state";
    // Only the used flag is limited; the bank, address and counters of an entry may have any
    // value.
    for (const GBInterpreterHotspot& h : s.hotspots)
        if (h.used > 1) return "hotspots";
    return nullptr;
}

// Works on the record as read from the file, before it is copied over the live unit.
const char* check_ppu(const GBPpu& p) {
    if (p.mode > 3 || p.visible_mode > 3 || p.irq_mode > 3) return "PPU mode";
    // A frame has 154 lines, 144 visible and 10 of vertical blank, so 153 is the last valid
    // number.
    if (p.ly > 153 || p.line_counter > 153) return "PPU line";
    if (p.lcd_startup_phase > 3) return "PPU start-up phase";
    // The width itself is allowed, as the position after the last pixel of a line.
    if (p.pixel_x > GB_SCREEN_WIDTH) return "PPU pixel_x";
    // This has to come before the loop below, which uses the count as its bound when it reads
    // sprite_oam_index.
    if (p.sprites > 10) return "PPU sprite count";
    // Only the entries in use are tested; those past the count may hold leftovers. OAM describes
    // 40 sprites of 4 bytes, so 39 is the highest index.
    for (uint8_t i = 0; i < p.sprites; ++i)
        if (p.sprite_oam_index[i] >= 40) return "PPU sprite_oam_index";
    if (p.sprite_height != 8 && p.sprite_height != 16) return "PPU sprite_height";
    return nullptr;
}

// Like check_ppu, it reads the file's record directly. The limits keep positions inside their
// tables and counters within what the hardware can reach.
const char* check_apu(const GBApu& a) {
    const uint8_t enabled[] = {a.ch1_enabled, a.ch2_enabled, a.ch3_enabled, a.ch4_enabled,
                               a.ch1_length_enable, a.ch2_length_enable, a.ch3_length_enable, a.ch4_length_enable,
                               a.ch1_sweep_enabled};
    for (uint8_t v : enabled)
        if (v > 1) return "APU channel flags";
    // A duty pattern has 8 steps, numbered 0 to 7.
    if (!within(a.ch1_duty_pos, 0, 7) || !within(a.ch2_duty_pos, 0, 7)) return "APU duty position";
    // Wave RAM holds 32 samples of 4 bits, numbered 0 to 31.
    if (!within(a.ch3_position, 0, 31)) return "APU wave position";
    if (!within(a.frame_sequencer_step, 0, 7)) return "APU frame sequencer step";
    // The full length is a valid count, so the limits are 64 and, for the wave channel, 256 rather
    // than one less.
    if (!within(a.ch1_length, 0, 64) || !within(a.ch2_length, 0, 64) || !within(a.ch3_length, 0, 256) ||
        !within(a.ch4_length, 0, 64))
        return "APU length counter";
    if (!within(a.ch1_volume, 0, 15) || !within(a.ch2_volume, 0, 15) || !within(a.ch4_volume, 0, 15))
        return "APU volume";
    // 8 is included besides the 3-bit values 0 to 7, because a period of 0 makes these timers
    // count 8.
    if (!within(a.ch1_envelope_timer, 0, 8) || !within(a.ch2_envelope_timer, 0, 8) ||
        !within(a.ch4_envelope_timer, 0, 8) || !within(a.ch1_sweep_timer, 0, 8))
        return "APU envelope or sweep timer";
    // The noise shift register has 15 bits, so bit 15 must be clear.
    if (a.ch4_lfsr > 0x7FFF) return "APU noise register";
    // The limit itself is excluded: a phase that has reached GB_AUDIO_PHASE_ONE is refused.
    if (a.sample_phase >= GB_AUDIO_PHASE_ONE) return "APU sample phase";
    return nullptr;
}

// ---- Files --------------------------------------------------------------------------------------------

struct FileCloser {
    // unique_ptr calls this only for a non-null stream, so a failed open needs no test here.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Precondition of both saving and loading. Cartridge RAM, the picture unit and the sound unit are
// left out because a context may lack them; their blocks then have size 0.
bool has_memories(const GBContext* ctx) {
    return ctx->rom && ctx->rom_length != 0 && ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

// The record is the struct itself, byte for byte. Any change to GBPpu changes the format; one that
// keeps the size passes the header check, so it needs a new version number.
uint32_t ppu_record_size(const GBContext* ctx) { return ctx->ppu ? (uint32_t)sizeof(GBPpu) : 0; }
// The loader reads sizeof(GBApu) bytes for this block, so gb_audio_state_size must return that
// same number.
uint32_t apu_record_size(const GBContext* ctx) { return ctx->apu ? (uint32_t)gb_audio_state_size() : 0; }

// Describes the machine as it is now. header_refusal computes the same values again when loading,
// so the two must change together.
void fill_header(const GBContext* ctx, uint8_t* h) {
    std::memset(h, 0, GB_SAVESTATE_HEADER_SIZE);  // bytes 52-55 stay zero
    gb_put_le<uint32_t>(h + k_hdr_magic, GB_SAVESTATE_MAGIC);
    gb_put_le<uint32_t>(h + k_hdr_version, GB_SAVESTATE_VERSION);
    gb_put_le<uint64_t>(h + k_hdr_rom_hash, lumo_rom_hash(ctx->rom, ctx->rom_length));
    // The length is cut to 32 bits here and in the comparison alike, while the hash runs over the
    // full length.
    gb_put_le<uint32_t>(h + k_hdr_rom_length, (uint32_t)ctx->rom_length);
    gb_put_le<uint32_t>(h + k_hdr_eram, ctx->eram ? (uint32_t)ctx->eram_size : 0);
    gb_put_le<uint32_t>(h + k_hdr_wram, (uint32_t)GB_WRAM_SIZE);
    gb_put_le<uint32_t>(h + k_hdr_vram, (uint32_t)GB_VRAM_SIZE);
    gb_put_le<uint32_t>(h + k_hdr_oam, (uint32_t)GB_OAM_SIZE);
    gb_put_le<uint32_t>(h + k_hdr_hram, (uint32_t)GB_HRAM_SIZE);
    gb_put_le<uint32_t>(h + k_hdr_io, (uint32_t)GB_IO_SIZE);
    gb_put_le<uint32_t>(h + k_hdr_ppu, ppu_record_size(ctx));
    gb_put_le<uint32_t>(h + k_hdr_apu, apu_record_size(ctx));
}

// The refusal message of the first header check that fails, or an empty text.
std::string header_refusal(const GBContext* ctx, const uint8_t* h, const std::string& path) {
    const uint32_t version = gb_get_le<uint32_t>(h + k_hdr_version);
    const uint64_t eram_size = ctx->eram ? ctx->eram_size : 0;
    // The stored 32-bit field is widened before the comparison, so an expected size that does not
    // fit in 32 bits never matches.
    auto size_is = [h](size_t at, uint64_t expected) { return gb_get_le<uint32_t>(h + at) == expected; };
    // The magic comes first, because the version field means nothing in a file of another kind.
    if (gb_get_le<uint32_t>(h + k_hdr_magic) != GB_SAVESTATE_MAGIC)
        return "[LUMO] Savestate has invalid magic: " + path + "\n";
    if (version != GB_SAVESTATE_VERSION)
        return "[LUMO] Savestate version mismatch for " + path + " (got " + std::to_string(version) + ", expected " +
               std::to_string(GB_SAVESTATE_VERSION) + ")\n";
    // The cheap length comparison comes first; when it fails, the image is not hashed.
    if (!size_is(k_hdr_rom_length, (uint32_t)ctx->rom_length) ||
        gb_get_le<uint64_t>(h + k_hdr_rom_hash) != lumo_rom_hash(ctx->rom, ctx->rom_length))
        return "[LUMO] Savestate ROM mismatch for " + path + "\n";
    // Equal sizes are what later allows read_blocks and the final copies to use the sizes of the
    // context instead of those in the file.
    if (!size_is(k_hdr_eram, eram_size) || !size_is(k_hdr_wram, GB_WRAM_SIZE) || !size_is(k_hdr_vram, GB_VRAM_SIZE) ||
        !size_is(k_hdr_oam, GB_OAM_SIZE) || !size_is(k_hdr_hram, GB_HRAM_SIZE) || !size_is(k_hdr_io, GB_IO_SIZE))
        return "[LUMO] Savestate memory layout mismatch for " + path + "\n";
    // A unit present on one side only also fails here, since its size is then 0 on the other.
    if (!size_is(k_hdr_ppu, ppu_record_size(ctx))) return "[LUMO] Savestate PPU layout mismatch for " + path + "\n";
    if (!size_is(k_hdr_apu, apu_record_size(ctx))) return "[LUMO] Savestate APU layout mismatch for " + path + "\n";
    return std::string();
}

// Everything a file holds after its header, read before the machine changes.
struct StateBlocks {
    uint8_t core[GB_CORE_STATE_SIZE];
    std::vector<uint8_t> eram, wram, vram, oam, hram, io;
    // This record and the next are filled only when the context has the matching unit, so every
    // use tests ctx->ppu or ctx->apu first.
    GBPpu ppu;
    GBApu apu;
};

// A file that ends early counts as a failure. Size 0 succeeds without touching the stream or the
// pointer, which may be null for an empty vector.
bool read_exact(std::FILE* f, void* dest, size_t size) { return size == 0 || std::fread(dest, 1, size, f) == size; }

// Must read the blocks in the order in which gb_context_save_state_file lists its parts. Call it
// only after the header was accepted, since the sizes come from the context.
bool read_blocks(std::FILE* f, const GBContext* ctx, StateBlocks* b) {
    b->eram.resize(ctx->eram ? (size_t)ctx->eram_size : 0);
    b->wram.resize(GB_WRAM_SIZE);
    b->vram.resize(GB_VRAM_SIZE);
    b->oam.resize(GB_OAM_SIZE);
    b->hram.resize(GB_HRAM_SIZE);
    b->io.resize(GB_IO_SIZE);
    // The chain stops at the first short read; the buffers are then partly filled and the caller
    // drops them.
    return read_exact(f, b->core, sizeof b->core) && read_exact(f, b->eram.data(), b->eram.size()) &&
           read_exact(f, b->wram.data(), b->wram.size()) && read_exact(f, b->vram.data(), b->vram.size()) &&
           read_exact(f, b->oam.data(), b->oam.size()) && read_exact(f, b->hram.data(), b->hram.size()) &&
           read_exact(f, b->io.data(), b->io.size()) && (!ctx->ppu || read_exact(f, &b->ppu, sizeof b->ppu)) &&
           (!ctx->apu || read_exact(f, &b->apu, sizeof b->apu));
}

// The first out-of-range field of the file's records, or null.
const char* check_blocks(const GBContext* ctx, const StateBlocks& b) {
    // The core record goes into a scratch copy of the context, so that the
    // fields are checked as the machine would hold them.
    std::unique_ptr<GBContext> scratch(new GBContext(*ctx));
    // Restoring writes only into the context's own fields and not through its memory pointers, so
    // the running machine is not touched.
    lumo_restore_core_state(scratch.get(), b.core);
    if (const char* field = check_core(*scratch)) return field;
    // The file belongs to this very image (its length and hash agree), so it
    // was saved by a machine running this cartridge's controller: another
    // type would run the program with other banks mapped.
    if (scratch->mbc_type != ctx->mbc_type) return "mbc_type";
    if (ctx->ppu)
        if (const char* field = check_ppu(b.ppu)) return field;
    if (ctx->apu)
        if (const char* field = check_apu(b.apu)) return field;
    return nullptr;
}

}  // namespace

// For each byte, the exclusive or comes before the multiplication, which is the order of FNV-1a. A
// length of 0 returns the start value without reading `rom`.
uint64_t lumo_rom_hash(const uint8_t* rom, uint64_t length) {
    uint64_t hash = k_rom_hash_start;
    for (uint64_t i = 0; i < length; ++i) hash = (hash ^ rom[i]) * k_fnv_prime;
    return hash;
}

// Reads the context without changing it. The sound unit must be synced beforehand when the record
// goes into a savestate.
void lumo_capture_core_state(const GBContext* ctx, uint8_t record[GB_CORE_STATE_SIZE]) {
    // Clears the gaps between fields, so that equal machines give equal records and no stray stack
    // bytes reach the file.
    std::memset(record, 0, GB_CORE_STATE_SIZE);
// For example, a pc of 0x0150 is stored at 0x00A as the bytes 50 01.
#define GB_CAPTURE(offset, width, field) gb_put_le(record + (offset), ctx->field);
    GB_CORE_FIELDS(GB_CAPTURE)
#undef GB_CAPTURE
    encode_config(ctx->config, record + k_core_config);
    std::memcpy(record + k_core_save_id, ctx->save_id, sizeof ctx->save_id);
    for (size_t i = 0; i < k_hotspot_count; ++i) {
        const GBInterpreterHotspot& h = ctx->hotspots[i];
        // Entry 0 starts at 0x260 and entry 1 at 0x288, 40 bytes further.
        uint8_t* at = record + k_core_hotspots + i * k_hotspot_size;
        gb_put_le(at + 0, h.used);
        gb_put_le(at + 2, h.bank);
        gb_put_le(at + 4, h.pc);
        gb_put_le(at + 8, h.entries);
        gb_put_le(at + 16, h.instructions);
        gb_put_le(at + 24, h.cycles);
        gb_put_le(at + 32, h.last_frame);
    }
}

// Stores whatever the record holds without checking it, so a record from a file first goes through
// check_blocks. Pointers and fields outside the tables keep their values.
void lumo_restore_core_state(GBContext* ctx, const uint8_t record[GB_CORE_STATE_SIZE]) {
#define GB_RESTORE(offset, width, field) ctx->field = gb_get_le<decltype(ctx->field)>(record + (offset));
    GB_CORE_FIELDS(GB_RESTORE)
#undef GB_RESTORE
    decode_config(record + k_core_config, &ctx->config);
    std::memcpy(ctx->save_id, record + k_core_save_id, sizeof ctx->save_id);
    // The save id names files: whatever the file held, it ends here.
    ctx->save_id[sizeof ctx->save_id - 1] = '\0';
    for (size_t i = 0; i < k_hotspot_count; ++i) {
        GBInterpreterHotspot& h = ctx->hotspots[i];
        const uint8_t* at = record + k_core_hotspots + i * k_hotspot_size;
        // The types named here must match the fields written by capture, since both sides place
        // them at the same fixed offsets.
        h.used = gb_get_le<uint8_t>(at + 0);
        h.bank = gb_get_le<uint16_t>(at + 2);
        h.pc = gb_get_le<uint16_t>(at + 4);
        h.entries = gb_get_le<uint64_t>(at + 8);
        h.instructions = gb_get_le<uint64_t>(at + 16);
        h.cycles = gb_get_le<uint64_t>(at + 24);
        h.last_frame = gb_get_le<uint64_t>(at + 32);
    }
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path || !has_memories(ctx)) return false;
    // Sound cycles still pending have no place in the file, and loading sets them to 0. The sync
    // must therefore come before the records are taken.
    lumo_audio_sync(ctx);

    uint8_t header[GB_SAVESTATE_HEADER_SIZE];
    fill_header(ctx, header);
    uint8_t core[GB_CORE_STATE_SIZE];
    lumo_capture_core_state(ctx, core);

    std::vector<uint8_t> apu;
    // The sound unit is serialized into a buffer before any file is touched, so a failure here
    // leaves a previous savestate alone.
    if (ctx->apu) {
        apu.resize(gb_audio_state_size());
        if (!gb_audio_save_state(ctx->apu, apu.data(), apu.size())) {
            std::fprintf(stderr, "[LUMO] Failed to serialize APU state for savestate: %s\n", path);
            std::fprintf(stderr, "[LUMO] Failed to write savestate: %s\n", path);
            return false;
        }
    }

    // The order is the file format and must match read_blocks. Header and core take 56 + 1,256
    // bytes, so cartridge RAM starts at byte 1,312. A part of size 0 adds nothing to the file.
    const GBByteSpan parts[] = {
        {header, sizeof header},
        {core, sizeof core},
        {ctx->eram, ctx->eram ? (size_t)ctx->eram_size : 0},
        {ctx->wram, GB_WRAM_SIZE},
        {ctx->vram, GB_VRAM_SIZE},
        {ctx->oam, GB_OAM_SIZE},
        {ctx->hram, GB_HRAM_SIZE},
        {ctx->io, GB_IO_SIZE},
        {ctx->ppu, ppu_record_size(ctx)},
        {apu.data(), apu.size()},
    };
    const GBStagedResult r = gb_staged_replace(path, parts, sizeof parts / sizeof parts[0]);
    // Only a stage that could not be prepared gets this message; a target that is not a file, a
    // failed write and a failed rename share the next one.
    if (r.outcome == GB_STAGED_OPEN_FAILED) {
        std::fprintf(stderr, "[LUMO] Failed to open savestate for writing: %s\n", path);
        return false;
    }
    if (r.outcome != GB_STAGED_OK) {
        std::fprintf(stderr, "[LUMO] Failed to write savestate: %s\n", path);
        return false;
    }
    std::printf("[LUMO] Saved state to %s\n", path);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path || !has_memories(ctx)) return false;

    // A pipe, device or folder named as the file is refused before it is read
    // (a pipe would block here until something writes to it).
    GBOpenResult opened;
    File f(gb_open_regular_file(path, &opened));
    // Tested before the null stream below, since a refused pipe or folder also gives no stream but
    // deserves its own message. A missing file and a broken link end up in the general one.
    if (opened.outcome == GB_OPEN_NOT_A_FILE) {
        std::fprintf(stderr, "[LUMO] Savestate is not a regular file: %s\n", path);
        return false;
    }
    if (!f) {
        std::fprintf(stderr, "[LUMO] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    uint8_t header[GB_SAVESTATE_HEADER_SIZE];
    if (!read_exact(f.get(), header, sizeof header)) {
        std::fprintf(stderr, "[LUMO] Failed to read savestate header: %s\n", path);
        return false;
    }
    // Runs before any block is allocated or read, because the block sizes rely on a matching
    // header.
    const std::string refusal = header_refusal(ctx, header, path);
    if (!refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return false;
    }

    // Kept on the heap because it holds the core record and both unit records at once. With
    // nothrow, a failed allocation gives null and is reported like a failed read.
    std::unique_ptr<StateBlocks> blocks(new (std::nothrow) StateBlocks);
    if (!blocks || !read_blocks(f.get(), ctx, blocks.get())) {
        std::fprintf(stderr, "[LUMO] Failed to load savestate data: %s\n", path);
        return false;
    }
    // Everything needed is in memory now, so the file is closed before the checks.
    f.reset();
    // The last point at which loading can be refused. From here on the machine is overwritten, so
    // a new check belongs above the copies.
    if (const char* field = check_blocks(ctx, *blocks)) {
        std::fprintf(stderr, "[LUMO] Savestate field out of range for %s: %s\n", path, field);
        return false;
    }

    const StateBlocks& b = *blocks;
    // The header check has made the saved size equal to ctx->eram_size, so the copy fills the
    // cartridge RAM exactly.
    if (ctx->eram && !b.eram.empty()) std::memcpy(ctx->eram, b.eram.data(), b.eram.size());
    std::memcpy(ctx->wram, b.wram.data(), GB_WRAM_SIZE);
    std::memcpy(ctx->vram, b.vram.data(), GB_VRAM_SIZE);
    std::memcpy(ctx->oam, b.oam.data(), GB_OAM_SIZE);
    std::memcpy(ctx->hram, b.hram.data(), GB_HRAM_SIZE);
    std::memcpy(ctx->io, b.io.data(), GB_IO_SIZE);
    if (ctx->ppu) std::memcpy(ctx->ppu, &b.ppu, sizeof(GBPpu));
    if (ctx->apu) gb_audio_load_state(ctx->apu, &b.apu, sizeof(GBApu));
    // This also replaces the configuration and the save id of the running machine with those of
    // the file.
    lumo_restore_core_state(ctx, b.core);

    // The sound unit's cycle batch starts afresh at the restored clock.
    ctx->audio_pending_cycles = 0;
    // The batch fields are not part of the core record, so they are derived from the restored
    // divider and speed. These lines must stay after lumo_restore_core_state, or they would pick
    // up the values of the machine before loading.
    ctx->audio_batch_div = ctx->div_counter;
    ctx->audio_batch_odd_phase = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_batch_double_speed = ctx->cgb_double_speed ? 1 : 0;

    std::printf("[LUMO] Loaded state from %s\n", path);
    return true;
}
