// High RAM variables shared with the interrupt handlers (the assembly side of
// this table is src/home/hram.inc).
#ifndef MOSSVALE_HRAM_H
#define MOSSVALE_HRAM_H

#include "hw.h"

#define hram_cur_bank IO_REG(0xFF88)       // ROM bank mapped at 4000-7FFF
#define hram_stat_mode IO_REG(0xFF89)      // STAT_MODE_*
#define hram_ripple_phase IO_REG(0xFF8A)
#define hram_ripple_top IO_REG(0xFF8B)
#define hram_ripple_bottom IO_REG(0xFF8C)
#define hram_joypad_events IO_REG(0xFF8D)  // joypad interrupts seen (wraps)
#define hram_vblank_flag IO_REG(0xFF8E)    // set by the VBlank handler
#define hram_split_line IO_REG(0xFF8F)
#define hram_ripple_base IO_REG(0xFF90)

#define STAT_MODE_NONE 0
#define STAT_MODE_SPLIT 1
#define STAT_MODE_RIPPLE 2

#endif
