// First light: a checkerboard and a few tiles on screen.
#include <stdint.h>
#include "hw.h"
#include "hram.h"

void vblank_handler(void) {}
void timer_handler(void) {}

static const uint8_t tile_dark[16] = {0xFF, 0xFF, 0x81, 0xFF, 0x81, 0xFF, 0x81, 0xFF,
                                      0x81, 0xFF, 0x81, 0xFF, 0x81, 0xFF, 0xFF, 0xFF};

void main(void) {
    uint8_t* dst = VRAM_BG_TILES_LO + 16;
    for (uint8_t i = 0; i < 16; ++i) dst[i] = tile_dark[i];
    for (uint16_t i = 0; i < 1024; ++i) BG_MAP[i] = ((i ^ (i >> 5)) & 1);
    rBGP = 0xE4;
    rLCDC = LCDC_ON | LCDC_BG_ON;
    rIE = IRQ_VBLANK;
    __asm__("ei");
    for (;;) __asm__("halt");
}
