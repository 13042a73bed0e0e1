// Counts the background span shortcut's runs: the test executable is linked
// with the shortcut's entry point wrapped by its linker name (CMakeLists.txt).
#include <cstdint>

struct GBPpu;
struct GBContext;

int g_background_spans = 0;

extern "C" {
void __real__Z26ppu_render_background_spanP5GBPpuP9GBContextj(GBPpu*, GBContext*, uint32_t);
void __wrap__Z26ppu_render_background_spanP5GBPpuP9GBContextj(GBPpu* ppu, GBContext* ctx, uint32_t count) {
    g_background_spans++;
    __real__Z26ppu_render_background_spanP5GBPpuP9GBContextj(ppu, ctx, count);
}
}
