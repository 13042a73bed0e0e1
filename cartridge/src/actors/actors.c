// The actors of an area: creatures that wander, patrol or give chase and
// hurt the player on contact, the things to pick up, the spore puff that
// stuns creatures, and the object table that draws them all.
#include "world.h"
#include "gfx_sprites.h"

typedef struct {
    uint8_t kind;     // THING_BEETLE, THING_WISP, THING_CRAB; 0: none
    uint16_t x, y;    // top left of the 16x16 picture
    uint8_t dir;      // FACE_*
    uint8_t timer;    // frames until the next change of mind
    uint8_t stun;     // frames it stays stunned
    uint8_t anim;
} Creature;


#define MAX_CREATURES 8
#define MAX_ITEMS 16
// Global, so that the test bench can follow the actors in work RAM.
Creature creatures[MAX_CREATURES];
uint8_t creature_count;
// The things to pick up, by map cell: kind (THING_GEM, THING_KEY, THING_BERRY,
// THING_HEARTSTONE; 0 when taken), gem number, cell.
uint8_t item_kind[MAX_ITEMS], item_id[MAX_ITEMS], item_cx[MAX_ITEMS], item_cy[MAX_ITEMS];
uint8_t item_count;
static uint8_t clock;   // frames, for the creatures' pace and the animations

void actors_spawn(void) {
    creature_count = item_count = 0;
    uint8_t bit = (uint8_t)(1 << game.area);
    for (uint8_t i = 0; i < area.thing_count; ++i) {
        const Thing* t = &things[i];
        uint16_t x = (uint16_t)t->x << 4, y = (uint16_t)t->y << 4;
        if (THING_IS_CREATURE(t->kind)) {
            if (creature_count == MAX_CREATURES) continue;
            Creature* c = &creatures[creature_count++];
            c->kind = t->kind;
            c->x = x;
            c->y = y;
            c->dir = (t->x + t->y) & 3;
            if (t->kind == THING_CRAB) c->dir = FACE_RIGHT;
            c->timer = 20 + (i << 3);
            c->stun = 0;
            c->anim = i << 2;
            continue;
        }
        if (t->kind == THING_GEM && (game.gems[game.area] & (1 << t->id))) continue;
        if (t->kind == THING_KEY && (game.keys & bit)) continue;
        if (item_count == MAX_ITEMS) continue;
        item_kind[item_count] = t->kind;
        item_id[item_count] = t->id;
        item_cx[item_count] = t->x;
        item_cy[item_count] = t->y;
        ++item_count;
    }
}

// ---- Creatures -------------------------------------------------------------------

static uint8_t walkable(uint16_t x, uint16_t y) {
    uint8_t c = class_at(x, y);
    return c == CLASS_FLOOR || c == CLASS_OPEN;
}

// One pixel; only the leading edge of the creature's feet (x + 2..13,
// y + 6..15) can meet something new.
static uint8_t creature_step(Creature* c, uint8_t dir) {
    uint16_t x = c->x, y = c->y;
    if (dir == FACE_LEFT) {
        --x;
        if (!walkable(x + 2, y + 6) || !walkable(x + 2, y + 15)) return 0;
    } else if (dir == FACE_RIGHT) {
        ++x;
        if (!walkable(x + 13, y + 6) || !walkable(x + 13, y + 15)) return 0;
    } else if (dir == FACE_UP) {
        --y;
        if (!walkable(x + 2, y + 6) || !walkable(x + 13, y + 6)) return 0;
    } else {
        ++y;
        if (!walkable(x + 2, y + 15) || !walkable(x + 13, y + 15)) return 0;
    }
    c->x = x;
    c->y = y;
    return 1;
}

static uint16_t distance(uint16_t a, uint16_t b) { return a > b ? a - b : b - a; }

static void creature_think(Creature* c) {
    if (c->stun) {
        --c->stun;
        return;
    }
    ++c->anim;
    if (c->kind == THING_CRAB) {
        // Sideways along its row, turning at walls and water.
        if (!creature_step(c, c->dir)) c->dir ^= 1;  // LEFT <-> RIGHT
        return;
    }
    if (c->kind == THING_WISP) {
        if (clock & 1) return;  // half speed
        uint16_t px = player.x + 4, py = player.y + 8, cx = c->x + 8, cy = c->y + 8;
        uint16_t dx = distance(px, cx), dy = distance(py, cy);
        if (dx < 64 && dy < 56) {
            // Drifts toward the player along the longer way first.
            uint8_t hdir = px < cx ? FACE_LEFT : FACE_RIGHT, vdir = py < cy ? FACE_UP : FACE_DOWN;
            if (dx > dy) {
                if (dx > 2 && creature_step(c, hdir)) return;
                if (dy > 2) creature_step(c, vdir);
            } else {
                if (dy > 2 && creature_step(c, vdir)) return;
                if (dx > 2) creature_step(c, hdir);
            }
            return;
        }
        if (clock & 2) return;  // quarter speed while it idles
    } else if (clock & 1) {
        return;  // beetles: half speed
    }
    // Wandering: a straight line for a while, then another way.
    if (!c->timer || !creature_step(c, c->dir)) {
        c->dir = rand8() & 3;
        c->timer = 24 + (rand8() & 63);
    } else {
        --c->timer;
    }
}

