// Build utility: turns the cartridge program's text assets (cartridge/assets/)
// into C sources for SDCC, each placed in a ROM bank by cartridge/CMakeLists.txt.
//
//   cartridge_assets tiles  IN.tiles  NAME OUT.c OUT.h [BASE]
//   cartridge_assets area   IN.area   NAME OUT.c OUT.h
//   cartridge_assets screen IN.screen NAME OUT.c OUT.h
//   cartridge_assets song   IN.song   NAME OUT.c OUT.h
//   cartridge_assets demo   IN.demo   NAME OUT.c OUT.h
//
// Tile art ("tiles"): pictures drawn with the characters . - o # for the four
// shades, lightest first.
//   include FILE              the tiles of another file, numbered first
//   tile NAME                 then 8 rows of 8: one 8x8 tile
//   block NAME WxH            then H rows of W: tiles NAME.0, NAME.1, ... row by row
//   sprite NAME WxH           then H rows of W, H = 16: 8x16 objects, column by
//                             column (NAME.0 top, NAME.1 bottom of the first, ...)
// The header gives each tile's number, T_NAME (dots become underscores),
// counted from BASE.
//
// Areas ("area"): a grid of 16x16 metatiles made of tiles of a tile file.
//   tiles FILE                the area's tile file (numbered from 0)
//   size W H                  map size in metatiles
//   name "TEXT"               shown in the status bar
//   sign "TEXT"               what the area's signs say
//   music SONG                the song number's name (SONG_*)
//   start X Y FACING          arrival of a new game or after fainting
//   water TILE                the tile animated as water
//   open C                    the metatile a gate or door becomes when opened
//   meta C TL TR BL BR CLASS  map character C, its four tiles, its class
//                             (floor solid water gate door open sign)
//   thing C KIND GROUND       character C: a KIND (gem key berry heartstone
//                             beetle wisp crab) standing on metatile GROUND
//   exit C GROUND AREA X Y FACING   character C: a cell leading to AREA
//   map                       then H rows of W characters
//
// Screens ("screen"): a grid of 8x8 tiles.
//   tiles FILE [BASE]         tile names (numbered from BASE)
//   size W H
//   cell N                    a map cell is N (1 or 2) characters
//   legend C TILE             map cell C is TILE
//   map                       then H rows of W cells
//
// Songs ("song"): see song_usage below.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& message) {
    std::fprintf(stderr, "cartridge_assets: %s: %s\n", where.c_str(), message.c_str());
    std::exit(1);
}

struct Line {
    std::string text;
    std::string where;  // file:line
};

// The lines of a file without comments (from '#' at the start of a word, so
// art rows, which hold no blanks, keep theirs) and without trailing blanks.
std::vector<Line> read_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in) fail(path, "cannot read the file");
    std::vector<Line> lines;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t') &&
                (i + 1 == text.size() || text[i + 1] == ' ')) {
                text.resize(i);
                break;
            }
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        lines.push_back({text, path + ":" + std::to_string(number)});
    }
    return lines;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string c_name(const std::string& name) {
    std::string out;
    for (char c : name) out += std::isalnum((unsigned char)c) ? (char)std::toupper((unsigned char)c) : '_';
    return out;
}

int number(const std::string& text, const std::string& where) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') fail(where, "'" + text + "' is not a number");
    return (int)v;
}

// ---- Tiles ---------------------------------------------------------------------

struct TileSet {
    std::vector<std::string> names;
    std::vector<std::vector<uint8_t>> data;  // 16 bytes each
    std::map<std::string, int> index;

    void add(const std::string& name, const std::vector<uint8_t>& bytes, const std::string& where) {
        if (index.count(name)) fail(where, "tile '" + name + "' is defined twice");
        index[name] = (int)names.size();
        names.push_back(name);
        data.push_back(bytes);
    }
    int find(const std::string& name, const std::string& where) const {
        auto it = index.find(name);
        if (it == index.end()) fail(where, "no tile '" + name + "'");
        return it->second;
    }
};

int shade_of(char c) {
    switch (c) {
    case '.': return 0;
    case '-': return 1;
    case 'o': return 2;
    case '#': return 3;
    default: return -1;
    }
}

