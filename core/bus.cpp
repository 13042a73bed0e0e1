// The memory bus: the memory map, the picture unit's locks on video RAM and
// OAM, and the OAM-DMA bus conflicts. A bus access takes no time; the callers
// tick the clock around it.
#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"
#include "ppu/ppu.h"

namespace {

// Routes every CPU read and write by address to ROM, video RAM, cartridge RAM, work RAM, OAM, the
// I/O registers or high RAM. Both directions first rule out a conflict with a running or starting
// OAM DMA: a blocked read gets the byte from dma_conflict_read and a blocked write is dropped.
// Video RAM and OAM accesses call gb_sync before they test the picture unit's lock, so the lock is
// judged at the current cycle. 16-bit accesses are two byte accesses, lower address first.
enum DmaBus : uint8_t { k_external_bus, k_video_bus, k_work_ram_bus };

// Pages and addresses below FE00 sit on one of three buses.
inline DmaBus bus_of_page(uint8_t page) {
    if (page >= 0x80 && page <= 0x9F) return k_video_bus;
    // Takes in the echo pages and, for a DMA source, even FE and FF. CPU addresses from FE00 up
    // must be settled before this is asked.
    if (page >= 0xC0) return k_work_ram_bus;
    return k_external_bus;
}

// A cheap first test: false rules a conflict out, true still needs gb_oam_dma_blocks_cpu_addr,
// which looks at the start delay and the address.
inline bool dma_may_conflict(const GBContext* ctx) { return (ctx->dma.active | ctx->dma.start_pending) != 0; }

// What a blocked read sees: 0xFF on CGB hardware; on the DMG the byte the
// transfer fetched last.
uint8_t dma_conflict_read(GBContext* ctx, uint16_t addr) {
    if (gb_is_cgb_hardware(ctx)) return 0xFF;
    // At progress 0 there is no last byte yet, and progress - 1 would wrap to FF.
    if (ctx->dma.active && ctx->dma.progress > 0 && addr < 0xFE00) {
        // Source page C1 at progress 5 gives C104.
        uint16_t source = (uint16_t)((ctx->dma.active_source_high << 8) | (uint8_t)(ctx->dma.progress - 1));
        // Clearing bit 13 folds E000-FFFF onto C000-DFFF: FE10 becomes DE10.
        if (source >= 0xE000) source &= 0xDFFF;
        return gb_direct_read_dma_source(ctx, source);
    }
    return 0xFF;
}

inline uint8_t stat_mode_bits(const GBContext* ctx) { return ctx->io[GB_IO_STAT] & 3; }

bool vram_read_locked(const GBContext* ctx) {
    if (!ctx->ppu) return stat_mode_bits(ctx) == 3;
    // Either mode being 3 locks reads, which covers the cycles where the internal and the visible
    // mode differ.
    return ctx->ppu->mode == 3 || ctx->ppu->visible_mode == 3;
}

bool oam_read_locked(const GBContext* ctx) {
    // Bit 1 of the mode is set in modes 2 and 3 alike.
    if (!ctx->ppu) return (ctx->io[GB_IO_STAT] & 0x02) != 0;
    // An internal mode of 2 locks by itself; an internal mode of 3 does not, it has to be visible.
    return ctx->ppu->mode == 2 || ctx->ppu->visible_mode == 2 || ctx->ppu->visible_mode == 3;
}

inline uint32_t vram_index(const GBContext* ctx, uint16_t addr) {
    // Bank 1 at 8010 gives index 2010.
    return (uint32_t)(ctx->vram_bank & 1) * 0x2000 + (uint32_t)(addr - 0x8000);
}

inline uint32_t banked_wram_index(const GBContext* ctx, uint16_t addr) {
    // Bank 3 at D010 gives index 3010. Bank 0 is not turned into 1 here, so a stored 0 reaches the
    // same bytes as C000-CFFF.
    return (uint32_t)(ctx->wram_bank & 7) * 0x1000 + (uint32_t)(addr - 0xD000);
}

uint8_t vram_read(GBContext* ctx, uint16_t addr) {
    gb_sync(ctx);
    if (vram_read_locked(ctx)) return 0xFF;
    return ctx->vram[vram_index(ctx, addr)];
}

void vram_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    gb_sync(ctx);
    // Unlike reads, writes are judged by the STAT mode bits alone, with or without a picture unit.
    if (stat_mode_bits(ctx) == 3) {
        lumo_log_vram_write(ctx, addr, value, false, "mode-blocked");
        return;
    }
    ctx->vram[vram_index(ctx, addr)] = value;
    lumo_log_vram_write(ctx, addr, value, true, "cpu");
}

