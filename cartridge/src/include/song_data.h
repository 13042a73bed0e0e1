// The song and sound-effect streams, written by tools/cartridge_assets from
// cartridge/assets/music/ into the banks BANK_SONGS_A/B/C and BANK_SFX.
#ifndef MOSSVALE_SONG_DATA_H
#define MOSSVALE_SONG_DATA_H

#include <stdint.h>

extern const uint8_t song_title[], song_meadow[], song_wood[], song_ruins[], song_shrine[], song_ending[];
extern const uint8_t sfx_gem[], sfx_key[], sfx_hurt[], sfx_puff[], sfx_gate[], sfx_move[], sfx_select[], sfx_text[],
    sfx_berry[], sfx_stun[], sfx_denied[];

#endif
