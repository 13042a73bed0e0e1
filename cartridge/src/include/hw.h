// The Game Boy's I/O registers, reached with LDH.
#ifndef MOSSVALE_HW_H
#define MOSSVALE_HW_H

#include <stdint.h>

// A register (or high-RAM byte) at FF00-FFFF. Plain volatile accesses: the
// compiler turns them into LDH.
#define IO_REG(address) (*(volatile uint8_t*)(address))

#define rP1 IO_REG(0xFF00)
#define rDIV IO_REG(0xFF04)
#define rTIMA IO_REG(0xFF05)
#define rTMA IO_REG(0xFF06)
#define rTAC IO_REG(0xFF07)
#define rIF IO_REG(0xFF0F)
#define rNR10 IO_REG(0xFF10)
#define rNR11 IO_REG(0xFF11)
#define rNR12 IO_REG(0xFF12)
#define rNR13 IO_REG(0xFF13)
#define rNR14 IO_REG(0xFF14)
#define rNR21 IO_REG(0xFF16)
#define rNR22 IO_REG(0xFF17)
#define rNR23 IO_REG(0xFF18)
#define rNR24 IO_REG(0xFF19)
#define rNR30 IO_REG(0xFF1A)
#define rNR31 IO_REG(0xFF1B)
#define rNR32 IO_REG(0xFF1C)
#define rNR33 IO_REG(0xFF1D)
#define rNR34 IO_REG(0xFF1E)
#define rNR41 IO_REG(0xFF20)
#define rNR42 IO_REG(0xFF21)
#define rNR43 IO_REG(0xFF22)
#define rNR44 IO_REG(0xFF23)
#define rNR50 IO_REG(0xFF24)
#define rNR51 IO_REG(0xFF25)
#define rNR52 IO_REG(0xFF26)
#define rLCDC IO_REG(0xFF40)
#define rSTAT IO_REG(0xFF41)
#define rSCY IO_REG(0xFF42)
#define rSCX IO_REG(0xFF43)
#define rLY IO_REG(0xFF44)
#define rLYC IO_REG(0xFF45)
#define rBGP IO_REG(0xFF47)
#define rOBP0 IO_REG(0xFF48)
#define rOBP1 IO_REG(0xFF49)
#define rWY IO_REG(0xFF4A)
#define rWX IO_REG(0xFF4B)
#define rIE IO_REG(0xFFFF)

#define WAVE_RAM ((volatile uint8_t*)0xFF30)

// LCDC bits.
#define LCDC_ON 0x80
#define LCDC_WIN_MAP_9C00 0x40
#define LCDC_WIN_ON 0x20
#define LCDC_TILES_8000 0x10
#define LCDC_BG_MAP_9C00 0x08
#define LCDC_OBJ_8X16 0x04
#define LCDC_OBJ_ON 0x02
#define LCDC_BG_ON 0x01

// STAT bits.
#define STAT_LYC_IRQ 0x40
#define STAT_MODE_MASK 0x03

// Interrupt bits (IE, IF).
#define IRQ_VBLANK 0x01
#define IRQ_STAT 0x02
#define IRQ_TIMER 0x04
#define IRQ_SERIAL 0x08
#define IRQ_JOYPAD 0x10

// Object attribute bits.
#define OAM_PAL1 0x10
#define OAM_XFLIP 0x20
#define OAM_YFLIP 0x40
#define OAM_BEHIND 0x80

// Video memory.
#define VRAM_OBJ_TILES ((uint8_t*)0x8000)   // objects: tiles 0-127 (and 128-255 at 8800)
#define VRAM_BG_TILES_HI ((uint8_t*)0x8800) // background tiles 128-255
#define VRAM_BG_TILES_LO ((uint8_t*)0x9000) // background tiles 0-127
#define BG_MAP ((uint8_t*)0x9800)
#define WIN_MAP ((uint8_t*)0x9C00)

#endif
