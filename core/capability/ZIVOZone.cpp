#include "capability/ZIVOZone.h"

#include <cctype>
#include <cstdio>
#include <vector>

ZIVOZone::ZIVOZone(int id, char key, const char* tooltip, double x, double y, double width,
                   double height)
    : id_(id) {
    assign(key, tooltip, x, y, width, height);
}

void ZIVOZone::assign(char key, const char* tooltip, double x, double y, double width,
                      double height) {
    key_ = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    tooltip_ = tooltip;
    x1_ = x;
    y1_ = y;
    x2_ = x + width;
    y2_ = y + height;
}

bool ZIVOZone::update(char key, const char* tooltip, double x, double y, double width,
                      double height) {
    assign(key, tooltip, x, y, width, height);
    return isValid();
}

bool ZIVOZone::isValid() const {
    // Written as positive range tests so that NaN corners are never valid.
    const bool cornersInside =
        x1_ >= 0 && x1_ < 1 && y1_ >= 0 && y1_ < 1 && x2_ > 0 && x2_ <= 1 && y2_ > 0 && y2_ <= 1;
    const bool positiveSize = x2_ - x1_ > 0 && y2_ - y1_ > 0;
    const bool keyOk = key_ == 0 || (key_ >= '0' && key_ <= '9') || (key_ >= 'A' && key_ <= 'F');
    return cornersInside && positiveSize && keyOk;
}

bool ZIVOZone::contains(double x, double y) const {
    return enabled_ && x1_ <= x && x < x2_ && y1_ <= y && y < y2_;
}

UniStr ZIVOZone::toString() const {
    // Corners may be any double (update does not refuse them), so the head is
    // measured first rather than cut at a fixed size.
    const char* format = "id_=%4d, %3s, x1_=%f, y1_=%f, x2_=%f, y2_=%f, DTMF=%c, tooltip_=[";
    const char* state = enabled_ ? "ON" : "OFF";
    const char dtmf = key_ != 0 ? key_ : '-';
    const int length = std::snprintf(nullptr, 0, format, id_, state, x1_, y1_, x2_, y2_, dtmf);
    std::vector<char> head(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, id_, state, x1_, y1_, x2_, y2_, dtmf);
    UniStr text(head.data());
    text += tooltip_;
    text += "]";
    return text;
}
