// gb_translate: the translator's command line, run at build time.
//
//   gb_translate --image FILE --out DIR [--hints FILE] [--entries FILE]...
//                [--trace FILE]... [--units N] [--region-size N]
//                [--allow-bank-switch-in-banked-code] [--decode-reset-bank]
//                [--count-executed] [--no-code]
//
// Writes the translation of the image into DIR (only files whose contents
// changed) and prints the first lines of the coverage summary. Exit status 0
// on success, 1 for a bad input (the message names the file, the line and the
// problem), 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/translator/translator.h"

namespace {

// Parses the command line into paths and an Options, then runs the whole translation in one pass.
// The image is loaded first because the text parsers check their locations against it; hints,
// symbols and traced locations are then gathered for discover. The resulting Program goes to
// form_regions, and both go to emit, which returns the files in memory, so the output folder is
// touched only after the earlier stages have succeeded. Command-line mistakes leave through usage
// with status 2, input errors through the catch with status 1.
int usage(const char* problem) {
    std::fprintf(stderr,
                 "gb_translate: %s\n"
                 "usage: gb_translate --image FILE --out DIR [--hints FILE] [--entries FILE]... [--trace FILE]...\n"
                 "                    [--units N] [--region-size N] [--allow-bank-switch-in-banked-code]\n"
                 "                    [--decode-reset-bank] [--count-executed] [--no-code]\n",
                 problem);
    return 2;
}

bool parse_count(const char* text, int max, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number: "12x" stops at 'x' and fails. A value too large for long is
    // clamped by strtol and then exceeds max. On failure out keeps its previous value.
    if (!*text || *end || v < 1 || v > max) return false;
    out = (int)v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string image_path, out_dir, hints_path;
    std::vector<std::string> entries, traces;
    xlat::Options options;
    bool no_code = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--allow-bank-switch-in-banked-code") {
            options.allow_bank_switch_in_banked_code = true;
        } else if (arg == "--decode-reset-bank") {
            options.decode_reset_bank = true;
        } else if (arg == "--no-code") {
            // Skips only discover; hints, entries and traces named on the command line are still
            // read and checked.
            no_code = true;
        } else if (arg == "--count-executed") {
            options.count_executed = true;
        } else if (!has_value) {
            // The options without a value are handled above, so from here on one is required and
            // argv[++i] stays in range. An unknown option in last place also ends here, hence the
            // double wording.
            return usage(("unknown option or missing value: " + arg).c_str());
        } else if (arg == "--image") {
            image_path = argv[++i];
        } else if (arg == "--out") {
            out_dir = argv[++i];
        } else if (arg == "--hints") {
            hints_path = argv[++i];
        } else if (arg == "--entries") {
            // May be repeated, and files are read in the order given; for --image, --out and
            // --hints the last one wins.
            entries.push_back(argv[++i]);
        } else if (arg == "--trace") {
            traces.push_back(argv[++i]);
        } else if (arg == "--units") {
            if (!parse_count(argv[++i], 256, options.units)) return usage("--units takes a number from 1 to 256");
        } else if (arg == "--region-size") {
            if (!parse_count(argv[++i], 100000, options.region_size))
                return usage("--region-size takes a number from 1 to 100000");
        } else {
            return usage(("unknown option: " + arg).c_str());
        }
    }
    if (image_path.empty() || out_dir.empty()) return usage("--image and --out are required");

    try {
        const xlat::Image image = xlat::load_image(image_path);
        xlat::Hints hints;
        if (!hints_path.empty()) hints = xlat::parse_hints(hints_path, xlat::read_text_file(hints_path, "hints file"), image);
        std::vector<xlat::Symbol> symbols;
        for (const std::string& path : entries) {
            auto more = xlat::parse_entries(path, xlat::read_text_file(path, "entries file"), image);
            symbols.insert(symbols.end(), more.begin(), more.end());
        }
        std::vector<xlat::Loc> traced;
        for (const std::string& path : traces) {
            auto more = xlat::parse_trace(path, xlat::read_text_file(path, "entry trace"), image);
            traced.insert(traced.end(), more.begin(), more.end());
        }
        // Without code: the dispatchers and the image of a program that runs
        // everything in the interpreter.
        const xlat::Program program =
            no_code ? xlat::Program{image, options, {}, {}, {}, {}, {}, {}, {}}
                    : xlat::discover(image, hints, symbols, traced, options);
        const xlat::Layout layout = xlat::form_regions(program);
        const xlat::Files files = xlat::emit(program, layout);

        std::error_code ec;
        std::filesystem::create_directories(out_dir, ec);
        // create_directories reports through ec here, and an existing folder is no error. A
        // failure becomes an InputError so that it takes the same exit as a bad input.
        if (ec) throw xlat::InputError(out_dir + ": cannot create the output folder: " + ec.message());
        int written = 0;
        // Each true result adds 1, so the sum is the number of files actually rewritten.
        for (const auto& [name, text] : files) written += xlat::write_if_changed(out_dir + "/" + name, text);
        // Relies on emit placing the coverage summary last, so a file added there must go before
        // it.
        const std::string& coverage = files.back().second;
        // The inner find locates the first newline and the outer one the second. The text printed
        // includes that second newline, which puts the count on a line of its own.
        const size_t second_line = coverage.find('\n', coverage.find('\n') + 1);
        std::printf("%s(%d of %zu files changed)\n", coverage.substr(0, second_line + 1).c_str(), written,
                    files.size());
    } catch (const xlat::InputError& e) {
        std::fprintf(stderr, "gb_translate: %s\n", e.what());
        return 1;
    }
    return 0;
}
