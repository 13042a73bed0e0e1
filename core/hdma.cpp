// CGB HDMA: copies from ROM or RAM into video RAM in 16-byte blocks, either
// all at once (general mode, the CPU waits) or one block per H-blank.
// Outside CGB mode every routine here does nothing.
#include "core/gb.h"

namespace {
constexpr uint8_t k_block_bytes = 16;

inline uint32_t block_cycles(const GBContext* ctx) { return ctx->cgb_double_speed ? 64 : 32; }
}  // namespace

void gb_hdma_copy_block(GBContext* ctx) {
    GBHdma& hdma = ctx->hdma;
    if (!gb_is_cgb_mode(ctx) || hdma.blocks_remaining == 0) return;
    for (uint8_t i = 0; i < k_block_bytes; ++i) {
        const uint16_t dest = (uint16_t)(hdma.dest + i);
        if (dest >= 0x8000 && dest <= 0x9FFF) {
            const uint8_t byte = gb_direct_read_dma_source(ctx, (uint16_t)(hdma.source + i));
            ctx->vram[(uint32_t)(ctx->vram_bank & 1) * 0x2000 + (dest & 0x1FFF)] = byte;
        }
    }
    hdma.source = (uint16_t)(hdma.source + k_block_bytes);
    hdma.dest = (uint16_t)(hdma.dest + k_block_bytes);
    hdma.blocks_remaining--;
    if (hdma.blocks_remaining == 0 || hdma.dest >= 0xA000) {
        hdma.hblank_mode = 0;
        hdma.blocks_remaining = 0;
        hdma.active = 0;
    } else if (hdma.hblank_mode) {
        hdma.active = 0;  // this H-blank's block is done
    }
    gb_hdma_refresh_registers(ctx);
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!gb_is_cgb_mode(ctx)) return;
    GBHdma& hdma = ctx->hdma;
    if (!(value & 0x80) && hdma.hblank_mode) {
        // Cancels the armed H-blank transfer; the blocks left stay readable.
        hdma.active = 0;
        hdma.hblank_mode = 0;
        gb_hdma_refresh_registers(ctx);
        return;
    }
    const uint8_t* io = ctx->io;
    hdma.blocks_remaining = (uint8_t)((value & 0x7F) + 1);
    hdma.source = (uint16_t)((io[0x51] << 8) | (io[0x52] & 0xF0));
    hdma.dest = (uint16_t)(0x8000 + ((io[0x53] & 0x1F) << 8) + (io[0x54] & 0xF0));
    hdma.hblank_mode = (value & 0x80) ? 1 : 0;
    hdma.active = 1;
    if (hdma.hblank_mode) {
        hdma.active = 0;
    } else {
        // The machine keeps running while the CPU waits for the copy.
        while (hdma.active || hdma.blocks_remaining) {
            gb_hdma_copy_block(ctx);
            gb_tick(ctx, block_cycles(ctx));
        }
    }
    gb_hdma_refresh_registers(ctx);
}

void lumo_hdma_hblank(GBContext* ctx) {
    GBHdma& hdma = ctx->hdma;
    if (!gb_is_cgb_mode(ctx) || !hdma.hblank_mode || hdma.active || ctx->halted || ctx->stop_mode_active) return;
    hdma.active = 1;
    gb_hdma_copy_block(ctx);
    ctx->hdma_stall_cycles = (uint16_t)(ctx->hdma_stall_cycles + block_cycles(ctx));
}

uint8_t gb_hdma_status_read(GBContext* ctx) {
    if (!gb_is_cgb_mode(ctx)) return 0xFF;
    const GBHdma& hdma = ctx->hdma;
    if (hdma.active || hdma.hblank_mode) return (uint8_t)((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.blocks_remaining == 0) return 0xFF;
    return (uint8_t)(0x80 | ((hdma.blocks_remaining - 1) & 0x7F));
}

void gb_hdma_refresh_registers(GBContext* ctx) {
    const GBHdma& hdma = ctx->hdma;
    ctx->io[0x51] = (uint8_t)(hdma.source >> 8);
    ctx->io[0x52] = (uint8_t)(hdma.source & 0xF0);
    ctx->io[0x53] = (uint8_t)((hdma.dest >> 8) & 0x1F);
    ctx->io[0x54] = (uint8_t)(hdma.dest & 0xF0);
    ctx->io[0x55] = gb_hdma_status_read(ctx);
}
