#include "base/font/UniFontRaster.h"

UniFontRaster::UniFontRaster(const char* name, int firstChar, int lastChar, int cellWidth,
                             int cellHeight, const unsigned char* glyphData, const int* charWidths)
    : UniFont(TYPE_RASTER, name, firstChar, lastChar),
      glyphData_(glyphData),
      charWidths_(charWidths),
      cellWidth_(cellWidth),
      cellHeight_(cellHeight),
      glyphSize_(cellWidth * cellHeight) {
    updateFixedPitch();
}

int UniFontRaster::getCharWidth(int code) const {
    return covers(code) ? charWidths_[code - firstChar_] : 0;
}

const unsigned char* UniFontRaster::getGlyph(int code) const {
    return covers(code) ? glyphData_ + static_cast<long>(glyphSize_) * (code - firstChar_)
                        : nullptr;
}

void UniFontRaster::updateFixedPitch() {
    fixedPitch_ = true;
    for (int code = firstChar_; code <= lastChar_; ++code) {
        if (charWidths_[code - firstChar_] != charWidths_[0]) {
            fixedPitch_ = false;
            return;
        }
    }
}
