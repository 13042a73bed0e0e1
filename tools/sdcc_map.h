// Reading the map file that SDCC's linker (sdldgb -m -w) writes: its areas
// with their start addresses and sizes, and its global symbols. Used by the
// cartridge image tool and by the tests and bench of the cartridge program.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace sdcc_map {

struct Area {
    std::string name;
    uint32_t address = 0;  // banked areas: (bank << 16) | address
    uint32_t size = 0;
};

// The relocatable areas: lines "NAME  ADDRESS  SIZE = ..." under each "Area"
// heading, numbers in hexadecimal. The absolute area ".  .ABS." is left out.
// A line that cannot be read is returned in `bad_line` (and reading stops).
inline std::vector<Area> areas(const std::string& map_text, std::string* bad_line = nullptr) {
    std::istringstream in(map_text);
    std::vector<Area> out;
    std::string line;
    bool heading = false;
    while (std::getline(in, line)) {
        if (line.rfind("Area", 0) == 0) {
            heading = true;
            continue;
        }
        if (!heading || line.empty() || line[0] == '-') continue;
        heading = false;
        if (line[0] == '.') continue;
        std::istringstream fields(line);
        Area a;
        std::string address, size;
        if (!(fields >> a.name >> address >> size) ||
            address.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos ||
            size.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
            if (bad_line) *bad_line = line;
            return out;
        }
        a.address = (uint32_t)std::stoul(address, nullptr, 16);
        a.size = (uint32_t)std::stoul(size, nullptr, 16);
        out.push_back(a);
    }
    return out;
}

// The symbols: "ADDRESS  NAME  MODULE" lines (eight hexadecimal digits).
inline std::map<std::string, uint32_t> symbols(const std::string& map_text) {
    std::istringstream in(map_text);
    std::map<std::string, uint32_t> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, name;
        if (!(fields >> address >> name)) continue;
        if (address.size() != 8 || address.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
        out[name] = (uint32_t)std::stoul(address, nullptr, 16);
    }
    return out;
}

}  // namespace sdcc_map