static void hurt_player(const Creature* c) {
    if (game.hearts) --game.hearts;
    player.hurt = 90;
    player.knock = 8;
    // Pushed away from the creature, along the longer way.
    uint16_t px = player.x + 4, py = player.y + 10, cx = c->x + 8, cy = c->y + 9;
    if (distance(px, cx) > distance(py, cy)) player.knock_dir = px < cx ? FACE_LEFT : FACE_RIGHT;
    else player.knock_dir = py < cy ? FACE_UP : FACE_DOWN;
    sfx_play(SFX_HURT);
}

// The puff's 16x16 square in front of the player.
static void puff_place(uint16_t* x, uint16_t* y) {
    uint8_t f = player.puff_facing;
    if (f == FACE_RIGHT) {
        *x = player.x + 8;
        *y = player.y;
    } else if (f == FACE_LEFT) {
        *x = player.x - 16;
        *y = player.y;
    } else if (f == FACE_UP) {
        *x = player.x - 4;
        *y = player.y - 14;
    } else {
        *x = player.x - 4;
        *y = player.y + 12;
    }
}

// ---- Things ------------------------------------------------------------------------

static void take(uint8_t i) {
    uint8_t bit = (uint8_t)(1 << game.area);
    uint8_t kind = item_kind[i];
    if (kind == THING_GEM) {
        game.gems[game.area] |= (uint8_t)(1 << item_id[i]);
        ++game.gem_count;
        sfx_play(SFX_GEM);
        far_call_arg(BANK_HUD, hud_message, game.gems[game.area] == 0xFF ? MSG_ALL_GEMS : MSG_GEM);
    } else if (kind == THING_KEY) {
        game.keys |= bit;
        sfx_play(SFX_KEY);
        far_call_arg(BANK_HUD, hud_message, MSG_KEY);
    } else if (kind == THING_BERRY) {
        if (game.hearts >= MAX_HEARTS) return;  // left for later
        ++game.hearts;
        sfx_play(SFX_BERRY);
        far_call_arg(BANK_HUD, hud_message, MSG_BERRY);
    } else if (kind == THING_HEARTSTONE) {
        game_won = 1;
        return;
    }
    item_kind[i] = 0;
}

void actors_update(void) {
    ++clock;
    uint16_t px0 = player.x + 1, px1 = player.x + 6, py0 = player.y + 4, py1 = player.y + 15;
    uint16_t fx = 0, fy = 0;
    if (player.puff) puff_place(&fx, &fy);
    for (uint8_t i = 0; i < creature_count; ++i) {
        Creature* c = &creatures[i];
        creature_think(c);
        if (c->stun) continue;
        uint16_t cx = c->x, cy = c->y;
        if (player.puff && fx + 14 >= cx + 1 && cx + 14 >= fx + 1 && fy + 14 >= cy + 1 && cy + 15 >= fy + 1) {
            c->stun = 240;
            sfx_play(SFX_STUN);
            continue;
        }
        if (!player.hurt && !player.knock && px1 >= cx + 3 && cx + 12 >= px0 && py1 >= cy + 4 && cy + 14 >= py0) {
            hurt_player(c);
        }
    }
    // A thing is picked up by standing in its cell.
    uint8_t cx = (uint8_t)((player.x + 4) >> 4), cy = (uint8_t)((player.y + 10) >> 4);
    for (uint8_t i = 0; i < item_count; ++i) {
        if (item_cx[i] == cx && item_cy[i] == cy && item_kind[i]) take(i);
    }
}

// ---- Drawing -----------------------------------------------------------------------

// Screen position of a world point, or 0 when the 16x16 square there is out
// of view. Returns the object coordinates (screen + (16, 8)).
static uint8_t on_screen(uint16_t x, uint16_t y, uint8_t* ox, uint8_t* oy) {
    if (x + 16 <= cam_x || y + 16 <= cam_y) return 0;
    uint16_t sx = x + 8 - cam_x, sy = y + 16 - cam_y;
    if (sx >= VIEW_W + 8 || sy >= VIEW_H + 16) return 0;
    *ox = (uint8_t)sx;
    *oy = (uint8_t)sy;
    return 1;
}

