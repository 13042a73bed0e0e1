// Placeholder port hooks (no module is ever attached).
#include "diagnostics/diagnostics.h"

void lumo_port_detach(GBContext*) {}
