// Wrappers of the bus entry points (linked with --wrap) that record each
// access. A 16-bit access is recorded as its two byte accesses. Only the
// outermost wrapper of a nested call records, so an access is seen once
// whichever entry point it came through.
#include "tests/interpreter/bus_log.h"

#include <cstdio>

namespace {
GBContext* g_logged = nullptr;
uint32_t g_start = 0;
int g_depth = 0;
std::vector<GBBusAccess> g_log;
GBContext* g_trace_ctx = nullptr;
bool g_trace_echo = false;
std::vector<GBTraceEntry> g_traces;

// One wrapper call: notes the cycle on entry, before the access can have any
// effect on the clock.
struct Nesting {
    GBContext* ctx;
    uint32_t cycle;
    explicit Nesting(GBContext* c) : ctx(c), cycle(c ? c->cycles - g_start : 0) { ++g_depth; }
    ~Nesting() { --g_depth; }
    void record(char kind, uint16_t addr, uint8_t value) const {
        if (ctx == g_logged && g_depth == 1) g_log.push_back({kind, addr, value, cycle});
    }
};
}  // namespace

// While logging, the code runners' inline work-RAM and high-RAM accesses
// go through the wrapped entry points too.
void gb_bus_log_start(GBContext* ctx) {
    g_logged = ctx;
    g_start = ctx->cycles;
    g_log.clear();
    lumo_bus_observed = 1;
}

std::vector<GBBusAccess> gb_bus_log_stop() {
    g_logged = nullptr;
    lumo_bus_observed = 0;
    return std::move(g_log);
}

void gb_trace_log_start(GBContext* ctx, bool echo) {
    g_trace_ctx = ctx;
    g_trace_echo = echo;
    g_traces.clear();
}

std::vector<GBTraceEntry> gb_trace_log_stop() {
    g_trace_ctx = nullptr;
    return std::move(g_traces);
}

std::string gb_bus_log_text(const std::vector<GBBusAccess>& log) {
    std::string text;
    for (const GBBusAccess& a : log) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%c%04X@%u", text.empty() ? "" : " ", a.kind, (unsigned)a.addr,
                      (unsigned)a.cycle);
        text += item;
    }
    return text;
}

// The real entry points and their wrappers, by their linker names.
extern "C" {
uint8_t __real__Z8gb_read8P9GBContextt(GBContext*, uint16_t);
void __real__Z9gb_write8P9GBContextth(GBContext*, uint16_t, uint8_t);
uint16_t __real__Z9gb_read16P9GBContextt(GBContext*, uint16_t);
void __real__Z10gb_write16P9GBContexttt(GBContext*, uint16_t, uint16_t);
uint8_t __real__Z15lumo_read8_implP9GBContexttb(GBContext*, uint16_t, bool);
void __real__Z16lumo_write8_implP9GBContextthb(GBContext*, uint16_t, uint8_t, bool);

void __real__Z14lumo_log_traceP9GBContexttt(GBContext*, uint16_t, uint16_t);

void __wrap__Z14lumo_log_traceP9GBContexttt(GBContext* ctx, uint16_t bank, uint16_t addr) {
    if (ctx == g_trace_ctx) {
        g_traces.push_back({bank, addr});
        if (g_trace_echo) std::fprintf(stderr, "[entry-trace] %u:%04X\n", (unsigned)bank, (unsigned)addr);
    }
    __real__Z14lumo_log_traceP9GBContexttt(ctx, bank, addr);
}

uint8_t __wrap__Z8gb_read8P9GBContextt(GBContext* ctx, uint16_t addr) {
    Nesting n(ctx);
    uint8_t v = __real__Z8gb_read8P9GBContextt(ctx, addr);
    n.record('r', addr, v);
    return v;
}
void __wrap__Z9gb_write8P9GBContextth(GBContext* ctx, uint16_t addr, uint8_t value) {
    Nesting n(ctx);
    n.record('w', addr, value);
    __real__Z9gb_write8P9GBContextth(ctx, addr, value);
}
uint16_t __wrap__Z9gb_read16P9GBContextt(GBContext* ctx, uint16_t addr) {
    Nesting n(ctx);
    uint16_t v = __real__Z9gb_read16P9GBContextt(ctx, addr);
    n.record('r', addr, (uint8_t)v);
    n.record('r', (uint16_t)(addr + 1), (uint8_t)(v >> 8));
    return v;
}
void __wrap__Z10gb_write16P9GBContexttt(GBContext* ctx, uint16_t addr, uint16_t value) {
    Nesting n(ctx);
    n.record('w', addr, (uint8_t)value);
    n.record('w', (uint16_t)(addr + 1), (uint8_t)(value >> 8));
    __real__Z10gb_write16P9GBContexttt(ctx, addr, value);
}
uint8_t __wrap__Z15lumo_read8_implP9GBContexttb(GBContext* ctx, uint16_t addr, bool oam_bug) {
    Nesting n(ctx);
    uint8_t v = __real__Z15lumo_read8_implP9GBContexttb(ctx, addr, oam_bug);
    n.record('r', addr, v);
    return v;
}
void __wrap__Z16lumo_write8_implP9GBContextthb(GBContext* ctx, uint16_t addr, uint8_t value, bool oam_bug) {
    Nesting n(ctx);
    n.record('w', addr, value);
    __real__Z16lumo_write8_implP9GBContextthb(ctx, addr, value, oam_bug);
}
}
