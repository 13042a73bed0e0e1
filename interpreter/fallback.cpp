// The dispatch fallback into the interpreter and its books: per-frame fields,
// the inventory of distinct fallback sites, the interpreter totals, the table
// of the heaviest interpreter entry points and the summary printed at exit.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "interpreter/interpreter.h"

// The hotspot table is stored byte for byte in savestates.
static_assert(sizeof(GBInterpreterHotspot) == 40);
// Moving or resizing one of these fields would make the bytes of a stored table land in the wrong
// fields on loading, so a layout change must fail the build here.
static_assert(offsetof(GBInterpreterHotspot, used) == 0);
static_assert(offsetof(GBInterpreterHotspot, bank) == 2);
static_assert(offsetof(GBInterpreterHotspot, pc) == 4);
static_assert(offsetof(GBInterpreterHotspot, entries) == 8);
static_assert(offsetof(GBInterpreterHotspot, instructions) == 16);
static_assert(offsetof(GBInterpreterHotspot, cycles) == 24);
static_assert(offsetof(GBInterpreterHotspot, last_frame) == 32);
// The loops below run to these constants and index the arrays in the context, so a constant larger
// than its array would send them past the end.
static_assert(sizeof(GBContext::hotspots) / sizeof(GBInterpreterHotspot) == GB_HOTSPOT_COUNT);
static_assert(sizeof(GBContext::fallback_sites) / sizeof(GBFallbackSite) == GB_FALLBACK_SITE_CAPACITY);

const char* lumo_dispatch_fallback_reason_name(uint32_t reason) {
    // A value outside the four reasons still gives a string and not null, so the summary can pass
    // the result straight to %s.
    switch (reason) {
        case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
        case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
        case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
        case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
        default: return "unknown";
    }
}

// ---- Fallback ----------------------------------------------------------------------

static GBFallbackSite* find_or_add_site(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                        uint16_t compiled_bank_variants) {
    // A site is keyed by bank, address and reason together, so one address can hold several sites.
    // compiled_bank_variants is not part of the key: a known site keeps the value of its first
    // fallback.
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        GBFallbackSite* site = &ctx->fallback_sites[i];
        if (site->bank == bank && site->pc == addr && site->reason == reason) return site;
    }
    // The search comes first, so a full inventory still finds the sites it already holds; null
    // means a new site without room.
    if (ctx->fallback_site_count >= GB_FALLBACK_SITE_CAPACITY) return nullptr;
    GBFallbackSite* site = &ctx->fallback_sites[ctx->fallback_site_count++];
    memset(site, 0, sizeof *site);
    site->used = 1;
    site->reason = reason;
    site->bank = bank;
    site->pc = addr;
    site->compiled_bank_variants = compiled_bank_variants;
    // Frames are numbered from 1, by the one in progress: with completed_frames at 0 the site is
    // first seen in frame 1.
    site->first_frame = ctx->completed_frames + 1;
    site->last_frame = ctx->completed_frames + 1;
    return site;
}

