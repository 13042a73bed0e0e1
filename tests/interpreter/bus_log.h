// A log of the bus accesses and entry-trace calls that the code under test makes, each stamped with
// the machine cycles passed since the log was started. The test executables
// that use it are linked with the bus entry points wrapped (see
// CMakeLists.txt), so every access of the interpreter, the native stubs and
// the timed primitives passes through here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/gb.h"

struct GBBusAccess {
    char kind;  // 'r' or 'w'
    uint16_t addr;
    uint8_t value;
    uint32_t cycle;  // cycles since the log started

    bool operator==(const GBBusAccess& o) const {
        return kind == o.kind && addr == o.addr && cycle == o.cycle;
    }
};

// Starts logging the accesses of ctx, with cycle 0 at its current cycle
// count; sets lumo_bus_observed until the log stops.
void gb_bus_log_start(GBContext* ctx);
// Stops logging and returns what was logged.
std::vector<GBBusAccess> gb_bus_log_stop();

// The entry-trace calls (bank, address) made for a context.
struct GBTraceEntry {
    uint16_t bank;
    uint16_t addr;
    bool operator==(const GBTraceEntry& o) const { return bank == o.bank && addr == o.addr; }
};
// With echo, each call is also written to standard error as
// "[entry-trace] bank:ADDR", to check its order against other lines there.
void gb_trace_log_start(GBContext* ctx, bool echo = false);
std::vector<GBTraceEntry> gb_trace_log_stop();

// "r0200@0 wC030@8" form, for messages.
std::string gb_bus_log_text(const std::vector<GBBusAccess>& log);