// One 8x8 tile from a picture, its top left corner at (x, y).
std::vector<uint8_t> encode_tile(const std::vector<std::string>& rows, int x, int y) {
    std::vector<uint8_t> bytes(16);
    for (int r = 0; r < 8; ++r) {
        uint8_t low = 0, high = 0;
        for (int c = 0; c < 8; ++c) {
            int s = shade_of(rows[y + r][x + c]);
            low = (uint8_t)(low << 1 | (s & 1));
            high = (uint8_t)(high << 1 | (s >> 1));
        }
        bytes[2 * r] = low;
        bytes[2 * r + 1] = high;
    }
    return bytes;
}

void read_tiles(const std::string& path, TileSet& set, int depth = 0) {
    if (depth > 8) fail(path, "includes nest too deep");
    std::vector<Line> lines = read_lines(path);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i].text);
        if (w.empty()) continue;
        const std::string& where = lines[i].where;
        if (w[0] == "include" && w.size() == 2) {
            read_tiles(directory_of(path) + "/" + w[1], set, depth + 1);
            continue;
        }
        int width = 8, height = 8;
        bool columns = false;
        if (w[0] == "tile" && w.size() == 2) {
        } else if ((w[0] == "block" || w[0] == "sprite") && w.size() == 3) {
            if (std::sscanf(w[2].c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0 ||
                width % 8 || height % 8)
                fail(where, "size '" + w[2] + "' is not WxH in multiples of 8");
            columns = w[0] == "sprite";
            if (columns && height != 16) fail(where, "a sprite is 16 pixels tall (8x16 objects)");
        } else {
            fail(where, "expected 'tile NAME', 'block NAME WxH', 'sprite NAME WxH' or 'include FILE'");
        }
        std::vector<std::string> rows;
        for (int r = 0; r < height; ++r) {
            if (++i >= lines.size()) fail(where, "the picture ends early");
            const std::string& row = lines[i].text;
            if ((int)row.size() != width) fail(lines[i].where, "a row of " + std::to_string(width) + " is expected");
            for (char c : row)
                if (shade_of(c) < 0) fail(lines[i].where, std::string("'") + c + "' is not one of . - o #");
            rows.push_back(row);
        }
        if (w[0] == "tile") {
            set.add(w[1], encode_tile(rows, 0, 0), where);
        } else if (!columns) {
            int n = 0;
            for (int y = 0; y < height; y += 8)
                for (int x = 0; x < width; x += 8) set.add(w[1] + "." + std::to_string(n++), encode_tile(rows, x, y), where);
        } else {
            if (set.names.size() % 2) fail(where, "an 8x16 object starts on an even tile: sprites come first or in pairs");
            int n = 0;
            for (int x = 0; x < width; x += 8)
                for (int y = 0; y < height; y += 8) set.add(w[1] + "." + std::to_string(n++), encode_tile(rows, x, y), where);
        }
    }
}

// ---- Output --------------------------------------------------------------------

struct Output {
    std::string c, h;
};

void write_file(const std::string& path, const std::string& text) {
    std::string current;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            current = s.str();
        }
    }
    if (current == text) return;  // unchanged: keep the time stamp
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) fail(path, "cannot write the file");
}

std::string byte_array(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string s = "const uint8_t " + name + "[" + std::to_string(bytes.size()) + "] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) s += "\n    ";
        char b[8];
        std::snprintf(b, sizeof b, "0x%02X,", bytes[i]);
        s += b;
    }
    return s + "\n};\n";
}

std::string header_start(const std::string& name) {
    return "// Written by tools/cartridge_assets; do not edit.\n#ifndef ASSET_" + c_name(name) + "_H\n#define ASSET_" +
           c_name(name) + "_H\n#include <stdint.h>\n";
}

Output tiles_output(const TileSet& set, const std::string& name, int base) {
    Output o;
    o.h = header_start(name);
    o.h += "#define " + c_name(name) + "_TILE_COUNT " + std::to_string(set.names.size()) + "\n";
    o.h += "#define " + c_name(name) + "_TILE_BASE " + std::to_string(base) + "\n";
    o.h += "extern const uint8_t " + name + "_tiles[];\n";
    for (size_t i = 0; i < set.names.size(); ++i)
        o.h += "#define T_" + c_name(set.names[i]) + " " + std::to_string(base + (int)i) + "\n";
    o.h += "#endif\n";
    std::vector<uint8_t> bytes;
    for (const auto& t : set.data) bytes.insert(bytes.end(), t.begin(), t.end());
    o.c = "// Written by tools/cartridge_assets; do not edit.\n#include <stdint.h>\n" + byte_array(name + "_tiles", bytes);
    return o;
}

