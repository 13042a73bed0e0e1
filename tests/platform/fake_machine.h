// A context with only what the front end touches: the I/O block (P1 and IF),
// the cycle count and the halted flag.
#pragma once

#include "core/gb.h"

struct FakeMachine {
    GBContext ctx = {};
    uint8_t io[GB_IO_SIZE] = {};
    FakeMachine() {
        ctx.io = io;
        io[GB_IO_P1] = 0x30;  // nothing selected
    }
};
