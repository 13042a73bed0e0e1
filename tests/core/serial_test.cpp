// The serial port with no partner connected.
#include <gtest/gtest.h>

#include <vector>

#include "core_fixture.h"

using namespace gbtest;

namespace {
// The callback receives just a context and a value, so sent bytes collect in this shared vector.
// It holds the traffic since the last serial_machine call, which empties it.
std::vector<uint8_t> g_sent;
void record_byte(GBContext*, uint8_t value) { g_sent.push_back(value); }

ContextPtr serial_machine(Model model, bool enabled = true) {
    GBConfig config = make_config(model, /*audio=*/false);
    // The flag goes into the config before gb_context_create, because the context is built from
    // that struct.
    config.serial_enabled = enabled ? 1 : 0;
    ContextPtr ctx(gb_context_create(&config));
    lcd_off(ctx.get());
    ctx->callbacks.serial_byte = record_byte;
    g_sent.clear();
    return ctx;
}
}  // namespace

TEST(Serial, InternalClockTransferShiftsOutSbAndInOnes) {
    struct Case {
        Model model;
        uint8_t control;
        uint32_t duration;
    };
    const Case cases[] = {
        {Model::dmg, 0x81, 4096},
        {Model::dmg, 0x83, 4096},  // the fast clock is a CGB-mode feature
        {Model::cgb, 0x81, 4096},
        {Model::cgb, 0x83, 128},
        {Model::cgb_compat, 0x83, 4096},
    };
    for (const Case& k : cases) {
        ContextPtr ctx = serial_machine(k.model);
        GBContext* c = ctx.get();
        gb_write8(c, 0xFF01, 0x42);
        gb_write8(c, 0xFF02, k.control);
        // Unused control bits read as ones: 0x81 reads back as 0xFF on DMG (mask 0x7E) but as 0xFD
        // on CGB hardware (mask 0x7C), where bit 1 is real.
        EXPECT_EQ(gb_read8(c, 0xFF02), k.control | (gb_is_cgb_hardware(c) ? 0x7C : 0x7E));
        EXPECT_EQ(c->serial_active, 1);
        // Stopping one cycle short pins the exact end: after 4095 of 4096 cycles there must be no
        // interrupt and no byte yet.
        gb_tick(c, k.duration - 1);
        EXPECT_EQ(c->serial_active, 1) << model_name(k.model);
        EXPECT_EQ(c->io[GB_IO_IF] & GB_INT_SERIAL, 0);
        EXPECT_TRUE(g_sent.empty());
        gb_tick(c, 1);
        SCOPED_TRACE(model_name(k.model));
        EXPECT_EQ(c->serial_active, 0);
        EXPECT_EQ(gb_read8(c, 0xFF01), 0xFF);
        // Completion clears bit 7 alone, so 0x81 on CGB ends as 0x7D.
        EXPECT_EQ(gb_read8(c, 0xFF02), gb_is_cgb_hardware(c) ? (k.control | 0x7C) & 0x7F : 0x7F);
        EXPECT_NE(c->io[GB_IO_IF] & GB_INT_SERIAL, 0);
        EXPECT_EQ(g_sent, std::vector<uint8_t>{0x42});
    }
}

TEST(Serial, NothingStartsOnTheExternalClockOrWhenDisabled) {
    {
        ContextPtr ctx = serial_machine(Model::dmg);
        gb_write8(ctx.get(), 0xFF02, 0x80);
        // Longer than two full 4096-cycle transfers, so one started by mistake would have
        // finished.
        gb_tick(ctx.get(), 10000);
        EXPECT_EQ(ctx->serial_active, 0);
        EXPECT_EQ(gb_read8(ctx.get(), 0xFF02), 0xFE);  // bit 7 stays
        EXPECT_EQ(ctx->io[GB_IO_IF] & GB_INT_SERIAL, 0);
    }
    {
        ContextPtr ctx = serial_machine(Model::dmg, /*enabled=*/false);
        gb_write8(ctx.get(), 0xFF02, 0x81);
        gb_tick(ctx.get(), 10000);
        EXPECT_EQ(ctx->serial_active, 0);
        EXPECT_TRUE(g_sent.empty());
    }
}

TEST(Serial, AControlWriteStopsARunningTransfer) {
    ContextPtr ctx = serial_machine(Model::dmg);
    GBContext* c = ctx.get();
    gb_write8(c, 0xFF02, 0x81);
    gb_tick(c, 2000);
    gb_write8(c, 0xFF02, 0x01);
    EXPECT_EQ(c->serial_active, 0);
    EXPECT_EQ(c->serial_cycles_remaining, 0u);
    // Only 2096 cycles were left, so a transfer that survived the control write would have
    // delivered its byte here.
    gb_tick(c, 5000);
    EXPECT_TRUE(g_sent.empty());
    // A new start begins a whole transfer.
    gb_write8(c, 0xFF02, 0x81);
    EXPECT_EQ(c->serial_cycles_remaining, 4096u);
}
