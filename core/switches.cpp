// Process-wide switches that the machine core reads. The driver sets them
// from the command line before the first frame.
#include "core/gb.h"

uint8_t lumo_benchmark_fast_tick_enabled = 0;
uint8_t lumo_force_eager_audio = 0;
uint8_t lumo_force_scalar_timer = 0;
uint8_t lumo_idle_rounds_batched = 1;
uint64_t lumo_instruction_limit = 0;
uint64_t lumo_instruction_count = 0;
void (*lumo_instruction_limit_callback)(void) = nullptr;
uint8_t lumo_trace_enabled = 0;
uint8_t lumo_bus_observed = 0;
char* lumo_trace_filename = nullptr;
uint8_t lumo_ppu_trace_config_loaded = 0;
char* lumo_ppu_trace_filename = nullptr;
uint64_t lumo_ppu_trace_start_frame = 0;
uint64_t lumo_ppu_trace_end_frame = 0;

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;
