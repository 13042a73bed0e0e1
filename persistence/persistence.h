// Battery RAM and cartridge-clock records, the save id, savestates, the
// machine-state JSON and the save files on disk.
#pragma once

#include <cstdint>

#include "core/gb.h"

void gb_context_try_load_battery_ram(GBContext* ctx);
void gb_context_try_load_rtc(GBContext* ctx);
bool gb_context_save_ram(GBContext* ctx);