// ---- Areas ---------------------------------------------------------------------

const std::map<std::string, int> kClasses = {{"floor", 0}, {"solid", 1}, {"water", 2}, {"gate", 3},
                                             {"door", 4},  {"open", 5},  {"sign", 6}};
const std::map<std::string, int> kKinds = {{"gem", 1},    {"key", 2},   {"berry", 3}, {"heartstone", 4},
                                           {"beetle", 8}, {"wisp", 9}, {"crab", 10}};
const std::map<std::string, int> kFacings = {{"down", 0}, {"up", 1}, {"left", 2}, {"right", 3}};

int lookup(const std::map<std::string, int>& table, const std::string& key, const std::string& what,
           const std::string& where) {
    auto it = table.find(key);
    if (it == table.end()) fail(where, "unknown " + what + " '" + key + "'");
    return it->second;
}

Output area_output(const std::string& path, const std::string& name) {
    std::vector<Line> lines = read_lines(path);
    TileSet tiles;
    int width = 0, height = 0;
    std::string title, sign, music = "0", start_facing = "down", water = "";
    int start_x = -1, start_y = -1;
    char open_char = 0;
    struct Meta {
        int tiles[4];
        int cls;
    };
    std::vector<Meta> metas;
    std::map<char, int> meta_of;                 // character -> metatile
    struct ThingDef {
        int kind;
        char ground;
    };
    std::map<char, ThingDef> thing_of;
    struct ExitDef {
        char ground;
        std::string area;
        int x, y, facing;
    };
    std::map<char, ExitDef> exit_of;
    std::vector<std::string> rows;
    std::string map_where;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i].text);
        const std::string& where = lines[i].where;
        if (w.empty()) continue;
        if (w[0] == "tiles" && w.size() == 2) {
            read_tiles(directory_of(path) + "/" + w[1], tiles);
        } else if (w[0] == "size" && w.size() == 3) {
            width = number(w[1], where);
            height = number(w[2], where);
            if (width < 10 || width > 64 || height < 8 || height > 32 || width * height > 2048)
                fail(where, "an area is 10 to 64 metatiles wide, 8 to 32 tall, at most 2048 in all");
        } else if (w[0] == "name") {
            size_t a = lines[i].text.find('"'), b = lines[i].text.rfind('"');
            if (a == std::string::npos || b <= a) fail(where, "name \"TEXT\" expected");
            title = lines[i].text.substr(a + 1, b - a - 1);
            if (title.size() > 20) fail(where, "a name has at most 20 characters");
        } else if (w[0] == "sign") {
            size_t a = lines[i].text.find('"'), b = lines[i].text.rfind('"');
            if (a == std::string::npos || b <= a) fail(where, "sign \"TEXT\" expected");
            sign = lines[i].text.substr(a + 1, b - a - 1);
            if (sign.size() > 20) fail(where, "a sign says at most 20 characters");
        } else if (w[0] == "music" && w.size() == 2) {
            music = "SONG_" + c_name(w[1]);
        } else if (w[0] == "start" && w.size() == 4) {
            start_x = number(w[1], where);
            start_y = number(w[2], where);
            start_facing = w[3];
            lookup(kFacings, start_facing, "facing", where);
        } else if (w[0] == "water" && w.size() == 2) {
            water = w[1];
            tiles.find(water, where);
        } else if (w[0] == "open" && w.size() == 2 && w[1].size() == 1) {
            open_char = w[1][0];
        } else if (w[0] == "meta" && w.size() == 7 && w[1].size() == 1) {
            if (meta_of.count(w[1][0]) || thing_of.count(w[1][0]) || exit_of.count(w[1][0]))
                fail(where, "character '" + w[1] + "' is defined twice");
            Meta m;
            for (int k = 0; k < 4; ++k) m.tiles[k] = tiles.find(w[2 + k], where);
            m.cls = lookup(kClasses, w[6], "class", where);
            meta_of[w[1][0]] = (int)metas.size();
            metas.push_back(m);
        } else if (w[0] == "thing" && w.size() == 4 && w[1].size() == 1 && w[3].size() == 1) {
            if (meta_of.count(w[1][0]) || thing_of.count(w[1][0]) || exit_of.count(w[1][0]))
                fail(where, "character '" + w[1] + "' is defined twice");
            thing_of[w[1][0]] = {lookup(kKinds, w[2], "thing", where), w[3][0]};
        } else if (w[0] == "exit" && w.size() == 7 && w[1].size() == 1 && w[2].size() == 1) {
            if (meta_of.count(w[1][0]) || thing_of.count(w[1][0]) || exit_of.count(w[1][0]))
                fail(where, "character '" + w[1] + "' is defined twice");
            exit_of[w[1][0]] = {w[2][0], w[3], number(w[4], where), number(w[5], where),
                                lookup(kFacings, w[6], "facing", where)};
        } else if (w[0] == "map" && w.size() == 1) {
            map_where = where;
            for (int r = 0; r < height; ++r) {
                if (++i >= lines.size()) fail(where, "the map ends early");
                if ((int)lines[i].text.size() != width)
                    fail(lines[i].where, "a row of " + std::to_string(width) + " is expected");
                rows.push_back(lines[i].text);
            }
        } else {
            fail(where, "unknown line");
        }
    }
    if (tiles.names.empty() || width == 0 || rows.empty() || title.empty() || start_x < 0)
        fail(path, "an area needs tiles, size, name, start and map");
    if (tiles.names.size() > 96) fail(path, "an area has at most 96 tiles");
    if (metas.size() > 64) fail(path, "an area has at most 64 metatiles");
    if (start_x >= width || start_y >= height) fail(path, "the start lies outside the map");

    auto ground = [&](char c, const std::string& where) {
        auto it = meta_of.find(c);
        if (it == meta_of.end()) fail(where, std::string("'") + c + "' is no metatile");
        return it->second;
    };
    std::vector<uint8_t> cells;
    std::string things, exits;
    int thing_count = 0, exit_count = 0, gems = 0, keys = 0;
    for (int y = 0; y < height; ++y) {
        std::string where = map_where + " row " + std::to_string(y);
        for (int x = 0; x < width; ++x) {
            char c = rows[y][x];
            if (meta_of.count(c)) {
                cells.push_back((uint8_t)meta_of[c]);
            } else if (thing_of.count(c)) {
                const ThingDef& t = thing_of[c];
                cells.push_back((uint8_t)ground(t.ground, where));
                int id = 0;
                if (t.kind == 1) id = gems++;
                if (t.kind == 2) ++keys;
                things += "    {" + std::to_string(t.kind) + ", " + std::to_string(x) + ", " + std::to_string(y) +
                          ", " + std::to_string(id) + "},\n";
                ++thing_count;
            } else if (exit_of.count(c)) {
                const ExitDef& e = exit_of[c];
                cells.push_back((uint8_t)ground(e.ground, where));
                exits += "    {" + std::to_string(x) + ", " + std::to_string(y) + ", AREA_" + c_name(e.area) + ", " +
                         std::to_string(e.x) + ", " + std::to_string(e.y) + ", " + std::to_string(e.facing) + "},\n";
                ++exit_count;
            } else {
                fail(where, std::string("'") + c + "' at column " + std::to_string(x) + " is not defined");
            }
        }
    }
    if (gems > 8) fail(path, "an area holds at most 8 gems");
    if (keys > 1) fail(path, "an area holds at most one key");
    if (thing_count > 24) fail(path, "an area holds at most 24 things");
    if (exit_count > 8) fail(path, "an area has at most 8 exit cells");

    std::vector<uint8_t> meta_tiles, meta_class, tile_bytes;
    for (const Meta& m : metas) {
        for (int k = 0; k < 4; ++k) meta_tiles.push_back((uint8_t)m.tiles[k]);
        meta_class.push_back((uint8_t)m.cls);
    }
    for (const auto& t : tiles.data) tile_bytes.insert(tile_bytes.end(), t.begin(), t.end());

    Output o;
    o.h = header_start(name) + "#include \"area.h\"\nextern const AreaInfo " + name + ";\n";
    o.h += "#define " + c_name(name) + "_GEMS " + std::to_string(gems) + "\n#endif\n";
    o.c = "// Written by tools/cartridge_assets from " + path.substr(path.rfind('/') + 1) +
          "; do not edit.\n#include \"area.h\"\n#include \"areas.h\"\n#include \"songs.h\"\n\n";
    o.c += "static " + byte_array(name + "_map", cells);
    o.c += "static " + byte_array(name + "_meta_tiles", meta_tiles);
    o.c += "static " + byte_array(name + "_meta_class", meta_class);
    o.c += "static " + byte_array(name + "_tile_data", tile_bytes);
    o.c += "static const Thing " + name + "_things[] = {\n" + (things.empty() ? "    {0, 0, 0, 0},\n" : things) + "};\n";
    o.c += "static const Exit " + name + "_exits[] = {\n" + (exits.empty() ? "    {0, 0, 0, 0, 0, 0},\n" : exits) + "};\n";
    o.c += "static const char " + name + "_name[] = \"" + title + "\";\n";
    o.c += "static const char " + name + "_sign[] = \"" + sign + "\";\n\n";
    o.c += "const AreaInfo " + name + " = {\n";
    o.c += "    " + std::to_string(width) + ", " + std::to_string(height) + ", " + std::to_string(metas.size()) + ", " +
           std::to_string(tiles.names.size()) + ",\n";
    o.c += "    " + name + "_map, " + name + "_meta_tiles, " + name + "_meta_class, " + name + "_tile_data,\n";
    o.c += "    " + name + "_things, " + name + "_exits, " + std::to_string(thing_count) + ", " +
           std::to_string(exit_count) + ",\n";
    o.c += "    " + std::to_string(start_x) + ", " + std::to_string(start_y) + ", " +
           std::to_string(kFacings.at(start_facing)) + ", " + music + ",\n";
    int open_meta = open_char ? ground(open_char, path) : 0;
    o.c += "    " + std::to_string(open_meta) + ", " + (water.empty() ? std::string("0xFF") : std::to_string(tiles.find(water, path))) +
           ",\n";
    o.c += "    " + name + "_name,\n    " + name + "_sign,\n};\n";
    return o;
}

