// Watches the machine clock from inside, to test on which cycle an
// operation's ticks end and its bus accesses fall, with no hook in the
// product code.
//
// How: the probe keeps a serial transfer running with one cycle left, so the
// transfer ends inside every tick that advances time and calls the
// `serial_byte` callback there, after the tick's cycles were counted. The
// callback records `cycles` (relative to the arming), snapshots watched bytes,
// stamps bytes with the current cycle offset and re-arms the transfer. It puts
// SB, SC and the serial bit of IF back as they were, so the transfer leaves
// no trace.
//
//   - tick_ends: the cycle offset at the end of every tick with n > 0.
//   - tick_calls(): calls of gb_tick on the full path, zero-cycle ones
//     included (counted through the instruction-limit counter).
//   - watch(byte): changed_at(watch) is the cycle offset at which the byte
//     changed: an access between two ticks falls on the end of the first.
//     Use it for writes (the target must differ from the value written).
//   - stamp(byte): the byte holds the current cycle offset at every moment,
//     so a read of it returns the cycle on which the read fell.
//
// Limits: normal speed only (double speed counts the ticks' machine cycles);
// the operation must not touch the serial port; a running serial transfer
// rules out the halted idle skip and the benchmark shortcut.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/gb.h"

namespace gbtest {

struct TickProbe {
    GBContext* ctx;
    uint32_t origin;
    std::vector<uint32_t> tick_ends;
    std::vector<const uint8_t*> watched;
    std::vector<std::vector<uint8_t>> watched_values;  // [watch][record]; record 0 = at arming
    std::vector<uint8_t*> stamped;
    uint8_t kept_sb, kept_sc, kept_if_serial;
    void (*kept_callback)(GBContext*, uint8_t);
    uint64_t kept_limit, kept_count;

    explicit TickProbe(GBContext* context) : ctx(context), origin(context->cycles) {
        kept_sb = ctx->io[GB_IO_SB];
        kept_sc = ctx->io[GB_IO_SC];
        kept_if_serial = ctx->io[GB_IO_IF] & GB_INT_SERIAL;
        kept_callback = ctx->callbacks.serial_byte;
        kept_limit = lumo_instruction_limit;
        kept_count = lumo_instruction_count;
        lumo_instruction_limit = std::numeric_limits<uint64_t>::max();
        lumo_instruction_count = 0;
        current() = this;
        ctx->callbacks.serial_byte = &TickProbe::on_tick_end;
        rearm();
    }
    ~TickProbe() {
        ctx->serial_active = 0;
        ctx->serial_cycles_remaining = 0;
        ctx->callbacks.serial_byte = kept_callback;
        lumo_instruction_limit = kept_limit;
        lumo_instruction_count = kept_count;
        current() = nullptr;
    }
    TickProbe(const TickProbe&) = delete;
    TickProbe& operator=(const TickProbe&) = delete;

    size_t watch(const void* byte) {
        watched.push_back(static_cast<const uint8_t*>(byte));
        watched_values.push_back({*static_cast<const uint8_t*>(byte)});
        return watched.size() - 1;
    }
    void stamp(uint8_t* byte) {
        stamped.push_back(byte);
        *byte = 0;
    }
    uint64_t tick_calls() const { return lumo_instruction_count; }

    // Cycle offset at which the watched byte first changed, or -1.
    int changed_at(size_t index) const {
        const std::vector<uint8_t>& values = watched_values[index];
        for (size_t record = 1; record < values.size(); ++record) {
            if (values[record] != values[0]) return record == 1 ? 0 : (int)tick_ends[record - 2];
        }
        return -1;
    }

    static TickProbe*& current() {
        static TickProbe* probe = nullptr;
        return probe;
    }

    void rearm() {
        ctx->serial_active = 1;
        ctx->serial_cycles_remaining = 1;
    }

    static void on_tick_end(GBContext* context, uint8_t) {
        TickProbe* probe = current();
        if (!probe || probe->ctx != context) return;
        const uint32_t offset = context->cycles - probe->origin;
        probe->tick_ends.push_back(offset);
        for (size_t i = 0; i < probe->watched.size(); ++i) probe->watched_values[i].push_back(*probe->watched[i]);
        for (uint8_t* byte : probe->stamped) *byte = (uint8_t)offset;
        context->io[GB_IO_SB] = probe->kept_sb;
        context->io[GB_IO_SC] = probe->kept_sc;
        context->io[GB_IO_IF] = (uint8_t)((context->io[GB_IO_IF] & ~GB_INT_SERIAL) | probe->kept_if_serial);
        probe->rearm();
    }
};

}  // namespace gbtest
