// Placeholder persistence: battery RAM and clock records are neither loaded
// nor saved yet. Replaced when savestates and save files land.
#include "persistence/persistence.h"

void gb_context_try_load_battery_ram(GBContext*) {}
void gb_context_try_load_rtc(GBContext*) {}
bool gb_context_save_ram(GBContext*) { return false; }
