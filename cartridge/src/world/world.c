// One game: entering areas, the player's walk with its collisions, gates
// and doors, the camera with the background streamed in a column or a row at
// a time, fainting, and the frame loop that drives the actors and the
// status bar.
#include "world.h"
#include "area_meadow.h"
#include "area_ruins.h"
#include "area_shrine.h"
#include "area_wood.h"
#include "demo_buttons.h"
#include "gfx_font.h"
#include "gfx_sprites.h"

Player player;
uint8_t game_won;
uint8_t gem_key_changed;
uint16_t game_loops;  // rounds of the game loop since the game started

static const uint8_t area_banks[AREA_COUNT] = {BANK_AREA_MEADOW, BANK_AREA_WOOD, BANK_AREA_RUINS, BANK_AREA_SHRINE};
static const AreaInfo* const area_infos[AREA_COUNT] = {&area_meadow, &area_wood, &area_ruins, &area_shrine};
// The object palettes of each area, so that the player (its body is colour
// 2) stands out from the ground: dark grey over the light grass, paths and
// flagstones of the meadow and the ruins, light grey over the dark moss of
// the wood and the shrine's carpet. Stunned creatures take the second
// palette, lighter still.
static const uint8_t area_obp0[AREA_COUNT] = {OBP0_NORMAL, 0xD0, OBP0_NORMAL, 0xD0};
static const uint8_t area_obp1[AREA_COUNT] = {OBP1_NORMAL, 0x40, OBP1_NORMAL, 0x40};

static uint8_t exit_taken;        // index + 1 of the exit the player's feet touch
static uint8_t message_wait;      // frames before another "locked" message
static uint8_t water_pixels[16];  // the water tile as loaded
static uint8_t water_phase;

// ---- Areas ---------------------------------------------------------------------

static void load_area(uint8_t id) {
    area_bank = area_banks[id];
    bank_copy(&area, area_bank, area_infos[id], sizeof(AreaInfo));
    uint16_t cells = 0;
    for (uint8_t y = 0; y < area.height; ++y) cells += area.width;
    bank_copy(map_cells, area_bank, area.map, cells);
    bank_copy(meta_tiles, area_bank, area.meta_tiles, (uint16_t)area.meta_count << 2);
    bank_copy(meta_class, area_bank, area.meta_class, area.meta_count);
    bank_copy(things, area_bank, area.things, (uint16_t)area.thing_count * sizeof(Thing));
    bank_copy(exits, area_bank, area.exits, (uint16_t)area.exit_count * sizeof(Exit));
    bank_copy(VRAM_BG_TILES_LO, area_bank, area.tiles, (uint16_t)area.tile_count << 4);
    if (area.water_tile != 0xFF) {
        bank_copy(water_pixels, area_bank, area.tiles + ((uint16_t)area.water_tile << 4), 16);
    }
    uint8_t* row = map_cells;
    for (uint8_t y = 0; y < area.height; ++y) {
        map_row[y] = row;
        row += area.width;
    }
    world_w = (uint16_t)area.width << 4;
    world_h = (uint16_t)area.height << 4;
    // Gates and doors opened before stay open.
    if (game.opened & (1 << id)) {
        for (uint16_t i = 0; i < cells; ++i) {
            uint8_t c = meta_class[map_cells[i]];
            if (c == CLASS_GATE || c == CLASS_DOOR) map_cells[i] = area.open_meta;
        }
    }
}

static void camera_target(void) {
    uint16_t x = player.x + 4, y = player.y + 8;
    x = x < VIEW_W / 2 ? 0 : x - VIEW_W / 2;
    y = y < VIEW_H / 2 ? 0 : y - VIEW_H / 2;
    if (x > world_w - VIEW_W) x = world_w - VIEW_W;
    if (y > world_h - VIEW_H) y = world_h - VIEW_H;
    cam_x = x;
    cam_y = y;
}

// The tiles in view; the map rows and columns kept in video RAM.
static void visible_range(uint8_t* left, uint8_t* right, uint8_t* top, uint8_t* bottom) {
    *left = (uint8_t)(cam_x >> 3);
    *right = (uint8_t)((cam_x + VIEW_W - 1) >> 3);
    *top = (uint8_t)(cam_y >> 3);
    *bottom = (uint8_t)((cam_y + VIEW_H - 1) >> 3);
}

