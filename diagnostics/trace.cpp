// The entry trace and the picture-unit trace.
//
// The entry trace names every code address that the dispatcher looks up and
// every address at which the interpreter starts or lands after a jump or
// call, one "bank:address" line each. The picture-unit trace writes, for the
// frames chosen through LUMO_PPU_TRACE_FRAMES, one key=value line per line
// timing, register write, STAT evaluation, interrupt dispatch, VRAM and OAM
// write, OAM DMA start and OAM snapshot.
//
// Both writers sit on hot paths (every dispatch, every bus write to video
// memory, every picture-unit event), so each returns after a test or two
// while its trace is closed.
//
// Streams: each context opens the named files when it is created and closes
// them when it is destroyed. Two contexts alive at once (the differential
// tester's pair), or the two traces of one context, may name the same file;
// they then share one stream, so their lines follow each other in the order
// written instead of overwriting each other from offset 0.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "ppu/ppu.h"

namespace {

// ---- Configuration ------------------------------------------------------------------

// An unsigned decimal number; text that is not one reads as 0, and a number
// too large for 64 bits as the largest frame number.
uint64_t parse_frame_number(const char* text, size_t length) {
    uint64_t value = 0;
    bool too_large = false;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        const uint64_t digit = (uint64_t)(text[i] - '0');
        if (value > (UINT64_MAX - digit) / 10) too_large = true;
        else value = value * 10 + digit;
    }
    return too_large ? UINT64_MAX : value;
}

// ---- Shared streams -------------------------------------------------------------------

struct OpenTrace {
    FILE* file;
    dev_t device;
    ino_t inode;
    unsigned users;
    const char* what;  // how a failure names it
    char* name;        // the file name it was opened with
};

// A process rarely holds more than two contexts, each with two traces.
constexpr size_t k_max_open_traces = 8;
OpenTrace g_open_traces[k_max_open_traces];

OpenTrace* find_open_trace(const struct stat& st) {
    for (OpenTrace& t : g_open_traces)
        if (t.file && t.device == st.st_dev && t.inode == st.st_ino) return &t;
    return nullptr;
}

// Opens `name` for writing (truncated), or joins the stream that another
// live trace already has on the same file. A file that cannot be opened is
// named as a failed output.
FILE* open_trace_stream(const char* name, const char* what) {
    struct stat st;
    if (stat(name, &st) == 0) {
        if (OpenTrace* shared = find_open_trace(st)) {
            shared->users++;
            return shared->file;
        }
    }
    FILE* file = std::fopen(name, "w");
    if (!file) {
        lumo_output_failed(what, name, errno);
        return nullptr;
    }
    if (fstat(fileno(file), &st) == 0) {
        for (OpenTrace& t : g_open_traces) {
            if (!t.file) {
                t = OpenTrace{file, st.st_dev, st.st_ino, 1, what, strdup(name)};
                break;
            }
        }
    }
    return file;
}

// Leaves the stream; the last user closes it, and a write or close that
// failed on the way (a full disk) is named as a failed output.
void close_trace_stream(FILE* file) {
    if (!file) return;
    for (OpenTrace& t : g_open_traces) {
        if (t.file == file) {
            if (--t.users == 0) {
                if (const int error = lumo_output_close(file)) lumo_output_failed(t.what, t.name, error);
                std::free(t.name);
                t = OpenTrace{};
            } else {
                std::fflush(file);
            }
            return;
        }
    }
    std::fclose(file);  // opened outside the table
}

// ---- Picture-unit lines ----------------------------------------------------------------

// The frame being produced, counted from 1.
inline unsigned long long trace_frame(const GBContext* ctx) { return (unsigned long long)ctx->completed_frames + 1; }

// True when a picture-unit line is to be written now: the stream is open, a
// trace name is set and the frame lies in the window (0-0: every frame).
inline bool ppu_line_wanted(const GBContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file) return false;
    if (!lumo_ppu_trace_filename) return false;
    const uint64_t start = lumo_ppu_trace_start_frame, end = lumo_ppu_trace_end_frame;
    if (start == 0 && end == 0) return true;
    const uint64_t frame = ctx->completed_frames + 1;
    return frame >= start && frame <= end;
}

inline const char* text_or_dash(const char* text) { return text ? text : "-"; }

// LY and the STAT mode bits as the I/O block holds them, for the lines whose
// caller does not pass them.
inline unsigned io_ly(const GBContext* ctx) { return ctx->io ? ctx->io[GB_IO_LY] : 0; }
inline unsigned io_mode(const GBContext* ctx) { return ctx->io ? ctx->io[GB_IO_STAT] & 3u : 0; }
inline unsigned io_byte(const GBContext* ctx, uint8_t index) { return ctx->io ? ctx->io[index] : 0; }

// The program counter and the ROM bank mapped at it.
inline unsigned pc_bank(GBContext* ctx, uint16_t pc) { return gb_resolve_rom_bank(ctx, pc); }

// The "[VRAM-WRITE]" and "[OAM-WRITE]" lines share their layout.
void log_memory_write(GBContext* ctx, const char* tag, uint16_t addr, uint8_t value, bool accepted,
                      const char* reason) {
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n",
                 tag, trace_frame(ctx), ctx->frame_cycles, ctx->pc, pc_bank(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), addr, value, accepted ? 1u : 0u, text_or_dash(reason));
}

}  // namespace

// ---- Configuration and streams ---------------------------------------------------------

const char* lumo_set_trace_file(const char* path) {
    char* copy = path ? strdup(path) : nullptr;  // before the old copy goes: path may be it
    std::free(lumo_trace_filename);
    lumo_trace_filename = copy;
    return copy;
}

