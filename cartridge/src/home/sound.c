// Music and sound effects, stepped by the timer interrupt 64 times a second.
//
// A song (tools/cartridge_assets writes them from cartridge/assets/music/)
// has a byte stream per channel; a voice walks one stream. Four voices play
// the song on the four channels; one more voice plays a sound effect, which
// takes its channel from the song while it lasts (the song's voice keeps its
// place silently and sounds again with its next note).
#include "mossvale.h"
#include "song_data.h"

typedef struct {
    const uint8_t* ptr;    // next byte, in the bank of the stream
    const uint8_t* loop;   // loop point, or NULL
    const uint8_t* rep;    // start of the repeat being played
    uint8_t rep_count;     // passes of the repeat left
    uint8_t wait;          // ticks left of the current note or rest
    uint8_t env;           // envelope of the next notes (NRx2)
    uint8_t duty;          // duty (NRx1) or the wave channel's volume (NR32)
    uint8_t sweep;         // channel 1 sweep (NR10)
    uint8_t active;
} Voice;

static Voice music[4];
static Voice effect;
static uint8_t effect_channel = 0xFF;  // channel the effect holds
static uint8_t music_bank;             // 0: no song
static uint8_t wave_loaded = 0xFF;

// The wave channel's tables (32 samples of 4 bits).
static const uint8_t waves[4][16] = {
    // 0: triangle, the soft bass
    {0x01, 0x23, 0x45, 0x67, 0x88, 0x9A, 0xBC, 0xDE, 0xFE, 0xDC, 0xBA, 0x98, 0x87, 0x65, 0x43, 0x21},
    // 1: organ, a sine with its octave
    {0x89, 0xBC, 0xDE, 0xDD, 0xCB, 0xA9, 0x88, 0x77, 0x88, 0x87, 0x76, 0x54, 0x32, 0x21, 0x23, 0x46},
    // 2: sine, for the flute-like lines
    {0x89, 0xAC, 0xDE, 0xEF, 0xFF, 0xEE, 0xDC, 0xA9, 0x86, 0x53, 0x21, 0x10, 0x00, 0x11, 0x23, 0x56},
    // 3: reed, a rounded square with some third harmonic
    {0x8B, 0xEE, 0xEE, 0xDC, 0xCC, 0xDE, 0xEE, 0xEB, 0x84, 0x11, 0x11, 0x23, 0x33, 0x21, 0x11, 0x14},
};

static const uint8_t song_banks[SONG_COUNT] = {
    BANK_SONGS_A, BANK_SONGS_A, BANK_SONGS_B, BANK_SONGS_B, BANK_SONGS_C, BANK_SONGS_C,
};
static const uint8_t* const song_streams[SONG_COUNT] = {
    song_title, song_meadow, song_wood, song_ruins, song_shrine, song_ending,
};
static const uint8_t* const effect_streams[SFX_COUNT] = {
    sfx_gem, sfx_key, sfx_hurt, sfx_puff, sfx_gate, sfx_move, sfx_select, sfx_text, sfx_berry, sfx_stun, sfx_denied,
};

static void map_bank(uint8_t bank) {
    hram_cur_bank = bank;
    *(volatile uint8_t*)0x2100 = bank;
}

static void channel_off(uint8_t ch) {
    if (ch == 0) rNR12 = 0;
    else if (ch == 1) rNR22 = 0;
    else if (ch == 2) rNR30 = 0;
    else rNR42 = 0;
}

static void load_wave(uint8_t n) {
    if (n == wave_loaded) return;
    rNR30 = 0;  // the table can only be written with the channel off
    const uint8_t* src = waves[n & 3];
    for (uint8_t i = 0; i < 16; ++i) WAVE_RAM[i] = src[i];
    wave_loaded = n;
}

static void note_on(uint8_t ch, const Voice* v, uint8_t high, uint8_t low) {
    if (ch == 0) {
        rNR10 = v->sweep;
        rNR11 = v->duty;
        rNR12 = v->env;
        rNR13 = low;
        rNR14 = 0x80 | high;
    } else if (ch == 1) {
        rNR21 = v->duty;
        rNR22 = v->env;
        rNR23 = low;
        rNR24 = 0x80 | high;
    } else if (ch == 2) {
        rNR30 = 0x80;
        rNR32 = v->duty;
        rNR33 = low;
        rNR34 = 0x80 | high;
    } else {
        rNR42 = v->env;
        rNR43 = low;
        rNR44 = 0x80;
    }
}