// ---- Screens -------------------------------------------------------------------

Output screen_output(const std::string& path, const std::string& name) {
    std::vector<Line> lines = read_lines(path);
    TileSet tiles;
    int width = 0, height = 0, cell = 1;
    std::map<std::string, int> legend;
    std::vector<uint8_t> cells;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> w = words(lines[i].text);
        const std::string& where = lines[i].where;
        if (w.empty()) continue;
        if (w[0] == "tiles" && (w.size() == 2 || w.size() == 3)) {
            TileSet more;
            read_tiles(directory_of(path) + "/" + w[1], more);
            int base = w.size() == 3 ? number(w[2], where) : 0;
            for (size_t k = 0; k < more.names.size(); ++k) tiles.index[more.names[k]] = base + (int)k;
        } else if (w[0] == "size" && w.size() == 3) {
            width = number(w[1], where);
            height = number(w[2], where);
            if (width < 1 || width > 32 || height < 1 || height > 32) fail(where, "a screen is at most 32 x 32");
        } else if (w[0] == "cell" && w.size() == 2) {
            cell = number(w[1], where);
            if (cell != 1 && cell != 2) fail(where, "a map cell is 1 or 2 characters");
        } else if (w[0] == "legend" && w.size() == 3 && (int)w[1].size() == cell) {
            legend[w[1]] = tiles.find(w[2], where);
        } else if (w[0] == "map" && w.size() == 1) {
            for (int r = 0; r < height; ++r) {
                if (++i >= lines.size()) fail(where, "the map ends early");
                const std::string& row = lines[i].text;
                if ((int)row.size() != width * cell)
                    fail(lines[i].where, "a row of " + std::to_string(width * cell) + " characters is expected");
                for (int c = 0; c < width; ++c) {
                    std::string key = row.substr(c * cell, cell);
                    auto it = legend.find(key);
                    if (it == legend.end()) fail(lines[i].where, "'" + key + "' is not in the legend");
                    cells.push_back((uint8_t)it->second);
                }
            }
        } else {
            fail(where, "unknown line");
        }
    }
    if (cells.empty()) fail(path, "a screen needs tiles, size, legend and map");
    Output o;
    o.h = header_start(name) + "#define " + c_name(name) + "_WIDTH " + std::to_string(width) + "\n#define " +
          c_name(name) + "_HEIGHT " + std::to_string(height) + "\nextern const uint8_t " + name + "_map[];\n#endif\n";
    o.c = "// Written by tools/cartridge_assets; do not edit.\n#include <stdint.h>\n" + byte_array(name + "_map", cells);
    return o;
}

