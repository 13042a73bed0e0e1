// The machine core: the context that holds the whole emulated Game Boy, its
// configuration, the platform callback table, the memory bus, the CPU
// primitives, the clock and the run loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBPpu;      // ppu/ppu.h
struct GBApu;      // apu/apu.h
struct GBDataMod;  // diagnostics/diagnostics.h
struct GBContext;

// ---------------------------------------------------------------------------
// Configuration (256 bytes; stored byte for byte in savestates)
// ---------------------------------------------------------------------------

struct GBHostConfiguration {
    uint8_t present;        // config offset 40
    uint8_t applied;        // 41
    uint8_t enabled;        // 42
    uint8_t reserved[69];   // 43..111
    char policy_id[76];     // 112..187, NUL-terminated
    char sha256[65];        // 188..252, NUL-terminated hex digits
};

struct GBConfig {
    uint32_t model;                   // 1 = CGB hardware, anything else = DMG
    uint8_t cgb_compatibility_mode;   // 1 = DMG cartridge on a CGB
    uint8_t cgb_supported;
    uint8_t cgb_only;
    uint8_t reserved7;
    uint8_t audio_enabled;
    uint8_t serial_enabled;
    uint8_t reserved10[2];
    uint32_t reserved_word;           // 100 in the default image; stored only
    uint8_t rtc_override;
    uint8_t reserved17[7];
    uint64_t rtc_unix_time;
    uint8_t ignore_rtc_persistence;
    uint8_t native_presentation;
    uint8_t reserved34[6];
    GBHostConfiguration host_configuration;  // bytes 40..252
    uint8_t reserved253[3];
};

static_assert(sizeof(GBHostConfiguration) == 213);
static_assert(sizeof(GBConfig) == 256);
static_assert(offsetof(GBConfig, model) == 0);
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 4);
static_assert(offsetof(GBConfig, cgb_supported) == 5);
static_assert(offsetof(GBConfig, cgb_only) == 6);
static_assert(offsetof(GBConfig, audio_enabled) == 8);
static_assert(offsetof(GBConfig, serial_enabled) == 9);
static_assert(offsetof(GBConfig, reserved_word) == 12);
static_assert(offsetof(GBConfig, rtc_override) == 16);
static_assert(offsetof(GBConfig, rtc_unix_time) == 24);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 32);
static_assert(offsetof(GBConfig, native_presentation) == 33);
static_assert(offsetof(GBConfig, host_configuration) == 40);
static_assert(offsetof(GBConfig, host_configuration) + offsetof(GBHostConfiguration, applied) == 41);
static_assert(offsetof(GBConfig, host_configuration) + offsetof(GBHostConfiguration, enabled) == 42);
static_assert(offsetof(GBConfig, host_configuration) + offsetof(GBHostConfiguration, policy_id) == 112);
static_assert(offsetof(GBConfig, host_configuration) + offsetof(GBHostConfiguration, sha256) == 188);
static_assert(offsetof(GBConfig, reserved253) == 253);

// ---------------------------------------------------------------------------
// Platform callbacks
// ---------------------------------------------------------------------------

struct GBPlatformCallbacks {
    void (*reserved0)(void);
    void (*audio_sample)(GBContext* ctx, int16_t left, int16_t right);
    void (*reserved2)(void);
    void (*serial_byte)(GBContext* ctx, uint8_t value);
    bool (*load_battery_ram)(GBContext* ctx, const char* save_id, uint8_t* dest, size_t size);
    bool (*save_battery_ram)(GBContext* ctx, const char* save_id, const uint8_t* src, size_t size);
    bool (*load_rtc_data)(GBContext* ctx, const char* save_id, uint8_t* dest, size_t size);
    bool (*save_rtc_data)(GBContext* ctx, const char* save_id, const uint8_t* src, size_t size);
};

// ---------------------------------------------------------------------------
// Context records
// ---------------------------------------------------------------------------

struct GBOamDma {
    uint8_t active;
    uint8_t start_pending;
    uint8_t source_high;
    uint8_t active_source_high;
    uint8_t progress;            // bytes copied, 0..160
    uint16_t cycles_remaining;   // of the 640-cycle transfer
    uint8_t start_delay;
};