static void draw_pair(uint16_t x, uint16_t y, uint8_t tile, uint8_t attr) {
    uint8_t ox, oy;
    if (!on_screen(x, y, &ox, &oy)) return;
    // A 16x16 picture: the left 8x16 object has tiles tile, tile + 1; the
    // right one tile + 2, tile + 3. Mirrored, the halves change places.
    uint8_t left = tile, right = tile + 2;
    if (attr & OAM_XFLIP) {
        left = tile + 2;
        right = tile;
    }
    oam_add(oy, ox, left, attr);
    oam_add(oy, ox + 8, right, attr);
}

static void draw_player(void) {
    if (player.hurt & 4) return;  // blinking while safe
    uint8_t phase = (player.anim >> 3) & 3;
    uint8_t tile, attr = 0;
    if (player.facing == FACE_DOWN) {
        tile = (phase & 1) ? T_PLAYER_DOWN_STEP_0 : T_PLAYER_DOWN_0;
        if (phase == 3) attr = OAM_XFLIP;
    } else if (player.facing == FACE_UP) {
        tile = (phase & 1) ? T_PLAYER_UP_STEP_0 : T_PLAYER_UP_0;
        if (phase == 3) attr = OAM_XFLIP;
    } else {
        tile = (phase & 1) ? T_PLAYER_SIDE_STEP_0 : T_PLAYER_SIDE_0;
        if (player.facing == FACE_LEFT) attr = OAM_XFLIP;
    }
    if (player.puff > 10) {  // the throw
        if (player.facing == FACE_DOWN) tile = T_PLAYER_DOWN_THROW_0;
        else if (player.facing == FACE_UP) tile = T_PLAYER_UP_THROW_0;
        else tile = T_PLAYER_SIDE_THROW_0;
    }
    uint8_t ox, oy;
    if (on_screen(player.x, player.y, &ox, &oy)) oam_add(oy, ox, tile, attr);
}

void actors_draw(void) {
    oam_begin();
    draw_player();
    if (player.puff) {
        uint16_t x, y;
        puff_place(&x, &y);
        draw_pair(x, y, player.puff > 8 ? T_PUFF_A_0 : T_PUFF_B_0, 0);
    }
    for (uint8_t i = 0; i < creature_count; ++i) {
        Creature* c = &creatures[i];
        uint8_t second = (c->anim >> 3) & 1;
        uint8_t tile, attr = 0;
        if (c->kind == THING_BEETLE) tile = second ? T_BEETLE_B_0 : T_BEETLE_A_0;
        else if (c->kind == THING_WISP) tile = second ? T_WISP_B_0 : T_WISP_A_0;
        else tile = second ? T_CRAB_B_0 : T_CRAB_A_0;
        if (c->dir == FACE_LEFT) attr = OAM_XFLIP;
        if (c->stun) {
            attr |= OAM_YFLIP | OAM_PAL1;
            if (c->stun < 60 && (clock & 4)) attr &= (uint8_t)~OAM_YFLIP;  // about to wake
        }
        draw_pair(c->x, c->y, tile, attr);
    }
    // Things: only those whose cell is in view; 8-bit screen positions.
    uint8_t sparkle = (clock >> 4) & 1;
    uint8_t left = (uint8_t)(cam_x >> 4), right = (uint8_t)((cam_x + VIEW_W - 1) >> 4);
    uint8_t top = (uint8_t)(cam_y >> 4), bottom = (uint8_t)((cam_y + VIEW_H - 1) >> 4);
    uint8_t cam_low_x = (uint8_t)cam_x, cam_low_y = (uint8_t)cam_y;
    for (uint8_t i = 0; i < item_count; ++i) {
        uint8_t kind = item_kind[i];
        if (!kind) continue;
        uint8_t cx = item_cx[i], cy = item_cy[i];
        if (cx < left || cx > right || cy < top || cy > bottom) continue;
        uint8_t ox = (uint8_t)((cx << 4) - cam_low_x + 8), oy = (uint8_t)((cy << 4) - cam_low_y + 16);
        if (kind == THING_HEARTSTONE) {
            uint8_t tile = sparkle ? T_HEARTSTONE_B_0 : T_HEARTSTONE_A_0;
            oam_add(oy, ox, tile, 0);
            oam_add(oy, ox + 8, tile + 2, 0);
            continue;
        }
        uint8_t tile;
        if (kind == THING_GEM) tile = sparkle ? T_GEM_B_0 : T_GEM_A_0;
        else if (kind == THING_KEY) tile = T_KEY_0;
        else tile = T_BERRY_0;
        oam_add(oy, ox + 4, tile, 0);
    }
    oam_end();
}
