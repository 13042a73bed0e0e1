// The world while a game runs: the current area's map in work RAM, the
// camera, the player, the creatures and the things lying about. Shared by
// the world (BANK_WORLD), the actors (BANK_ACTORS) and the status bar
// (BANK_HUD); the map queries live in bank 0.
#ifndef MOSSVALE_WORLD_H
#define MOSSVALE_WORLD_H

#include "area.h"
#include "mossvale.h"

// ---- The map (bank 0) ------------------------------------------------------------

extern AreaInfo area;               // the current area (its pointers lead into area_bank)
extern uint8_t area_bank;
extern uint8_t map_cells[2048];     // metatile numbers, row by row
extern uint8_t* map_row[32];        // start of each map row
extern uint8_t meta_tiles[256];     // four tiles per metatile
extern uint8_t meta_class[64];
extern Thing things[24];
extern Exit exits[8];
extern uint16_t world_w, world_h;   // area size in pixels

// Collision class at a world pixel; outside the map everything is solid.
uint8_t class_at(uint16_t x, uint16_t y);
// Background tile at tile column c, row r of the area.
uint8_t tile_at(uint8_t c, uint8_t r);
// Changes map cell (cx, cy) to metatile m and, when on screen, queues its
// four tiles for the next VBlank (at most four cells per frame).
void map_set_cell(uint8_t cx, uint8_t cy, uint8_t m);

// Tile writes queued for the next VBlank: (address, tile) pairs.
#define VQ_PAIRS 16
extern uint8_t vq_pair_count;
extern uint16_t vq_pair_addr[VQ_PAIRS];
extern uint8_t vq_pair_tile[VQ_PAIRS];

// ---- Camera --------------------------------------------------------------------

extern uint16_t cam_x, cam_y;                    // top left of the view, pixels
extern uint8_t vis_left, vis_right, vis_top, vis_bottom;  // tiles on screen

#define VIEW_W 160
#define VIEW_H 128   // above the status bar

// ---- The player ------------------------------------------------------------------

typedef struct {
    uint16_t x, y;        // top left of the 8x16 object, world pixels
    uint8_t facing;       // FACE_*
    uint8_t moving;
    uint8_t anim;         // walk counter
    uint8_t hurt;         // frames of safety left after a hit (blinking)
    uint8_t knock;        // frames of knock-back left
    uint8_t knock_dir;    // FACE_* the knock-back pushes toward
    uint8_t puff;         // frames the spore puff still shows
    uint8_t cooldown;     // frames before the next puff
    uint8_t puff_facing;
} Player;

extern Player player;

// Feet box of the player, relative to its top left: where it meets walls.
#define FEET_LEFT 1
#define FEET_RIGHT 6
#define FEET_TOP 10
#define FEET_BOTTOM 15

// ---- Game events -------------------------------------------------------------------

extern uint8_t game_won;         // the heartstone was touched
extern uint8_t gem_key_changed;  // the status bar shows new counts

// Status-bar messages (BANK_HUD).
#define MSG_NONE 0
#define MSG_GEM 1
#define MSG_KEY 2
#define MSG_BERRY 3
#define MSG_GATE_LOCKED 4
#define MSG_GATE_OPENS 5
#define MSG_DOOR_CLOSED 6
#define MSG_DOOR_OPENS 7
#define MSG_FAINTED 8
#define MSG_SAVED 9
#define MSG_ALL_GEMS 10
#define MSG_HEARTS_FULL 11
#define MSG_SIGN 12          // what the area's signs say

// Banked entry points, reached with far_call.
void game_run(void);              // BANK_WORLD: one game, until it is won
void actors_spawn(void);          // BANK_ACTORS
void actors_update(void);
void actors_draw(void);
void hud_init(void);              // BANK_HUD
void hud_update(void);
void hud_message(uint8_t msg);
void journal_run(void);           // BANK_JOURNAL
void title_run(void);             // BANK_TITLE
void intro_run(void);             // BANK_INTRO
void ending_run(void);            // BANK_ENDING

#endif