struct GBHdma {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBDirtyRange {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    uint32_t width;
};

struct GBSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;  // 1 committed, 2 aborted, 3 validation failed, 4 commit failed
    uint8_t dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

struct GBRealTimeClock {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;  // cycles accumulated toward the next second
    uint8_t active;
};

struct GBInterpreterHotspot {
    uint8_t used;
    uint16_t bank;
    uint16_t pc;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};
static_assert(sizeof(GBInterpreterHotspot) == 40);
static_assert(offsetof(GBInterpreterHotspot, bank) == 2);
static_assert(offsetof(GBInterpreterHotspot, pc) == 4);
static_assert(offsetof(GBInterpreterHotspot, entries) == 8);

struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t pc;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

struct GBPerfCounters {
    uint64_t tick_commits;
    uint64_t tick_cycles;
    uint64_t generated_safepoints;
    uint64_t direct_transitions;
    uint64_t indirect_dispatches;
    uint64_t generic_reads;
    uint64_t specialized_reads;
    uint64_t generic_writes;
    uint64_t specialized_writes;
    uint64_t interpreter_fallbacks;
    uint64_t ppu_tick_calls;
    uint64_t ppu_dots;
    uint64_t ppu_draw_dots;
    uint64_t ppu_rendered_pixels;
    uint64_t ppu_stable_spans;
    uint64_t ppu_stable_span_dots;
    uint64_t audio_samples;
};
static_assert(sizeof(GBPerfCounters) == 17 * 8);

// Sizes of the owned memories.
constexpr size_t GB_WRAM_SIZE = 0x8000;
constexpr size_t GB_VRAM_SIZE = 0x4000;
constexpr size_t GB_OAM_SIZE = 0xA0;
constexpr size_t GB_HRAM_SIZE = 0x7F;
constexpr size_t GB_IO_SIZE = 0x81;  // FF00-FF7F, then IE at index 0x80

// Indices into the I/O block.
enum : uint8_t {
    GB_IO_P1 = 0x00, GB_IO_SB = 0x01, GB_IO_SC = 0x02, GB_IO_DIV = 0x04,
    GB_IO_TIMA = 0x05, GB_IO_TMA = 0x06, GB_IO_TAC = 0x07, GB_IO_IF = 0x0F,
    GB_IO_LCDC = 0x40, GB_IO_STAT = 0x41, GB_IO_LY = 0x44, GB_IO_DMA = 0x46,
    GB_IO_KEY1 = 0x4D, GB_IO_VBK = 0x4F, GB_IO_HDMA1 = 0x51, GB_IO_HDMA5 = 0x55,
    GB_IO_SVBK = 0x70, GB_IO_IE = 0x80,
};

// Interrupt bits of IF and IE.
enum : uint8_t {
    GB_INT_VBLANK = 0x01, GB_INT_STAT = 0x02, GB_INT_TIMER = 0x04,
    GB_INT_SERIAL = 0x08, GB_INT_JOYPAD = 0x10,
};

struct GBContext {
    // CPU registers: f,a,c,b,e,d,l,h so that AF, BC, DE and HL are also
    // little-endian 16-bit pairs.
    union {
        struct { uint8_t f, a, c, b, e, d, l, h; };
        struct { uint16_t af, bc, de, hl; };
    };
    uint16_t sp;
    uint16_t pc;
    uint8_t f_z, f_n, f_h, f_c;

    // Run state.
    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;            // the yield flag
    uint8_t stop_mode_active;   // STOP mode
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;

    GBOamDma dma;
    GBHdma hdma;
    uint16_t hdma_stall_cycles;
    uint8_t hdma_stall_running;

    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    GBConfig config;
    char save_id[64];
    uint8_t persistence_rejected;
    GBSemanticTransaction semantic_transaction;
    void* port_module;

    // Cartridge controller.
    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_low;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    // Time.
    uint32_t cycles;
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    uint32_t cycle_budget;
    uint32_t budget_start_cycles;
    uint8_t frame_done;

    // LCD-off accounting.
    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t lcd_transitions;
    uint32_t lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t lcd_span_index;

    // Timer, sound batch and serial port.
    uint16_t div_counter;
    int8_t timer_reload_state;
    uint32_t audio_pending_cycles;
    uint16_t audio_batch_div;
    uint8_t audio_batch_odd_phase;
    uint8_t audio_batch_double_speed;
    uint8_t serial_active;
    uint8_t serial_fast_clock;
    uint32_t serial_cycles_remaining;

    // Memories (owned).
    uint8_t* rom;
    uint64_t rom_length;
    GBDataMod* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;

    GBRealTimeClock rtc;

    // Units.
    GBPpu* ppu;
    GBApu* apu;