// FE00-FEFF: OAM and the unusable area behind it.
uint8_t oam_read(GBContext* ctx, uint16_t addr, bool oam_bug) {
    gb_sync(ctx);
    // Comes before the range and lock tests, so a read that returns 0xFF, even one at FEA0-FEFF,
    // still triggers the bug.
    if (oam_bug) lumo_trigger_oam_bug_read(ctx, addr);
    if (addr >= 0xFEA0) return 0xFF;
    if (oam_read_locked(ctx)) return 0xFF;
    return ctx->oam[addr - 0xFE00];
}

void oam_write(GBContext* ctx, uint16_t addr, uint8_t value, bool oam_bug) {
    gb_sync(ctx);
    if (oam_bug) lumo_trigger_oam_bug_write(ctx, addr);
    if (addr >= 0xFEA0) return;
    if (gb_ppu_blocks_cpu_oam_write(ctx)) {
        lumo_log_oam_write(ctx, addr, value, false, "mode-blocked");
        return;
    }
    ctx->oam[addr - 0xFE00] = value;
    lumo_log_oam_write(ctx, addr, value, true, "cpu");
}

inline uint8_t rom_read(GBContext* ctx, uint16_t addr) {
    uint64_t offset;
    if (!gb_rom_offset_at(ctx, addr, &offset)) return 0xFF;
    return lumo_data_mod_read_rom(ctx, offset, false);
}

// Work RAM for C000-DFFF (echo addresses already folded).
inline uint8_t& wram_at(GBContext* ctx, uint16_t addr) {
    return addr < 0xD000 ? ctx->wram[addr - 0xC000] : ctx->wram[banked_wram_index(ctx, addr)];
}

}  // namespace

bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t addr) {
    const GBOamDma& dma = ctx->dma;
    // A pending transfer holds the bus only once its start delay is below 5.
    if (!dma.active && !(dma.start_pending && dma.start_delay < 5)) return false;
    // High RAM and the DMA register stay reachable, so code in high RAM can run on and start
    // another transfer.
    if (addr == 0xFF46 || (addr >= 0xFF80 && addr <= 0xFFFE)) return false;
    // While a transfer runs its own page decides, even if a new one is already pending.
    const DmaBus page_bus = bus_of_page(dma.active ? dma.active_source_high : dma.source_high);
    if (!gb_is_cgb_hardware(ctx)) {
        if (addr >= 0xFE00) return true;
        const DmaBus addr_bus = bus_of_page((uint8_t)(addr >> 8));
        // On the DMG the external and work RAM buses block together: a source at C000 also blocks
        // ROM and cartridge RAM, but leaves 8000-9FFF free.
        if (page_bus == k_video_bus) return addr_bus == k_video_bus;
        return addr_bus != k_video_bus;
    }
    if (addr >= 0xFE00) return false;
    // On CGB hardware the three buses are separate: a source at C000 leaves ROM readable.
    return bus_of_page((uint8_t)(addr >> 8)) == page_bus;
}

bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx) {
    if (!ctx->ppu) return (ctx->io[GB_IO_STAT] & 0x02) != 0;
    const GBPpu* ppu = ctx->ppu;
    // Looser than the read lock: with visible mode 2 but another internal mode, a write lands
    // while a read still gets 0xFF.
    return ppu->visible_mode == 3 || (ppu->visible_mode == 2 && ppu->mode == 2);
}

namespace {

[[gnu::noinline]] uint8_t read_anywhere(GBContext* ctx, uint16_t addr, bool oam_bug) {
    if (dma_may_conflict(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, addr)) [[unlikely]] {
        return dma_conflict_read(ctx, addr);
    }
    switch (addr >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:
    case 0x4: case 0x5: case 0x6: case 0x7:
        return rom_read(ctx, addr);
    case 0x8: case 0x9:
        return vram_read(ctx, addr);
    case 0xA: case 0xB:
        return gb_cart_ram_read(ctx, addr);
    case 0xC:
        return ctx->wram[addr - 0xC000];
    case 0xD:
        return ctx->wram[banked_wram_index(ctx, addr)];
    default:
        break;
    }
    // The tests run from the top down, so each needs only its lower bound.
    if (addr >= 0xFF80) {
        if (addr == 0xFFFF) return ctx->io[GB_IO_IE];
        return ctx->hram[addr - 0xFF80];
    }
    if (addr >= 0xFF00) return gb_io_read(ctx, addr);
    if (addr >= 0xFE00) return oam_read(ctx, addr, oam_bug);
    // Echo of C000-DDFF, with the conflict test made again on the folded address.
    const uint16_t folded = (uint16_t)(addr - 0x2000);
    if (dma_may_conflict(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, folded)) return dma_conflict_read(ctx, folded);
    return wram_at(ctx, folded);
}

}  // namespace

