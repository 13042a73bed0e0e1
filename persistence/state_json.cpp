// The machine-state JSON of --dump-state: registers, counters, the cartridge
// clock, high RAM, the first two work RAM banks, the start of cartridge RAM,
// the host-configuration block, the semantic transaction and the fallback
// total, as one object with one member per line. Test tools compare these
// files between runs, so the text is fixed byte for byte.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "persistence/persistence.h"
#include "ppu/ppu.h"

namespace {

// Collects the text; the file is written in pieces as members complete.
class JsonOut {
public:
    explicit JsonOut(std::FILE* f) : f_(f) {}

    bool ok() const { return ok_; }

    // Starts a top-level member: the separator of the previous one, the
    // indentation and the key.
    void member(const char* key) {
        text_ += first_ ? "  \"" : ",\n  \"";
        first_ = false;
        text_ += key;
        text_ += "\": ";
    }
    void number(uint64_t value) { text_ += std::to_string(value); }
    void boolean(bool value) { text_ += value ? "true" : "false"; }
    // A text field of fixed size: up to its first zero byte. Quotes,
    // backslashes and bytes outside printable ASCII are escaped so that the
    // file stays valid JSON whatever the field holds; ordinary texts come
    // out as they are.
    void string(const char* chars, size_t size) {
        text_ += '"';
        for (size_t i = 0; i < size && chars[i] != '\0'; ++i) {
            const uint8_t c = (uint8_t)chars[i];
            if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += (char)c;
            } else if (c < 0x20 || c > 0x7E) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                text_ += escaped;
            } else {
                text_ += (char)c;
            }
        }
        text_ += '"';
    }
    void bytes(const uint8_t* data, size_t count) {
        text_ += '[';
        for (size_t i = 0; i < count; ++i) {
            if (i) text_ += ", ";
            text_ += std::to_string(data[i]);
        }
        text_ += ']';
    }
    // Members of a nested object: "key": value, separated by ", ".
    void key(const char* name, bool first) {
        if (!first) text_ += ", ";
        text_ += '"';
        text_ += name;
        text_ += "\": ";
    }
    void raw(const char* text) { text_ += text; }
    // Numeric members of a nested object, the first one first in the object.
    struct Number {
        const char* key;
        uint64_t value;
    };
    void numbers(std::initializer_list<Number> members) {
        bool first = true;
        for (const Number& m : members) {
            key(m.key, first);
            number(m.value);
            first = false;
        }
    }

    // Writes what has been collected; stops at the first failed write.
    void flush_text() {
        if (ok_ && !text_.empty()) ok_ = std::fwrite(text_.data(), 1, text_.size(), f_) == text_.size();
        text_.clear();
    }

private:
    std::FILE* f_;
    std::string text_;
    bool first_ = true;
    bool ok_ = true;
};

const char* outcome_name(uint32_t outcome) {
    switch (outcome) {
    case 1: return "committed";
    case 2: return "aborted";
    case 3: return "validation_failed";
    case 4: return "commit_failed";
    default: return "none";
    }
}

void write_members(const GBContext* ctx, JsonOut& j) {
    const uint8_t flags = (uint8_t)((ctx->f_z ? 128 : 0) | (ctx->f_n ? 64 : 0) | (ctx->f_h ? 32 : 0) | (ctx->f_c ? 16 : 0));
    const struct {
        const char* key;
        uint64_t value;
    } scalars[] = {
        {"a", ctx->a},
        {"f", flags},
        {"b", ctx->b},
        {"c", ctx->c},
        {"d", ctx->d},
        {"e", ctx->e},
        {"h", ctx->h},
        {"l", ctx->l},
        {"sp", ctx->sp},
        {"pc", ctx->pc},
        {"cycles", ctx->cycles},
        {"total_cycles", ctx->total_cycles},
        {"completed_frames", ctx->completed_frames},
        {"ly", ctx->ppu ? ctx->ppu->ly : 0u},
        {"ppu_mode", ctx->ppu ? ctx->ppu->mode : 0u},
    };
    for (const auto& s : scalars) {
        j.member(s.key);
        j.number(s.value);
    }

    const GBRealTimeClock& rtc = ctx->rtc;
    j.member("rtc");
    j.raw("{");
    j.numbers({{"seconds", rtc.s},
               {"minutes", rtc.m},
               {"hours", rtc.h},
               {"day_low", rtc.dl},
               {"day_high", rtc.dh},
               {"cycle_remainder", rtc.last_time}});
    j.key("active", false);
    j.boolean(rtc.active != 0);
    j.raw("}");
    j.flush_text();

    j.member("hram_ff80_ff90");
    j.bytes(ctx->hram, 17);
    j.member("hram_ff80_fffe");
    j.bytes(ctx->hram, GB_HRAM_SIZE);
    j.flush_text();
    j.member("wram_bank_0_c000_cfff");
    j.bytes(ctx->wram, 0x1000);
    j.flush_text();
    j.member("wram_bank_1_d000_dfff");
    j.bytes(ctx->wram + 0x1000, 0x1000);
    j.flush_text();
    j.member("eram_a000_a0ff");
    const size_t eram_count = ctx->eram ? (ctx->eram_size < 256 ? (size_t)ctx->eram_size : 256) : 0;
    j.bytes(ctx->eram, eram_count);

    const GBHostConfiguration& host = ctx->config.host_configuration;
    const bool present = host.present != 0;
    j.member("host_configuration");
    j.raw("{");
    j.key("present", true);
    j.boolean(present);
    j.key("applied", false);
    j.boolean(host.applied != 0);
    j.key("enabled", false);
    j.boolean(host.enabled != 0);
    j.key("policy_id", false);
    j.string(host.policy_id, present ? sizeof host.policy_id : 0);
    j.key("sha256", false);
    j.string(host.sha256, present ? sizeof host.sha256 : 0);
    j.raw("}");

    const GBSemanticTransaction& tx = ctx->semantic_transaction;
    j.member("semantic_transaction");
    j.raw("{");
    j.key("sequence", true);
    j.number(tx.sequence);
    j.key("outcome", false);
    j.raw("\"");
    j.raw(outcome_name(tx.outcome));
    j.raw("\"");
    j.key("dirty_ranges", false);
    j.raw("[");
    const size_t ranges = tx.dirty_range_count < 16 ? tx.dirty_range_count : 16;
    for (size_t i = 0; i < ranges; ++i) {
        const GBDirtyRange& r = tx.dirty_ranges[i];
        if (i) j.raw(", ");
        j.raw("{");
        j.numbers({{"space", r.space}, {"bank", r.bank}, {"address", r.address}, {"width", r.width}});
        j.raw("}");
    }
    j.raw("]}");

    j.member("dispatch_fallbacks");
    j.number(ctx->dispatch_fallbacks);
    j.flush_text();
}

bool is_regular_file(std::FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool gb_context_write_state_json(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;

    JsonOut j(f);
    j.raw("{\n");
    write_members(ctx, j);
    j.raw("\n}\n");
    j.flush_text();
    const bool ok = j.ok() && std::fflush(f) == 0 && !std::ferror(f);
    // After a failed write the partial file is removed, but only a regular
    // file: a path naming a device (such as /dev/full) is never deleted. A
    // file whose close fails stays.
    const bool regular = is_regular_file(f);
    if (std::fclose(f) != 0) return false;
    if (!ok && regular) std::remove(path);
    return ok;
}