    // Joypad and dispatch statistics.
    uint8_t* joypad_state;  // {d-pad, buttons} or NULL
    uint8_t last_joypad;
    uint8_t fallback_taken;
    uint16_t fallback_bank;
    uint16_t fallback_pc;
    uint32_t frame_fallbacks;
    // Cleared by reset as one block: dispatch_fallbacks .. coverage_gap_pc.
    uint64_t dispatch_fallbacks;
    uint16_t first_fallback_bank;
    uint16_t first_fallback_pc;
    uint16_t last_fallback_bank;
    uint16_t last_fallback_pc;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interpreter_instructions;
    uint64_t frame_interpreter_cycles;
    uint8_t coverage_gap;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_pc;
    GBInterpreterHotspot hotspots[16];
    GBFallbackSite fallback_sites[256];
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;
    uint64_t completed_frames;
    GBPerfCounters perf;

    // Platform and traces.
    GBPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;

    // The clock's quiet stretch: inside a run (gb_run_cycles, gb_debug_step)
    // the full tick works out how many CPU cycles may pass before any unit
    // has something to do that the running code could see without asking;
    // ticks shorter than what is left only count it down (gb_tick). Anything
    // that changes what a unit will do next sets `quiet_cycles` to 0, which
    // sends the next tick down the full path again.
    uint32_t quiet_cycles;
    // A quiet tick counts only `quiet_cycles`: the cycle counters, the
    // divider, a serial transfer's count and, with `quiet_full`, the picture
    // unit and the sound batch lag by the CPU cycles counted down from
    // `quiet_counted` to `quiet_cycles` (in CGB double speed the system
    // cycles are half of them, with `cgb_system_cycle_remainder` carrying the
    // odd one). gb_clock_settle brings them up to date, the picture unit
    // included; the stretch's end and every path that reads them settle
    // first (gb_cycles_now and gb_div_now read them without settling).
    uint32_t quiet_counted;
    uint8_t quiet_full;  // outside benchmark runs or in double speed: the picture unit and sound keep up
    uint8_t in_run;
    // While the timer runs, TIMA lags through the stretch (which ends before
    // the edge that would overflow it) and catches up with the edges of the
    // CPU cycles since the divider was `quiet_timer_div`: when the stretch
    // ends and before the bus reads TIMA. Those cycles are
    // `quiet_timer_passed` plus what the clock still lags by (settling adds
    // that to `quiet_timer_passed`).
    uint8_t quiet_timer;
    uint16_t quiet_timer_div;
    uint32_t quiet_timer_passed;
};

static_assert(offsetof(GBContext, a) == 1 && offsetof(GBContext, h) == 7);
static_assert(offsetof(GBContext, bc) == 2 && offsetof(GBContext, hl) == 6);

// Model gates.
inline bool gb_is_cgb_hardware(const GBContext* ctx) { return ctx->config.model == 1; }
inline bool gb_is_cgb_mode(const GBContext* ctx) {
    return ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0;
}
inline bool gb_interrupt_pending(const GBContext* ctx) {
    return (ctx->io[GB_IO_IF] & ctx->io[GB_IO_IE] & 0x1F) != 0;
}

// ---------------------------------------------------------------------------
// Process-wide switches read by the core
// ---------------------------------------------------------------------------

extern uint8_t lumo_benchmark_fast_tick_enabled;
extern uint8_t lumo_force_eager_audio;
extern uint8_t lumo_force_scalar_timer;
// 1 (default): while the clock stays quiet, the run loop lets the rounds of a
// CPU in STOP mode, or halted in the pixel transfer, pass several at a time;
// 0 keeps each round on its own (the same result, for comparison).
extern uint8_t lumo_idle_rounds_batched;
extern uint64_t lumo_instruction_limit;
extern uint64_t lumo_instruction_count;
extern void (*lumo_instruction_limit_callback)(void);
extern uint8_t lumo_trace_enabled;
extern char* lumo_trace_filename;
extern uint8_t lumo_ppu_trace_config_loaded;
extern char* lumo_ppu_trace_filename;
extern uint64_t lumo_ppu_trace_start_frame;
extern uint64_t lumo_ppu_trace_end_frame;

// The two active-low joypad bytes that FF00 reads (bit 0 right/A, 1 left/B,
// 2 up/select, 3 down/start); the front end computes them. Start 0xFF.
extern uint8_t g_joypad_dpad;
extern uint8_t g_joypad_buttons;

// ---------------------------------------------------------------------------
// Context lifecycle
// ---------------------------------------------------------------------------

GBContext* gb_context_create(const GBConfig* config);
void gb_context_destroy(GBContext* ctx);
void gb_context_reset(GBContext* ctx, bool hard);
uint32_t* gb_get_framebuffer(GBContext* ctx);
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks);
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right);

