// Prints the pass table of the external test-ROM suite from the outcome
// files that the ROM cases wrote, and keeps a copy next to them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Reads the first line of each .txt file in a results folder as tab-separated fields, sorts the
// rows by ROM and machine, tallies them per model, and sends the same text to standard output and
// to the table file. The tally is complete before any text is built because the totals stand above
// the rows. A row that counts as failed makes the exit status 1; wrong arguments give 2.
struct Row {
    std::string rom, machine, outcome, seconds, detail;
};

struct Counts {
    int passed = 0, expected = 0, skipped = 0, failed = 0;
};

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: rom_pass_table RESULTS_DIR TABLE_FILE [BUILD]\n");
        return 2;
    }
    std::vector<Row> rows;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be opened gives an empty range instead
    // of an exception.
    for (const auto& entry : fs::directory_iterator(argv[1], ec)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        std::string line;
        if (!std::getline(in, line)) continue;
        std::istringstream fields(line);
        Row row;
        std::getline(fields, row.rom, '\t');
        std::getline(fields, row.machine, '\t');
        std::getline(fields, row.outcome, '\t');
        std::getline(fields, row.seconds, '\t');
        std::getline(fields, row.detail);
        // 67 characters plus three dots keep a long detail at exactly 70.
        if (row.detail.size() > 70) row.detail = row.detail.substr(0, 67) + "...";
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.rom != b.rom ? a.rom < b.rom : a.machine < b.machine; });

    // "CGB compat" counts with the CGB model.
    std::map<std::string, Counts> per_model;
    int failed = 0;
    for (const Row& row : rows) {
        const std::string model = row.machine.rfind("CGB", 0) == 0 ? "CGB" : row.machine;
        Counts& counts = per_model[model];
        // These texts must match the ones the suite writes. Any other outcome, such as "timed out"
        // or "failed otherwise", counts as failed.
        if (row.outcome == "passed") ++counts.passed;
        else if (row.outcome == "expected failure") ++counts.expected;
        else if (row.outcome == "skipped") ++counts.skipped;
        else ++counts.failed, ++failed;
    }
    std::ostringstream table;
    table << "Test-ROM suite, " << (argc == 4 ? argv[3] : "interpreter only") << ":";
    const char* separator = " ";
    for (const auto& [model, counts] : per_model) {
        table << separator;
        separator = "; ";
        if (model == "none") {
            table << counts.skipped << " skipped (made for models we do not have)";
            continue;
        }
        table << model << " model " << counts.passed << " passed, " << counts.expected << " expected failures, "
              << counts.failed << " failed";
    }
    table << "\n";
    size_t width = 3;
    for (const Row& row : rows) width = std::max(width, row.rom.size());
    for (const Row& row : rows) {
        std::string rom = row.rom;
        rom.resize(width, ' ');
        std::string machine = row.machine;
        // 10 is the length of "CGB compat"; the 19 below is that of "PASSED UNEXPECTEDLY". A
        // longer text would be cut by resize.
        machine.resize(10, ' ');
        std::string outcome = row.outcome;
        outcome.resize(19, ' ');
        table << "  " << rom << "  " << machine << "  " << outcome << "  " << row.seconds << " s  " << row.detail
              << "\n";
    }
    std::fputs(table.str().c_str(), stdout);
    std::ofstream(argv[2], std::ios::trunc) << table.str();
    return failed == 0 ? 0 : 1;
}
