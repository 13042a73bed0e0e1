// The save id, the cartridge title, and the battery RAM and cartridge-clock
// records: when they are loaded and saved, under which name, what the 40-byte
// clock record holds, and how a clock saved a while ago catches up with the
// wall clock. A stored record that is refused at load blocks every later
// automatic save of the context (persistence_rejected), so that data which
// failed to load is never overwritten.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "persistence/persistence.h"
#include "persistence/persistence_internal.h"

namespace {

// Stands in when the header gives no printable title. It also serves as a save name, so images
// without both a save id and a title share it.
constexpr const char* k_unknown_title = "UNKNOWN_GAME";

// The record's field offsets.
constexpr size_t k_rtc_magic = 0;
constexpr size_t k_rtc_version = 4;
constexpr size_t k_rtc_unix_time = 8;
constexpr size_t k_rtc_cycles = 16;
constexpr size_t k_rtc_registers = 24;  // eleven bytes: s, m, h, dl, dh, the latched five, latch state
// Must match both the values array in the encoder and the r[0] to r[10] reads in the decoder. The
// block ends at 24 + 11 = 35, inside the 40-byte record.
constexpr size_t k_rtc_register_count = 11;

// The cycle count keeps only what fits below one clock second on load.
constexpr uint64_t k_rtc_cycle_mask = 0x3FFFFF;

// The cartridge keeps its RAM between runs: the image has a header and its
// type has a battery. The loads read the files only then, so the saves write
// them only then too: RAM without a battery would otherwise replace a save of
// the same name that it never read.
bool has_battery(const GBContext* ctx) {
    // The && matters: type is set only when gb_header_type succeeds, so it must not be read
    // otherwise.
    uint8_t type;
    return gb_header_type(ctx, 0x14A, &type) && gb_is_battery_type(type);
}

// Tells whether a second lookup under the cartridge title is worthwhile. With no save id, or one
// equal to the title, gb_context_get_save_id has already produced that name and a retry would ask
// for the same record.
bool is_legacy_candidate(const GBContext* ctx) {
    return ctx->save_id[0] != '\0' && gb_save_id_differs_from_legacy_title(ctx, ctx->save_id);
}

}  // namespace

// Seconds since the Unix epoch, or the configured time when rtc_override is 1. A failed or
// non-positive time() becomes 0, which the clock load treats as "time unknown" and does not catch
// up from.
uint64_t gb_persistence_now(const GBContext* ctx) {
    if (ctx->config.rtc_override == 1) return ctx->config.rtc_unix_time;
    const std::time_t now = std::time(nullptr);
    return now > 0 ? (uint64_t)now : 0;
}

// Takes the cartridge type byte. A type missing from this list has its cartridge RAM neither
// loaded nor saved by the functions below.
bool gb_is_battery_type(uint8_t type) {
    switch (type) {
    case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
    case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
        return true;
    default:
        return false;
    }
}

// ---- Save id and title ----------------------------------------------------------------

void gb_context_set_save_id(GBContext* ctx, const char* id) {
    if (!ctx) return;
    // Clearing first means a null or empty id removes the old one, and names fall back to the
    // title. It also supplies the terminator that strncpy leaves out when it cuts a long id. The
    // id must therefore not point into ctx->save_id itself.
    std::memset(ctx->save_id, 0, sizeof ctx->save_id);
    if (!id || !*id) return;
    std::strncpy(ctx->save_id, id, sizeof ctx->save_id - 1);
}

// Copies up to 16 title bytes from 0x134 to 0x143, hence the length check against 0x144. The array
// must hold 17 bytes, so that a full-length title still ends in a zero from the memset. Returns
// false, with an empty string, when there is no image or the first byte is unprintable.
bool gb_context_copy_header_title(const GBContext* ctx, char out[GB_ROM_TITLE_SIZE]) {
    std::memset(out, 0, GB_ROM_TITLE_SIZE);
    if (!ctx || !ctx->rom || ctx->rom_length < 0x144) return false;
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t c = ctx->rom[0x134 + i];
        if (c < 0x20 || c > 0x7E) break;  // the title ends at the first such byte
        out[i] = (char)c;
    }
    return out[0] != '\0';
}