// Cartridge image loading.
bool gb_context_load_rom(GBContext* ctx, const uint8_t* data, uint64_t size);
bool gb_detect_mbc1_multicart(const uint8_t* data, uint64_t size);

// ---------------------------------------------------------------------------
// Memory bus
// ---------------------------------------------------------------------------

uint8_t lumo_read8_impl(GBContext* ctx, uint16_t addr, bool oam_bug);
void lumo_write8_impl(GBContext* ctx, uint16_t addr, uint8_t value, bool oam_bug);
uint8_t gb_read8(GBContext* ctx, uint16_t addr);
void gb_write8(GBContext* ctx, uint16_t addr, uint8_t value);
uint16_t gb_read16(GBContext* ctx, uint16_t addr);
void gb_write16(GBContext* ctx, uint16_t addr, uint16_t value);

// 1 sends every access of gb_read8_inline and gb_write8_inline through
// gb_read8 and gb_write8, so that a tool that watches those entry points
// sees them all. 0 normally.
extern uint8_t lumo_bus_observed;

// gb_read8 and gb_write8 for the code runners' hot paths: work RAM (not its
// echo) and high RAM without a call while no OAM DMA can conflict; every
// other address through the bus. The same accesses with the same effects.
inline bool gb_bus_plain_access(const GBContext* ctx) {
    return (ctx->dma.active | ctx->dma.start_pending | lumo_bus_observed) == 0;
}
// The byte of work RAM (not its echo) or high RAM at addr; null elsewhere.
[[gnu::always_inline]] inline uint8_t* gb_plain_ram(GBContext* ctx, uint16_t addr) {
    if (addr >= 0xC000 && addr < 0xD000) return &ctx->wram[addr - 0xC000];
    if (addr >= 0xD000 && addr < 0xE000) return &ctx->wram[(uint32_t)(ctx->wram_bank & 7) * 0x1000 + (addr - 0xD000)];
    if (addr >= 0xFF80 && addr != 0xFFFF) return &ctx->hram[addr - 0xFF80];
    return nullptr;
}
inline uint8_t gb_read8_inline(GBContext* ctx, uint16_t addr) {
    if (gb_bus_plain_access(ctx)) [[likely]] {
        if (const uint8_t* byte = gb_plain_ram(ctx, addr)) return *byte;
    }
    return gb_read8(ctx, addr);
}
inline void gb_write8_inline(GBContext* ctx, uint16_t addr, uint8_t value) {
    if (gb_bus_plain_access(ctx)) [[likely]] {
        if (uint8_t* byte = gb_plain_ram(ctx, addr)) {
            *byte = value;
            return;
        }
    }
    gb_write8(ctx, addr, value);
}
uint16_t gb_resolve_rom_bank(GBContext* ctx, uint16_t addr);
bool gb_resolve_rom_offset(GBContext* ctx, uint16_t addr, uint64_t* offset);
bool gb_oam_dma_blocks_cpu_addr(GBContext* ctx, uint16_t addr);
bool gb_ppu_blocks_cpu_oam_write(GBContext* ctx);

// DMG OAM corruption.
bool lumo_dmg_accessed_oam_row(GBContext* ctx, size_t* row);
void lumo_trigger_oam_bug_write(GBContext* ctx, uint16_t addr);
void lumo_trigger_oam_bug_read(GBContext* ctx, uint16_t addr);

// ---------------------------------------------------------------------------
// CPU primitives: ALU and flags (no ticks, no bus)
// ---------------------------------------------------------------------------

// Every flag byte is written as exactly 0 or 1. Inline, so that the
// interpreter and the translated code compute flags without a call.
inline uint8_t gb_flag_bit(bool value) { return value ? 1 : 0; }

inline void gb_set_flags(GBContext* ctx, bool z, bool n, bool h, bool c) {
    ctx->f_z = gb_flag_bit(z);
    ctx->f_n = gb_flag_bit(n);
    ctx->f_h = gb_flag_bit(h);
    ctx->f_c = gb_flag_bit(c);
}

inline void gb_add8(GBContext* ctx, uint8_t n) {
    const unsigned sum = (unsigned)ctx->a + n;
    gb_set_flags(ctx, (uint8_t)sum == 0, false, (ctx->a & 0xF) + (n & 0xF) > 0xF, sum > 0xFF);
    ctx->a = (uint8_t)sum;
}

inline void gb_adc8(GBContext* ctx, uint8_t n) {
    const unsigned carry = ctx->f_c;
    const unsigned sum = (unsigned)ctx->a + n + carry;
    gb_set_flags(ctx, (uint8_t)sum == 0, false, (ctx->a & 0xF) + (n & 0xF) + carry > 0xF, sum > 0xFF);
    ctx->a = (uint8_t)sum;
}

