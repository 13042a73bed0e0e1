// The ten savestate slots as the menu and the shortcut keys use them. They
// belong to the save files on disk (platform/save_files.cpp), which define
// them; until that source is part of the build, GB_SAVESTATE_SLOTS is 0 and
// the front end says that savestates are not in this build.
#pragma once

#include <cstddef>

#include "core/gb.h"

#ifndef GB_SAVESTATE_SLOTS
#define GB_SAVESTATE_SLOTS 0
#endif

#if GB_SAVESTATE_SLOTS
// The last status line of a slot operation, shown by the settings menu.
extern char g_savestate_status[512];
// "<operation> slot <slot + 1> succeeded|failed[: <detail>]".
void set_savestate_status(const char* operation, int slot, bool success, const char* detail);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);
// The path of savestate slot 0-9; false when there is none.
bool sdl_get_savestate_path(char out[512], const GBContext* ctx, int slot);
#endif
