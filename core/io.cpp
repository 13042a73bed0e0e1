// The I/O page FF00-FF7F: joypad, timer, serial, interrupt flags, the sound
// and picture registers (handed to their units), OAM DMA, HDMA and the CGB
// registers behind their gates. A register whose gate is closed reads 0xFF
// and ignores writes.
#include "apu/apu.h"
#include "core/core_internal.h"
#include "diagnostics/diagnostics.h"
#include "ppu/ppu.h"

namespace {

// The range includes GB_IO_DMA: its reads go to the picture unit, while gb_io_write leaves it out
// and sends it to oam_dma_write.
inline bool picture_register(uint8_t index) {
    return (index >= 0x40 && index <= 0x4B) || (index >= 0x68 && index <= 0x6B);
}

uint8_t picture_register_read(GBContext* ctx, uint16_t addr) {
    // The picture unit has to reach the current cycle first, or registers that change as it draws
    // would read stale.
    gb_sync(ctx);
    if (!ctx->ppu) return ctx->io[addr - 0xFF00];
    return ppu_read_register(ctx->ppu, addr);
}

// Does no syncing of its own: gb_io_write has already settled the clock, so the new value applies
// from the current dot.
void picture_register_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (!ctx->ppu) {
        ctx->io[addr - 0xFF00] = value;
        return;
    }
    ppu_write_register(ctx->ppu, ctx, addr, value);
}

void serial_control_write(GBContext* ctx, uint8_t value) {
    // The unused bits are stored as ones because gb_io_read returns this byte unmasked: 0x81 is
    // kept as 0xFD on CGB hardware and as 0xFF elsewhere.
    ctx->io[GB_IO_SC] = value | (gb_is_cgb_hardware(ctx) ? 0x7C : 0x7E);
    // Every write drops the transfer in progress, so a restart counts the full length again.
    ctx->serial_active = 0;
    ctx->serial_fast_clock = 0;
    ctx->serial_cycles_remaining = 0;
    // Needs both the start bit (7) and the internal clock bit (0); otherwise the port stays idle.
    if ((value & 0x81) == 0x81 && ctx->config.serial_enabled == 1) {
        ctx->serial_active = 1;
        ctx->serial_fast_clock = gb_is_cgb_mode(ctx) ? (uint8_t)((value >> 1) & 1) : 0;
        // Cycles for a whole byte: 8 bits at 16 cycles each with the fast clock, or at 512 without
        // it.
        ctx->serial_cycles_remaining = ctx->serial_fast_clock ? 128 : 4096;
    }
}

void oam_dma_write(GBContext* ctx, uint8_t value) {
    gb_sync(ctx);
    // Reads of this register come from the picture unit, so its copy must match the one in io.
    if (ctx->ppu) ctx->ppu->dma = value;
    ctx->io[GB_IO_DMA] = value;
    lumo_log_dma_start(ctx, value);
    GBOamDma& dma = ctx->dma;
    dma.source_high = value;
    // A copy already running keeps its active source and progress; only source_high takes the new
    // page. An idle unit is set up here for 160 bytes at 4 cycles each.
    if (!dma.active) {
        dma.active_source_high = value;
        dma.progress = 0;
        dma.cycles_remaining = 640;
    }
    dma.start_delay = 8;
    dma.start_pending = 1;
}

uint8_t audio_pcm_read(GBContext* ctx, uint16_t addr) {
    if (!ctx->apu) return 0x00;
    lumo_audio_sync(ctx);
    return addr == 0xFF76 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
}

// FF00: the select bits of P1 pick the d-pad and/or button group; the
// groups' bytes are active low.
uint8_t joypad_read(const GBContext* ctx) {
    // A select bit that is 0 picks its group. With P1 = 0x20 and a d-pad byte of 0xFE the result
    // is 0xEF & 0xFE & 0xFF = 0xEE. With both groups selected, a press in either one pulls its bit
    // low.
    const uint8_t p1 = ctx->io[GB_IO_P1];
    const uint8_t* state = ctx->joypad_state;
    const uint8_t dpad = state ? state[0] : g_joypad_dpad;
    const uint8_t buttons = state ? state[1] : g_joypad_buttons;
    return (uint8_t)((p1 | 0xCF) & ((p1 & 0x10) ? 0xFF : dpad) & ((p1 & 0x20) ? 0xFF : buttons));
}

}  // namespace