inline void gb_sub8(GBContext* ctx, uint8_t n) {
    const uint8_t result = (uint8_t)(ctx->a - n);
    gb_set_flags(ctx, result == 0, true, (n & 0xF) > (ctx->a & 0xF), n > ctx->a);
    ctx->a = result;
}

inline void gb_sbc8(GBContext* ctx, uint8_t n) {
    const int carry = ctx->f_c;
    const int difference = (int)ctx->a - (int)n - carry;
    const uint8_t result = (uint8_t)difference;
    gb_set_flags(ctx, result == 0, true, (n & 0xF) + carry > (ctx->a & 0xF), difference < 0);
    ctx->a = result;
}

inline void gb_and8(GBContext* ctx, uint8_t n) {
    ctx->a &= n;
    gb_set_flags(ctx, ctx->a == 0, false, true, false);
}

inline void gb_or8(GBContext* ctx, uint8_t n) {
    ctx->a |= n;
    gb_set_flags(ctx, ctx->a == 0, false, false, false);
}

inline void gb_xor8(GBContext* ctx, uint8_t n) {
    ctx->a ^= n;
    gb_set_flags(ctx, ctx->a == 0, false, false, false);
}

inline void gb_cp8(GBContext* ctx, uint8_t n) {
    gb_set_flags(ctx, ctx->a == n, true, (n & 0xF) > (ctx->a & 0xF), n > ctx->a);
}

inline uint8_t gb_inc8(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v + 1);
    ctx->f_z = gb_flag_bit(result == 0);
    ctx->f_n = 0;
    ctx->f_h = gb_flag_bit((v & 0xF) == 0xF);
    return result;
}

inline uint8_t gb_dec8(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v - 1);
    ctx->f_z = gb_flag_bit(result == 0);
    ctx->f_n = 1;
    ctx->f_h = gb_flag_bit((v & 0xF) == 0);
    return result;
}

inline uint8_t gb_rlc(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 1) | (v >> 7));
    gb_set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

inline uint8_t gb_rrc(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v >> 1) | (v << 7));
    gb_set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

inline uint8_t gb_rl(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 1) | ctx->f_c);
    gb_set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

inline uint8_t gb_rr(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((ctx->f_c << 7) | (v >> 1));
    gb_set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

inline uint8_t gb_sla(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v << 1);
    gb_set_flags(ctx, result == 0, false, false, (v & 0x80) != 0);
    return result;
}

inline uint8_t gb_sra(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v >> 1) | (v & 0x80));
    gb_set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

inline uint8_t gb_swap(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)((v << 4) | (v >> 4));
    gb_set_flags(ctx, result == 0, false, false, false);
    return result;
}

inline uint8_t gb_srl(GBContext* ctx, uint8_t v) {
    const uint8_t result = (uint8_t)(v >> 1);
    gb_set_flags(ctx, result == 0, false, false, (v & 0x01) != 0);
    return result;
}

inline void gb_bit(GBContext* ctx, uint8_t bit, uint8_t v) {
    ctx->f_z = gb_flag_bit(((v >> (bit & 7)) & 1) == 0);
    ctx->f_n = 0;
    ctx->f_h = 1;
}

inline void gb_rlca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | (a >> 7));
    gb_set_flags(ctx, false, false, false, (a & 0x80) != 0);
}

inline void gb_rrca(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a >> 1) | (a << 7));
    gb_set_flags(ctx, false, false, false, (a & 0x01) != 0);
}

inline void gb_rla(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((a << 1) | ctx->f_c);
    gb_set_flags(ctx, false, false, false, (a & 0x80) != 0);
}

inline void gb_rra(GBContext* ctx) {
    const uint8_t a = ctx->a;
    ctx->a = (uint8_t)((ctx->f_c << 7) | (a >> 1));
    gb_set_flags(ctx, false, false, false, (a & 0x01) != 0);
}

inline void gb_daa(GBContext* ctx) {
    int value = ctx->a;
    if (!ctx->f_n) {
        if (ctx->f_h || (value & 0x0F) > 9) value += 0x06;
        if (ctx->f_c || value >= 0xA0) value += 0x60;
        if (value > 0xFF) ctx->f_c = 1;
    } else {
        if (ctx->f_h) value -= 0x06;
        if (ctx->f_c) value -= 0x60;
    }
    ctx->f_h = 0;
    ctx->a = (uint8_t)value;
    ctx->f_z = gb_flag_bit(ctx->a == 0);
}

