// The differential tester: the same cartridge program in two contexts, one
// running the translated code and one running every instruction on the
// interpreter, stepped in lock step and compared after every instruction.
// The first difference ends the run with a report of where it happened, what
// differed and the full register state of both sides.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "diagnostics/diagnostics.h"
#include "interpreter/interpreter.h"
#include "ppu/ppu.h"

namespace {

// Drives two machines through one program and stops at the first point where they disagree. An
// optional script is parsed into a table first. Then the process-wide switches and joypad pointers
// are borrowed, and the loop runs: apply input, note the program counter, step both sides, check
// for a fallback, compare, then handle a finished frame, the progress line and the limits. The
// comparison helpers return false at the first difference and leave its text in a buffer the
// caller owns; that text goes both to standard error and into the result record. Input depends on
// the frame index, each context's cycle count and the previous joypad word, so the order of steps
// within an iteration matters.
constexpr uint64_t kDefaultStepLimit = 10000;
constexpr uint64_t kDefaultLogInterval = 1000;
// Size of the message buffers here and also of GBDiffResult::message, which copy_message fills
// using this bound. The two must stay equal: a larger value here would let snprintf write past the
// end of the record.
constexpr size_t kMessageSize = 256;

// ---- Input script ----------------------------------------------------------------
// The tester's own narrow reading of the --input text: comma-separated
// entries "[F|C]start:keys:length", frame- or cycle-anchored, nothing else.

constexpr uint32_t kScriptCapacity = 2048;
// Key characters after the first 31 in an entry are ignored without an error.
constexpr size_t kKeyFieldChars = 31;

enum : uint32_t { kFrameAnchored = 0, kCycleAnchored = 1 };

// One parsed entry. It is active for the half-open range from start to start + length, measured in
// frames or in cycles according to kind. A mask of 0xFF presses nothing in its group.
struct ScriptEntry {
    uint32_t kind;
    uint64_t start;
    uint64_t length;       // at least 1
    uint8_t dpad_mask;     // active low: a cleared bit is a pressed key
    uint8_t button_mask;
};

struct Script {
    ScriptEntry entries[kScriptCapacity];
    uint32_t count;
    // Shared by both contexts and advanced once both have finished a frame, so a frame-anchored
    // entry begins and ends on the same step for the two sides.
    uint64_t frame;  // the run's frame index, from 0
};

// Spelled out instead of calling std::isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips leading white space and cuts trailing white space in place; returns
// the first non-space character (the terminating NUL for an all-space text).
char* gb_diff_trim_ascii(char* text) {
    while (is_ascii_space(*text)) ++text;
    // Measured after the leading spaces are skipped. For an all-space text the length is then 0,
    // the loop below does not run, and the NUL is written over the existing one.
    char* end = text + std::strlen(text);
    while (end > text && is_ascii_space(end[-1])) --end;
    *end = '\0';
    // May point into the middle of the caller's buffer, so it must not be passed to free;
    // parse_script keeps the start of its copy for that.
    return text;
}

// A non-empty run of decimal digits that fits in 64 bits, and nothing else.
bool parse_decimal(const char* text, uint64_t* value) {
    // Without this check an empty field would parse as 0, and a bare "F" would be accepted as an
    // anchor.
    if (*text == '\0') return false;
    uint64_t v = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
        const unsigned digit = (unsigned)(*text - '0');
        // Tests before multiplying, because unsigned overflow would wrap unnoticed. The maximum is
        // 18446744073709551615: with v = 1844674407370955161 the digit 5 passes, since (max - 5) /
        // 10 equals v, while the digit 6 gives a bound one lower and is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// One trimmed, non-empty piece; writes into it. False when it is not a
// frame- or cycle-anchored entry.
bool parse_script_piece(char* piece, ScriptEntry* entry) {
    // Both colons are required even when no key is named: "10::5" is valid and presses nothing. A
    // third colon stays in the length field, where parse_decimal rejects it.
    char* first_colon = std::strchr(piece, ':');
    char* second_colon = first_colon ? std::strchr(first_colon + 1, ':') : nullptr;
    if (!second_colon) return false;
    *first_colon = '\0';
    *second_colon = '\0';
    // The two NULs written above split the piece into three separate strings, so each trim stops
    // at the end of its own field.
    char* anchor = gb_diff_trim_ascii(piece);
    const char* keys = gb_diff_trim_ascii(first_colon + 1);
    const char* length = gb_diff_trim_ascii(second_colon + 1);
    if (*anchor == '\0' || *length == '\0') return false;

    // An anchor without a letter counts frames. For example, "c100:RA:20" gives kind
    // kCycleAnchored, start 100, length 20, dpad_mask 0xFE and button_mask 0xFE.
    entry->kind = kFrameAnchored;
    if (*anchor == 'C' || *anchor == 'c') {
        entry->kind = kCycleAnchored;
        ++anchor;
    } else if (*anchor == 'F' || *anchor == 'f') {
        ++anchor;
    }
    // Trimmed a second time because removing the letter can expose a space, as in "F 100".
    if (!parse_decimal(gb_diff_trim_ascii(anchor), &entry->start)) return false;
    // A zero length is refused because such an entry could never be active.
    if (!parse_decimal(length, &entry->length) || entry->length == 0) return false;

    entry->dpad_mask = 0xFF;
    entry->button_mask = 0xFF;
    // Each letter clears one bit, so order and repetition do not matter: "RU" turns 0xFF into
    // 0xFA, and so does "URR".
    for (size_t i = 0; i < kKeyFieldChars && keys[i]; ++i) {
        switch (keys[i]) {
        case 'R': entry->dpad_mask &= (uint8_t)~0x01; break;
        case 'L': entry->dpad_mask &= (uint8_t)~0x02; break;
        case 'U': entry->dpad_mask &= (uint8_t)~0x04; break;
        case 'D': entry->dpad_mask &= (uint8_t)~0x08; break;
        case 'A': entry->button_mask &= (uint8_t)~0x01; break;
        case 'B': entry->button_mask &= (uint8_t)~0x02; break;
        case 'T': entry->button_mask &= (uint8_t)~0x04; break;  // select
        case 'S': entry->button_mask &= (uint8_t)~0x08; break;  // start
        default: break;  // every other character, lower case included, presses nothing
        }
    }
    return true;
}

// Parses the whole text into the table. False with the error text in `error`
// (kMessageSize bytes) at the first error.
bool parse_script(const char* text, Script* script, char* error) {
    // The caller passes an uninitialised table, so both counters must be set before anything reads
    // them.
    script->count = 0;
    script->frame = 0;
    const size_t size = std::strlen(text);
    // Parsing writes NULs over commas, colons and trailing spaces, so it works on a private copy.
    // The caller's text stays whole for the error message.
    char* copy = (char*)std::malloc(size + 1);
    if (!copy) {
        std::snprintf(error, kMessageSize, "failed to allocate input script copy");
        return false;
    }
    std::memcpy(copy, text, size + 1);

    bool ok = true;
    for (char* piece = copy; ok;) {
        char* comma = std::strchr(piece, ',');
        if (comma) *comma = '\0';
        // Empty pieces are skipped, so doubled or trailing commas are harmless. A piece made of
        // spaces is not empty here; it trims to nothing below and is reported as an invalid token.
        if (*piece != '\0') {
            if (script->count >= kScriptCapacity) {
                std::snprintf(error, kMessageSize, "input script exceeds %u entries", kScriptCapacity);
                ok = false;
            } else {
                char* trimmed = gb_diff_trim_ascii(piece);
                // The error quotes the trimmed piece from the caller's text,
                // which parsing leaves untouched.
                const size_t offset = (size_t)(trimmed - copy);
                // Must be taken before parse_script_piece runs: that call puts NULs over the
                // colons, and a later strlen would cover just the first field.
                const size_t length = std::strlen(trimmed);
                // The entry is parsed straight into the next free slot. The count rises only on
                // success, so a half-filled slot is never seen by gb_diff_apply_input_state.
                if (*trimmed != '\0' && parse_script_piece(trimmed, &script->entries[script->count])) {
                    ++script->count;
                } else {
                    std::snprintf(error, kMessageSize, "invalid input script token: %.*s",
                                  (int)(length < kMessageSize ? length : kMessageSize), text + offset);
                    ok = false;
                }
            }
        }
        if (!comma) break;
        piece = comma + 1;
    }
    std::free(copy);
    return ok;
}

// Computes the keys the script holds for this context now and applies them
// to its joypad word {d-pad, buttons}. A key newly pressed in a group that P1
// selects requests the joypad interrupt and ends HALT.
void gb_diff_apply_input_state(const Script* script, GBContext* ctx, uint8_t* joypad) {
    // Starts with everything released and ANDs in the masks of the active entries, so overlapping
    // entries hold the union of their keys, and a key is released once no active entry holds it.
    uint8_t dpad = 0xFF;
    uint8_t buttons = 0xFF;
    for (uint32_t i = 0; i < script->count; ++i) {
        const ScriptEntry& e = script->entries[i];
        // Cycle entries follow this context's own clock, frame entries the shared index.
        const uint64_t at = e.kind == kCycleAnchored ? ctx->total_cycles : script->frame;
        // Written as a subtraction so that a start near the 64-bit maximum cannot overflow start +
        // length. With start 10 and length 3, positions 10, 11 and 12 match and 13 does not.
        if (at >= e.start && at - e.start < e.length) {
            dpad &= e.dpad_mask;
            buttons &= e.button_mask;
        }
    }
    // A bit survives when it was 1 (released) in the old word and is 0 (pressed) in the new one:
    // old 0xFF and new 0xFE give 0x01, old 0xFE and new 0xFE give 0. A held key therefore triggers
    // nothing, and repeated calls with unchanged input have no further effect.
    const bool dpad_pressed = (joypad[0] & (uint8_t)~dpad & 0x0F) != 0;
    const bool buttons_pressed = (joypad[1] & (uint8_t)~buttons & 0x0F) != 0;
    // The P1 select bits are active low: bit 4 clear selects the d-pad, bit 5 clear selects the
    // buttons. A press in an unselected group is stored below without an interrupt, and is no
    // longer new if the group is selected later.
    const uint8_t p1 = ctx->io[GB_IO_P1];
    if ((!(p1 & 0x10) && dpad_pressed) || (!(p1 & 0x20) && buttons_pressed)) {
        ctx->io[GB_IO_IF] |= GB_INT_JOYPAD;
        ctx->halted = 0;
    }
    // Stored after the edge test, which needs the previous values.
    joypad[0] = dpad;
    joypad[1] = buttons;
    // Folds both groups into one byte, where keys of different groups share a bit: Right and A
    // both clear bit 0.
    ctx->last_joypad = (uint8_t)(dpad & buttons);
}

// ---- Comparisons -----------------------------------------------------------------

// A compared field of a record: its label, where it lies and its width.
struct Field {
    const char* label;
    uint32_t offset;
    uint8_t size;  // 1, 2, 4 or 8 bytes
};

// The operand of sizeof is not evaluated, so the null pointer is never dereferenced. The member
// may be a nested one such as dma.active, and its spelling becomes the label in the report.
#define GB_DIFF_FIELD(type, label, member) {label, (uint32_t)offsetof(type, member), sizeof(((type*)nullptr)->member)}
#define GB_CONTEXT_FIELD(member) GB_DIFF_FIELD(GBContext, #member, member)
#define GB_PPU_FIELD(member) GB_DIFF_FIELD(GBPpu, #member, member)

// The context fields, in the order in which a difference is looked for.
constexpr Field kContextFields[] = {
    // Registers.
    GB_CONTEXT_FIELD(a), GB_CONTEXT_FIELD(b), GB_CONTEXT_FIELD(c), GB_CONTEXT_FIELD(d), GB_CONTEXT_FIELD(e),
    GB_CONTEXT_FIELD(h), GB_CONTEXT_FIELD(l), GB_CONTEXT_FIELD(sp), GB_CONTEXT_FIELD(pc),
    // Flags and run state.
    GB_CONTEXT_FIELD(f_z), GB_CONTEXT_FIELD(f_n), GB_CONTEXT_FIELD(f_h), GB_CONTEXT_FIELD(f_c),
    GB_CONTEXT_FIELD(ime), GB_CONTEXT_FIELD(ime_pending), GB_CONTEXT_FIELD(halted), GB_CONTEXT_FIELD(stopped),
    GB_CONTEXT_FIELD(stop_mode_active), GB_CONTEXT_FIELD(halt_bug), GB_CONTEXT_FIELD(cgb_double_speed),
    GB_CONTEXT_FIELD(cgb_system_cycle_remainder),
    // Banks.
    GB_CONTEXT_FIELD(rom_bank), GB_CONTEXT_FIELD(ram_bank), GB_CONTEXT_FIELD(wram_bank),
    GB_CONTEXT_FIELD(vram_bank),
    // Configuration.
    GB_CONTEXT_FIELD(config.model), GB_CONTEXT_FIELD(config.cgb_compatibility_mode),
    // Cartridge controller.
    GB_CONTEXT_FIELD(mbc_type), GB_CONTEXT_FIELD(ram_enabled), GB_CONTEXT_FIELD(mbc_mode),
    GB_CONTEXT_FIELD(rom_bank_upper), GB_CONTEXT_FIELD(rtc_mode), GB_CONTEXT_FIELD(rtc_reg),
    // Time and input.
    GB_CONTEXT_FIELD(cycles), GB_CONTEXT_FIELD(frame_cycles), GB_CONTEXT_FIELD(last_sync_cycles),
    GB_CONTEXT_FIELD(frame_done), GB_CONTEXT_FIELD(div_counter), GB_CONTEXT_FIELD(last_joypad),
    // OAM DMA.
    GB_CONTEXT_FIELD(dma.active), GB_CONTEXT_FIELD(dma.source_high), GB_CONTEXT_FIELD(dma.active_source_high),
    GB_CONTEXT_FIELD(dma.progress), GB_CONTEXT_FIELD(dma.cycles_remaining),
    // HDMA.
    GB_CONTEXT_FIELD(hdma.source), GB_CONTEXT_FIELD(hdma.dest), GB_CONTEXT_FIELD(hdma.blocks_remaining),
    GB_CONTEXT_FIELD(hdma.active), GB_CONTEXT_FIELD(hdma.hblank_mode),
    // Cartridge clock.
    GB_CONTEXT_FIELD(rtc.s), GB_CONTEXT_FIELD(rtc.m), GB_CONTEXT_FIELD(rtc.h), GB_CONTEXT_FIELD(rtc.dl),
    GB_CONTEXT_FIELD(rtc.dh), GB_CONTEXT_FIELD(rtc.latched_s), GB_CONTEXT_FIELD(rtc.latched_m),
    GB_CONTEXT_FIELD(rtc.latched_h), GB_CONTEXT_FIELD(rtc.latched_dl), GB_CONTEXT_FIELD(rtc.latched_dh),
    GB_CONTEXT_FIELD(rtc.latch_state), GB_CONTEXT_FIELD(rtc.last_time), GB_CONTEXT_FIELD(rtc.active),
};
// Makes a changed table a deliberate act: adding or dropping a field fails to compile until the
// number is updated.
static_assert(sizeof kContextFields / sizeof kContextFields[0] == 62);

// The picture unit's compared fields, in order.
constexpr Field kPpuFields[] = {
    GB_PPU_FIELD(lcdc), GB_PPU_FIELD(stat), GB_PPU_FIELD(scy), GB_PPU_FIELD(scx), GB_PPU_FIELD(ly),
    GB_PPU_FIELD(lyc), GB_PPU_FIELD(dma), GB_PPU_FIELD(bgp), GB_PPU_FIELD(obp0), GB_PPU_FIELD(obp1),
    GB_PPU_FIELD(wy), GB_PPU_FIELD(wx), GB_PPU_FIELD(bgpi), GB_PPU_FIELD(obpi), GB_PPU_FIELD(opri),
    GB_PPU_FIELD(stat_irq_state), GB_PPU_FIELD(mode), GB_PPU_FIELD(mode_cycles), GB_PPU_FIELD(window_line),
    GB_PPU_FIELD(window_triggered), GB_PPU_FIELD(frame_ready),
};
static_assert(sizeof kPpuFields / sizeof kPpuFields[0] == 21);

#undef GB_PPU_FIELD
#undef GB_CONTEXT_FIELD
#undef GB_DIFF_FIELD

// Copies through memcpy, so neither alignment nor the member's real type matters. Any width other
// than 1, 2 or 4 is read as 8 bytes, so the tables must not name a member of another size, or
// bytes beyond it would be read.
inline uint64_t field_value(const void* record, const Field& field) {
    const unsigned char* at = (const unsigned char*)record + field.offset;
    switch (field.size) {
    case 1: return *at;
    case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, at, 8); return v; }
    }
}

