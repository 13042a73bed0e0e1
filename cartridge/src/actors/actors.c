// The actors of an area: creatures that wander, patrol or give chase and
// hurt the player on contact, the things to pick up, the spore puff that
// stuns creatures, and the object table that draws them all.
//
// The state is kept in byte arrays indexed by actor (global, so that the test
// bench can follow it in work RAM), which the compiler reaches far more
// cheaply than fields through pointers. Creatures that only wander act on
// alternate frames, half of them on each, so no frame carries them all.
#include "world.h"
#include "gfx_sprites.h"

#define MAX_CREATURES 8
#define MAX_ITEMS 16

// Creatures: kind (THING_BEETLE, THING_WISP, THING_CRAB), top left of the
// 16x16 picture, the way it goes (FACE_*), frames until it changes its mind,
// frames it stays stunned, animation counter.
uint8_t creature_count;
uint8_t cr_kind[MAX_CREATURES], cr_dir[MAX_CREATURES], cr_timer[MAX_CREATURES], cr_stun[MAX_CREATURES],
    cr_anim[MAX_CREATURES];
uint16_t cr_x[MAX_CREATURES], cr_y[MAX_CREATURES];

// The things to pick up, by map cell: kind (THING_GEM, THING_KEY, THING_BERRY,
// THING_HEARTSTONE; 0 when taken), gem number, cell.
uint8_t item_count;
uint8_t item_kind[MAX_ITEMS], item_id[MAX_ITEMS], item_cx[MAX_ITEMS], item_cy[MAX_ITEMS];

static uint8_t clock;   // frames, for the creatures' pace and the animations