inline void gb_add16(GBContext* ctx, uint16_t v) {
    const uint32_t hl = ctx->hl;
    const uint32_t sum = hl + v;
    ctx->f_n = 0;
    ctx->f_h = gb_flag_bit((hl & 0xFFF) + (v & 0xFFF) > 0xFFF);
    ctx->f_c = gb_flag_bit(sum > 0xFFFF);
    ctx->hl = (uint16_t)sum;
}

// Packs the four flag bytes into F / unpacks F into them.
inline uint8_t gb_pack_flags(const GBContext* ctx) {
    return (uint8_t)(ctx->f_z << 7 | ctx->f_n << 6 | ctx->f_h << 5 | ctx->f_c << 4);
}
inline void gb_unpack_flags(GBContext* ctx, uint8_t f) {
    ctx->f_z = (f >> 7) & 1;
    ctx->f_n = (f >> 6) & 1;
    ctx->f_h = (f >> 5) & 1;
    ctx->f_c = (f >> 4) & 1;
}

// ---------------------------------------------------------------------------
// CPU primitives: timed operations
// ---------------------------------------------------------------------------

// The stack write of a push, call or restart: `lead` cycles before the
// first write, 8 in all; PC = new_pc (with set_pc) before the last cycle.
inline void lumo_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc);
// The stack read of a pop or return: `lead` cycles before the first read, 8
// in all, then `trailing` cycles; PC = the value (with set_pc) before them.
inline uint16_t lumo_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc, uint8_t trailing = 0);
[[gnu::always_inline]] inline void lumo_timed_push16(GBContext* ctx, uint16_t value) {
    lumo_timed_stack_write16(ctx, value, 8, false, 0);
}
[[gnu::always_inline]] inline uint16_t lumo_timed_pop16(GBContext* ctx) { return lumo_timed_stack_read16(ctx, 4, false); }
[[gnu::always_inline]] inline void lumo_timed_call(GBContext* ctx, uint16_t target, uint16_t return_address) {
    lumo_timed_stack_write16(ctx, return_address, 16, true, target);
}
[[gnu::always_inline]] inline void lumo_timed_call_after_imm16(GBContext* ctx, uint16_t target,
                                                               uint16_t return_address) {
    lumo_timed_stack_write16(ctx, return_address, 4, true, target);
}
[[gnu::always_inline]] inline void lumo_timed_rst(GBContext* ctx, uint16_t vector, uint16_t return_address) {
    lumo_timed_stack_write16(ctx, return_address, 8, true, vector);
}
[[gnu::always_inline]] inline void lumo_timed_ret(GBContext* ctx) { lumo_timed_stack_read16(ctx, 4, true, 4); }
[[gnu::always_inline]] inline void lumo_timed_ret_cc(GBContext* ctx) { lumo_timed_stack_read16(ctx, 8, true, 4); }
void lumo_timed_reti(GBContext* ctx);
// Jumps: PC = target between the last tick and the one before it.
void lumo_timed_jump_ticks(GBContext* ctx, uint16_t target, uint8_t cycles);
inline void lumo_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles);
inline void lumo_timed_inc16(GBContext* ctx, uint16_t* reg);
inline void lumo_timed_dec16(GBContext* ctx, uint16_t* reg);
inline uint8_t lumo_timed_hl_read_auto(GBContext* ctx, int8_t delta);
inline void lumo_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta);
// The same operations with every tick and access on its own, through the
// bus (core/timed.cpp): what the inline forms do outside their quick case.
void lumo_timed_stack_write16_bus(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc, uint16_t new_pc);
uint16_t lumo_timed_stack_read16_bus(GBContext* ctx, uint8_t lead, bool set_pc, uint8_t trailing);
void lumo_timed_step16_bus(GBContext* ctx, uint16_t* reg, int8_t delta);
uint8_t lumo_timed_hl_read_auto_bus(GBContext* ctx, int8_t delta);
void lumo_timed_hl_write_auto_bus(GBContext* ctx, uint8_t value, int8_t delta);
void lumo_timed_add_sp(GBContext* ctx, uint16_t operand_addr);
void lumo_timed_ld_hl_sp_n(GBContext* ctx, uint16_t operand_addr);

// ---------------------------------------------------------------------------
// Clock, interrupts and run loop
// ---------------------------------------------------------------------------

constexpr uint32_t GB_CYCLES_PER_FRAME = 70224;
constexpr uint32_t GB_CYCLES_PER_SECOND = 4194304;

