// The form of an area of the world, as tools/cartridge_assets writes it from
// a text map in cartridge/assets/areas/ into the area's ROM bank.
#ifndef MOSSVALE_AREA_H
#define MOSSVALE_AREA_H

#include <stdint.h>

// Collision classes of a metatile (16 x 16 pixels, four background tiles).
#define CLASS_FLOOR 0
#define CLASS_SOLID 1
#define CLASS_WATER 2   // blocks walking; creatures avoid it too
#define CLASS_GATE 3    // solid until opened with the area's key
#define CLASS_DOOR 4    // solid until enough gems are carried
#define CLASS_OPEN 5    // an opened gate or door: floor
#define CLASS_SIGN 6    // solid; walking into it shows the area's sign

// What a map cell can carry besides its metatile.
#define THING_GEM 1
#define THING_KEY 2
#define THING_BERRY 3
#define THING_HEARTSTONE 4
#define THING_BEETLE 8
#define THING_WISP 9
#define THING_CRAB 10
#define THING_IS_CREATURE(kind) ((kind) >= THING_BEETLE)

// Facing directions.
#define FACE_DOWN 0
#define FACE_UP 1
#define FACE_LEFT 2
#define FACE_RIGHT 3

typedef struct {
    uint8_t kind;  // THING_*
    uint8_t x, y;  // map cell
    uint8_t id;    // gems: bit in the area's gem mask; others: 0
} Thing;

typedef struct {
    uint8_t x, y;         // map cell that leads out
    uint8_t area;         // AREA_* it leads to
    uint8_t to_x, to_y;   // cell where the player arrives
    uint8_t facing;       // FACE_* on arrival
} Exit;

typedef struct {
    uint8_t width, height;        // in metatiles
    uint8_t meta_count;
    uint8_t tile_count;           // background tiles 0.. of the area's tile set
    const uint8_t* map;           // width * height metatile numbers, row by row
    const uint8_t* meta_tiles;    // four tile numbers per metatile: top left, top right, bottom left, bottom right
    const uint8_t* meta_class;    // CLASS_* per metatile
    const uint8_t* tiles;         // tile_count * 16 bytes
    const Thing* things;
    const Exit* exits;
    uint8_t thing_count;
    uint8_t exit_count;
    uint8_t start_x, start_y;     // where a new game or a faint puts the player
    uint8_t start_facing;
    uint8_t music;                // SONG_*
    uint8_t open_meta;            // metatile an opened gate or door becomes
    uint8_t water_tile;           // tile animated as water, 0xFF for none
    const char* name;             // shown in the status bar, at most 20 characters
    const char* sign;             // what the area's signs say, at most 20 characters
} AreaInfo;

#endif