void actors_spawn(void) {
    creature_count = item_count = 0;
    uint8_t bit = (uint8_t)(1 << game.area);
    for (uint8_t i = 0; i < area.thing_count; ++i) {
        const Thing* t = &things[i];
        uint8_t kind = t->kind;
        if (THING_IS_CREATURE(kind)) {
            if (creature_count == MAX_CREATURES) continue;
            uint8_t c = creature_count++;
            cr_kind[c] = kind;
            cr_x[c] = (uint16_t)t->x << 4;
            cr_y[c] = (uint16_t)t->y << 4;
            cr_dir[c] = kind == THING_CRAB ? FACE_RIGHT : (t->x + t->y) & 3;
            cr_timer[c] = 20 + (i << 3);
            cr_stun[c] = 0;
            cr_anim[c] = i << 2;
            continue;
        }
        if (kind == THING_GEM && (game.gems[game.area] & (1 << t->id))) continue;
        if (kind == THING_KEY && (game.keys & bit)) continue;
        if (item_count == MAX_ITEMS) continue;
        item_kind[item_count] = kind;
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
static uint8_t creature_step(uint8_t i, uint8_t dir) {
    uint16_t x = cr_x[i], y = cr_y[i];
    if (dir == FACE_LEFT) {
        --x;
        if (!walkable(x + 2, y + 6) || !walkable(x + 2, y + 15)) return 0;
        cr_x[i] = x;
    } else if (dir == FACE_RIGHT) {
        ++x;
        if (!walkable(x + 13, y + 6) || !walkable(x + 13, y + 15)) return 0;
        cr_x[i] = x;
    } else if (dir == FACE_UP) {
        --y;
        if (!walkable(x + 2, y + 6) || !walkable(x + 13, y + 6)) return 0;
        cr_y[i] = y;
    } else {
        ++y;
        if (!walkable(x + 2, y + 15) || !walkable(x + 13, y + 15)) return 0;
        cr_y[i] = y;
    }
    return 1;
}

// The player's cell and position, set once a frame for the creatures.
static uint8_t player_cx, player_cy;
static uint16_t player_mid_x, player_mid_y;

static void creature_think(uint8_t i) {
    if (cr_stun[i]) {
        --cr_stun[i];
        return;
    }
    ++cr_anim[i];
    uint8_t kind = cr_kind[i];
    if (kind == THING_CRAB) {
        // Sideways along its row at full speed, turning at walls and water.
        if (!creature_step(i, cr_dir[i])) cr_dir[i] ^= 1;  // LEFT <-> RIGHT
        return;
    }
    uint8_t cx = (uint8_t)((cr_x[i] + 8) >> 4), cy = (uint8_t)((cr_y[i] + 8) >> 4);
    uint8_t dx = cx > player_cx ? cx - player_cx : player_cx - cx;
    uint8_t dy = cy > player_cy ? cy - player_cy : player_cy - cy;
    if (kind == THING_WISP) {
        // Close to the player (in cells), a wisp drifts after it at full
        // speed, along the longer way first.
        if (dx <= 4 && dy <= 3) {
            uint16_t mx = cr_x[i] + 8, my = cr_y[i] + 8;
            uint8_t hdir = player_mid_x < mx ? FACE_LEFT : FACE_RIGHT;
            uint8_t vdir = player_mid_y < my ? FACE_UP : FACE_DOWN;
            uint8_t hfar = player_mid_x + 2 < mx || mx + 2 < player_mid_x;
            uint8_t vfar = player_mid_y + 2 < my || my + 2 < player_mid_y;
            if (dx > dy) {
                if (hfar && creature_step(i, hdir)) return;
                if (vfar) creature_step(i, vdir);
            } else {
                if (vfar && creature_step(i, vdir)) return;
                if (hfar) creature_step(i, hdir);
            }
            return;
        }
        if ((clock ^ i) & 3) return;  // a quarter of the speed while it idles
    } else {
        // A beetle that sees the player straight ahead in its row or column,
        // four cells or nearer, charges at full speed for a while.
        if (cr_timer[i] >= 200) {
            uint8_t moved = creature_step(i, cr_dir[i]);
            if (moved && --cr_timer[i] >= 200) return;
            cr_timer[i] = 0;
            // A charge that ran its course keeps its way for the next look;
            // a blocked one wanders off another way.
            if (moved) return;
        } else if ((dy == 0 && dx <= 4) || (dx == 0 && dy <= 4)) {
            // In the player's own cell it keeps its way: a charge runs on
            // through the player instead of turning short of it.
            if (dx || dy)
                cr_dir[i] = dy == 0 ? (player_cx < cx ? FACE_LEFT : FACE_RIGHT) : (player_cy < cy ? FACE_UP : FACE_DOWN);
            cr_timer[i] = 236;  // charge frames: down to 200
            return;
        }
        if ((clock ^ i) & 1) return;  // otherwise half speed, half of them each frame
    }
    // Wandering: a straight line for a while, then another way.
    if (!cr_timer[i] || !creature_step(i, cr_dir[i])) {
        cr_dir[i] = rand8() & 3;
        cr_timer[i] = 24 + (rand8() & 63);
    } else {
        --cr_timer[i];
    }
}

static void hurt_player(uint8_t i) {
    if (game.hearts) --game.hearts;
    player.hurt = 90;
    player.knock = 8;
    // Pushed away from the creature, along the longer way.
    uint16_t cx = cr_x[i] + 8, cy = cr_y[i] + 10;
    uint16_t dx = player_mid_x > cx ? player_mid_x - cx : cx - player_mid_x;
    uint16_t dy = player_mid_y > cy ? player_mid_y - cy : cy - player_mid_y;
    if (dx > dy) player.knock_dir = player_mid_x < cx ? FACE_LEFT : FACE_RIGHT;
    else player.knock_dir = player_mid_y < cy ? FACE_UP : FACE_DOWN;
    sfx_play(SFX_HURT);
}

// The puff's 16x16 square in front of the player.
static uint16_t puff_x, puff_y;

static void puff_place(void) {
    uint8_t f = player.puff_facing;
    if (f == FACE_RIGHT) {
        puff_x = player.x + 8;
        puff_y = player.y;
    } else if (f == FACE_LEFT) {
        puff_x = player.x - 16;
        puff_y = player.y;
    } else if (f == FACE_UP) {
        puff_x = player.x - 4;
        puff_y = player.y - 14;
    } else {
        puff_x = player.x - 4;
        puff_y = player.y + 12;
    }
}

// ---- Things ------------------------------------------------------------------------

static void take(uint8_t i) {
    uint8_t kind = item_kind[i];
    if (kind == THING_GEM) {
        game.gems[game.area] |= (uint8_t)(1 << item_id[i]);
        ++game.gem_count;
        sfx_play(SFX_GEM);
        far_call_arg(BANK_HUD, hud_message, game.gems[game.area] == 0xFF ? MSG_ALL_GEMS : MSG_GEM);
    } else if (kind == THING_KEY) {
        game.keys |= (uint8_t)(1 << game.area);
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
    player_mid_x = player.x + 4;
    player_mid_y = player.y + 10;
    player_cx = (uint8_t)(player_mid_x >> 4);
    player_cy = (uint8_t)(player_mid_y >> 4);
    uint16_t px0 = player.x + 1, px1 = player.x + 6, py0 = player.y + 4, py1 = player.y + 15;
    uint8_t puff = player.puff;
    if (puff) puff_place();
    uint8_t safe = player.hurt || player.knock;
    for (uint8_t i = 0; i < creature_count; ++i) {
        creature_think(i);
        if (cr_stun[i]) continue;
        uint16_t cx = cr_x[i], cy = cr_y[i];
        if (puff && puff_x + 14 >= cx + 1 && cx + 14 >= puff_x + 1 && puff_y + 14 >= cy + 1 && cy + 15 >= puff_y + 1) {
            cr_stun[i] = 180;
            sfx_play(SFX_STUN);
            continue;
        }
        if (!safe && px1 >= cx + 3 && cx + 12 >= px0 && py1 >= cy + 4 && cy + 14 >= py0) {
            hurt_player(i);
            safe = 1;
        }
    }
    // A thing is picked up by standing in its cell.
    for (uint8_t i = 0; i < item_count; ++i) {
        if (item_cx[i] == player_cx && item_cy[i] == player_cy && item_kind[i]) take(i);
    }
}

// ---- Drawing -----------------------------------------------------------------------

// Object coordinates (screen + (8, 16)) of a world point, when the 16x16
// square there is in view.
static uint8_t obj_x, obj_y;

static uint8_t on_screen(uint16_t x, uint16_t y) {
    if (x + 16 <= cam_x || y + 16 <= cam_y) return 0;
    uint16_t sx = x + 8 - cam_x, sy = y + 16 - cam_y;
    if (sx >= VIEW_W + 8 || sy >= VIEW_H + 16) return 0;
    obj_x = (uint8_t)sx;
    obj_y = (uint8_t)sy;
    return 1;
}

// A 16x16 picture: the left 8x16 object has tiles tile, tile + 1; the right
// one tile + 2, tile + 3. Mirrored, the halves change places.
static void draw_pair(uint8_t tile, uint8_t attr) {
    if (attr & OAM_XFLIP) {
        oam_add(obj_y, obj_x, tile + 2, attr);
        oam_add(obj_y, obj_x + 8, tile, attr);
    } else {
        oam_add(obj_y, obj_x, tile, attr);
        oam_add(obj_y, obj_x + 8, tile + 2, attr);
    }
}

static void draw_player(void) {
    if (player.hurt & 4) return;  // blinking while safe
    uint8_t phase = (player.anim >> 3) & 3;
    uint8_t tile, attr = 0;
    uint8_t facing = player.facing;
    if (player.puff > 10) {  // the throw
        tile = facing == FACE_DOWN ? T_PLAYER_DOWN_THROW_0 : facing == FACE_UP ? T_PLAYER_UP_THROW_0 : T_PLAYER_SIDE_THROW_0;
        if (facing == FACE_LEFT) attr = OAM_XFLIP;
    } else if (facing == FACE_DOWN) {
        tile = (phase & 1) ? T_PLAYER_DOWN_STEP_0 : T_PLAYER_DOWN_0;
        if (phase == 3) attr = OAM_XFLIP;
    } else if (facing == FACE_UP) {
        tile = (phase & 1) ? T_PLAYER_UP_STEP_0 : T_PLAYER_UP_0;
        if (phase == 3) attr = OAM_XFLIP;
    } else {
        tile = (phase & 1) ? T_PLAYER_SIDE_STEP_0 : T_PLAYER_SIDE_0;
        if (facing == FACE_LEFT) attr = OAM_XFLIP;
    }
    if (on_screen(player.x, player.y)) oam_add(obj_y, obj_x, tile, attr);
}

static const uint8_t creature_tiles[3][2] = {
    {T_BEETLE_A_0, T_BEETLE_B_0},
    {T_WISP_A_0, T_WISP_B_0},
    {T_CRAB_A_0, T_CRAB_B_0},
};

void actors_draw(void) {
    oam_begin();
    draw_player();
    if (player.puff) {
        puff_place();
        if (on_screen(puff_x, puff_y)) draw_pair(player.puff > 8 ? T_PUFF_A_0 : T_PUFF_B_0, 0);
    }
    for (uint8_t i = 0; i < creature_count; ++i) {
        if (!on_screen(cr_x[i], cr_y[i])) continue;
        uint8_t tile = creature_tiles[cr_kind[i] - THING_BEETLE][(cr_anim[i] >> 3) & 1];
        uint8_t attr = cr_dir[i] == FACE_LEFT ? OAM_XFLIP : 0;
        uint8_t stun = cr_stun[i];
        if (stun) {
            attr |= OAM_PAL1;
            if (stun >= 60 || !(clock & 4)) attr |= OAM_YFLIP;  // about to wake: it twitches
        }
        draw_pair(tile, attr);
    }
    // Things: only those whose cell is in view; 8-bit screen positions.
    uint8_t sparkle = (clock >> 4) & 1;
    uint8_t left = (uint8_t)(cam_x >> 4), right = (uint8_t)((cam_x + VIEW_W - 1) >> 4);
    uint8_t top = (uint8_t)(cam_y >> 4), bottom = (uint8_t)((cam_y + VIEW_H - 1) >> 4);
    uint8_t cam_low_x = (uint8_t)cam_x, cam_low_y = (uint8_t)cam_y;
    uint8_t gem_tile = sparkle ? T_GEM_B_0 : T_GEM_A_0;
    for (uint8_t i = 0; i < item_count; ++i) {
        uint8_t kind = item_kind[i];
        if (!kind) continue;
        uint8_t cx = item_cx[i], cy = item_cy[i];
        if (cx < left || cx > right || cy < top || cy > bottom) continue;
        obj_x = (uint8_t)((cx << 4) - cam_low_x + 8);
        obj_y = (uint8_t)((cy << 4) - cam_low_y + 16);
        if (kind == THING_HEARTSTONE) {
            draw_pair(sparkle ? T_HEARTSTONE_B_0 : T_HEARTSTONE_A_0, 0);
            continue;
        }
        uint8_t tile = kind == THING_GEM ? gem_tile : kind == THING_KEY ? T_KEY_0 : T_BERRY_0;
        oam_add(obj_y, obj_x + 4, tile, 0);
    }
    oam_end();
}