// With the screen off: the whole view.
static void draw_view(void) {
    visible_range(&vis_left, &vis_right, &vis_top, &vis_bottom);
    for (uint8_t r = vis_top; r <= vis_bottom; ++r) {
        uint8_t* dst = BG_MAP + ((uint16_t)(r & 31) << 5);
        for (uint8_t c = vis_left; c <= vis_right; ++c) dst[c & 31] = tile_at(c, r);
    }
    scx_shadow = (uint8_t)cam_x;
    scy_shadow = (uint8_t)cam_y;
}

static void queue_column(uint8_t c, uint8_t top, uint8_t bottom) {
    uint8_t n = 0;
    for (uint8_t r = top; r <= bottom; ++r) vq_col_tiles[n++] = tile_at(c, r);
    vq_col_addr = 0x9800 + ((uint16_t)(top & 31) << 5) + (c & 31);
    vq_col_count = n;
}

static void queue_row(uint8_t r, uint8_t left, uint8_t right) {
    uint8_t n = 0;
    for (uint8_t c = left; c <= right; ++c) vq_row_tiles[n++] = tile_at(c, r);
    vq_row_addr = 0x9800 + ((uint16_t)(r & 31) << 5) + (left & 31);
    vq_row_count = n;
}

// Follows the player; a tile column or row that comes into view is queued.
// The camera moves at most two pixels a frame, so one of each is enough.
static void camera_update(void) {
    camera_target();
    uint8_t left, right, top, bottom;
    visible_range(&left, &right, &top, &bottom);
    if (left < vis_left) queue_column(left, top, bottom);
    else if (right > vis_right) queue_column(right, top, bottom);
    if (top < vis_top) queue_row(top, left, right);
    else if (bottom > vis_bottom) queue_row(bottom, left, right);
    vis_left = left;
    vis_right = right;
    vis_top = top;
    vis_bottom = bottom;
    scx_shadow = (uint8_t)cam_x;
    scy_shadow = (uint8_t)cam_y;
}

static void load_graphics(void) {
    bank_copy(VRAM_OBJ_TILES, BANK_GFX, gfx_sprites_tiles, GFX_SPRITES_TILE_COUNT * 16);
    bank_copy(VRAM_BG_TILES_HI, BANK_GFX, gfx_font_tiles, GFX_FONT_TILE_COUNT * 16);
}

// Screen off: puts the player into an area at a cell.
static void enter_area(uint8_t id, uint8_t cx, uint8_t cy, uint8_t facing) {
    game.area = id;
    game.arrive_x = cx;
    game.arrive_y = cy;
    game.arrive_facing = facing;
    load_area(id);
    obp0_full = area_obp0[id];
    obp1_full = area_obp1[id];
    player.x = ((uint16_t)cx << 4) + 4;
    player.y = (uint16_t)cy << 4;
    player.facing = facing;
    player.moving = 0;
    player.knock = 0;
    player.puff = 0;
    player.hurt = 0;
    exit_taken = 0;
    camera_target();
    draw_view();
    vq_col_count = vq_row_count = vq_pair_count = 0;
    far_call(BANK_ACTORS, actors_spawn);
    far_call(BANK_HUD, hud_init);
    music_play(area.music);
    // Progress is kept at every arrival (not the demonstration's).
    if (!demo_mode) {
        save_has_game = 1;
        save_store();
    }
}

static void show(void) {
    far_call(BANK_ACTORS, actors_draw);
    frame_commit();
    lcd_on();
    fade_in(3);
}

// ---- The player ------------------------------------------------------------------

static uint8_t blocker;      // class that stopped the last step
static uint8_t blocker_cx, blocker_cy;

static uint8_t blocks(uint16_t x, uint16_t y) {
    uint8_t c = class_at(x, y);
    if (c == CLASS_FLOOR || c == CLASS_OPEN) return 0;
    blocker = c;
    blocker_cx = (uint8_t)(x >> 4);
    blocker_cy = (uint8_t)(y >> 4);
    return 1;
}

// The feet box at (x, y) is free.
static uint8_t free_at(uint16_t x, uint16_t y) {
    return !blocks(x + FEET_LEFT, y + FEET_TOP) && !blocks(x + FEET_RIGHT, y + FEET_TOP) &&
           !blocks(x + FEET_LEFT, y + FEET_BOTTOM) && !blocks(x + FEET_RIGHT, y + FEET_BOTTOM);
}