// Compares the fields in order; at the first difference formats it with
// `format` (label, generated value, interpreted value) and returns false.
template <size_t N>
bool compare_fields(const void* generated, const void* interpreted, const Field (&fields)[N], const char* format,
                    char* message) {
    for (const Field& field : fields) {
        const uint64_t g = field_value(generated, field);
        const uint64_t i = field_value(interpreted, field);
        if (g == i) continue;
        // The caller's format takes a string and two unsigned ints, which cannot carry 64-bit
        // values. Wide fields therefore use their own format and lose any prefix the caller's text
        // has, such as "PPU field".
        if (field.size == 8)
            std::snprintf(message, kMessageSize, "%s mismatch: %llu != %llu", field.label, (unsigned long long)g,
                          (unsigned long long)i);
        else
            std::snprintf(message, kMessageSize, format, field.label, (unsigned)g, (unsigned)i);
        return false;
    }
    return true;
}

// Two blocks of `length` bytes; a block may be absent (null). One memcmp on
// the whole block, the first differing byte only when there is a difference.
bool gb_diff_compare_region(const char* name, const uint8_t* generated, const uint8_t* interpreted, size_t length,
                            char* message) {
    // Absent on both sides counts as equal; absent on one side is itself a difference. After these
    // two checks both pointers can be read.
    if (!generated && !interpreted) return true;
    if (!generated || !interpreted) {
        std::snprintf(message, kMessageSize, "%s presence mismatch", name);
        return false;
    }
    if (std::memcmp(generated, interpreted, length) == 0) return true;
    // The search needs no bound because memcmp has just shown that a differing byte exists within
    // the length.
    size_t offset = 0;
    while (generated[offset] == interpreted[offset]) ++offset;
    std::snprintf(message, kMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset,
                  (unsigned)generated[offset], (unsigned)interpreted[offset]);
    return false;
}

