// The Game Boy's I/O registers, reached with LDH.
#ifndef MOSSVALE_HW_H
#define MOSSVALE_HW_H

#include <stdint.h>

__sfr __at(0x00) rP1;
__sfr __at(0x04) rDIV;
__sfr __at(0x05) rTIMA;
__sfr __at(0x06) rTMA;
__sfr __at(0x07) rTAC;
__sfr __at(0x0F) rIF;
__sfr __at(0x10) rNR10;
__sfr __at(0x11) rNR11;
__sfr __at(0x12) rNR12;
__sfr __at(0x13) rNR13;
__sfr __at(0x14) rNR14;
__sfr __at(0x16) rNR21;
__sfr __at(0x17) rNR22;
__sfr __at(0x18) rNR23;
__sfr __at(0x19) rNR24;
__sfr __at(0x1A) rNR30;
__sfr __at(0x1B) rNR31;
__sfr __at(0x1C) rNR32;
__sfr __at(0x1D) rNR33;
__sfr __at(0x1E) rNR34;
__sfr __at(0x20) rNR41;
__sfr __at(0x21) rNR42;
__sfr __at(0x22) rNR43;
__sfr __at(0x23) rNR44;
__sfr __at(0x24) rNR50;
__sfr __at(0x25) rNR51;
__sfr __at(0x26) rNR52;
__sfr __at(0x40) rLCDC;
__sfr __at(0x41) rSTAT;
__sfr __at(0x42) rSCY;
__sfr __at(0x43) rSCX;
__sfr __at(0x44) rLY;
__sfr __at(0x45) rLYC;
__sfr __at(0x47) rBGP;
__sfr __at(0x48) rOBP0;
__sfr __at(0x49) rOBP1;
__sfr __at(0x4A) rWY;
__sfr __at(0x4B) rWX;
__sfr __at(0xFF) rIE;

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
