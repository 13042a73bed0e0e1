// The save in the cartridge's battery RAM: 512 cells of 4 bits at A000-A1FF
// (a read gives the cell in the low four bits, the high four read as 1s).
//
// A record fills 34 cells; it is kept twice, at A000 and A100, and written
// second copy first, so a write cut short leaves one whole copy. Loading takes
// the first copy whose magic, version, values and checksum are right; a blank
// or corrupt battery RAM gives no saved game and no best time, never a fault.
// The RAM is enabled only while a record is read or written. The title reads
// the save each time it shows, and CONTINUE reads it again, so a game resumes
// from what the battery RAM holds and nothing else; the demonstration never
// writes it.
//
// Cells: 0-3 magic "MV" (4 D 5 6), 4 version, 5 flags (bit 0: a game to
// continue, bit 1: a best time), 6 area, 7-14 gems of the four areas (two
// cells each, low first), 15 keys, 16 opened gates, 17 hearts, 18-19 seconds,
// 20-21 minutes, 22-23 faints, 24-27 best time in seconds (low cell first),
// 28-29 gems of the best game, 30-33 checksum: two 8-bit running sums
// (Fletcher) over cells 0-29.
#include "mossvale.h"

#define SAVE_VERSION 1
#define RECORD_CELLS 34
#define CHECKED_CELLS 30

static uint8_t record[RECORD_CELLS];

uint8_t save_has_game;
uint16_t best_seconds = 0xFFFF;
uint8_t best_gems;

#define RAM_ENABLE (*(volatile uint8_t*)0x0000)
#define CELLS ((volatile uint8_t*)0xA000)

static void put8(uint8_t at, uint8_t v) {
    record[at] = v & 0x0F;
    record[at + 1] = v >> 4;
}

static uint8_t get8(uint8_t at) { return (uint8_t)(record[at] | (record[at + 1] << 4)); }

static uint16_t checksum(void) {
    uint8_t a = 0, b = 0;
    for (uint8_t i = 0; i < CHECKED_CELLS; ++i) {
        a += record[i];
        b += a;
    }
    return (uint16_t)a | ((uint16_t)b << 8);
}

// The record in `record` is whole and sensible.
static uint8_t record_valid(void) {
    if (record[0] != 0x4 || record[1] != 0xD || record[2] != 0x5 || record[3] != 0x6) return 0;
    if (record[4] != SAVE_VERSION) return 0;
    uint16_t sum = checksum();
    if (get8(30) != (uint8_t)sum || get8(32) != (uint8_t)(sum >> 8)) return 0;
    if (record[5] & 1) {
        if (record[6] >= AREA_COUNT) return 0;
        if (record[17] == 0 || record[17] > MAX_HEARTS) return 0;
        if (get8(18) >= 60 || get8(20) > 99) return 0;
    }
    if (record[5] & 2) {
        if (get8(24) == 0xFF && get8(26) == 0xFF) return 0;
        if (get8(28) > GEMS_TOTAL) return 0;
    }
    return 1;
}

static void read_copy(uint16_t base) {
    volatile uint8_t* cells = CELLS + base;
    for (uint8_t i = 0; i < RECORD_CELLS; ++i) record[i] = cells[i] & 0x0F;
}

static void write_copy(uint16_t base) {
    volatile uint8_t* cells = CELLS + base;
    for (uint8_t i = 0; i < RECORD_CELLS; ++i) cells[i] = record[i];
}

void save_load(void) {
    save_has_game = 0;
    best_seconds = 0xFFFF;
    best_gems = 0;
    RAM_ENABLE = 0x0A;
    read_copy(0x000);
    uint8_t ok = record_valid();
    if (!ok) {
        read_copy(0x100);
        ok = record_valid();
    }
    RAM_ENABLE = 0x00;
    if (!ok) return;
    if (record[5] & 2) {
        best_seconds = (uint16_t)get8(24) | ((uint16_t)get8(26) << 8);
        best_gems = get8(28);
    }
    if (record[5] & 1) {
        save_has_game = 1;
        game.area = record[6];
        game.gems[0] = get8(7);
        game.gems[1] = get8(9);
        game.gems[2] = get8(11);
        game.gems[3] = get8(13);
        game.keys = record[15];
        game.opened = record[16];
        game.hearts = record[17];
        game.seconds = get8(18);
        game.minutes = get8(20);
        game.faints = get8(22);
    }
}

void save_store(void) {
    if (demo_mode) return;  // the demonstration's game is nobody's progress
    record[0] = 0x4;
    record[1] = 0xD;
    record[2] = 0x5;
    record[3] = 0x6;
    record[4] = SAVE_VERSION;
    record[5] = (uint8_t)((save_has_game ? 1 : 0) | (best_seconds != 0xFFFF ? 2 : 0));
    record[6] = game.area;
    put8(7, game.gems[0]);
    put8(9, game.gems[1]);
    put8(11, game.gems[2]);
    put8(13, game.gems[3]);
    record[15] = game.keys & 0x0F;
    record[16] = game.opened & 0x0F;
    record[17] = game.hearts;
    put8(18, game.seconds);
    put8(20, game.minutes);
    put8(22, game.faints);
    put8(24, (uint8_t)best_seconds);
    put8(26, (uint8_t)(best_seconds >> 8));
    put8(28, best_gems);
    uint16_t sum = checksum();
    put8(30, (uint8_t)sum);
    put8(32, (uint8_t)(sum >> 8));
    RAM_ENABLE = 0x0A;
    write_copy(0x100);
    write_copy(0x000);
    RAM_ENABLE = 0x00;
}
