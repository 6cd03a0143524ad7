#include "base/font/detail/UniFontStrokes.h"

#include <vector>

namespace uni_font_data {

namespace {

constexpr int kCount = kChartsLastChar - kChartsFirstChar + 1;

// The "ddt_charts" glyphs, drawn for this font on a grid of whole units: x 0..6
// to the right, y 0..6 downward from the top, leaving two units of the 8-unit
// advance as spacing. Each glyph is a list of polylines separated by blanks;
// a polyline is its points as digit pairs "xy", so "2026" is the segment
// (2,0)-(2,6) and "000666" the two segments (0,0)-(0,6)-(6,6).
//
// Lower-case letters use the capitals' strokes (chart labels need no more);
// DEL and the codes above it have no strokes.
constexpr const char* kPaths[] = {
    "",                                     // ' '
    "3040433330 3545463635",                // '!'
    "2022 4042",                            // '"'
    "2026 4046 0262 0464",                  // '#'
    "615010010213536465561605 3036",        // '$'
    "0660 0010110100 5565665655",           // '%'
    "661211203041420405163663",             // '&'
    "3032",                                 // '\''
    "40313546",                             // '('
    "20313526",                             // ')'
    "3135 1254 1452",                       // '*'
    "3135 1353",                            // '+'
    "354536",                               // ','
    "1353",                                 // '-'
    "3545463635",                           // '.'
    "0660",                                 // '/'
    "105061655616050110 1551",              // '0'
    "213036 2646",                          // '1'
    "01105061620666",                       // '2'
    "0110506162536465561605 2353",          // '3'
    "46400464",                             // '4'
    "600003536465561605",                   // '5'
    "50100105165665645303",                 // '6'
    "006026",                               // '7'
    "105061625313020110 1304051656656453",  // '8'
    "63130201105061655616",                 // '9'
    "3141423231 3444453534",                // ':'
    "3141423231 34444536",                  // ';'
    "501356",                               // '<'
    "1252 1454",                            // '='
    "105316",                               // '>'
    "01105061623334 3545463635",            // '?'
    "4424224244546361501001051656",         // '@'
    "060220406266 0363",                    // 'A'
    "005061625303 536465560600",            // 'B'
    "6150100105165665",                     // 'C'
    "00406264460600",                       // 'D'
    "60000666 0343",                        // 'E'
    "600006 0343",                          // 'F'
    "61501001051656656333",                 // 'G'
    "0006 6066 0363",                       // 'H'
    "1050 3036 1656",                       // 'I'
    "2060 5055461605",                      // 'J'
    "0006 6003 2266",                       // 'K'
    "000666",                               // 'L'
    "0600336066",                           // 'M'
    "06006660",                             // 'N'
    "105061655616050110",                   // 'O'
    "06005061625303",                       // 'P'
    "105061655616050110 4466",              // 'Q'
    "06005061625303 3366",                  // 'R'
    "615010010213536465561605",             // 'S'
    "0060 3036",                            // 'T'
    "000516566560",                         // 'U'
    "003660",                               // 'V'
    "0016335660",                           // 'W'
    "0066 6006",                            // 'X'
    "003360 3336",                          // 'Y'
    "00600666",                             // 'Z'
    "40202646",                             // '['
    "0066",                                 // '\\'
    "20404626",                             // ']'
    "123052",                               // '^'
    "0666",                                 // '_'
    "2031",                                 // '`'
};
constexpr int kCapitalsOffset = 'A' - kChartsFirstChar;
constexpr const char* kTailPaths[] = {
    "403021221324253646",  // '{'
    "3036",                // '|'
    "203041425344453626",  // '}'
    "031222445463",        // '~'
};

static_assert(sizeof kPaths / sizeof *kPaths == '`' - kChartsFirstChar + 1);

// Every polyline has at least two points and every coordinate lies in the cell.
constexpr bool wellFormed(const char* paths) {
    int digits = 0;
    for (const char* p = paths;; ++p) {
        if (*p == ' ' || *p == '\0') {
            if (digits == 2 || digits % 2 != 0) return false;
            if (*p == '\0') return true;
            digits = 0;
            continue;
        }
        if (*p < '0' || *p > '6') return false;
        ++digits;
    }
}

constexpr bool allWellFormed() {
    for (const char* paths : kPaths) {
        if (paths[0] != '\0' && !wellFormed(paths)) return false;
    }
    for (const char* paths : kTailPaths) {
        if (!wellFormed(paths)) return false;
    }
    return true;
}
static_assert(allWellFormed());

const char* pathsOf(int code) {
    if (code >= 'a' && code <= 'z') return kPaths[kCapitalsOffset + (code - 'a')];
    if (code >= kChartsFirstChar && code <= '`') return kPaths[code - kChartsFirstChar];
    if (code >= '{' && code <= '~') return kTailPaths[code - '{'];
    return "";
}

// The stroke list of one glyph: every polyline cut into its segments.
std::vector<double> strokesOf(const char* paths) {
    std::vector<double> strokes;
    const char* p = paths;
    while (*p != '\0') {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p >= '0' && *p <= '9') ++p;
        // Point pairs: every point after the first ends a segment.
        for (const char* point = start + 2; point + 1 < p; point += 2) {
            strokes.push_back(point[-2] - '0');
            strokes.push_back(point[-1] - '0');
            strokes.push_back(point[0] - '0');
            strokes.push_back(point[1] - '0');
        }
    }
    strokes.push_back(-1.0);
    return strokes;
}

struct ChartsTables {
    ChartsTables() {
        for (int i = 0; i < kCount; ++i) {
            strokes[i] = strokesOf(pathsOf(kChartsFirstChar + i));
            glyphs[i] = strokes[i].data();
            widths[i] = kChartsAdvance;
        }
    }
    std::vector<double> strokes[kCount];
    const double* glyphs[kCount];
    double widths[kCount];
};

const ChartsTables& tables() {
    static const ChartsTables instance;  // built once, thread-safe
    return instance;
}

}  // namespace

const double* const* chartsGlyphs() {
    return tables().glyphs;
}

const double* chartsWidths() {
    return tables().widths;
}

}  // namespace uni_font_data