uint8_t gb_io_read(GBContext* ctx, uint16_t addr) {
    const uint8_t index = (uint8_t)(addr - 0xFF00);
    uint8_t* io = ctx->io;
    if (index >= 0x10 && index <= 0x3F) {
        lumo_audio_sync(ctx);
        return gb_audio_read(ctx, addr);
    }
    if (picture_register(index)) return picture_register_read(ctx, addr);

    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool cgb_hardware = gb_is_cgb_hardware(ctx);
    switch (index) {
    case GB_IO_P1: return joypad_read(ctx);
    case GB_IO_DIV: return (uint8_t)(gb_div_now(ctx) >> 8);
    case GB_IO_TIMA:
        // TIMA is brought up to date on demand, so the stored byte may lag until this call.
        gb_timer_catch_up(ctx);
        return io[GB_IO_TIMA];
    case GB_IO_IF: return io[GB_IO_IF] | 0xE0;
    case GB_IO_KEY1:
        if (!cgb_mode) return 0xFF;
        // Bit 7 is the current speed and bit 0 the armed switch, which gb_stop carries out and
        // clears.
        return (uint8_t)((ctx->cgb_double_speed ? 0xFE : 0x7E) | (io[GB_IO_KEY1] & 1));
    case GB_IO_VBK: return cgb_mode ? (uint8_t)(ctx->vram_bank | 0xFE) : 0xFF;
    // During a transfer these show the advancing addresses, since gb_hdma_refresh_registers
    // rewrites them after each block.
    case 0x51: case 0x52: case 0x53: case 0x54: return cgb_mode ? io[index] : 0xFF;
    case GB_IO_HDMA5: return gb_hdma_status_read(ctx);
    case 0x56: return cgb_mode ? 0x3E : 0xFF;
    case 0x6C:
        if (!cgb_mode) return 0xFF;
        return ctx->ppu ? (uint8_t)(ctx->ppu->opri | 0xFE) : io[index];
    case GB_IO_SVBK: return cgb_mode ? io[index] : 0xFF;
    // 72, 73 and 75 need only CGB hardware, while 74 also needs CGB mode.
    case 0x72: case 0x73: return cgb_hardware ? io[index] : 0xFF;
    case 0x74: return cgb_mode ? io[index] : 0xFF;
    case 0x75: return cgb_hardware ? (uint8_t)(io[index] | 0x8F) : 0xFF;
    case 0x76: case 0x77: return cgb_hardware ? audio_pcm_read(ctx, addr) : 0xFF;
    default: return io[index];
    }
}

