// Counts the runs of the background span shortcut and the stretches of lines
// drawn by the line renderer: the test executable is linked with both entry
// points wrapped by their linker names (CMakeLists.txt).
#include <cstdint>

struct GBPpu;
struct GBContext;

int g_background_spans = 0;
int g_line_renders = 0;

extern "C" {
void __real__Z26ppu_render_background_spanP5GBPpuP9GBContextj(GBPpu*, GBContext*, uint32_t);
void __wrap__Z26ppu_render_background_spanP5GBPpuP9GBContextj(GBPpu* ppu, GBContext* ctx, uint32_t count) {
    g_background_spans++;
    __real__Z26ppu_render_background_spanP5GBPpuP9GBContextj(ppu, ctx, count);
}

void __real__Z15ppu_render_lineP5GBPpuP9GBContextjjjh(GBPpu*, GBContext*, unsigned, unsigned, unsigned, uint8_t);
void __wrap__Z15ppu_render_lineP5GBPpuP9GBContextjjjh(GBPpu* ppu, GBContext* ctx, unsigned first, unsigned end,
                                                      unsigned window_column, uint8_t window_x) {
    g_line_renders++;
    __real__Z15ppu_render_lineP5GBPpuP9GBContextjjjh(ppu, ctx, first, end, window_column, window_x);
}
}
