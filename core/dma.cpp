// OAM DMA: an FF46 write starts a 160-byte copy into OAM after an 8-cycle
// delay, one byte every 4 cycles. Also the DMA engines' view of memory, which
// ignores the picture unit's locks and the bus conflicts.
#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"

namespace {
constexpr uint16_t k_transfer_cycles = 640;
constexpr uint8_t k_transfer_bytes = 160;
}  // namespace

uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t addr) {
    if (addr < 0x8000) {
        uint64_t offset;
        if (!gb_rom_offset_at(ctx, addr, &offset)) return 0xFF;
        return lumo_data_mod_read_rom(ctx, offset, false);
    }
    if (addr < 0xA000) {
        if (!ctx->vram) return 0xFF;
        return ctx->vram[(uint32_t)(ctx->vram_bank & 1) * 0x2000 + (uint32_t)(addr - 0x8000)];
    }
    if (addr < 0xC000) {
        // The raw stored byte: no clock registers, no half-byte masking.
        if (!ctx->eram || !ctx->ram_enabled) return 0xFF;
        const uint64_t index = (uint64_t)ctx->ram_bank * 0x2000 + (uint64_t)(addr - 0xA000);
        return index < ctx->eram_size ? ctx->eram[index] : 0xFF;
    }
    if (addr < 0xD000) return ctx->wram[addr - 0xC000];
    if (addr < 0xE000) return ctx->wram[(uint32_t)(ctx->wram_bank & 7) * 0x1000 + (uint32_t)(addr - 0xD000)];
    if (addr < 0xFE00) return gb_direct_read_dma_source(ctx, (uint16_t)(addr - 0x2000));
    return 0xFF;
}

void gb_dma_advance_active(GBContext* ctx, uint32_t cycles) {
    GBOamDma& dma = ctx->dma;
    while (cycles != 0 && dma.active) {
        if (dma.cycles_remaining == 0) {
            dma.active = 0;
            break;
        }
        uint32_t step = dma.cycles_remaining & 3;
        if (step == 0) step = 4;
        if (step > cycles) step = cycles;
        dma.cycles_remaining = (uint16_t)(dma.cycles_remaining - step);
        if (dma.progress < k_transfer_bytes && (dma.cycles_remaining & 3) == 0) {
            const uint8_t page = dma.active_source_high;
            const uint16_t addr = (uint16_t)((page << 8) | dma.progress);
            uint8_t byte;
            if (page < 0xE0) {
                byte = gb_direct_read_dma_source(ctx, addr);
            } else {
                // E000-FFFF: the DMG folds it onto C000-DFFF; a CGB reads 0xFF.
                byte = gb_is_cgb_hardware(ctx) ? 0xFF : gb_direct_read_dma_source(ctx, addr & 0xDFFF);
            }
            ctx->oam[dma.progress] = byte;
            dma.progress++;
        }
        if (dma.progress >= k_transfer_bytes || dma.cycles_remaining == 0) dma.active = 0;
        cycles -= step;
    }
}

void gb_dma_tick(GBContext* ctx, uint32_t cycles) {
    GBOamDma& dma = ctx->dma;
    if (dma.start_pending) {
        // A transfer still running goes on copying from its own page through
        // the delay; then the new one restarts at byte 0.
        const uint32_t step = cycles < dma.start_delay ? cycles : dma.start_delay;
        gb_dma_advance_active(ctx, step);
        dma.start_delay = (uint8_t)(dma.start_delay - step);
        if (dma.start_delay != 0) return;
        cycles -= step;
        dma.active = 1;
        dma.start_pending = 0;
        dma.active_source_high = dma.source_high;
        dma.progress = 0;
        dma.cycles_remaining = k_transfer_cycles;
    }
    if (cycles != 0 && dma.active) gb_dma_advance_active(ctx, cycles);
}
