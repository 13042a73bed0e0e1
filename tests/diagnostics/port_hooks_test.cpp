// The port-module hooks with no module attached: events change nothing, the
// snapshot is zero, detaching is harmless.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/gb.h"
#include "diagnostics/diagnostics.h"

TEST(PortHooks, EventsFindNoModuleAndChangeNothing) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(ctx), reinterpret_cast<uint8_t*>(ctx) + sizeof(*ctx));
    // F2 / toggle_port_ui, F3, and the ends of the type range.
    const GBPortEvent events[] = {{0, 1}, {10, 1}, {5, 0}};
    for (const GBPortEvent& event : events) {
        EXPECT_EQ(lumo_port_input(ctx, event), GB_PORT_NOT_ATTACHED);
        EXPECT_EQ(lumo_port_input(nullptr, event), GB_PORT_NOT_ATTACHED);
    }
    EXPECT_EQ(std::memcmp(before.data(), ctx, sizeof(*ctx)), 0);
    gb_context_destroy(ctx);
}

TEST(PortHooks, SnapshotIsZeroSoInputIsNeverDiverted) {
    GBContext* ctx = gb_context_create(nullptr);
    ASSERT_NE(ctx, nullptr);
    for (GBContext* c : {ctx, static_cast<GBContext*>(nullptr)}) {
        const GBPortSnapshot snapshot = lumo_port_snapshot(c);
        for (uint64_t word : snapshot.words) EXPECT_EQ(word, 0u);
    }
    lumo_port_detach(ctx);
    lumo_port_detach(nullptr);
    EXPECT_EQ(ctx->port_module, nullptr);
    gb_context_destroy(ctx);
}
