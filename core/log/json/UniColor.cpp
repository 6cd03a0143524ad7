#include "log/json/UniColor.h"

#include <algorithm>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_object.h"
#include "log/json/JsonSetInt.h"

namespace {

int clampTo(int value, int low, int high) {
    return std::min(std::max(value, low), high);
}

UniStr hexOf(int a, int b, int c, int d) {
    UniStrBuf out;
    out.appendFormat("%02x%02x%02x%02x", static_cast<unsigned>(a), static_cast<unsigned>(b),
                     static_cast<unsigned>(c), static_cast<unsigned>(d));
    return UniStr(out);
}

}  // namespace

UniColor& UniColor::operator=(const UniColor& other) {
    if (this == &other) return *this;
    r_ = other.r_;
    g_ = other.g_;
    b_ = other.b_;
    y_ = other.y_;
    u_ = other.u_;
    v_ = other.v_;
    alpha_ = other.alpha_;
    validMask_ = other.validMask_;
    return *this;
}

bool UniColor::operator==(const UniColor& other) const {
    return r_ == other.r_ && g_ == other.g_ && b_ == other.b_ && y_ == other.y_ && u_ == other.u_ &&
           v_ == other.v_ && alpha_ == other.alpha_ && validMask_ == other.validMask_;
}

void UniColor::setRGBA(int r, int g, int b, int alpha) {
    r_ = r;
    g_ = g;
    b_ = b;
    alpha_ = alpha;
    validMask_ = VALID_RGB;
}

void UniColor::setRGBA32(unsigned rgba) {
    setRGBA(static_cast<int>((rgba >> 24) & 0xFF), static_cast<int>((rgba >> 16) & 0xFF),
            static_cast<int>((rgba >> 8) & 0xFF), static_cast<int>(rgba & 0xFF));
}

void UniColor::setFromHexText(const UniStrAbstract& text) {
    setRGBA32(static_cast<unsigned>(text.parseHex()));
}

void UniColor::setYUVA(int y, int u, int v, int alpha) {
    y_ = y;
    u_ = u;
    v_ = v;
    alpha_ = alpha;
    validMask_ = VALID_YUV;
}

void UniColor::getRGB(int* r, int* g, int* b) {
    if ((validMask_ & VALID_RGB) == 0) updateRGBFromYUV();
    if (r != nullptr) *r = r_;
    if (g != nullptr) *g = g_;
    if (b != nullptr) *b = b_;
}

void UniColor::getRGBA(int* r, int* g, int* b, unsigned* alpha) {
    getRGB(r, g, b);
    if (alpha != nullptr) *alpha = static_cast<unsigned>(alpha_);
}

void UniColor::getYUV(int* y, int* u, int* v) {
    if ((validMask_ & VALID_YUV) == 0) updateYUVFromRGB();
    if (y != nullptr) *y = y_;
    if (u != nullptr) *u = u_;
    if (v != nullptr) *v = v_;
}

void UniColor::getYUVA(int* y, int* u, int* v, int* alpha) {
    getYUV(y, u, v);
    if (alpha != nullptr) *alpha = alpha_;
}

// BT.601 studio range in integer arithmetic; 4640 = 298 * 16 - 128 folds the
// offset of y and the rounding half unit of the shift together.
void UniColor::updateRGBFromYUV() {
    const int c = 298 * y_ - 4640;
    const int d = u_ - 128;
    const int e = v_ - 128;
    r_ = clampTo((c + 409 * e) >> 8, 0, 255);
    g_ = clampTo((c - 100 * d - 208 * e) >> 8, 0, 255);
    b_ = clampTo((c + 516 * d) >> 8, 0, 255);
    validMask_ |= VALID_RGB;
}

void UniColor::updateYUVFromRGB() {
    y_ = ((66 * r_ + 129 * g_ + 25 * b_ + 128) >> 8) + 16;
    u_ = ((-38 * r_ - 74 * g_ + 112 * b_ + 128) >> 8) + 128;
    v_ = ((112 * r_ - 94 * g_ - 18 * b_ + 128) >> 8) + 128;
    validMask_ |= VALID_YUV;
}

void UniColor::clampRGB() {
    r_ = clampTo(r_, 0, 255);
    g_ = clampTo(g_, 0, 255);
    b_ = clampTo(b_, 0, 255);
}

void UniColor::clampYUV() {
    y_ = clampTo(y_, 16, 235);
    u_ = clampTo(u_, 16, 239);
    v_ = clampTo(v_, 16, 239);
}

bool UniColor::isValid() const {
    auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    if ((validMask_ & VALID_RGB) != 0) {
        return within(r_, 0, 255) && within(g_, 0, 255) && within(b_, 0, 255) &&
               within(alpha_, 0, 255);
    }
    if ((validMask_ & VALID_YUV) != 0) {
        return within(y_, 16, 235) && within(u_, 16, 239) && within(v_, 16, 239) &&
               within(alpha_, 0, 255);
    }
    return false;
}

bool UniColor::matches(UniColor& other) {
    if ((validMask_ & VALID_RGB) != 0) {
        int r, g, b;
        other.getRGB(&r, &g, &b);
        if (r != r_ || g != g_ || b != b_) return false;
    } else if ((validMask_ & VALID_YUV) != 0) {
        int y, u, v;
        other.getYUV(&y, &u, &v);
        if (y != y_ || u != u_ || v != v_) return false;
    } else {
        return false;
    }
    return alpha_ == other.alpha_;
}

UniStr UniColor::toRGBAHex() const {
    return hexOf(r_, g_, b_, alpha_);
}

UniStr UniColor::toYUVAHex() const {
    return hexOf(y_, u_, v_, alpha_);
}

JSON_object* UniColor::toJSON() const {
    auto* object = new JSON_object();
    jsonSetInt(object, "r", r_);
    jsonSetInt(object, "g", g_);
    jsonSetInt(object, "b", b_);
    return object;
}

bool UniColor::fromJSON(const JSON_object& object) {
    bool haveR = false;
    bool haveG = false;
    bool haveB = false;
    const int r = object.getInt(UniStr("r"), &haveR);
    const int g = object.getInt(UniStr("g"), &haveG);
    const int b = object.getInt(UniStr("b"), &haveB);
    if (!haveR || !haveG || !haveB) return false;
    setRGBA(r, g, b, 255);
    return true;
}

bool UniColor::fromJSONText(const UniStrAbstract& text) {
    JSON_object object;
    if (!object.fromString(text)) return false;
    return fromJSON(object);
}
