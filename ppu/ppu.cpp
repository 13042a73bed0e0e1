// Placeholder picture unit: keeps the record and the I/O copies in their
// post-boot state but does not advance. Replaced by the real picture unit.
#include "ppu/ppu.h"

#include <cstring>

#include "core/gb.h"

uint8_t lumo_rgb_framebuffer_enabled = 1;

void ppu_init(GBPpu* ppu) {
    std::memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

void ppu_reset(GBPpu* ppu, GBContext* ctx) {
    ppu->lcdc = 0x91;
    ppu->stat = 0x81;
    ppu->ly = 0x91;
    ppu->bgp = 0xFC;
    if (ctx) {
        ctx->io[0x40] = ppu->lcdc;
        ctx->io[0x41] = ppu->stat;
        ctx->io[0x44] = ppu->ly;
        ctx->io[0x47] = ppu->bgp;
    }
}

void ppu_tick(GBPpu*, GBContext*, uint32_t) {}

uint8_t ppu_read_register(GBPpu* ppu, uint16_t addr) {
    switch (addr) {
    case 0xFF40: return ppu->lcdc;
    case 0xFF41: return ppu->stat | 0x80;
    case 0xFF44: return ppu->ly;
    case 0xFF47: return ppu->bgp;
    default: return 0xFF;
    }
}

void ppu_write_register(GBPpu* ppu, GBContext* ctx, uint16_t addr, uint8_t value) {
    if (addr == 0xFF40) ppu->lcdc = value;
    if (addr == 0xFF47) ppu->bgp = value;
    if (ctx && addr >= 0xFF40 && addr <= 0xFF4B) ctx->io[addr - 0xFF00] = ppu_read_register(ppu, addr);
}

void ppu_clear_frame_ready(GBPpu* ppu) { ppu->frame_ready = 0; }

uint32_t* ppu_get_framebuffer(GBPpu* ppu) { return ppu->rgb_framebuffer; }
