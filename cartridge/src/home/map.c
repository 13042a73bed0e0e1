// The current area's map in work RAM and the questions asked of it: the
// collision class under a pixel and the tile at a tile position; changes to
// map cells reach the screen through the VBlank queue.
#include "world.h"

AreaInfo area;
uint8_t area_bank;
uint8_t map_cells[2048];
uint8_t* map_row[32];
uint8_t meta_tiles[256];
uint8_t meta_class[64];
Thing things[24];
Exit exits[8];
uint16_t world_w, world_h;
uint16_t cam_x, cam_y;
uint8_t vis_left, vis_right, vis_top, vis_bottom;

uint8_t vq_pair_count;
uint16_t vq_pair_addr[VQ_PAIRS];
uint8_t vq_pair_tile[VQ_PAIRS];

// class_at and tile_at are in home.s.

void map_set_cell(uint8_t cx, uint8_t cy, uint8_t m) {
    map_row[cy][cx] = m;
    uint8_t c = cx << 1, r = cy << 1;
    // Only tiles in the drawn window reach video RAM; the others are drawn
    // when they scroll in.
    for (uint8_t k = 0; k < 4; ++k) {
        uint8_t tc = c + (k & 1), tr = r + (k >> 1);
        if (tc < vis_left || tc > vis_right || tr < vis_top || tr > vis_bottom) continue;
        if (vq_pair_count >= VQ_PAIRS) return;
        vq_pair_addr[vq_pair_count] = 0x9800 + ((uint16_t)(tr & 31) << 5) + (tc & 31);
        vq_pair_tile[vq_pair_count] = tile_at(tc, tr);
        ++vq_pair_count;
    }
}