// The feet box at (x, y) meets nothing but open ground and closed gates or
// doors: a way that walking into may open.
static uint8_t way_at(uint16_t x, uint16_t y) {
    static const uint8_t dx[4] = {FEET_LEFT, FEET_RIGHT, FEET_LEFT, FEET_RIGHT};
    static const uint8_t dy[4] = {FEET_TOP, FEET_TOP, FEET_BOTTOM, FEET_BOTTOM};
    for (uint8_t k = 0; k < 4; ++k) {
        uint8_t c = class_at(x + dx[k], y + dy[k]);
        if (c != CLASS_FLOOR && c != CLASS_OPEN && c != CLASS_GATE && c != CLASS_DOOR) return 0;
    }
    return 1;
}

// One pixel in a direction; a step blocked by a corner slides around it
// when the way is free a few pixels aside, or leads there into a gate or a
// door, which the next steps then walk into. Only the leading edge of the
// feet can meet something new.
static uint8_t step(uint8_t dir) {
    uint16_t x = player.x, y = player.y;
    uint8_t clear;
    if (dir == FACE_LEFT) {
        --x;
        clear = !blocks(x + FEET_LEFT, y + FEET_TOP) && !blocks(x + FEET_LEFT, y + FEET_BOTTOM);
    } else if (dir == FACE_RIGHT) {
        ++x;
        clear = !blocks(x + FEET_RIGHT, y + FEET_TOP) && !blocks(x + FEET_RIGHT, y + FEET_BOTTOM);
    } else if (dir == FACE_UP) {
        --y;
        clear = !blocks(x + FEET_LEFT, y + FEET_TOP) && !blocks(x + FEET_RIGHT, y + FEET_TOP);
    } else {
        ++y;
        clear = !blocks(x + FEET_LEFT, y + FEET_BOTTOM) && !blocks(x + FEET_RIGHT, y + FEET_BOTTOM);
    }
    if (clear) {
        player.x = x;
        player.y = y;
        return 1;
    }
    uint8_t stopped_by = blocker;
    for (uint8_t d = 1; d <= 5; ++d) {
        if (dir == FACE_LEFT || dir == FACE_RIGHT) {
            if (way_at(x, player.y - d)) {
                if (free_at(player.x, player.y - 1)) --player.y;
                break;
            }
            if (way_at(x, player.y + d)) {
                if (free_at(player.x, player.y + 1)) ++player.y;
                break;
            }
        } else {
            if (way_at(player.x - d, y)) {
                if (free_at(player.x - 1, player.y)) --player.x;
                break;
            }
            if (way_at(player.x + d, y)) {
                if (free_at(player.x + 1, player.y)) ++player.x;
                break;
            }
        }
    }
    blocker = stopped_by;
    return 0;
}

static void open_gates(void) {
    for (uint8_t cy = 0; cy < area.height; ++cy) {
        uint8_t* row = map_row[cy];
        for (uint8_t cx = 0; cx < area.width; ++cx) {
            uint8_t c = meta_class[row[cx]];
            if (c == CLASS_GATE || c == CLASS_DOOR) map_set_cell(cx, cy, area.open_meta);
        }
    }
    game.opened |= (uint8_t)(1 << game.area);
    sfx_play(SFX_GATE);
}

// Walking into a gate, a door or a sign.
static void knock_on(uint8_t cls) {
    if (message_wait) return;
    message_wait = 90;
    if (cls == CLASS_SIGN) {
        sfx_play(SFX_MOVE);
        far_call_arg(BANK_HUD, hud_message, MSG_SIGN);
    } else if (cls == CLASS_GATE) {
        if (game.keys & (1 << game.area)) {
            open_gates();
            far_call_arg(BANK_HUD, hud_message, MSG_GATE_OPENS);
        } else {
            sfx_play(SFX_DENIED);
            far_call_arg(BANK_HUD, hud_message, MSG_GATE_LOCKED);
        }
    } else if (cls == CLASS_DOOR) {
        if (game.gem_count >= GEMS_FOR_DOOR) {
            open_gates();
            far_call_arg(BANK_HUD, hud_message, MSG_DOOR_OPENS);
        } else {
            sfx_play(SFX_DENIED);
            far_call_arg(BANK_HUD, hud_message, MSG_DOOR_CLOSED);
        }
    }
}