void gb_context_get_rom_title(const GBContext* ctx, char out[GB_ROM_TITLE_SIZE]) {
    if (!gb_context_copy_header_title(ctx, out)) std::strcpy(out, k_unknown_title);
}

// Gives the name under which records are saved and first looked up: the save id if one is set,
// else the title. The title is written straight into out, so GB_SAVE_ID_SIZE must not be smaller
// than GB_ROM_TITLE_SIZE.
void gb_context_get_save_id(const GBContext* ctx, char out[GB_SAVE_ID_SIZE]) {
    std::memset(out, 0, GB_SAVE_ID_SIZE);
    if (ctx && ctx->save_id[0] != '\0') {
        std::memcpy(out, ctx->save_id, strnlen(ctx->save_id, GB_SAVE_ID_SIZE - 1));
        return;
    }
    gb_context_get_rom_title(ctx, out);
}

// A null id counts as empty. The comparison uses the title with its fallback, so it matches the
// name that a lookup by title would really use.
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* id) {
    char title[GB_ROM_TITLE_SIZE];
    gb_context_get_rom_title(ctx, title);
    return std::strcmp(id ? id : "", title) != 0;
}

// ---- The clock record -------------------------------------------------------------------

bool lumo_decode_rtc_persistence(const uint8_t record[GB_RTC_RECORD_SIZE], GBRtcPersistence* out,
                                 uint32_t* version) {
    // Both outputs are optional and are written only once magic and version have passed, so a
    // refused record leaves them untouched. Versions 1 and 2 are read with the same offsets, and
    // register values are taken as stored, without a range check.
    if (!record) return false;
    const uint32_t magic = gb_get_le<uint32_t>(record + k_rtc_magic);
    const uint32_t found = gb_get_le<uint32_t>(record + k_rtc_version);
    if (magic != GB_RTC_RECORD_MAGIC || (found != 1 && found != 2)) return false;
    if (out) {
        out->unix_time = gb_get_le<uint64_t>(record + k_rtc_unix_time);
        out->cycles = gb_get_le<uint64_t>(record + k_rtc_cycles);
        const uint8_t* r = record + k_rtc_registers;
        out->s = r[0];
        out->m = r[1];
        out->h = r[2];
        out->dl = r[3];
        out->dh = r[4];
        out->latched_s = r[5];
        out->latched_m = r[6];
        out->latched_h = r[7];
        out->latched_dl = r[8];
        out->latched_dh = r[9];
        out->latch_state = r[10];
    }
    if (version) *version = found;
    return true;
}

void lumo_encode_rtc_persistence(const GBRtcPersistence* in, uint8_t record[GB_RTC_RECORD_SIZE]) {
    std::memset(record, 0, GB_RTC_RECORD_SIZE);  // bytes 35-39 stay zero
    gb_put_le<uint32_t>(record + k_rtc_magic, GB_RTC_RECORD_MAGIC);
    gb_put_le<uint32_t>(record + k_rtc_version, GB_RTC_RECORD_VERSION);
    gb_put_le<uint64_t>(record + k_rtc_unix_time, in->unix_time);
    gb_put_le<uint64_t>(record + k_rtc_cycles, in->cycles);
    // The order is part of the stored format: the decoder picks these bytes out by position, so a
    // change here must be made there too.
    const uint8_t values[k_rtc_register_count] = {in->s,         in->m,          in->h,
                                                   in->dl,        in->dh,         in->latched_s,
                                                   in->latched_m, in->latched_h,  in->latched_dl,
                                                   in->latched_dh, in->latch_state};
    std::memcpy(record + k_rtc_registers, values, k_rtc_register_count);
}

