// The serial byte sink: copies every byte the cartridge program sends to
// standard output and watches the stream for the verdict words of test ROMs.
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"

uint8_t lumo_serial_verdict_window[6] = {0, 0, 0, 0, 0, 0};
uint8_t lumo_serial_verdict_seen = 0;

void lumo_serial_stdout(GBContext*, uint8_t value) {
    std::fputc(value, stdout);
    std::fflush(stdout);
    std::memmove(lumo_serial_verdict_window, lumo_serial_verdict_window + 1, 5);
    lumo_serial_verdict_window[5] = value;
    if (std::memcmp(lumo_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(lumo_serial_verdict_window, "Failed", 6) == 0)
        lumo_serial_verdict_seen = 1;
}