static void player_update(void) {
    uint8_t held = joy_held;
    player.moving = 0;
    if (player.knock) {
        --player.knock;
        step(player.knock_dir);
        step(player.knock_dir);
    } else {
        // The newest pressed direction sets the facing; holding two walks
        // diagonally.
        uint8_t pressed = joy_pressed;
        if (pressed & J_LEFT) player.facing = FACE_LEFT;
        else if (pressed & J_RIGHT) player.facing = FACE_RIGHT;
        else if (pressed & J_UP) player.facing = FACE_UP;
        else if (pressed & J_DOWN) player.facing = FACE_DOWN;
        else {
            static const uint8_t key_of[4] = {J_DOWN, J_UP, J_LEFT, J_RIGHT};
            if (!(held & key_of[player.facing])) {
                if (held & J_LEFT) player.facing = FACE_LEFT;
                else if (held & J_RIGHT) player.facing = FACE_RIGHT;
                else if (held & J_UP) player.facing = FACE_UP;
                else if (held & J_DOWN) player.facing = FACE_DOWN;
            }
        }
        uint8_t speed = (held & J_B) ? 2 : 1;
        blocker = CLASS_FLOOR;
        for (uint8_t i = 0; i < speed; ++i) {
            if (held & J_LEFT) player.moving |= step(FACE_LEFT);
            else if (held & J_RIGHT) player.moving |= step(FACE_RIGHT);
            if (held & J_UP) player.moving |= step(FACE_UP);
            else if (held & J_DOWN) player.moving |= step(FACE_DOWN);
        }
        if (held & (J_LEFT | J_RIGHT | J_UP | J_DOWN)) {
            ++player.anim;
            if (blocker == CLASS_GATE || blocker == CLASS_DOOR || blocker == CLASS_SIGN) knock_on(blocker);
        } else {
            player.anim = 0;
        }
    }
    if (message_wait) --message_wait;
    if (player.cooldown) --player.cooldown;
    if (player.puff) --player.puff;
    if (player.hurt) --player.hurt;
    if ((joy_pressed & J_A) && !player.cooldown && !player.knock) {
        player.puff = 16;
        player.cooldown = 28;
        player.puff_facing = player.facing;
        sfx_play(SFX_PUFF);
    }
    // An exit the feet touch: any of the (at most four) cells under the feet
    // box.
    uint8_t left = (uint8_t)((player.x + FEET_LEFT) >> 4), right = (uint8_t)((player.x + FEET_RIGHT) >> 4);
    uint8_t top = (uint8_t)((player.y + FEET_TOP) >> 4), bottom = (uint8_t)((player.y + FEET_BOTTOM) >> 4);
    exit_taken = 0;
    for (uint8_t i = 0; i < area.exit_count; ++i) {
        uint8_t ex = exits[i].x, ey = exits[i].y;
        if (ex >= left && ex <= right && ey >= top && ey <= bottom) exit_taken = i + 1;
    }
}

// ---- Time and water ----------------------------------------------------------------

static void tick_time(void) {
    if (++game.frames < 60) return;
    game.frames = 0;
    if (game.minutes >= 99 && game.seconds >= 59) return;
    if (++game.seconds >= 60) {
        game.seconds = 0;
        ++game.minutes;
    }
}

// The water tile's rows slide sideways, one pixel every 16 frames.
static void animate_water(void) {
    if (area.water_tile == 0xFF || (frame_count & 15)) return;
    water_phase = (water_phase + 1) & 7;
    uint8_t pixels[16];
    for (uint8_t i = 0; i < 16; ++i) {
        uint8_t b = water_pixels[i];
        uint8_t shift = (i & 2) ? water_phase : (uint8_t)(8 - water_phase) & 7;
        pixels[i] = (uint8_t)((b >> shift) | (b << (8 - shift)));
    }
    vq_tile_update(VRAM_BG_TILES_LO + ((uint16_t)area.water_tile << 4), pixels);
}

// ---- The demonstration ---------------------------------------------------------------

// The recorded buttons (demo_buttons, in this bank): pairs of buttons and a
// count of game rounds, ended by a count of 0.
static const uint8_t* demo_at;
static uint8_t demo_left;
static uint8_t demo_held;      // the recorded buttons of this stretch
static uint8_t demo_last;      // the recorded buttons of the last round
static uint8_t demo_pad;       // the real buttons, as last read

// In place of the joypad while the game plays itself; false when the
// recording is over or a real button was pressed. The recorded buttons are
// pressed and held as the player's were: a press on the round a button
// went down.
static uint8_t demo_input(void) {
    joy_held = demo_pad;
    joypad_read();
    demo_pad = joy_held;
    if (joy_pressed) return 0;  // a player takes over: back to the title
    if (!demo_left) {
        if (!demo_at[1]) return 0;
        demo_held = demo_at[0];
        demo_left = demo_at[1];
        demo_at += 2;
    }
    --demo_left;
    uint8_t held = demo_held;
    joy_pressed = held & (uint8_t)~demo_last;
    joy_held = demo_last = held;
    return 1;
}

// ---- The game ----------------------------------------------------------------------