// ---- Songs ---------------------------------------------------------------------
//
// A song file holds one song or sound effect:
//   tempo N                   ticks (of the 64 Hz sound clock) per sixteenth note
//   channel N                 the following lines belong to channel 1-4
//   ... music text
// Music text, in the manner of music macro languages:
//   c d e f g a b [+ or -] [length] [.]   a note (+ sharp, - flat); r is a rest
//   o N   octave (2-7), > and < one up or down; l N default length
//   (1 whole, 2, 4, 8, 16, 32); a dot makes it half again as long
//   @N    square duty (0-3), or the wave channel's volume (0 mute, 1 full,
//         2 half, 3 quarter)
//   vHH   envelope (NRx2) for the notes that follow
//   sHH   channel 1 sweep (NR10)
//   wN    wave table N (channel 3)
//   L     loop point: at its end the channel starts over here
//   [ ... ]N   repeat N times
//   channel 4 plays drums instead of notes: k (kick), s (snare), h (hat),
//   x (crash), each with a length, or nHH: noise with NR43 = HH and the
//   current envelope
// The channels of a song that loops must last equally long.
//
// The bytes: a header of four 16-bit offsets from the start of the song (0:
// channel unused), then per channel:
//   0x80|F lo dur  note with frequency register F:lo (channel 4: lo = NR43)
//   0x00 dur       rest
//   0x01 env       envelope      0x02 d   duty or wave volume
//   0x03 sweep     sweep         0x04 n   wave table
//   0x05           loop point    0x06     end: back to the loop point, or stop
//   0x07 n         repeat start  0x08     repeat end