// Carries elapsed seconds through minutes, hours and the day counter. From all zeros, 90000
// seconds give 1500 minutes, then 25 hours, ending at day 1, 01:00:00. The halt bit is kept but
// does not stop the advance; the caller has to check for a halted clock first, as the load does.
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t seconds) {
    if (!ctx || seconds == 0) return;
    GBRealTimeClock& rtc = ctx->rtc;
    uint64_t total = seconds + rtc.s;
    rtc.s = (uint8_t)(total % 60);
    uint64_t carry = total / 60;
    total = rtc.m + carry;
    rtc.m = (uint8_t)(total % 60);
    carry = total / 60;
    total = rtc.h + carry;
    rtc.h = (uint8_t)(total % 24);
    carry = total / 24;

    // The day count has nine bits: dl holds the low eight and bit 0 of dh the ninth.
    const uint64_t days = (uint64_t)(rtc.dh & 1) * 256 + rtc.dl + carry;
    const uint8_t halt = rtc.dh & 0x40;
    // The overflow bit is sticky: once set it survives further advances. Day 511 plus one gives
    // 512, which leaves dl and the ninth bit at 0 and sets 0x80.
    const bool overflow = days >= 512 || (rtc.dh & 0x80);
    rtc.dl = (uint8_t)(days & 0xFF);
    rtc.dh = (uint8_t)(((days >> 8) & 1) | halt | (overflow ? 0x80 : 0));

    rtc.active = halt ? 0 : 1;
    // The latched copies follow the new time, replacing whatever was latched before; latch_state
    // is left alone.
    rtc.latched_s = rtc.s;
    rtc.latched_m = rtc.m;
    rtc.latched_h = rtc.h;
    rtc.latched_dl = rtc.dl;
    rtc.latched_dh = rtc.dh;
}

// ---- Loading ----------------------------------------------------------------------------

void gb_context_try_load_battery_ram(GBContext* ctx) {
    uint8_t type;
    if (!ctx || !gb_header_type(ctx, 0x14A, &type) || !ctx->eram || ctx->eram_size == 0 ||
        !ctx->callbacks.load_battery_ram || !gb_is_battery_type(type))
        return;

    char name[GB_SAVE_ID_SIZE];
    gb_context_get_save_id(ctx, name);
    // The callback fills the cartridge RAM in place. A failure here does not set
    // persistence_rejected, so a first run with no save can still store one later.
    if (ctx->callbacks.load_battery_ram(ctx, name, ctx->eram, (size_t)ctx->eram_size)) {
        std::printf("[LUMO] Loaded battery RAM for '%s'\n", name);
        return;
    }
    // Data found under the title is written back under the save id, since saves take their name
    // from gb_context_get_save_id.
    if (!is_legacy_candidate(ctx)) return;
    char title[GB_ROM_TITLE_SIZE];
    gb_context_get_rom_title(ctx, title);
    if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, (size_t)ctx->eram_size))
        std::printf("[LUMO] Loaded battery RAM for '%s' via legacy title fallback\n", title);
}

void gb_context_try_load_rtc(GBContext* ctx) {
    uint8_t type;
    if (!ctx || !gb_header_type(ctx, 0x14A, &type) || !ctx->callbacks.load_rtc_data || !gb_is_clock_type(type))
        return;
    // Ignoring a record is not rejecting it: persistence_rejected is not set on this path.
    if (ctx->config.ignore_rtc_persistence == 1) {
        std::printf("[LUMO] RTC persistence load explicitly ignored\n");
        return;
    }

    uint8_t record[GB_RTC_RECORD_SIZE] = {};
    char name[GB_SAVE_ID_SIZE];
    gb_context_get_save_id(ctx, name);
    bool via_title = false;
    if (!ctx->callbacks.load_rtc_data(ctx, name, record, sizeof record)) {
        if (!is_legacy_candidate(ctx)) return;
        char title[GB_ROM_TITLE_SIZE];
        gb_context_get_rom_title(ctx, title);
        // Wipes anything the failed first attempt may have left in the buffer.
        std::memset(record, 0, sizeof record);
        if (!ctx->callbacks.load_rtc_data(ctx, title, record, sizeof record)) return;
        // From here on name is used only in messages, which should show the record that was
        // actually read.
        std::memcpy(name, title, sizeof title);
        via_title = true;
    }

    GBRtcPersistence stored;
    uint32_t version = 0;
    if (!lumo_decode_rtc_persistence(record, &stored, &version)) {
        // Set before any clock register is touched, so the running clock keeps its state.
        // gb_context_save_battery_snapshot checks this flag, which means a bad clock record also
        // holds back the RAM save.
        ctx->persistence_rejected = 1;
        std::fprintf(stderr,
                     "[LUMO] Rejected RTC data for '%s': unsupported magic or version; automatic persistence "
                     "overwrite suppressed\n",
                     name);
        return;
    }

    GBRealTimeClock& rtc = ctx->rtc;
    rtc.s = stored.s;
    rtc.m = stored.m;
    rtc.h = stored.h;
    rtc.dl = stored.dl;
    rtc.dh = stored.dh;
    rtc.latched_s = stored.latched_s;
    rtc.latched_m = stored.latched_m;
    rtc.latched_h = stored.latched_h;
    rtc.latched_dl = stored.latched_dl;
    rtc.latched_dh = stored.latched_dh;
    rtc.latch_state = stored.latch_state;
    rtc.active = (stored.dh & 0x40) ? 0 : 1;
    // Whole seconds in the stored count are dropped, not carried into the registers: 0x400005
    // becomes 5.
    rtc.last_time = stored.cycles & k_rtc_cycle_mask;

    const uint64_t now = gb_persistence_now(ctx);
    // Catches up only if both times are known, the clock is not halted and the wall clock has
    // moved forward; otherwise the registers stay as stored. Saved at 1000 with 2 min 50 s and
    // loaded at 1090, the sum is 140 seconds, giving 4 min 20 s. The registers must already be
    // restored, as the advance adds to them.
    if (stored.unix_time != 0 && now != 0 && rtc.active && now > stored.unix_time)
        gb_rtc_advance_seconds(ctx, now - stored.unix_time);

    if (via_title)
        std::printf("[LUMO] Loaded RTC data for '%s' via legacy title fallback\n", name);
    else
        std::printf("[LUMO] Loaded RTC data for '%s' (serialization v%u)\n", name, version);
}

