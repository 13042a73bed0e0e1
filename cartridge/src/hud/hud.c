// The status bar, drawn with the window layer over the bottom 16 lines:
//   row 0: hearts, gems carried of all, the area's key, the play time
//   row 1: the area's name, or for a while a message
// The font puts icons on marks the game's text never uses: # gem, $ key,
// % heart, & empty heart, * clock.
#include "world.h"

static uint8_t shown_hearts, shown_gems, shown_key, shown_seconds;
static uint8_t message_frames;
static char area_name[21];
static char area_sign[21];

static const char* const messages[] = {
    "",
    "A MOSSGEM!",
    "YOU FOUND THE KEY!",
    "A HEART BERRY. YUM!",
    "LOCKED. FIND THE KEY",
    "THE GATE SWINGS OPEN",
    "THE DOOR WANTS 16 #",
    "THE OLD DOOR OPENS!",
    "YOU FAINTED...",
    "PROGRESS SAVED",
    "ALL GEMS HERE FOUND!",
    "HEARTS ARE FULL",
};

static void put_text(uint8_t* row, uint8_t at, const char* text) {
    while (*text && at < 20) row[at++] = (uint8_t)(*text++ + 0x60);
}

static void put_centred(uint8_t* row, const char* text) {
    uint8_t n = 0;
    while (text[n]) ++n;
    for (uint8_t i = 0; i < 20; ++i) row[i] = 0x80;
    put_text(row, (uint8_t)((20 - n) >> 1), text);
}

static void draw_counts(void) {
    uint8_t* row = hud_rows;
    for (uint8_t i = 0; i < 20; ++i) row[i] = 0x80;
    for (uint8_t i = 0; i < MAX_HEARTS; ++i) row[i] = (uint8_t)((i < game.hearts ? '%' : '&') + 0x60);
    char text[8];
    text[0] = '#';
    format_2digits(text + 1, game.gem_count);
    text[3] = '/';
    format_2digits(text + 4, GEMS_TOTAL);
    text[6] = 0;
    put_text(row, 4, text);
    if (game.keys & (1 << game.area)) row[11] = (uint8_t)('$' + 0x60);
    text[0] = '*';
    format_time(text + 1, game.minutes, game.seconds);
    text[6] = 0;
    put_text(row, 14, text);
    shown_hearts = game.hearts;
    shown_gems = game.gem_count;
    shown_key = game.keys;
    shown_seconds = game.seconds;
    hud_dirty |= 1;
}

void hud_init(void) {
    bank_copy(area_name, area_bank, area.name, 20);
    area_name[20] = 0;
    if (demo_mode) {
        // The second row tells the watcher how to play instead.
        static const char demo_text[] = "DEMO - PRESS START";
        for (uint8_t i = 0; i < sizeof demo_text; ++i) area_name[i] = demo_text[i];
    }
    bank_copy(area_sign, area_bank, area.sign, 20);
    area_sign[20] = 0;
    message_frames = 0;
    draw_counts();
    put_centred(hud_rows + 20, area_name);
    hud_dirty |= 2;
}

void hud_message(uint8_t msg) {
    put_centred(hud_rows + 20, msg == MSG_SIGN ? (const char*)area_sign : messages[msg]);
    hud_dirty |= 2;
    message_frames = 150;
}

void hud_update(void) {
    if (game.hearts != shown_hearts || game.gem_count != shown_gems || game.keys != shown_key ||
        game.seconds != shown_seconds)
        draw_counts();
    if (message_frames && !--message_frames) {
        put_centred(hud_rows + 20, area_name);
        hud_dirty |= 2;
    }
}
