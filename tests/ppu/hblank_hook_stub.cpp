// Stands in for the machine core's H-blank DMA hook so that the picture unit
// can be driven on its own; counts the calls.
#include "core/gb.h"
#include "ppu_fixture.h"

int g_hblank_hook_calls = 0;

__attribute__((weak)) void lumo_hdma_hblank(GBContext*) { g_hblank_hook_calls++; }