// The plain memories first, with no call: work RAM, high RAM and the
// mapped ROM while no OAM DMA can conflict and no data mod patches the
// image.
uint8_t lumo_read8_impl(GBContext* ctx, uint16_t addr, bool oam_bug) {
    if (!dma_may_conflict(ctx)) [[likely]] {
        if (addr >= 0xC000 && addr < 0xE000) {
            return addr < 0xD000 ? ctx->wram[addr - 0xC000] : ctx->wram[banked_wram_index(ctx, addr)];
        }
        // FFFF is left out because the interrupt enable register lives in io, not in hram.
        if (addr >= 0xFF80 && addr != 0xFFFF) return ctx->hram[addr - 0xFF80];
        if (addr < 0x8000 && !ctx->data_mod && ctx->rom) {
            uint64_t offset;
            return gb_rom_offset_at(ctx, addr, &offset) ? ctx->rom[offset] : 0xFF;
        }
    }
    return read_anywhere(ctx, addr, oam_bug);
}

void lumo_write8_impl(GBContext* ctx, uint16_t addr, uint8_t value, bool oam_bug) {
    // A blocked write ends here, before the OAM bug trigger and the write logs.
    if (dma_may_conflict(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, addr)) [[unlikely]] {
        return;
    }
    switch (addr >> 12) {
    case 0x0: case 0x1: case 0x2: case 0x3:
    case 0x4: case 0x5: case 0x6: case 0x7:
        gb_controller_write(ctx, addr, value);
        return;
    case 0x8: case 0x9:
        vram_write(ctx, addr, value);
        return;
    case 0xA: case 0xB:
        gb_cart_ram_write(ctx, addr, value);
        return;
    case 0xC:
        ctx->wram[addr - 0xC000] = value;
        return;
    case 0xD:
        ctx->wram[banked_wram_index(ctx, addr)] = value;
        return;
    default:
        break;
    }
    if (addr >= 0xFF80) {
        if (addr == 0xFFFF) {
            ctx->io[GB_IO_IE] = value;
            // The clock worked out its quiet stretch with the old value, and the new one may make
            // an interrupt due at once.
            gb_clock_changed(ctx);
        } else {
            ctx->hram[addr - 0xFF80] = value;
        }
        return;
    }
    if (addr >= 0xFF00) {
        gb_io_write(ctx, addr, value);
        return;
    }
    if (addr >= 0xFE00) {
        oam_write(ctx, addr, value, oam_bug);
        return;
    }
    // E123 becomes C123.
    const uint16_t folded = (uint16_t)(addr - 0x2000);
    if (dma_may_conflict(ctx) && gb_oam_dma_blocks_cpu_addr(ctx, folded)) return;
    wram_at(ctx, folded) = value;
}

// Passes oam_bug as true; a caller whose access must not trigger the bug uses lumo_read8_impl with
// false.
uint8_t gb_read8(GBContext* ctx, uint16_t addr) { return lumo_read8_impl(ctx, addr, true); }

void gb_write8(GBContext* ctx, uint16_t addr, uint8_t value) { lumo_write8_impl(ctx, addr, value, true); }

uint16_t gb_read16(GBContext* ctx, uint16_t addr) {
    const uint8_t low = gb_read8(ctx, addr);
    // The cast wraps the address: a read at FFFF takes its high byte from 0000.
    const uint8_t high = gb_read8(ctx, (uint16_t)(addr + 1));
    return (uint16_t)(low | (high << 8));
}

void gb_write16(GBContext* ctx, uint16_t addr, uint16_t value) {
    gb_write8(ctx, addr, (uint8_t)(value & 0xFF));
    gb_write8(ctx, (uint16_t)(addr + 1), (uint8_t)(value >> 8));
}
