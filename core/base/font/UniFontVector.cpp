#include "base/font/UniFontVector.h"

UniFontVector::UniFontVector(const char* name, int firstChar, int lastChar, double height,
                             const double* charWidths, const double* const* glyphs)
    : UniFont(TYPE_VECTOR, name, firstChar, lastChar),
      charWidths_(charWidths),
      glyphs_(glyphs),
      height_(height) {
    updateMetrics();
}

double UniFontVector::getCharWidth(int code) const {
    return covers(code) ? charWidths_[code - firstChar_] : 0.0;
}

double UniFontVector::getCharWidthNormalized(int code) const {
    return getCharWidth(code) / maxWidth_;
}

double UniFontVector::getTextWidth(const UniStrAbstract& text) const {
    double width = 0.0;
    for (int i = 0; i < text.length(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text.charAt(i));
        // 0xFF stands for -1, outside every font.
        const int code = byte == 0xFF ? -1 : byte;
        width += getCharWidth(code);
    }
    return width;
}

double UniFontVector::getTextWidthNormalized(const UniStrAbstract& text) const {
    return getTextWidth(text) / maxWidth_;
}

const double* UniFontVector::getGlyph(int code) const {
    return covers(code) ? glyphs_[code - firstChar_] : nullptr;
}

void UniFontVector::updateMetrics() {
    fixedPitch_ = true;
    maxWidth_ = 1.0;
    if (firstChar_ == lastChar_) return;
    maxWidth_ = charWidths_[0];
    for (int code = firstChar_; code <= lastChar_; ++code) {
        const double width = charWidths_[code - firstChar_];
        // A NaN compares neither equal nor greater: it clears fixed pitch too.
        if (!(width == maxWidth_)) fixedPitch_ = false;
        if (width > maxWidth_) maxWidth_ = width;
    }
}