void gb_io_write(GBContext* ctx, uint16_t addr, uint8_t value) {
    const uint8_t index = (uint8_t)(addr - 0xFF00);
    uint8_t* io = ctx->io;
    // The sound unit bounds no quiet stretch: its registers only need its
    // batch run first.
    if (index >= 0x10 && index <= 0x3F) {
        lumo_audio_sync(ctx);
        gb_audio_write(ctx, addr, value);
        return;
    }
    if (index == GB_IO_P1) {  // the select lines, which only reads of P1 use
        io[GB_IO_P1] = value;
        return;
    }
    if (picture_register(index) && index != GB_IO_DMA) {
        // LCDC, STAT and LYC change when the picture unit can next interrupt;
        // the others change only what it draws, from the dot it has reached.
        if (index == 0x40 || index == 0x41 || index == 0x45) {
            gb_clock_changed(ctx);
        } else {
            gb_clock_settle(ctx);
        }
        picture_register_write(ctx, addr, value);
        return;
    }
    // Any other register write may change what a unit does next, or raise
    // an interrupt.
    gb_clock_changed(ctx);

    const bool cgb_mode = gb_is_cgb_mode(ctx);
    const bool cgb_hardware = gb_is_cgb_hardware(ctx);
    switch (index) {
    case GB_IO_SC: serial_control_write(ctx, value); return;
    // The written value is not passed on, as it has no effect on DIV.
    case GB_IO_DIV: gb_timer_write_div(ctx); return;
    case GB_IO_TIMA:
        // Ignored in the window right after a reload; otherwise it cancels a
        // pending reload.
        if (gb_timer_in_reload_window(ctx)) return;
        io[GB_IO_TIMA] = value;
        ctx->timer_reload_state = 0;
        return;
    case GB_IO_TMA:
        io[GB_IO_TMA] = value;
        // Inside the reload window TIMA takes the new TMA value too.
        if (gb_timer_in_reload_window(ctx)) io[GB_IO_TIMA] = value;
        return;
    case GB_IO_TAC: gb_timer_write_tac(ctx, value); return;
    case GB_IO_IF: io[GB_IO_IF] = value & 0x1F; return;
    case GB_IO_DMA: oam_dma_write(ctx, value); return;
    case GB_IO_KEY1:
        if (cgb_mode) io[GB_IO_KEY1] = value & 1;
        return;
    case GB_IO_VBK:
        if (!cgb_mode) return;
        ctx->vram_bank = value & 1;
        io[GB_IO_VBK] = value | 0xFE;
        return;
    case 0x51:
        if (!cgb_mode) return;
        io[index] = value;
        // Both copies must change: gb_hdma_start loads from io, while an armed H-blank transfer
        // goes on from hdma.source, and a refresh overwrites io from it.
        ctx->hdma.source = (uint16_t)((value << 8) | (ctx->hdma.source & 0xF0));
        return;
    case 0x52:
        if (!cgb_mode) return;
        io[index] = value & 0xF0;
        ctx->hdma.source = (uint16_t)((ctx->hdma.source & 0xFF00) | (value & 0xF0));
        return;
    case 0x53:
        if (!cgb_mode) return;
        io[index] = value & 0x1F;
        // The mask keeps the destination in video RAM: 0xFF gives 0x1F, so the high byte becomes
        // 0x9F.
        ctx->hdma.dest = (uint16_t)(0x8000 + ((value & 0x1F) << 8) + (ctx->hdma.dest & 0xF0));
        return;
    case 0x54:
        if (!cgb_mode) return;
        io[index] = value & 0xF0;
        ctx->hdma.dest = (uint16_t)(0x8000 + (ctx->hdma.dest & 0x1F00) + (value & 0xF0));
        return;
    case GB_IO_HDMA5:
        gb_sync(ctx);
        // A general-mode transfer is finished when this returns; an H-blank one is only armed.
        gb_hdma_start(ctx, value);
        return;
    case 0x56:
        if (cgb_mode) io[index] = value | 0x3E;
        return;
    case 0x6C:
        if (!cgb_mode || !ctx->ppu) return;
        ctx->ppu->opri = value & 1;
        io[index] = value | 0xFE;
        return;
    case GB_IO_SVBK: {
        if (!cgb_mode) return;
        const uint8_t bank = value & 7;
        // Bank 0 can't be selected here: writing 0 or 1 gives bank 1, and either reads back as
        // 0xF9.
        ctx->wram_bank = bank <= 1 ? 1 : bank;
        io[index] = ctx->wram_bank | 0xF8;
        return;
    }
    case 0x72: case 0x73:
        if (cgb_hardware) io[index] = value;
        return;
    case 0x74:
        if (cgb_mode) io[index] = value;
        return;
    case 0x75:
        if (cgb_hardware) io[index] = value & 0x70;
        return;
    // Read-only: the value comes from the sound unit.
    case 0x76: case 0x77:
        return;
    default:
        io[index] = value;
        return;
    }
}
