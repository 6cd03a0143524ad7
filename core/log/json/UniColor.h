#pragma once

#include "base/text/UniStr.h"

class JSON_object;

// A colour held in RGB and in studio-range YUV (BT.601) at once, with alpha.
// Setting one representation makes only that one valid; reading the other
// converts and caches it, so the getters may change the object.
//
// Defaults: black in both representations (0,0,0 and 16,128,128), alpha 0.
// Not locked: a value used by one thread at a time.
class UniColor {
public:
    enum Valid : int { VALID_RGB = 1, VALID_YUV = 2, VALID_BOTH = 3 };

    UniColor() = default;
    UniColor(const UniColor& other) = default;
    virtual ~UniColor() = default;

    // Copies all eight members; assigning to itself does nothing.
    virtual UniColor& operator=(const UniColor& other);
    // All eight members equal, the validity flags included.
    virtual bool operator==(const UniColor& other) const;

    // Sets RGB and alpha; only RGB valid.
    void setRGBA(int r, int g, int b, int alpha);
    // r = bits 24-31, g = 16-23, b = 8-15, alpha = 0-7; only RGB valid.
    void setRGBA32(unsigned rgba);
    // The text read as a hexadecimal number (spaces and 'x' skipped, stopping at
    // the first other non-hexadecimal character), then setRGBA32.
    void setFromHexText(const UniStrAbstract& text);
    // Sets YUV and alpha; only YUV valid.
    void setYUVA(int y, int u, int v, int alpha);

    // RGB, converted from YUV first when RGB is not valid.
    void getRGB(int* r, int* g, int* b);
    void getRGBA(int* r, int* g, int* b, unsigned* alpha);
    // YUV, converted from RGB first when YUV is not valid.
    void getYUV(int* y, int* u, int* v);
    void getYUVA(int* y, int* u, int* v, int* alpha);

    // Convert unconditionally and mark the target representation valid.
    void updateRGBFromYUV();
    void updateYUVFromRGB();
    // Limit r, g, b to 0..255; y to 16..235 and u, v to 16..239.
    void clampRGB();
    void clampYUV();

    // The valid representation (RGB first) and alpha lie in their ranges.
    bool isValid() const;
    // Compares in this colour's representation, converting other as needed,
    // then compares alpha; false when this colour has no valid representation.
    bool matches(UniColor& other);

    // r, g, b, alpha (or y, u, v, alpha) each as "%02x", as stored.
    UniStr toRGBAHex() const;
    UniStr toYUVAHex() const;

    // A new object (owned by the caller) with the int members "r", "g", "b" as
    // stored: no alpha, no conversion.
    JSON_object* toJSON() const;
    // Takes "r", "g" and "b" when all three are int members: alpha 255, only
    // RGB valid, true. Otherwise false and nothing changes.
    bool fromJSON(const JSON_object& object);
    // Parses the text as a JSON object and applies fromJSON; false when the
    // text is not an object.
    bool fromJSONText(const UniStrAbstract& text);

    int getValidMask() const { return validMask_; }
    int getAlpha() const { return alpha_; }

private:
    int r_ = 0;
    int g_ = 0;
    int b_ = 0;
    int y_ = 16;
    int u_ = 128;
    int v_ = 128;
    int alpha_ = 0;
    int validMask_ = VALID_BOTH;
};
