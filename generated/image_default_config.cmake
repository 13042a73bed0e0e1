# Writes the default-configuration source of a program built for a cartridge
# image other than Mossvale's: the CGB support comes from the image's header
# byte 0x143 (0 for an image too short to hold it). The file is rewritten only
# when its text changes.
#   cmake -DIMAGE=<cartridge image> -DOUTPUT=<source> -P image_default_config.cmake
cmake_minimum_required(VERSION 3.25)
file(SIZE "${IMAGE}" size)
set(flag 00)
if(size GREATER 323)
  file(READ "${IMAGE}" flag OFFSET 323 LIMIT 1 HEX)
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT "// Generated from the header of a cartridge image; not a source file.
#include \"generated/default_config.h\"
#include \"generated/generated.h\"

static constexpr GBConfig g_default_config = gb_cartridge_default_config(0x@flag@);

const GBConfig* Mossvale__USA__default_config(void) { return &g_default_config; }
")
