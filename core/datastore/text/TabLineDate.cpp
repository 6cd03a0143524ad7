#include "datastore/text/TabLineDate.h"

#include <algorithm>
#include <cstdio>

void TabLineDate::append(std::string& out, const UniDate& date) {
    char text[96];
    const int n = std::snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d", date.getYear(),
                                date.getMonth(), date.getDay(), date.getHour(), date.getMinute(),
                                date.getSecond());
    if (n > 0) out.append(text, static_cast<size_t>(std::min<int>(n, sizeof(text) - 1)));
}

int TabLineDate::decimalOf(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7fffffffLL) value = 0x7fffffffLL;
    }
    return static_cast<int>(negative ? -value : value);
}

UniDate TabLineDate::parse(std::string_view text) {
    int parts[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    size_t from = 0;
    while (from < text.size() && count < 6) {
        const size_t end = text.find_first_of("- :", from);
        const std::string_view piece =
            text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        if (!piece.empty()) parts[count++] = decimalOf(piece);
        if (end == std::string_view::npos) break;
        from = end + 1;
    }
    return UniDate(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, -1, 0,
                   UniDate::LAYOUT_RFC1123);
}
