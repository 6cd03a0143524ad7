#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// A small built-in font with which the video composers draw text into frames.
// Fonts are made by name from built-in tables (create) and are immutable apart
// from their metric recomputation, so one font may be shared between threads.
// Codes are bytes: the font covers firstChar to lastChar inclusive.
class UniFont : public ReferencedObject {
public:
    enum Type : int { TYPE_RASTER = 1, TYPE_VECTOR = 2 };

    // A new font (reference count 1, owned by the caller) of exactly that name
    // (case-sensitive): "ddt_5x7", "ddt_8x8", "ddt_8x16" (raster) or
    // "ddt_charts" (vector); null for any other name.
    static UniFont* create(const UniStrAbstract& name);

    // Whether every code of the font has the same advance width.
    virtual bool isFixedPitch() const = 0;

    int getType() const { return fontType_; }
    const UniStr& getName() const { return name_; }
    int getFirstChar() const { return firstChar_; }
    int getLastChar() const { return lastChar_; }
    bool covers(int code) const { return code >= firstChar_ && code <= lastChar_; }

protected:
    UniFont(int type, const char* name, int firstChar, int lastChar)
        : fontType_(type), name_(name), firstChar_(firstChar), lastChar_(lastChar) {}
    ~UniFont() override = default;

    int fontType_;
    UniStr name_;
    int firstChar_;
    int lastChar_;
};