void lumo_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    if (!ctx) return;
    // Without tracking the code runs all the same, but nothing below is recorded. The interpreter
    // totals and hotspots still grow, as gb_interpret reports its session itself.
    if (lumo_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, addr);
        return;
    }

    // Must precede the increment of frame_fallbacks below, as only a count of zero marks this
    // fallback as the first.
    if (ctx->frame_fallbacks == 0) {
        ctx->first_fallback_bank = bank;
        ctx->first_fallback_pc = addr;
    }
    // Both are read before the session so that their growth across gb_interpret can be charged to
    // the site.
    const uint64_t instructions_before = ctx->interpreter_instructions;
    const uint32_t cycles_before = gb_cycles_now(ctx);

    ctx->fallback_taken = 1;
    ctx->fallback_bank = bank;
    ctx->fallback_pc = addr;
    ctx->last_fallback_bank = bank;
    ctx->last_fallback_pc = addr;
    ctx->frame_fallbacks++;
    ctx->dispatch_fallbacks++;

    // The site is entered before the session runs because the instruction limit can end the
    // process inside gb_interpret. A summary printed from there then lists the site, with
    // entries=0 if this was its first fallback.
    GBFallbackSite* site = find_or_add_site(ctx, bank, addr, reason, compiled_bank_variants);
    if (!site) {
        // Counts fallbacks, not distinct sites: one site without room that is reached three times
        // adds three.
        ctx->fallback_sites_dropped++;
        gb_interpret(ctx, addr);
        return;
    }

    gb_interpret(ctx, addr);

    // The pointer is still good after the session, as sites are only appended to the array in the
    // context and never moved.
    site->entries++;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    // The 32-bit difference stays right when the cycle counter wraps: from FFFFFFF0 to 00000010
    // gives 32 cycles.
    site->cycles += (uint32_t)(gb_cycles_now(ctx) - cycles_before);
    site->last_frame = ctx->completed_frames + 1;
}

// ---- Sessions and hotspots -------------------------------------------------------

int lumo_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    // Negative puts a first. Used entries precede free ones, then more cycles, entries and
    // instructions win, and the lower bank and pc settle ties, so two used entries with different
    // keys never compare equal.
    if (a->used != b->used) return a->used ? -1 : 1;
    if (!a->used) return 0;
    if (a->cycles != b->cycles) return a->cycles > b->cycles ? -1 : 1;
    if (a->entries != b->entries) return a->entries > b->entries ? -1 : 1;
    if (a->instructions != b->instructions) return a->instructions > b->instructions ? -1 : 1;
    if (a->bank != b->bank) return a->bank < b->bank ? -1 : 1;
    if (a->pc != b->pc) return a->pc < b->pc ? -1 : 1;
    return 0;
}

// The index of the entry for (bank, pc): its own, the first free one, or the
// weakest (the first of equals), cleared for it.
static uint32_t find_hotspot(GBContext* ctx, uint16_t bank, uint16_t pc) {
    GBInterpreterHotspot* table = ctx->hotspots;
    uint32_t at = 0;
    for (; at < GB_HOTSPOT_COUNT; ++at) {
        const GBInterpreterHotspot* entry = &table[at];
        // Relies on the entries in use standing before the free ones: a match behind a free entry
        // would be missed and its key entered twice.
        if (!entry->used) break;
        if (entry->bank == bank && entry->pc == pc) return at;
    }
    if (at == GB_HOTSPOT_COUNT) {
        // All in use, none matches: the weakest gives way.
        at = 0;
        for (uint32_t i = 1; i < GB_HOTSPOT_COUNT; ++i) {
            // Positive means that entry i sorts after the weakest so far.
            if (lumo_compare_hotspots_desc(&table[i], &table[at]) > 0) at = i;
        }
    }
    GBInterpreterHotspot* entry = &table[at];
    // The counts of an entry that gives way are lost here; if its address returns it starts again
    // from zero. The totals in the context keep them.
    memset(entry, 0, sizeof *entry);
    entry->used = 1;
    entry->bank = bank;
    entry->pc = pc;
    return at;
}

// Puts the entry at `at`, the only one that changed since the table was last
// in order, back in its place: what a stable sort of the whole table gives,
// as the entries in use have distinct keys. Its counts only grew, and a new
// entry starts at the last place in use (the first free one, or the
// weakest's, which is the last), so it can only move up, past the entries it
// now sorts strictly before.
static void restore_order(GBInterpreterHotspot* table, uint32_t at) {
    // With cycles 900, 500 and 300, the last growing to 600, one swap gives 900, 600, 500 and the
    // comparison with 900 stops the loop.
    while (at > 0 && lumo_compare_hotspots_desc(&table[at], &table[at - 1]) < 0) {
        std::swap(table[at], table[at - 1]);
        --at;
    }
}