struct SongChannel {
    std::vector<uint8_t> bytes;
    long ticks = 0, loop_ticks = -1;
    bool used = false;
};

long note_ticks(int length, int dots, int tempo, const std::string& where) {
    if (length != 1 && length != 2 && length != 4 && length != 8 && length != 16 && length != 32)
        fail(where, "length " + std::to_string(length) + " is not 1, 2, 4, 8, 16 or 32");
    long t = 16L * tempo * 2 / length;  // in half ticks, so a 32nd works with even tempos
    long add = t;
    for (int d = 0; d < dots; ++d) {
        add /= 2;
        t += add;
    }
    if (t % 2) fail(where, "this length is not a whole number of ticks at this tempo");
    t /= 2;
    if (t < 1 || t > 255) fail(where, "a note lasts 1 to 255 ticks");
    return t;
}

void compile_channel(SongChannel& ch, int number, const std::string& text, int tempo, const std::string& where,
                     int& octave, int& length, std::vector<std::pair<size_t, long>>& repeats) {
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    size_t i = 0;
    auto read_int = [&](int fallback) {
        if (i >= text.size() || !std::isdigit((unsigned char)text[i])) return fallback;
        int v = 0;
        while (i < text.size() && std::isdigit((unsigned char)text[i])) v = v * 10 + (text[i++] - '0');
        return v;
    };
    auto read_hex = [&]() {
        std::string h;
        while (i < text.size() && std::isxdigit((unsigned char)text[i]) && h.size() < 2) h += text[i++];
        if (h.size() != 2) fail(where, "two hexadecimal digits expected");
        return (uint8_t)std::stoul(h, nullptr, 16);
    };
    auto read_dots = [&]() {
        int d = 0;
        while (i < text.size() && text[i] == '.') ++i, ++d;
        return d;
    };
    while (i < text.size()) {
        char c = text[i++];
        if (c == ' ' || c == '\t' || c == '|') continue;
        if (c == 'o') {
            octave = read_int(-1);
            if (octave < 2 || octave > 7) fail(where, "octave 2-7 expected");
        } else if (c == '>') {
            if (++octave > 7) fail(where, "octave above 7");
        } else if (c == '<') {
            if (--octave < 2) fail(where, "octave below 2");
        } else if (c == 'l') {
            length = read_int(-1);
            note_ticks(length, 0, tempo, where);
        } else if (c == '@') {
            int v = read_int(-1);
            if (v < 0 || v > 3) fail(where, "@0 to @3 expected");
            uint8_t value = number == 3 ? (uint8_t)(v << 5) : (uint8_t)(v << 6);
            ch.bytes.insert(ch.bytes.end(), {0x02, value});
        } else if (c == 'v') {
            ch.bytes.insert(ch.bytes.end(), {0x01, read_hex()});
        } else if (number == 4 && (c == 'k' || c == 's' || c == 'h' || c == 'x')) {
            // Noise settings (NR43) and envelopes of the drums.
            uint8_t nr43 = c == 'k' ? 0x71 : c == 's' ? 0x52 : c == 'h' ? 0x20 : 0x34;
            uint8_t env = c == 'k' ? 0xA1 : c == 's' ? 0x92 : c == 'h' ? 0x61 : 0xB4;
            int len = read_int(length);
            long t = note_ticks(len, read_dots(), tempo, where);
            ch.bytes.insert(ch.bytes.end(), {0x01, env, 0x80, nr43, (uint8_t)t});
            ch.ticks += t;
        } else if (number == 4 && c == 'n') {
            uint8_t nr43 = read_hex();
            int len = read_int(length);
            long t = note_ticks(len, read_dots(), tempo, where);
            ch.bytes.insert(ch.bytes.end(), {0x80, nr43, (uint8_t)t});
            ch.ticks += t;
        } else if (c == 's') {
            if (number != 1) fail(where, "only channel 1 sweeps");
            ch.bytes.insert(ch.bytes.end(), {0x03, read_hex()});
        } else if (c == 'w') {
            if (number != 3) fail(where, "only channel 3 has wave tables");
            int v = read_int(-1);
            if (v < 0 || v > 7) fail(where, "wave table 0-7 expected");
            ch.bytes.insert(ch.bytes.end(), {0x04, (uint8_t)v});
        } else if (c == 'L') {
            if (ch.loop_ticks >= 0) fail(where, "a channel has one loop point");
            ch.loop_ticks = ch.ticks;
            ch.bytes.push_back(0x05);
        } else if (c == '[') {
            ch.bytes.insert(ch.bytes.end(), {0x07, 0});
            repeats.push_back({ch.bytes.size() - 1, ch.ticks});
            if (repeats.size() > 1) fail(where, "repeats do not nest");
        } else if (c == ']') {
            if (repeats.empty()) fail(where, "] without [");
            int n = read_int(2);
            if (n < 2 || n > 255) fail(where, "a repeat plays 2 to 255 times");
            ch.bytes[repeats.back().first] = (uint8_t)n;
            ch.ticks += (ch.ticks - repeats.back().second) * (n - 1);
            repeats.pop_back();
            ch.bytes.push_back(0x08);
        } else if (c == 'r') {
            int len = read_int(length);
            long t = note_ticks(len, read_dots(), tempo, where);
            ch.bytes.insert(ch.bytes.end(), {0x00, (uint8_t)t});
            ch.ticks += t;
        } else if (number != 4 && c >= 'a' && c <= 'g') {
            int semitone = kSemitone[c - 'a'];
            if (i < text.size() && (text[i] == '+' || text[i] == '#')) ++semitone, ++i;
            else if (i < text.size() && text[i] == '-') --semitone, ++i;
            int len = read_int(length);
            long t = note_ticks(len, read_dots(), tempo, where);
            // Equal temperament from A4 = 440 Hz.
            int n = octave * 12 + semitone - (4 * 12 + 9);
            double hz = 440.0 * std::pow(2.0, n / 12.0);
            double reg = number == 3 ? 2048.0 - 65536.0 / hz : 2048.0 - 131072.0 / hz;
            long f = std::lround(reg);
            if (f < 0 || f > 2047) fail(where, "note out of the channel's range");
            ch.bytes.insert(ch.bytes.end(), {(uint8_t)(0x80 | (f >> 8)), (uint8_t)(f & 0xFF), (uint8_t)t});
            ch.ticks += t;
        } else {
            fail(where, std::string("unexpected '") + c + "' in channel " + std::to_string(number));
        }
    }
}