// One tick of a voice on channel ch; it reaches the hardware when audible.
static void voice_step(Voice* v, uint8_t ch, uint8_t audible) {
    if (!v->active) return;
    if (v->wait && --v->wait) return;
    const uint8_t* p = v->ptr;
    for (;;) {
        uint8_t b = *p++;
        if (b & 0x80) {
            uint8_t low = *p++;
            v->wait = *p++;
            if (audible) note_on(ch, v, b & 0x07, low);
            break;
        }
        if (b == 0x00) {  // rest
            v->wait = *p++;
            if (audible) channel_off(ch);
            break;
        }
        if (b == 0x01) {
            v->env = *p++;
        } else if (b == 0x02) {
            v->duty = *p++;
        } else if (b == 0x03) {
            v->sweep = *p++;
        } else if (b == 0x04) {
            uint8_t n = *p++;
            if (audible) load_wave(n);
        } else if (b == 0x05) {
            v->loop = p;
        } else if (b == 0x06) {  // end
            if (v->loop) {
                p = v->loop;
            } else {
                v->active = 0;
                if (audible) channel_off(ch);
                break;
            }
        } else if (b == 0x07) {
            v->rep_count = *p++;
            v->rep = p;
        } else {  // 0x08: end of a repeat
            if (--v->rep_count) p = v->rep;
        }
    }
    v->ptr = p;
}

// Called by the timer interrupt; the handler restores the interrupted bank.
void timer_handler(void) {
    if (music_bank) {
        map_bank(music_bank);
        for (uint8_t ch = 0; ch < 4; ++ch) voice_step(&music[ch], ch, ch != effect_channel);
    }
    if (effect.active) {
        map_bank(BANK_SFX);
        voice_step(&effect, effect_channel, 1);
        if (!effect.active) effect_channel = 0xFF;
    }
}

static void voice_start(Voice* v, const uint8_t* stream) {
    v->ptr = stream;
    v->loop = NULL;
    v->rep_count = 0;
    v->wait = 0;
    v->env = 0xF3;
    v->duty = 0x80;
    v->sweep = 0x08;  // no sweep
    v->active = 1;
}

void sound_init(void) {
    rNR52 = 0x80;  // sound on
    rNR50 = 0x77;  // both sides full
    rNR51 = 0xFF;  // every channel on both sides
    for (uint8_t ch = 0; ch < 4; ++ch) channel_off(ch);
}

void music_stop(void) {
    __asm__("di");
    music_bank = 0;
    for (uint8_t ch = 0; ch < 4; ++ch) {
        music[ch].active = 0;
        if (ch != effect_channel) channel_off(ch);
    }
    __asm__("ei");
}

void music_play(uint8_t song) {
    music_stop();
    if (song >= SONG_COUNT) return;
    uint8_t bank = song_banks[song];
    const uint8_t* base = song_streams[song];
    __asm__("di");
    for (uint8_t ch = 0; ch < 4; ++ch) {
        // The header: four offsets from the start of the song, 0 for unused.
        uint16_t offset = bank_read(bank, base + 2 * ch) | ((uint16_t)bank_read(bank, base + 2 * ch + 1) << 8);
        if (offset) voice_start(&music[ch], base + offset);
    }
    music_bank = bank;
    __asm__("ei");
}

void sfx_play(uint8_t sfx) {
    if (sfx >= SFX_COUNT) return;
    const uint8_t* base = effect_streams[sfx];
    __asm__("di");
    if (effect.active && effect_channel != 0xFF) channel_off(effect_channel);
    for (uint8_t ch = 0; ch < 4; ++ch) {
        uint16_t offset = bank_read(BANK_SFX, base + 2 * ch) | ((uint16_t)bank_read(BANK_SFX, base + 2 * ch + 1) << 8);
        if (offset) {
            voice_start(&effect, base + offset);
            effect_channel = ch;
            break;
        }
    }
    __asm__("ei");
}
