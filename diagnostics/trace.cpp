// Placeholder traces: the trace lines come with the diagnostics work.
#include "diagnostics/diagnostics.h"

void lumo_log_trace(GBContext*, uint16_t, uint16_t) {}
void lumo_log_vram_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void lumo_log_oam_write(GBContext*, uint16_t, uint8_t, bool, const char*) {}
void lumo_log_dma_start(GBContext*, uint8_t) {}
void lumo_log_interrupt_service(GBContext*, const char*, uint16_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t) {}
void lumo_log_ppu_scanline(GBContext*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                           uint8_t, uint8_t, uint8_t, uint8_t) {}
void lumo_log_ppu_register_write(GBContext*, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
void lumo_log_oam_snapshot(GBContext*, const char*) {}
void lumo_log_stat_irq_check(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t,
                             uint8_t) {}
void lumo_log_stat_irq_request(GBContext*, const char*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