// Compares the register fields first and the large buffers only on request, so a differing
// register is reported ahead of the pixels it may have affected.
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool compare_buffers,
                         char* message) {
    const GBPpu* g = generated->ppu;
    const GBPpu* i = interpreted->ppu;
    if (!g && !i) return true;
    if (!g || !i) {
        std::snprintf(message, kMessageSize, "PPU presence mismatch");
        return false;
    }
    if (!compare_fields(g, i, kPpuFields, "PPU field %s mismatch: %u != %u", message)) return false;
    if (!compare_buffers) return true;
    // The lengths come from sizeof on the members, which covers a whole buffer only while the
    // member is an array; a member changed to a pointer would need an explicit length.
    return gb_diff_compare_region("PPU framebuffer", g->framebuffer, i->framebuffer, sizeof g->framebuffer,
                                  message) &&
           gb_diff_compare_region("PPU color framebuffer", (const uint8_t*)g->color_framebuffer,
                                  (const uint8_t*)i->color_framebuffer, sizeof g->color_framebuffer, message) &&
           gb_diff_compare_region("PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram,
                                  sizeof g->bg_palette_ram, message) &&
           gb_diff_compare_region("PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram,
                                  sizeof g->obj_palette_ram, message) &&
           gb_diff_compare_region("PPU RGB framebuffer", (const uint8_t*)g->rgb_framebuffer,
                                  (const uint8_t*)i->rgb_framebuffer, sizeof g->rgb_framebuffer, message);
}

