// Mossvale: the services of bank 0 that every part of the program uses, and
// the state they share.
//
// Banking: bank 0 (0000-3FFF) is always mapped; the switchable window
// (4000-7FFF) shows one of the banks 1-15. Only code in bank 0 writes the
// bank register. Code in a switchable bank calls code of another bank, and
// reads data of another bank, through the bank-0 routines below, which map
// the caller's bank again before they return.
#ifndef MOSSVALE_H
#define MOSSVALE_H

#include <stdint.h>

#include "areas.h"
#include "banks.h"
#include "hram.h"
#include "songs.h"
#include "hw.h"

#define NULL ((void*)0)

// ---- Banks ---------------------------------------------------------------------

// Calls routine in ROM bank `bank`; the caller's bank is mapped again after.
void far_call(uint8_t bank, void (*routine)(void));
// The same with one byte for the routine.
void far_call_arg(uint8_t bank, void (*routine)(uint8_t), uint8_t arg);
// Copies len bytes from src in ROM bank `bank` to dst (work RAM, or video RAM
// while the screen is off).
void bank_copy(void* dst, uint8_t bank, const void* src, uint16_t len);
// One byte from ROM bank `bank`.
uint8_t bank_read(uint8_t bank, const uint8_t* src);

// ---- Screen --------------------------------------------------------------------

// Shadows of the picture registers, written to the hardware in VBlank.
extern uint8_t lcdc_shadow, bgp_shadow, obp0_shadow, obp1_shadow, wy_shadow, scx_shadow, scy_shadow;
// The object palettes of the full picture, where fade_in ends: OBP0_NORMAL
// and OBP1_NORMAL unless an area of the world chooses its own.
#define OBP0_NORMAL 0xE0   // colour 1 white, 2 dark grey, 3 black
#define OBP1_NORMAL 0x90   // a shade lighter: stunned creatures
extern uint8_t obp0_full, obp1_full;

// Waits (halted) for the next VBlank interrupt.
void wait_vblank(void);
// Switches the screen off (in VBlank) or on with lcdc_shadow.
void lcd_off(void);
void lcd_on(void);
// With the screen off: fills or copies video RAM.
void vram_fill(uint8_t* dst, uint8_t value, uint16_t len);
void vram_copy(uint8_t* dst, const uint8_t* src, uint16_t len);
// Fades the picture to white and back, four steps of `frames` frames.
void fade_out(uint8_t frames);
void fade_in(uint8_t frames);
// Clears the background map and hides every object (screen off).
void clear_screen(void);
// Draws text (upper-case ASCII, the font's icons at the unused marks) to
// the background or window map at tile (x, y), screen off.
void draw_text(uint8_t* map, uint8_t x, uint8_t y, const char* text);

// Objects: two shadow tables at C000 and C100; the program fills the one
// that is not on screen, the VBlank handler copies the other to OAM.
#define OAM_COUNT 40
extern uint8_t* oam_next;      // table being filled
extern uint8_t oam_used;       // objects written to it so far
void oam_begin(void);          // start filling the next table
void oam_add(uint8_t y, uint8_t x, uint8_t tile, uint8_t attr);  // screen position + (16, 8)
void oam_end(void);            // hide the rest

// Frame packet: what the VBlank handler applies together (the object table,
// the scroll position and the map column and row written for it).
extern uint8_t vq_col_count, vq_row_count;
extern uint16_t vq_col_addr, vq_row_addr;
extern uint8_t vq_col_tiles[18], vq_row_tiles[22];
void frame_commit(void);       // hand oam_next, scroll and map jobs to VBlank
// A tile's pixels to be replaced in the next VBlank (water, flames).
void vq_tile_update(uint8_t* dst, const uint8_t* pixels16);

// The status bar: two rows of the window map mirrored in work RAM; a changed
// row goes to video RAM in a VBlank.
extern uint8_t hud_rows[40];
extern uint8_t hud_dirty;      // bit 0 row 0, bit 1 row 1, HUD_WITH_WINDOW
// Both rows go to the window map in the VBlank that moves the window to
// wy_shadow, together, so no frame shows the old rows in the new place. Set
// it only with a packet that has nothing else to write (no map column or
// row): with one, the rows would push the window's move past VBlank.
#define HUD_WITH_WINDOW 4

extern uint8_t frame_count;    // counts VBlanks

// ---- Input ---------------------------------------------------------------------

#define J_RIGHT 0x01
#define J_LEFT 0x02
#define J_UP 0x04
#define J_DOWN 0x08
#define J_A 0x10
#define J_B 0x20
#define J_SELECT 0x40
#define J_START 0x80
extern uint8_t joy_held, joy_pressed;
void joypad_read(void);

// ---- Sound ---------------------------------------------------------------------

void sound_init(void);
void music_play(uint8_t song);   // SONG_*; SONG_NONE stops
void music_stop(void);
void sfx_play(uint8_t sfx);      // SFX_*

// ---- Random numbers ------------------------------------------------------------

extern uint16_t rand_state;
uint8_t rand8(void);

// ---- The game ------------------------------------------------------------------

#define GEMS_PER_AREA 8
#define GEMS_TOTAL 24
#define GEMS_FOR_DOOR 16
#define MAX_HEARTS 3

typedef struct {
    uint8_t area;                 // AREA_*
    uint8_t gems[AREA_COUNT];     // gems collected, one bit each
    uint8_t keys;                 // bit per area: its key was found
    uint8_t opened;               // bit per area: its gate or door is open
    uint8_t hearts;
    uint8_t frames;               // play time: frames of the current second
    uint8_t seconds, minutes;     // play time; minutes stop at 99
    uint8_t faints;               // times the player fainted
    uint8_t gem_count;            // gems collected in all
    uint8_t arrive_x, arrive_y, arrive_facing;  // where the area is entered
} Game;

extern Game game;

// What the save holds beyond a game in progress.
extern uint8_t save_has_game;     // a game to continue
extern uint16_t best_seconds;     // 0xFFFF: no finished game yet
extern uint8_t best_gems;         // gems of that game

// The last finished game, for the ending screen.
extern uint8_t finished_seconds, finished_minutes;
extern uint8_t finished_gems;
extern uint8_t new_best;

// The save in the cartridge's battery RAM.
void save_load(void);             // reads it into the variables above and `game`, ignoring a blank or corrupt one
void save_store(void);            // writes game progress and best time (nothing in the demonstration)

// The screens; each returns the next one.
#define SCREEN_TITLE 0
#define SCREEN_INTRO 1
#define SCREEN_GAME 2
#define SCREEN_ENDING 3
#define SCREEN_DEMO 4     // the title's demonstration game
extern uint8_t next_screen;
extern uint8_t demo_mode;         // the game plays itself, from recorded input
extern uint8_t title_choice;      // 0 new game, 1 continue

// Time as "MM:SS" into five characters, and v below 100 as two digits (no
// terminator).
void format_time(char* out, uint8_t minutes, uint8_t seconds);
void format_2digits(char* out, uint8_t v);

#endif