void lumo_trace_read_environment() {
    if (lumo_ppu_trace_config_loaded) return;
    lumo_ppu_trace_config_loaded = 1;

    const char* file = std::getenv("LUMO_PPU_TRACE");
    if (file && file[0] != '\0') lumo_ppu_trace_filename = strdup(file);

    const char* frames = std::getenv("LUMO_PPU_TRACE_FRAMES");
    if (frames && frames[0] != '\0') {
        const char* dash = std::strchr(frames, '-');
        if (dash) {
            lumo_ppu_trace_start_frame = parse_frame_number(frames, (size_t)(dash - frames));
            lumo_ppu_trace_end_frame = parse_frame_number(dash + 1, std::strlen(dash + 1));
        } else {
            lumo_ppu_trace_start_frame = parse_frame_number(frames, std::strlen(frames));
            lumo_ppu_trace_end_frame = lumo_ppu_trace_start_frame;
        }
    }
}

void lumo_trace_open_files(GBContext* ctx) {
    if (!ctx) return;
    if (lumo_trace_filename) {
        ctx->entry_trace_file = open_trace_stream(lumo_trace_filename, "entry trace");
        if (ctx->entry_trace_file) {
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[LUMO] Tracing entry points to %s\n", lumo_trace_filename);
        }
    }
    if (lumo_ppu_trace_filename) {
        ctx->ppu_trace_file = open_trace_stream(lumo_ppu_trace_filename, "picture-unit trace");
        if (ctx->ppu_trace_file) {
            std::fprintf(stderr, "[LUMO] Tracing PPU state to %s (frames %llu-%llu)\n", lumo_ppu_trace_filename,
                         (unsigned long long)lumo_ppu_trace_start_frame,
                         (unsigned long long)lumo_ppu_trace_end_frame);
        }
    }
}

void lumo_trace_close_files(GBContext* ctx) {
    if (!ctx) return;
    close_trace_stream(ctx->entry_trace_file);
    close_trace_stream(ctx->ppu_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    ctx->ppu_trace_file = nullptr;
}

// ---- Entry trace --------------------------------------------------------------------------

void lumo_log_trace(GBContext* ctx, uint16_t bank, uint16_t addr) {
    if (!ctx || ctx->entry_trace_enabled != 1) return;
    if (!ctx->entry_trace_file) return;
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", (int)bank, (unsigned)addr);
}

// ---- Picture-unit trace ----------------------------------------------------------------------

void lumo_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered) {
    if (!ppu_line_wanted(ctx)) return;
    const GBPpu* ppu = ctx->ppu;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 trace_frame(ctx), ctx->frame_cycles, ly, mode, ppu ? (unsigned)ppu->visible_mode : 0u,
                 ppu ? (unsigned)ppu->irq_mode : 0u, ppu ? (unsigned)ppu->mode3_dots : 0u,
                 ppu ? (unsigned)ppu->hblank_dots : 0u, ppu ? (unsigned)ppu->sprites : 0u, lcdc, stat, scx, scy, wx,
                 wy, bgp, obp0, obp1, window_line, window_triggered);
}

void lumo_log_ppu_register_write(GBContext* ctx, uint16_t addr, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode) {
    if (!ppu_line_wanted(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, ly, mode, addr, old_value, new_value);
}

void lumo_log_oam_snapshot(GBContext* ctx, const char* reason) {
    if (!ppu_line_wanted(ctx)) return;
    FILE* out = ctx->ppu_trace_file;
    const unsigned long long frame = trace_frame(ctx);
    std::fprintf(out, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n", frame,
                 ctx->frame_cycles, ctx->pc, pc_bank(ctx, ctx->pc), io_ly(ctx), io_mode(ctx), text_or_dash(reason));
    if (!ctx->oam) return;
    for (int i = 0; i < 40; ++i) {
        const uint8_t* entry = ctx->oam + i * 4;
        std::fprintf(out, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame, i, entry[0],
                     entry[1], entry[2], entry[3]);
    }
}

void lumo_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t sources, uint8_t enables, uint8_t active, uint8_t previous_line,
                             uint8_t new_line) {
    if (!ppu_line_wanted(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
                 "state=%X enable=%X active=%X prev=%u line=%u\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, pc_bank(ctx, ctx->pc), ly, mode, stat,
                 io_byte(ctx, GB_IO_IF), io_byte(ctx, GB_IO_IE), text_or_dash(reason), sources, enables, active,
                 previous_line, new_line);
}

void lumo_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (!ppu_line_wanted(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, pc_bank(ctx, ctx->pc), ly, mode, stat,
                 text_or_dash(reason), active, if_before, if_after);
}

void lumo_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp) {
    if (!ppu_line_wanted(ctx)) return;
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 trace_frame(ctx), ctx->frame_cycles, pc, pc_bank(ctx, pc), sp, vector, text_or_dash(name), bit,
                 if_before, ie);
}

void lumo_log_vram_write(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason) {
    if (!ppu_line_wanted(ctx)) return;
    log_memory_write(ctx, "VRAM-WRITE", addr, value, accepted, reason);
}

void lumo_log_oam_write(GBContext* ctx, uint16_t addr, uint8_t value, bool accepted, const char* reason) {
    if (!ppu_line_wanted(ctx)) return;
    log_memory_write(ctx, "OAM-WRITE", addr, value, accepted, reason);
}

void lumo_log_dma_start(GBContext* ctx, uint8_t page) {
    if (!ppu_line_wanted(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 trace_frame(ctx), ctx->frame_cycles, ctx->pc, pc_bank(ctx, ctx->pc), io_ly(ctx), io_mode(ctx),
                 page);
}