Output song_output(const std::string& path, const std::string& name) {
    std::vector<Line> lines = read_lines(path);
    SongChannel channels[4];
    int tempo = 0, current = 0;
    int octave[4] = {4, 4, 4, 4}, length[4] = {8, 8, 8, 8};
    std::vector<std::pair<size_t, long>> repeats[4];
    for (const Line& line : lines) {
        std::vector<std::string> w = words(line.text);
        if (w.empty()) continue;
        if (w[0] == "tempo" && w.size() == 2) {
            tempo = number(w[1], line.where);
            if (tempo < 1 || tempo > 32) fail(line.where, "tempo 1-32 expected");
        } else if (w[0] == "channel" && w.size() == 2) {
            current = number(w[1], line.where);
            if (current < 1 || current > 4) fail(line.where, "channel 1-4 expected");
            if (!tempo) fail(line.where, "tempo comes first");
            channels[current - 1].used = true;
        } else {
            if (!current) fail(line.where, "music before the first channel line");
            compile_channel(channels[current - 1], current, line.text, tempo, line.where, octave[current - 1],
                            length[current - 1], repeats[current - 1]);
        }
    }
    long loop_length = -1;
    for (int k = 0; k < 4; ++k) {
        SongChannel& ch = channels[k];
        if (!ch.used) continue;
        if (!repeats[k].empty()) fail(path, "channel " + std::to_string(k + 1) + " has an open [");
        if (ch.loop_ticks >= 0) {
            long l = ch.ticks - ch.loop_ticks;
            if (loop_length >= 0 && l != loop_length)
                fail(path, "channel " + std::to_string(k + 1) + " loops after " + std::to_string(l) +
                               " ticks, another after " + std::to_string(loop_length));
            loop_length = l;
        }
        ch.bytes.push_back(0x06);
    }
    std::vector<uint8_t> bytes(8, 0);
    for (int k = 0; k < 4; ++k) {
        if (!channels[k].used) continue;
        size_t offset = bytes.size();
        bytes[2 * k] = (uint8_t)offset;
        bytes[2 * k + 1] = (uint8_t)(offset >> 8);
        bytes.insert(bytes.end(), channels[k].bytes.begin(), channels[k].bytes.end());
    }
    Output o;
    o.h = header_start(name) + "extern const uint8_t " + name + "[];\n#endif\n";
    o.c = "// Written by tools/cartridge_assets from " + path.substr(path.rfind('/') + 1) +
          "; do not edit.\n#include <stdint.h>\n" + byte_array(name, bytes);
    return o;
}

