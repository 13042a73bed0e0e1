// Input-script syntax, entry activity and the live-input recorder.
#include "platform/input_script.h"

#include <cstring>

#include "diagnostics/diagnostics.h"

namespace {

// A view into the script text, without a terminator and without a copy; it is valid only as long
// as that text is.
struct Span {
    const char* p;
    size_t n;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A text of blanks only is used up by the first loop, so the second stops at n == 0 and never
// reads before the start.
Span trim(Span s) {
    while (s.n > 0 && is_blank(s.p[0])) {
        ++s.p;
        --s.n;
    }
    while (s.n > 0 && is_blank(s.p[s.n - 1])) --s.n;
    return s;
}

// Position of the first `c` in `s`, or s.n when there is none.
size_t find(Span s, char c) {
    for (size_t i = 0; i < s.n; ++i)
        if (s.p[i] == c) return i;
    return s.n;
}

size_t count(Span s, char c) {
    size_t k = 0;
    for (size_t i = 0; i < s.n; ++i) k += s.p[i] == c;
    return k;
}

// Unsigned decimal digits only, at least one, fitting in 64 bits.
bool parse_script_u64(Span s, uint64_t* out) {
    // Refuses a bare letter such as "F", whose digits are missing.
    if (s.n == 0) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < s.n; ++i) {
        char c = s.p[i];
        if (c < '0' || c > '9') return false;
        uint64_t d = (uint64_t)(c - '0');
        // Tested before multiplying, since the product could wrap. With v = 1844674407370955161
        // the limit for d = 5 is that same value and passes; for d = 6 it is one lower and the
        // number is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

bool add_overflows(uint64_t a, uint64_t b) { return a > UINT64_MAX - b; }

// Needs a non-empty span, because the first character is read unchecked; parse_token makes sure of
// that. A number without a letter counts as a frame.
bool parse_when(Span s, GBInputScriptEntry* e) {
    e->anchor = GB_INPUT_ANCHOR_FRAME;
    e->period = 0;
    Span rest = {s.p + 1, s.n - 1};
    switch (s.p[0]) {
    case 'C':
    case 'c':
        e->anchor = GB_INPUT_ANCHOR_CYCLE;
        return parse_script_u64(rest, &e->start);
    case 'F':
    case 'f':
        return parse_script_u64(rest, &e->start);
    case 'P':
    case 'p': {
        // start-end/period, exactly one '-' followed by exactly one '/'.
        e->anchor = GB_INPUT_ANCHOR_CYCLE;
        if (count(rest, '-') != 1 || count(rest, '/') != 1) return false;
        size_t dash = find(rest, '-');
        size_t slash = find(rest, '/');
        // Keeps slash - dash - 1 below from wrapping around to a huge length.
        if (slash < dash) return false;
        Span start = trim({rest.p, dash});
        Span end = trim({rest.p + dash + 1, slash - dash - 1});
        Span period = trim({rest.p + slash + 1, rest.n - slash - 1});
        return parse_script_u64(start, &e->start) && parse_script_u64(end, &e->end) &&
               parse_script_u64(period, &e->period);
    }
    default:
        return parse_script_u64(s, &e->start);
    }
}

// Starts with everything released and clears one bit per letter, so "UR" gives dpad 0xFA and
// buttons 0xFF. A repeated letter changes nothing. Letters must be upper case, and the masks are
// stored only when the whole text is valid.
bool parse_buttons(Span s, GBInputScriptEntry* e) {
    if (s.n < 1 || s.n > 15) return false;
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (size_t i = 0; i < s.n; ++i) {
        switch (s.p[i]) {
        case 'R': dpad &= (uint8_t)~0x01; break;
        case 'L': dpad &= (uint8_t)~0x02; break;
        case 'U': dpad &= (uint8_t)~0x04; break;
        case 'D': dpad &= (uint8_t)~0x08; break;
        case 'A': buttons &= (uint8_t)~0x01; break;
        case 'B': buttons &= (uint8_t)~0x02; break;
        case 'T': buttons &= (uint8_t)~0x04; break;
        case 'S': buttons &= (uint8_t)~0x08; break;
        default: return false;
        }
    }
    e->dpad_mask = dpad;
    e->button_mask = buttons;
    return true;
}

// Splits at the first two colons. A third one lands in the duration, where the digit check refuses
// it.
bool parse_token(Span token, GBInputScriptEntry* e) {
    Span t = trim(token);
    if (t.n == 0) return false;
    size_t c1 = find(t, ':');
    if (c1 == t.n) return false;
    Span after1 = {t.p + c1 + 1, t.n - c1 - 1};
    size_t c2 = find(after1, ':');
    if (c2 == after1.n) return false;
    Span when = trim({t.p, c1});
    Span buttons = trim({after1.p, c2});
    Span duration = trim({after1.p + c2 + 1, after1.n - c2 - 1});
    if (when.n == 0 || buttons.n == 0 || duration.n == 0) return false;

    // Filled locally, so a refused token leaves the caller's entry as it was.
    GBInputScriptEntry out = {};
    if (!parse_when(when, &out) || !parse_buttons(buttons, &out)) return false;
    if (!parse_script_u64(duration, &out.duration) || out.duration == 0) return false;
    // Lets gb_input_script_entry_active add start and duration without wrapping.
    if (add_overflows(out.start, out.duration)) return false;
    bool periodic = when.p[0] == 'P' || when.p[0] == 'p';
    if (periodic) {
        // A period must exceed the duration, which leaves a gap between pulses. As the duration is
        // at least 1, this also refuses period 0, the mark of a non-periodic entry.
        if (out.end < out.start || out.period <= out.duration || add_overflows(out.end, out.duration)) return false;
    } else {
        out.end = out.start;
    }
    *e = out;
    return true;
}

}  // namespace

GBInputScriptParse gb_input_script_parse(const char* text, GBInputScriptEntry* entries, size_t capacity) {
    GBInputScriptParse r = {GB_INPUT_SCRIPT_OK, 0, 0, 0};
    size_t len = text ? std::strlen(text) : 0;
    // The length test comes first and covers a null text, so the character reads after it are in
    // bounds. A token of blanks passes here and is refused by parse_token as invalid.
    if (len == 0 || text[0] == ',' || text[len - 1] == ',' || std::strstr(text, ",,") != nullptr) {
        r.error = GB_INPUT_SCRIPT_EMPTY_TOKEN;
        return r;
    }
    size_t pos = 0;
    // For "F1:A:1,F9:B:2" (length 13) pos goes 0, 7, 14, and 14 ends the loop.
    while (pos <= len) {
        size_t next = pos;
        while (next < len && text[next] != ',') ++next;
        // Checked before parsing, so nothing is written beyond the array and exactly `capacity`
        // entries still fit.
        if (r.count == capacity) {
            r.error = GB_INPUT_SCRIPT_TOO_MANY_ENTRIES;
            return r;
        }
        if (!parse_token({text + pos, next - pos}, &entries[r.count])) {
            r.error = GB_INPUT_SCRIPT_INVALID_TOKEN;
            r.bad_token_offset = pos;
            r.bad_token_length = next - pos;
            return r;
        }
        ++r.count;
        pos = next + 1;
    }
    return r;
}

bool gb_input_script_entry_active(const GBInputScriptEntry* e, uint64_t cycle, uint64_t frame) {
    if (e->anchor == GB_INPUT_ANCHOR_FRAME) return frame >= e->start && frame < e->start + e->duration;
    if (e->period == 0) return cycle >= e->start && cycle < e->start + e->duration;
    // For P0-1000/100:S:10, cycle 1005 is below 1010 and 1005 % 100 = 5 is below 10, so Start is
    // held; at 1010 the entry is over.
    return cycle >= e->start && cycle < e->end + e->duration && (cycle - e->start) % e->period < e->duration;
}

// Leaves file and wrote_entry alone, since they belong to the whole recording and not to one
// segment.
void gb_input_recorder_reset_segment(GBInputRecorder* rec) {
    rec->has_segment = false;
    rec->start_cycle = 0;
    rec->end_cycle = 0;
    rec->dpad = 0xFF;
    rec->buttons = 0xFF;
}

void gb_input_recorder_flush_segment(GBInputRecorder* rec) {
    if (!rec->file || !rec->has_segment) return;
    // Active low: a clear bit among the lower four is a press, and the upper four are ignored.
    bool pressed = (rec->dpad & 0x0F) != 0x0F || (rec->buttons & 0x0F) != 0x0F;
    if (rec->end_cycle > rec->start_cycle && pressed) {
        // Room for all eight buttons and the terminator.
        char letters[9];
        size_t n = 0;
        if (!(rec->dpad & 0x04)) letters[n++] = 'U';
        if (!(rec->dpad & 0x08)) letters[n++] = 'D';
        if (!(rec->dpad & 0x02)) letters[n++] = 'L';
        if (!(rec->dpad & 0x01)) letters[n++] = 'R';
        if (!(rec->buttons & 0x01)) letters[n++] = 'A';
        if (!(rec->buttons & 0x02)) letters[n++] = 'B';
        if (!(rec->buttons & 0x08)) letters[n++] = 'S';
        if (!(rec->buttons & 0x04)) letters[n++] = 'T';
        letters[n] = '\0';
        // The comma goes before every entry but the first, because the parser refuses a trailing
        // one. Dpad 0xFA held from cycle 70224 to 71224 comes out as c70224:UR:1000.
        std::fprintf(rec->file, "%sc%llu:%s:%llu", rec->wrote_entry ? "," : "",
                     (unsigned long long)rec->start_cycle, letters,
                     (unsigned long long)(rec->end_cycle - rec->start_cycle));
        std::fflush(rec->file);
        rec->wrote_entry = true;
    }
    // Also reached for idle or zero-length segments, which are dropped without being written.
    gb_input_recorder_reset_segment(rec);
}

void gb_input_recorder_step(GBInputRecorder* rec, uint64_t cycle, uint8_t dpad, uint8_t buttons) {
    if (!rec->file) return;
    if (rec->has_segment && rec->dpad == dpad && rec->buttons == buttons) {
        rec->end_cycle = cycle;
        return;
    }
    if (rec->has_segment) {
        // The old segment ends at the poll that saw the change, the same cycle at which the new
        // one starts, so no gap arises between them.
        rec->end_cycle = cycle;
        gb_input_recorder_flush_segment(rec);
    }
    rec->has_segment = true;
    rec->start_cycle = cycle;
    rec->end_cycle = cycle;
    rec->dpad = dpad;
    rec->buttons = buttons;
}

int gb_input_recorder_close(GBInputRecorder* rec) {
    if (!rec->file) return 0;
    // The last segment ends at the latest poll, the last cycle known to the recorder.
    gb_input_recorder_flush_segment(rec);
    std::fputc('\n', rec->file);
    // Every entry was flushed as it came: a failure on the way (a full disk)
    // left the stream's error mark, which the close reports.
    const int error = lumo_output_close(rec->file);
    // Turns later steps, flushes and closes into no-ops.
    rec->file = nullptr;
    rec->wrote_entry = false;
    return error;
}