// Runs on every compared step, even with memory comparison off. It looks at the sample pair each
// sound unit returns now, not at the unit's registers, so an internal difference shows up here
// once it changes that pair.
bool compare_audio(const GBContext* generated, const GBContext* interpreted, char* message) {
    if (!generated->apu && !interpreted->apu) return true;
    if (!generated->apu || !interpreted->apu) {
        std::snprintf(message, kMessageSize, "APU presence mismatch");
        return false;
    }
    int16_t gl = 0, gr = 0, il = 0, ir = 0;
    gb_audio_get_samples(generated->apu, &gl, &gr);
    gb_audio_get_samples(interpreted->apu, &il, &ir);
    if (gl == il && gr == ir) return true;
    std::snprintf(message, kMessageSize, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
    return false;
}

bool compare_memories(const GBContext* generated, const GBContext* interpreted, char* message) {
    // Must come before the ERAM comparison, which uses the generated side's size for both blocks.
    // When both sizes are 0 the ERAM pointers are not looked at.
    if (generated->eram_size != interpreted->eram_size) {
        std::snprintf(message, kMessageSize, "eram_size mismatch: %zu != %zu", (size_t)generated->eram_size,
                      (size_t)interpreted->eram_size);
        return false;
    }
    return gb_diff_compare_region("WRAM", generated->wram, interpreted->wram, GB_WRAM_SIZE, message) &&
           gb_diff_compare_region("VRAM", generated->vram, interpreted->vram, GB_VRAM_SIZE, message) &&
           gb_diff_compare_region("OAM", generated->oam, interpreted->oam, GB_OAM_SIZE, message) &&
           gb_diff_compare_region("HRAM", generated->hram, interpreted->hram, GB_HRAM_SIZE, message) &&
           gb_diff_compare_region("IO", generated->io, interpreted->io, GB_IO_SIZE, message) &&
           (generated->eram_size == 0 ||
            gb_diff_compare_region("ERAM", generated->eram, interpreted->eram, (size_t)generated->eram_size,
                                   message));
}

// Everything compared after a step, in order; false with the first difference.
bool compare_machines(const GBContext* generated, const GBContext* interpreted, bool compare_memory,
                      char* message) {
    // The && chain stops at the first failure, so the message describes the earliest difference in
    // this order. On success nothing is written to the message, and the caller must not read it.
    return compare_fields(generated, interpreted, kContextFields, "%s mismatch: %u != %u", message) &&
           gb_diff_compare_ppu(generated, interpreted, compare_memory, message) &&
           compare_audio(generated, interpreted, message) &&
           (!compare_memory || compare_memories(generated, interpreted, message));
}

// ---- Report lines ----------------------------------------------------------------

void gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx) {
    // The context keeps the flags as separate members; this packs them into the F register layout
    // with Z in bit 7 down to C in bit 4. Z and C set alone give 0x90.
    const unsigned f = (ctx->f_z ? 0x80u : 0) | (ctx->f_n ? 0x40u : 0) | (ctx->f_h ? 0x20u : 0) |
                       (ctx->f_c ? 0x10u : 0);
    // The bank before PC is resolved for the current program counter, while ROM= shows the raw
    // rom_bank member, so the two can differ. The arguments must stay in the order of the format
    // string.
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                 "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X "
                 "WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, (unsigned)gb_resolve_rom_bank(ctx, ctx->pc), (unsigned)ctx->pc, (unsigned)ctx->sp,
                 (unsigned)ctx->a, (unsigned)ctx->b, (unsigned)ctx->c, (unsigned)ctx->d, (unsigned)ctx->e,
                 (unsigned)ctx->h, (unsigned)ctx->l, f, (unsigned)ctx->ime, (unsigned)ctx->ime_pending,
                 (unsigned)ctx->halted, (unsigned)ctx->stopped, (unsigned)ctx->stop_mode_active,
                 (unsigned)ctx->halt_bug, (unsigned)ctx->cgb_double_speed, (unsigned)ctx->cgb_system_cycle_remainder,
                 (unsigned)ctx->rom_bank, (unsigned)ctx->ram_bank, (unsigned)ctx->wram_bank,
                 (unsigned)ctx->vram_bank, (unsigned)ctx->dma.progress, (unsigned)ctx->dma.cycles_remaining,
                 (unsigned)ctx->hdma.source, (unsigned)ctx->hdma.dest, (unsigned)ctx->hdma.blocks_remaining,
                 (unsigned)ctx->cycles, (unsigned)ctx->frame_cycles, (unsigned)ctx->div_counter);
}

