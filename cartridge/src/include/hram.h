// High RAM variables shared with the interrupt handlers (the assembly side of
// this table is src/home/hram.inc). Declared as I/O-page registers so the
// compiler reaches them with the short LDH form.
#ifndef MOSSVALE_HRAM_H
#define MOSSVALE_HRAM_H

__sfr __at(0x88) hram_cur_bank;       // ROM bank mapped at 4000-7FFF
__sfr __at(0x89) hram_stat_mode;      // STAT_MODE_*
__sfr __at(0x8A) hram_ripple_phase;
__sfr __at(0x8B) hram_ripple_top;
__sfr __at(0x8C) hram_ripple_bottom;
__sfr __at(0x8D) hram_joypad_events;  // joypad interrupts seen (wraps)
__sfr __at(0x8E) hram_vblank_flag;    // set by the VBlank handler
__sfr __at(0x8F) hram_split_line;
__sfr __at(0x90) hram_ripple_base;

#define STAT_MODE_NONE 0
#define STAT_MODE_SPLIT 1
#define STAT_MODE_RIPPLE 2

#endif
