// Placeholder for the DMG OAM corruption: no access corrupts OAM yet.
// Replaced together with the picture unit, whose scan position it needs.
#include "core/gb.h"

bool lumo_dmg_accessed_oam_row(GBContext*, size_t*) { return false; }
void lumo_trigger_oam_bug_write(GBContext*, uint16_t) {}
void lumo_trigger_oam_bug_read(GBContext*, uint16_t) {}