// Eight bytes from `address` on, read through the context's bus; the bank is
// the one mapped for the context's program counter.
void gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, uint16_t address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, (unsigned)gb_resolve_rom_bank(ctx, ctx->pc),
                 (unsigned)address);
    // The cast wraps the address at 16 bits, so a dump that starts at FFFC continues at 0000 after
    // FFFF.
    for (uint16_t i = 0; i < 8; ++i) std::fprintf(stream, " %02X", (unsigned)gb_read8(ctx, (uint16_t)(address + i)));
    std::fputc('\n', stream);
}

// ---- The run ---------------------------------------------------------------------

// What the run borrows from the process and the two contexts, given back on
// every return: the instruction counter and limit (both 0 during the run, so
// no limit applies), the fallback-tracking switch (on during the run when
// fallbacks are logged or fail it) and the joypad_state pointers.
class BorrowedState {
public:
    // The initialiser list saves the old values before the body overwrites them. Both contexts
    // must be non-null and must outlive this object, since the destructor writes to them again.
    BorrowedState(GBContext* generated, GBContext* interpreted, bool track_fallbacks)
        : generated_(generated),
          interpreted_(interpreted),
          instruction_count_(lumo_instruction_count),
          instruction_limit_(lumo_instruction_limit),
          tracking_changed_(track_fallbacks),
          tracking_(lumo_dispatch_fallback_tracking_enabled),
          generated_joypad_(generated->joypad_state),
          interpreted_joypad_(interpreted->joypad_state) {
        lumo_instruction_count = 0;
        lumo_instruction_limit = 0;
        if (tracking_changed_) lumo_dispatch_fallback_tracking_enabled = 1;
    }
    // Runs on each return path of the run. In a scripted run the contexts point at joypad arrays
    // that are locals of gb_run_differential, so without this they would be left with dangling
    // pointers.
    ~BorrowedState() {
        lumo_instruction_count = instruction_count_;
        lumo_instruction_limit = instruction_limit_;
        if (tracking_changed_) lumo_dispatch_fallback_tracking_enabled = tracking_;
        generated_->joypad_state = generated_joypad_;
        interpreted_->joypad_state = interpreted_joypad_;
    }
    // A copy would restore the saved values a second time, possibly over later changes.
    BorrowedState(const BorrowedState&) = delete;
    BorrowedState& operator=(const BorrowedState&) = delete;

private:
    GBContext* generated_;
    GBContext* interpreted_;
    uint64_t instruction_count_;
    uint64_t instruction_limit_;
    bool tracking_changed_;
    uint8_t tracking_;
    uint8_t* generated_joypad_;
    uint8_t* interpreted_joypad_;
};