// ---- Saving -----------------------------------------------------------------------------

bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size) {
    // The data may be a copy instead of the live cartridge RAM, but its size must equal eram_size
    // exactly.
    if (!ctx || !ctx->eram || ctx->eram_size == 0 || size != ctx->eram_size || !data ||
        !ctx->callbacks.save_battery_ram || !has_battery(ctx))
        return false;
    if (ctx->persistence_rejected) {
        std::fprintf(stderr, "[LUMO] Refusing to overwrite persistence after a rejected load\n");
        return false;
    }
    char name[GB_SAVE_ID_SIZE];
    gb_context_get_save_id(ctx, name);
    const bool ok = ctx->callbacks.save_battery_ram(ctx, name, data, size);
    if (ok)
        std::printf("[LUMO] Saved battery RAM for '%s'\n", name);
    else
        std::printf("[LUMO] Failed to save battery RAM for '%s'\n", name);
    return ok;
}

bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx || !ctx->eram || ctx->eram_size == 0 || !has_battery(ctx)) return false;
    bool ok = gb_context_save_battery_snapshot(ctx, ctx->eram, (size_t)ctx->eram_size);

    uint8_t type;
    if (!gb_header_type(ctx, 0x148, &type) || !gb_is_clock_type(type)) return ok;
    if (ctx->rom_length < 0x14A || !ctx->callbacks.save_rtc_data) return false;

    const GBRealTimeClock& rtc = ctx->rtc;
    GBRtcPersistence out;
    // Stored together with the registers because the next load measures the elapsed time from it.
    // A 0 here means that load will not catch up.
    out.unix_time = gb_persistence_now(ctx);
    out.cycles = rtc.last_time;
    out.s = rtc.s;
    out.m = rtc.m;
    out.h = rtc.h;
    out.dl = rtc.dl;
    out.dh = rtc.dh;
    out.latched_s = rtc.latched_s;
    out.latched_m = rtc.latched_m;
    out.latched_h = rtc.latched_h;
    out.latched_dl = rtc.latched_dl;
    out.latched_dh = rtc.latched_dh;
    out.latch_state = rtc.latch_state;
    uint8_t record[GB_RTC_RECORD_SIZE];
    lumo_encode_rtc_persistence(&out, record);

    char name[GB_SAVE_ID_SIZE];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.save_rtc_data(ctx, name, record, sizeof record)) {
        std::printf("[LUMO] Saved RTC data for '%s' (serialization v%u)\n", name, GB_RTC_RECORD_VERSION);
    } else {
        std::printf("[LUMO] Failed to save RTC data for '%s'\n", name);
        // For a clock cartridge the result is true only when both the RAM and the clock record
        // were saved.
        ok = false;
    }
    return ok;
}
