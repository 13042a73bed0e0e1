// Process-wide switches of the interpreter, the stubs and the fallback books.
// The driver sets them from the command line before the first frame.
#include "interpreter/interpreter.h"

uint8_t lumo_test_breakpoint_enabled = 0;
uint8_t lumo_dispatch_fallback_tracking_enabled = 0;
GBContext* lumo_interpreter_summary_ctx = nullptr;
uint8_t lumo_interpreter_summary_enabled = 0;
uint32_t lumo_interpreter_summary_limit = 8;