// ---- Demo input ------------------------------------------------------------------
//
// The buttons of the title screen's demonstration game, one line per run:
// "BUTTONS COUNT", BUTTONS letters of U D L R A B S (Start) T (Select), or "-"
// for none, held for COUNT frames of the game. The bytes: pairs (buttons as
// the game's J_* bits, count 1-255), then 0, 0.
Output demo_output(const std::string& path, const std::string& name) {
    std::vector<Line> lines = read_lines(path);
    std::vector<uint8_t> bytes;
    long frames = 0;
    for (const Line& line : lines) {
        std::vector<std::string> w = words(line.text);
        if (w.empty()) continue;
        if (w.size() != 2) fail(line.where, "BUTTONS COUNT expected");
        uint8_t buttons = 0;
        if (w[0] != "-") {
            for (char c : w[0]) {
                static const char kLetters[] = "RLUDABTS";  // J_* bit order
                const char* at = std::strchr(kLetters, c);
                if (!at || !c) fail(line.where, std::string("'") + c + "' is not one of U D L R A B S T");
                buttons |= (uint8_t)(1 << (at - kLetters));
            }
        }
        long count = number(w[1], line.where);
        if (count < 1) fail(line.where, "a count of at least 1 expected");
        frames += count;
        while (count > 0) {
            long part = count > 255 ? 255 : count;
            bytes.push_back(buttons);
            bytes.push_back((uint8_t)part);
            count -= part;
        }
    }
    if (bytes.empty()) fail(path, "no input");
    bytes.push_back(0);
    bytes.push_back(0);
    Output o;
    o.h = header_start(name) + "#define " + c_name(name) + "_FRAMES " + std::to_string(frames) +
          "\nextern const uint8_t " + name + "[];\n#endif\n";
    o.c = "// Written by tools/cartridge_assets from " + path.substr(path.rfind('/') + 1) +
          "; do not edit.\n#include <stdint.h>\n" + byte_array(name, bytes);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "usage: cartridge_assets tiles|area|screen|song|demo IN NAME OUT.c OUT.h [BASE]\n");
        return 2;
    }
    std::string kind = argv[1], in = argv[2], name = argv[3];
    Output o;
    if (kind == "tiles") {
        TileSet set;
        read_tiles(in, set);
        int base = argc == 7 ? number(argv[6], "BASE") : 0;
        if (base + set.names.size() > 256) fail(in, "the tiles do not fit below 256");
        o = tiles_output(set, name, base);
    } else if (kind == "area") {
        o = area_output(in, name);
    } else if (kind == "screen") {
        o = screen_output(in, name);
    } else if (kind == "song") {
        o = song_output(in, name);
    } else if (kind == "demo") {
        o = demo_output(in, name);
    } else {
        fail(kind, "unknown asset kind");
    }
    write_file(argv[4], o.c);
    write_file(argv[5], o.h);
    return 0;
}
