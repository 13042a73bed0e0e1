// The start-up routine: puts the linked cartridge image into a context and
// brings the machine to its power-on state.
#include "generated/generated.h"

void Mossvale__USA__init(GBContext* ctx) {
    // The result is not needed: without a copy of the image the controller
    // type and the reset still apply, and the bus handles the missing image.
    (void)gb_context_load_rom(ctx, rom_data, rom_size);
    ctx->mbc_type = rom_data[0x147];  // the linked image's header, not the copy
    gb_context_reset(ctx, true);
}