static void new_game(void) {
    uint8_t* p = (uint8_t*)&game;
    for (uint8_t i = 0; i < sizeof(Game); ++i) p[i] = 0;
    game.area = AREA_MEADOW;
    game.hearts = MAX_HEARTS;
}

static void count_gems(void) {
    uint8_t n = 0;
    for (uint8_t a = 0; a < AREA_COUNT; ++a) {
        uint8_t m = game.gems[a];
        while (m) {
            n += m & 1;
            m >>= 1;
        }
    }
    game.gem_count = n;
}

static void faint(void) {
    fade_out(8);
    lcd_off();
    ++game.faints;
    game.hearts = MAX_HEARTS;
    enter_area(game.area, game.arrive_x, game.arrive_y, game.arrive_facing);
    far_call_arg(BANK_HUD, hud_message, MSG_FAINTED);
    show();
}

static void take_exit(void) {
    Exit* e = &exits[exit_taken - 1];
    uint8_t to = e->area, x = e->to_x, y = e->to_y, facing = e->facing;
    fade_out(3);
    lcd_off();
    enter_area(to, x, y, facing);
    show();
}

void game_run(void) {
    fade_out(4);
    lcd_off();
    hram_stat_mode = STAT_MODE_NONE;
    clear_screen();
    load_graphics();
    // CONTINUE resumes what the battery RAM holds.
    if (!demo_mode && title_choice != 0) save_load();
    uint8_t fresh = demo_mode || title_choice == 0 || !save_has_game;
    if (fresh) new_game();
    count_gems();
    game_won = 0;
    rand_state = 0x5EED;
    lcdc_shadow = LCDC_BG_ON | LCDC_OBJ_ON | LCDC_OBJ_8X16 | LCDC_WIN_ON | LCDC_WIN_MAP_9C00;
    wy_shadow = 128;
    hram_split_line = 127;
    rLYC = 127;
    uint8_t start_x, start_y, start_facing;
    if (fresh) {
        // A new game starts where the meadow's map says.
        load_area(AREA_MEADOW);
        start_x = area.start_x;
        start_y = area.start_y;
        start_facing = area.start_facing;
    } else {
        load_area(game.area);
        start_x = area.start_x;
        start_y = area.start_y;
        start_facing = area.start_facing;
    }
    demo_at = demo_buttons;
    demo_left = 0;
    demo_last = 0;
    demo_pad = joy_held;
    // The buttons stay as last read (on the title or the story): one still
    // held from there is no press in the game.
    game_loops = 0;
    enter_area(game.area, start_x, start_y, start_facing);
    hram_stat_mode = STAT_MODE_SPLIT;
    show();

    for (;;) {
        if (demo_mode) {
            if (!demo_input()) {
                fade_out(4);
                hram_stat_mode = STAT_MODE_NONE;
                music_stop();
                obp0_full = OBP0_NORMAL;
                obp1_full = OBP1_NORMAL;
                next_screen = SCREEN_TITLE;
                return;
            }
        } else {
            joypad_read();
        }
        ++game_loops;
        if (joy_pressed & J_START) {
            far_call(BANK_JOURNAL, journal_run);
            continue;
        }
        player_update();
        far_call(BANK_ACTORS, actors_update);
        if (game_won) break;
        if (game.hearts == 0) {
            faint();
            continue;
        }
        if (exit_taken) {
            take_exit();
            continue;
        }
        camera_update();
        far_call(BANK_ACTORS, actors_draw);
        far_call(BANK_HUD, hud_update);
        animate_water();
        tick_time();
        frame_commit();
        wait_vblank();
    }

    // The heartstone wakes: the valley flashes with its light.
    sfx_play(SFX_KEY);
    for (uint8_t i = 0; i < 8; ++i) {
        bgp_shadow = (i & 1) ? 0xE4 : 0x00;
        obp0_shadow = (i & 1) ? obp0_full : 0x00;
        for (uint8_t f = 0; f < 5; ++f) wait_vblank();
    }

    // Won: the time and the record.
    finished_minutes = game.minutes;
    finished_seconds = game.seconds;
    finished_gems = game.gem_count;
    uint16_t total = (uint16_t)game.minutes * 60 + game.seconds;
    new_best = total < best_seconds;
    if (new_best) {
        best_seconds = total;
        best_gems = game.gem_count;
    }
    save_has_game = 0;
    save_store();
    music_stop();
    obp0_full = OBP0_NORMAL;
    obp1_full = OBP1_NORMAL;
    next_screen = SCREEN_ENDING;
}