// Passing the text through "%s" keeps percent signs from a quoted script token literal. Longer
// text is cut, and the result is always terminated.
void copy_message(char* dest, const char* text) { std::snprintf(dest, kMessageSize, "%s", text); }

// The result of a run that got past its set-up (when a record was given).
void fill_result(GBDiffResult* result, bool matched, uint64_t steps, uint64_t frames, uint64_t failing_step,
                 uint16_t pc, uint16_t bank, const char* message) {
    if (!result) return;
    result->matched = matched ? 1 : 0;
    result->steps = steps;
    result->frames = frames;
    result->failing_step = failing_step;
    result->pc = pc;
    result->bank = bank;
    copy_message(result->message, message);
}

}  // namespace

// Starts from whatever state the two contexts are in and does not align them first, so the caller
// must prepare them identically; a compared field that already differs is normally blamed on step
// 1.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDiffOptions* options,
                         GBDiffResult* result) {
    // Gives a failed set-up a well-defined record: after a script error, matched, steps and
    // failing_step are all 0 and the message holds the error. A failure during the run has a
    // failing_step of at least 1.
    if (result) std::memset(result, 0, sizeof *result);
    GBDiffOptions opts{};
    if (options) {
        opts = *options;
    } else {
        opts.max_steps = kDefaultStepLimit;
        opts.log_interval = kDefaultLogInterval;
        opts.compare_memory = 1;
    }
    // 0 = no step limit.
    const uint64_t step_limit = opts.max_steps != 0 ? opts.max_steps : (opts.max_frames == 0 ? kDefaultStepLimit : 0);

    const bool scripted = opts.input_script && *opts.input_script;
    // A large local: 2,048 entries of 32 bytes with usual 64-bit alignment, about 64 KiB of stack.
    // It stays uninitialised without a script, so each use must remain behind the scripted test.
    Script table;  // filled only for a script
    Script* script = &table;
    if (scripted) {
        char error[kMessageSize];
        if (!parse_script(opts.input_script, script, error)) {
            if (result) copy_message(result->message, error);
            std::fprintf(stderr, "[DIFF] %s\n", error);
            return false;
        }
    }

    // Created after the script is parsed, so a script error returns with nothing changed, and
    // before the joypad pointers are replaced, because it has to save the old ones.
    BorrowedState borrowed(generated, interpreted, opts.log_fallbacks || opts.fail_on_fallback);
    // Each side needs its own word. With a shared one, the first side's update would already hold
    // the new key, and the second side would see no fresh press and raise no interrupt.
    uint8_t generated_joypad[2] = {0xFF, 0xFF};
    uint8_t interpreted_joypad[2] = {0xFF, 0xFF};
    if (scripted) {
        generated->joypad_state = generated_joypad;
        interpreted->joypad_state = interpreted_joypad;
        gb_diff_apply_input_state(script, generated, generated_joypad);
        gb_diff_apply_input_state(script, interpreted, interpreted_joypad);
    }

    uint64_t frames = 0;
    bool fallback_logged = false;
    uint16_t logged_bank = 0, logged_pc = 0;
    uint64_t step = 1;
    for (;; ++step) {
        // Needed before each step because cycle-anchored entries can begin or end between any two
        // instructions. On step 1 it repeats the call made before the loop and changes nothing.
        if (scripted) {
            gb_diff_apply_input_state(script, generated, generated_joypad);
            gb_diff_apply_input_state(script, interpreted, interpreted_joypad);
        }
        // Taken before stepping, since the step moves the program counter and may switch banks,
        // while a report must name the instruction that caused the difference. Three bytes cover
        // the longest instruction of this processor.
        const uint16_t pc = generated->pc;
        const uint16_t bank = gb_resolve_rom_bank(generated, pc);
        const uint8_t opcode[3] = {gb_read8(generated, pc), gb_read8(generated, (uint16_t)(pc + 1)),
                                   gb_read8(generated, (uint16_t)(pc + 2))};

        gb_debug_step(generated, false);
        gb_debug_step(interpreted, true);

        // Steps count from 1, so the default of 0 never matches. The flip happens before the
        // comparison: with A at 0x3C on both sides, the report reads "a mismatch: 60 != 61".
        if (step == opts.inject_mismatch_step) {
            interpreted->a ^= 0x01;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", (unsigned long long)step);
        }

        // Checked before the comparison, so with fail_on_fallback a step that both falls back and
        // differs is reported as a fallback.
        if (generated->fallback_taken) {
            const uint16_t fallback_bank = generated->fallback_bank;
            const uint16_t fallback_pc = generated->fallback_pc;
            // Only the last logged address is remembered. A loop falling back at one place gives a
            // single line, but two alternating places give a line each time. The separate flag is
            // needed because 000:0000 is a valid first address.
            if (opts.log_fallbacks &&
                (!fallback_logged || fallback_bank != logged_bank || fallback_pc != logged_pc)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n",
                             (unsigned)fallback_bank, (unsigned)fallback_pc);
                // Addresses from 8000 up lie outside cartridge ROM, so the code there cannot be
                // looked up in the image and its bytes are printed.
                if (fallback_pc >= 0x8000)
                    gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fallback_pc);
                fallback_logged = true;
                logged_bank = fallback_bank;
                logged_pc = fallback_pc;
            }
            if (opts.fail_on_fallback) {
                char message[kMessageSize];
                std::snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X",
                              (unsigned)fallback_bank, (unsigned)fallback_pc);
                // This step did not count as matched: a fallback at step 5 gives steps = 4 and
                // failing_step = 5. The address is that of the fallback, not the one noted before
                // the step.
                fill_result(result, false, step - 1, frames, step, fallback_pc, fallback_bank, message);
                std::fprintf(stderr, "[DIFF] %s\n", message);
                return false;
            }
        }

        char message[kMessageSize];
        if (!compare_machines(generated, interpreted, opts.compare_memory != 0, message)) {
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                         (unsigned long long)step, (unsigned)bank, (unsigned)pc, (unsigned)opcode[0],
                         (unsigned)opcode[1], (unsigned)opcode[2]);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            gb_diff_print_state(stderr, "Generated", generated);
            gb_diff_print_state(stderr, "Interpreter", interpreted);
            // These bytes are read after the step, so code that has just overwritten itself shows
            // its new contents here, while the opcode bytes in the line above were read before the
            // step.
            if (pc >= 0x8000) {
                gb_diff_print_code_bytes(stderr, "Generated", generated, pc);
                gb_diff_print_code_bytes(stderr, "Interpreter", interpreted, pc);
            }
            fill_result(result, false, step - 1, frames, step, pc, bank, message);
            return false;
        }

        // frame_done is among the compared fields, so at this point the two sides agree on it.
        // Both are reset together to keep them comparable.
        if (generated->frame_done && interpreted->frame_done) {
            gb_reset_frame(generated);
            gb_reset_frame(interpreted);
            if (scripted) {
                // The index moves first, so the calls below see the new frame: the entry "F1:A:1"
                // presses A when the index becomes 1 and releases it when it becomes 2.
                ++script->frame;
                gb_diff_apply_input_state(script, generated, generated_joypad);
                gb_diff_apply_input_state(script, interpreted, interpreted_joypad);
            }
            ++frames;
            // Leaving by break skips the ++step of the loop, so step still equals the number of
            // matched steps for the final report.
            if (opts.max_frames != 0 && frames >= opts.max_frames) break;
        }

        // The zero test must come first, as it also guards the remainder against division by zero.
        if (opts.log_interval != 0 && step % opts.log_interval == 0) {
            const unsigned now_bank = gb_resolve_rom_bank(generated, generated->pc);
            if (step_limit != 0)
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             (unsigned long long)step, (unsigned long long)step_limit, now_bank,
                             (unsigned)generated->pc, (unsigned long long)frames);
            else
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                             (unsigned long long)step, now_bank, (unsigned)generated->pc,
                             (unsigned long long)frames);
        }
        // Tested at the end of the iteration, so step_limit steps are compared in full; as a loop
        // condition it would leave step one too high in the result.
        if (step_limit != 0 && step >= step_limit) break;
    }

    std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                 (unsigned long long)step, (unsigned long long)frames);
    // Here the address is the next instruction to run, since no step failed.
    fill_result(result, true, step, frames, 0, generated->pc, gb_resolve_rom_bank(generated, generated->pc), "matched");
    return true;
}
