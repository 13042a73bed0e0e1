// Songs and sound effects.
#ifndef MOSSVALE_SONGS_H
#define MOSSVALE_SONGS_H

#define SONG_TITLE 0
#define SONG_MEADOW 1
#define SONG_WOOD 2
#define SONG_RUINS 3
#define SONG_SHRINE 4
#define SONG_ENDING 5
#define SONG_COUNT 6
#define SONG_NONE 0xFF

#define SFX_GEM 0      // a gem picked up (channel 1, rising sweep)
#define SFX_KEY 1      // the key found (channel 1)
#define SFX_HURT 2     // the player is hit (noise)
#define SFX_PUFF 3     // the spore puff (noise)
#define SFX_GATE 4     // a gate or door opens (noise)
#define SFX_MOVE 5     // menu cursor (channel 2)
#define SFX_SELECT 6   // menu choice (channel 1)
#define SFX_TEXT 7     // a letter of text (channel 2)
#define SFX_BERRY 8    // a heart berry (channel 2)
#define SFX_STUN 9     // a creature stunned (channel 1, falling sweep)
#define SFX_DENIED 10  // a closed door (channel 2)
#define SFX_COUNT 11

#endif
