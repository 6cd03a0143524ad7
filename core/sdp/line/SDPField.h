#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// One line of an SDP text (RFC 4566): a letter, "=" and a value. The family's
// classes give the lines the offer/answer code computes with typed members;
// every line keeps the value text it was last given.
//
// Type code = (order << 8) | letter. The order is the rank of the letter
// inside one section, so sorting by type code gives the RFC 4566 letter
// order, with m= first so that it heads its section:
//
//   m 0x16D  v 0x276  o 0x36F  s 0x473  i 0x569  u 0x675  e 0x765  p 0x870
//   c 0x963  b 0xA62  t 0xB74  r 0xC72  z 0xD7A  k 0xE6B  a 0xF61
//
// Media index: 0 for a session-level line, n for a line of the section that
// the n-th m= line opens.
//
// Lines have no lock: one thread at a time changes a line; the reference count
// is atomic, so lines may be held and released anywhere.
class SDPField : public ReferencedObject {
public:
    static constexpr int TYPE_M = 0x16D;
    static constexpr int TYPE_V = 0x276;
    static constexpr int TYPE_O = 0x36F;
    static constexpr int TYPE_S = 0x473;
    static constexpr int TYPE_I = 0x569;
    static constexpr int TYPE_U = 0x675;
    static constexpr int TYPE_E = 0x765;
    static constexpr int TYPE_P = 0x870;
    static constexpr int TYPE_C = 0x963;
    static constexpr int TYPE_B = 0xA62;
    static constexpr int TYPE_T = 0xB74;
    static constexpr int TYPE_R = 0xC72;
    static constexpr int TYPE_Z = 0xD7A;
    static constexpr int TYPE_K = 0xE6B;
    static constexpr int TYPE_A = 0xF61;

    static constexpr int LEVEL_SESSION = 0x10000;
    static constexpr int LEVEL_MEDIA = 0x20000;

    SDPField(int type, int mediaIndex);

    // The value as text, without letter and "=".
    virtual UniStr getValueText() const;
    // A new line of the same class, media index and content (count 1).
    virtual SDPField* clone() const;
    // The whole line without line end: letter, "=", getValueText().
    virtual UniStr toString() const;
    // Interprets a value text; whether it was well formed. The base accepts
    // anything.
    virtual bool parse(const UniStrAbstract& value);
    // Makes target (an object of the same class) equal to this line: each
    // class copies its own members, then the base copies media index, type
    // code and value text.
    virtual void copyFrom(SDPField* target) const;

    // Stores the text as the value text, then returns parse() of it.
    bool setValue(const UniStrAbstract& value);
    bool setValue(const char* value);
    const UniStr& getValue() const { return value_; }

    int getType() const { return type_; }
    int getMediaIndex() const { return mediaIndex_; }
    void setMediaIndex(int mediaIndex) { mediaIndex_ = mediaIndex; }

    // The type code of a line letter (either case), 0 for any other character.
    static int typeOfLetter(char letter);
    // The line letter of a type code: its low byte.
    static char letterOfType(int type) { return static_cast<char>(type & 0xFF); }
    // typeOfLetter of the first character; 0 for an empty text.
    static int typeOfText(const UniStrAbstract& text);
    static int typeOfText(const char* text);
    // LEVEL_SESSION, LEVEL_MEDIA, or 0 for a negative media index (or null).
    static int levelOf(const SDPField* line);

    // A new line object (count 1) of the class for the type code; for a= the
    // class is chosen by the attribute name in the value. The value is NOT
    // set: the caller calls setValue with the same text. An unknown code
    // gives a plain SDPField carrying it.
    static SDPField* createField(int type, int mediaIndex, const UniStrAbstract& value);
    static SDPField* createField(int type, int mediaIndex, const char* value);

protected:
    ~SDPField() override = default;

    int mediaIndex_;
    int type_;
    UniStr value_;
};