void lumo_note_interpreter_session(GBContext* ctx, uint16_t entry_bank, uint16_t entry_pc, uint32_t instructions,
                                   uint32_t cycles) {
    if (!ctx) return;
    ctx->interpreter_entries++;
    // lumo_execute_dispatch_fallback takes a site's instructions from the growth of this total.
    ctx->interpreter_instructions += instructions;
    ctx->frame_interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_cycles += cycles;

    // The whole session is charged to the address where it began, wherever its instructions ran.
    const uint32_t at = find_hotspot(ctx, entry_bank, entry_pc);
    GBInterpreterHotspot* entry = &ctx->hotspots[at];
    entry->entries++;
    entry->instructions += instructions;
    entry->cycles += cycles;
    entry->last_frame = ctx->completed_frames + 1;
    // Must come last: the order depends on the counts just added, and after a swap `entry` points
    // at another address's counts.
    restore_order(ctx->hotspots, at);
}

// ---- Exit summary --------------------------------------------------------------------

void lumo_flush_interpreter_summary(void) {
    GBContext* ctx = lumo_interpreter_summary_ctx;
    // The end of this function clears both, so a second call prints nothing.
    if (!ctx || lumo_interpreter_summary_enabled != 1) return;

    fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n",
            (unsigned)ctx->fallback_site_count, (unsigned long long)ctx->fallback_sites_dropped,
            ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    for (uint16_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite* site = &ctx->fallback_sites[i];
        fprintf(stderr,
                "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                (unsigned)(i + 1), (unsigned)site->bank, (unsigned)site->pc,
                lumo_dispatch_fallback_reason_name(site->reason), (unsigned long long)site->entries,
                (unsigned long long)site->instructions, (unsigned long long)site->cycles,
                (unsigned long long)site->first_frame, (unsigned long long)site->last_frame,
                (unsigned)site->compiled_bank_variants);
    }

    // interpreter_entries is tested too because sessions run without fallback tracking leave
    // dispatch_fallbacks at zero.
    if (ctx->dispatch_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap != 0) {
        fprintf(stderr,
                "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                "interpreter_cycles=%llu\n",
                (unsigned long long)ctx->dispatch_fallbacks, (unsigned long long)ctx->interpreter_entries,
                (unsigned long long)ctx->interpreter_instructions, (unsigned long long)ctx->interpreter_cycles);
        // A limit of 0 leaves the hotspot list out; it does not mean unlimited.
        if (lumo_interpreter_summary_limit != 0) {
            uint32_t printed = 0;
            // The table is kept heaviest first, so stopping at the limit drops the lightest.
            // Skipped entries do not use up the limit.
            for (uint32_t i = 0; i < GB_HOTSPOT_COUNT && printed < lumo_interpreter_summary_limit; ++i) {
                const GBInterpreterHotspot* entry = &ctx->hotspots[i];
                if (!entry->used || entry->entries == 0) continue;
                ++printed;
                fprintf(stderr,
                        "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu "
                        "last_frame=%llu\n",
                        (unsigned)printed, (unsigned)entry->bank, (unsigned)entry->pc,
                        (unsigned long long)entry->entries, (unsigned long long)entry->instructions,
                        (unsigned long long)entry->cycles, (unsigned long long)entry->last_frame);
            }
        }
        if (ctx->coverage_gap != 0) {
            fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", (unsigned)ctx->coverage_gap_opcode,
                    (unsigned)ctx->coverage_gap_bank, (unsigned)ctx->coverage_gap_pc);
        }
    } else {
        fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    }

    lumo_interpreter_summary_ctx = nullptr;
    lumo_interpreter_summary_enabled = 0;
    // Only this function's own registration is removed; a different callback stays in place.
    if (lumo_instruction_limit_callback == lumo_flush_interpreter_summary) lumo_instruction_limit_callback = nullptr;
}