// The full tick, and the clock's quick path for cycles in which no unit has
// anything to do but count.
void gb_tick_full(GBContext* ctx, uint32_t cycles);
// A tick inside the quiet stretch (cycles below `quiet_cycles`): it only
// counts. Two such ticks with nothing but register changes between them pass
// as one of their sum.
[[gnu::always_inline]] inline void gb_tick_quiet(GBContext* ctx, uint32_t cycles) { ctx->quiet_cycles -= cycles; }
// The CPU cycles that the counters lag inside the quiet stretch.
inline uint32_t gb_clock_lag(const GBContext* ctx) { return ctx->quiet_counted - ctx->quiet_cycles; }
// The divider now (it counts CPU cycles), with the cycles that it lags.
inline uint16_t gb_div_now(const GBContext* ctx) { return (uint16_t)(ctx->div_counter + gb_clock_lag(ctx)); }
// `cycles` now (system cycles), with the cycles that it lags.
inline uint32_t gb_cycles_now(const GBContext* ctx) {
    const uint32_t lag = gb_clock_lag(ctx);
    return ctx->cycles + (ctx->cgb_double_speed ? (lag + ctx->cgb_system_cycle_remainder) >> 1 : lag);
}
// Brings the counters that quiet ticks leave lagging up to date.
void gb_clock_settle_lagging(GBContext* ctx);
inline void gb_clock_settle(GBContext* ctx) {
    if (ctx->quiet_counted != ctx->quiet_cycles) gb_clock_settle_lagging(ctx);
}
[[gnu::always_inline]] inline void gb_tick(GBContext* ctx, uint32_t cycles) {
    if (cycles >= ctx->quiet_cycles) [[unlikely]] {
        gb_tick_full(ctx, cycles);
        return;
    }
    gb_tick_quiet(ctx, cycles);
}
// Inside the quiet stretch the jump's two ticks pass as one.
[[gnu::always_inline]] inline void lumo_timed_jump(GBContext* ctx, uint16_t target, uint8_t cycles) {
    if (cycles != 0 && cycles < ctx->quiet_cycles) {
        gb_tick_quiet(ctx, cycles);
        ctx->pc = target;
        return;
    }
    lumo_timed_jump_ticks(ctx, target, cycles);
}
// Inside the quiet stretch, with the accesses on work RAM or high RAM while
// no OAM DMA runs, the timed operations' ticks pass as one and their
// accesses take no bus: a quiet tick only counts and those memories have no
// side effects. Anything else takes the general form.
[[gnu::always_inline]] inline void lumo_timed_stack_write16(GBContext* ctx, uint16_t value, uint8_t lead, bool set_pc,
                                                            uint16_t new_pc) {
    const uint32_t cycles = (uint32_t)lead + 8;
    if (cycles < ctx->quiet_cycles && gb_bus_plain_access(ctx)) [[likely]] {
        uint8_t* const high = gb_plain_ram(ctx, (uint16_t)(ctx->sp - 1));
        uint8_t* const low = gb_plain_ram(ctx, (uint16_t)(ctx->sp - 2));
        if (high && low) [[likely]] {
            gb_tick_quiet(ctx, cycles);
            ctx->sp = (uint16_t)(ctx->sp - 2);
            *high = (uint8_t)(value >> 8);
            *low = (uint8_t)value;
            if (set_pc) ctx->pc = new_pc;
            return;
        }
    }
    lumo_timed_stack_write16_bus(ctx, value, lead, set_pc, new_pc);
}
[[gnu::always_inline]] inline uint16_t lumo_timed_stack_read16(GBContext* ctx, uint8_t lead, bool set_pc,
                                                               uint8_t trailing) {
    const uint32_t cycles = (uint32_t)lead + 8 + trailing;
    if (cycles < ctx->quiet_cycles && gb_bus_plain_access(ctx)) [[likely]] {
        const uint8_t* const low = gb_plain_ram(ctx, ctx->sp);
        const uint8_t* const high = gb_plain_ram(ctx, (uint16_t)(ctx->sp + 1));
        if (low && high) [[likely]] {
            gb_tick_quiet(ctx, cycles);
            const uint16_t value = (uint16_t)(*low | *high << 8);
            ctx->sp = (uint16_t)(ctx->sp + 2);
            if (set_pc) ctx->pc = value;
            return value;
        }
    }
    return lumo_timed_stack_read16_bus(ctx, lead, set_pc, trailing);
}
// 16-bit increment or decrement: 8 cycles; off FE00-FEFF no corruption check can act.
[[gnu::always_inline]] inline void lumo_timed_inc16(GBContext* ctx, uint16_t* reg) {
    if (8 < ctx->quiet_cycles && (*reg >> 8) != 0xFE) [[likely]] {
        gb_tick_quiet(ctx, 8);
        *reg = (uint16_t)(*reg + 1);
        return;
    }
    lumo_timed_step16_bus(ctx, reg, 1);
}
[[gnu::always_inline]] inline void lumo_timed_dec16(GBContext* ctx, uint16_t* reg) {
    if (8 < ctx->quiet_cycles && (*reg >> 8) != 0xFE) [[likely]] {
        gb_tick_quiet(ctx, 8);
        *reg = (uint16_t)(*reg - 1);
        return;
    }
    lumo_timed_step16_bus(ctx, reg, -1);
}
// HL with auto-increment: the access at the old HL after 7 of 8 cycles.
[[gnu::always_inline]] inline uint8_t lumo_timed_hl_read_auto(GBContext* ctx, int8_t delta) {
    if (8 < ctx->quiet_cycles && gb_bus_plain_access(ctx)) [[likely]] {
        if (const uint8_t* byte = gb_plain_ram(ctx, ctx->hl)) [[likely]] {
            gb_tick_quiet(ctx, 8);
            ctx->hl = (uint16_t)(ctx->hl + delta);
            return *byte;
        }
    }
    return lumo_timed_hl_read_auto_bus(ctx, delta);
}
[[gnu::always_inline]] inline void lumo_timed_hl_write_auto(GBContext* ctx, uint8_t value, int8_t delta) {
    if (8 < ctx->quiet_cycles && gb_bus_plain_access(ctx)) [[likely]] {
        if (uint8_t* byte = gb_plain_ram(ctx, ctx->hl)) [[likely]] {
            gb_tick_quiet(ctx, 8);
            ctx->hl = (uint16_t)(ctx->hl + delta);
            *byte = value;
            return;
        }
    }
    lumo_timed_hl_write_auto_bus(ctx, value, delta);
}
// Counts into TIMA the timer edges that a quiet stretch let pass.
void gb_timer_catch_up(GBContext* ctx);
// Ends the quiet stretch: the lagging counters and the timer catch up and the
// next tick takes the full path.
inline void gb_clock_changed(GBContext* ctx) {
    gb_clock_settle(ctx);
    if (ctx->quiet_timer) {
        gb_timer_catch_up(ctx);
        ctx->quiet_timer = 0;
    }
    ctx->quiet_cycles = 0;
    ctx->quiet_counted = 0;
}
void gb_add_cycles(GBContext* ctx, uint32_t cycles);
void gb_sync(GBContext* ctx);
void lumo_audio_sync(GBContext* ctx);
void gb_handle_interrupts(GBContext* ctx);
uint32_t gb_run_cycles(GBContext* ctx, uint32_t budget);
uint32_t gb_step(GBContext* ctx);
uint32_t gb_debug_step(GBContext* ctx, bool use_interpreter);
void gb_reset_frame(GBContext* ctx);
void lumo_execute_halt(GBContext* ctx, uint16_t next_pc, uint32_t cycles);
void gb_stop(GBContext* ctx);
bool gb_stop_should_resume(GBContext* ctx);

