// The port-module hooks. No port module is ever attached to a context, so
// events find nobody, the snapshot is all zero and detaching does nothing.
#include "diagnostics/diagnostics.h"

int lumo_port_input(GBContext*, GBPortEvent) { return GB_PORT_NOT_ATTACHED; }

GBPortSnapshot lumo_port_snapshot(GBContext*) { return GBPortSnapshot{}; }

void lumo_port_detach(GBContext*) {}
