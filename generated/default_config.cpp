// The machine configuration that the translation was made for: a DMG with
// sound and the serial port on. The driver copies it before changing it.
#include "generated/default_config.h"
#include "generated/generated.h"

static constexpr GBConfig g_default_config = gb_mossvale_default_config();

const GBConfig* Mossvale__USA__default_config(void) { return &g_default_config; }