// ---------------------------------------------------------------------------
// Timer, serial port, OAM DMA and HDMA
// ---------------------------------------------------------------------------

// The divider bit that clocks TIMA for TAC's input select (TAC & 3).
inline uint16_t gb_timer_mask(uint8_t tac) {
    constexpr uint16_t k_masks[4] = {0x200, 0x008, 0x020, 0x080};
    return k_masks[tac & 3];
}
void gb_timer_tick(GBContext* ctx, uint32_t cycles);
void gb_timer_tick_scalar(GBContext* ctx, uint32_t cycles);
void gb_timer_write_div(GBContext* ctx);
void gb_timer_write_tac(GBContext* ctx, uint8_t value);
void gb_serial_tick(GBContext* ctx, uint32_t cycles);
void gb_dma_tick(GBContext* ctx, uint32_t cycles);
void gb_dma_advance_active(GBContext* ctx, uint32_t cycles);
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t addr);
void gb_hdma_start(GBContext* ctx, uint8_t value);
void lumo_hdma_hblank(GBContext* ctx);
void gb_hdma_copy_block(GBContext* ctx);
uint8_t gb_hdma_status_read(GBContext* ctx);
void gb_hdma_refresh_registers(GBContext* ctx);

// ---------------------------------------------------------------------------
// Entry points of the code runners, provided by generated/ and interpreter/
// (declared here because the run loop calls them).
// ---------------------------------------------------------------------------

void gb_dispatch(GBContext* ctx, uint16_t pc);
void gb_interpret(GBContext* ctx, uint16_t pc);
