// The cartridge file dialog offered at start-up: a file picked there replaces
// the linked cartridge image as the source of ROM bytes for the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file chooser: true with the chosen path, false when cancelled or failed.
using GBRomChooser = bool (*)(std::string* path);

// The chooser gb_prompt_for_rom asks; tests put their own in its place.
extern GBRomChooser gb_rom_chooser;

// The desktop chooser: runs "zenity --file-selection" when a display exists
// and the front end is not in benchmark mode. With no display, in benchmark
// mode, without zenity, or on any failure it cancels at once, so an automated
// run never blocks here.
bool gb_rom_chooser_desktop(std::string* path);

// The desktop error box: "zenity --error" with the caption "Error" and
// `message` as plain text; blocks until the user dismisses it. False when
// zenity could not be run.
bool gb_rom_error_dialog_desktop(const char* message);

// Reads a whole cartridge file, from its whole header (336 bytes) up to
// 32 MiB, into a malloc'd buffer. On failure returns null, sets *error to the
// message for the user and, when `reason` is given, *reason to why (the
// system's error text, "empty", "over 32 MiB", ...).
uint8_t* gb_read_rom_file(const char* path, size_t* size, const char** error, std::string* reason = nullptr);

// Asks the chooser for a cartridge file and reads it. Sets *size to 0 first;
// returns the malloc'd file contents (the caller frees them) with *size set,
// or null when cancelled or failed. Errors are shown to the user, the message
// with the file name and the reason under it: on standard error and, when a
// window exists, in the desktop error box (SDL's message box when zenity
// cannot be run).
uint8_t* gb_prompt_for_rom(size_t* size);
