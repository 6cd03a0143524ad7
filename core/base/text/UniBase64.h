#pragma once

#include "base/object/ReferencedObject.h"
#include "base/stream/Reader.h"
#include "base/text/UniStr.h"

class UniBuffer;
class UniStrAbstract;

// The alphabet of a base64-style code: 64 characters, value 0 first, and the
// reverse table from character to value. The pad character is '=' in every
// alphabet.
//
//   0  standard base64   "ABC...XYZabc...xyz0123456789+/"
//   1  uuencode          value 0 is '`' (0x60), values 1..63 are '!' (0x21) .. '_' (0x5F)
//   2  xxencode          "+-0123456789ABC...XYZabc...xyz"
//
// The reverse tables are process-wide, built once on first use and never freed.
// An index other than 0, 1 or 2 gives a codec without an alphabet: it encodes
// and decodes nothing (isValid() is false).
class CodecBase64 {
public:
    static constexpr int ALPHABET_STANDARD = 0;
    static constexpr int ALPHABET_UUENCODE = 1;
    static constexpr int ALPHABET_XXENCODE = 2;
    static constexpr char PAD = '=';

    explicit CodecBase64(int alphabetIndex);
    CodecBase64(const CodecBase64&) = delete;
    CodecBase64& operator=(const CodecBase64&) = delete;
    virtual ~CodecBase64() = default;

    bool isValid() const { return alphabet_ != nullptr; }
    // The alphabet index, -1 for a codec built with an unknown one.
    int getAlphabetIndex() const { return alphabetIndex_; }

    // (length + 3) / 4 * 3, less 2 when the text ends with "==", else less 1 when
    // it ends with "=". An empty text gives 0. It bounds what decode() writes.
    static int getDecodedLength(const UniStrAbstract& text);
    static int getDecodedLength(const char* text, int length);

protected:
    // Value 0..63 of a character; characters outside the alphabet give 0.
    unsigned char valueOf(char c) const { return reverse_[static_cast<unsigned char>(c)]; }

    int alphabetIndex_;
    const unsigned char* reverse_;  // 256 entries, shared, never freed
    const char* alphabet_;          // 64 characters, or null for an unknown index
};

// Bytes to text. Reference counted (count 1 after construction).
class EncoderBase64 : public CodecBase64, public ReferencedObject {
public:
    explicit EncoderBase64(int alphabetIndex = ALPHABET_STANDARD);

    // (length + 2) / 3 * 4; 0 for a length of 0 or less, or one whose text would
    // not fit an int.
    static int getEncodedLength(int length);
    // Writes getEncodedLength(length) characters to out: no line breaks, no
    // terminating NUL. Returns that count; 0 (nothing written) for a length of 0
    // or less, a null pointer, a too long input or a codec without an alphabet.
    int encode(char* out, const void* data, int length) const;
    // The text of the buffer's bytes; empty when memory runs out.
    UniStr encode(const UniBuffer& data) const;
    UniStr encode(const void* data, int length) const;
};

// Text to bytes, all at once (decode) or as a Reader over a source of text.
//
// Decoding takes 4 characters at a time. A group whose fourth character is '='
// gives 2 bytes, one whose third and fourth are "==" gives 1; pad characters
// count only there. No character is skipped: white space and line breaks decode
// as value 0 and shift everything after them. A final group of fewer than 4
// characters is completed with value-0 characters. The output is the decoded
// groups back to back and never longer than getDecodedLength() of the text, so a
// buffer of that size is always enough, whatever the text holds.
class DecoderBase64 : public CodecBase64, public Reader {
public:
    // source may be null (the two decode() forms need none); a reference is added
    // to a source and released by the destructor.
    explicit DecoderBase64(Reader* source = nullptr, int alphabetIndex = ALPHABET_STANDARD);
    ~DecoderBase64() override;

    // Decodes the NUL-terminated text into out (at least getDecodedLength(text)
    // bytes); the number of bytes written. A null text or out gives 0.
    int decode(const char* text, void* out) const;
    // Decodes exactly length characters (a NUL among them decodes as value 0).
    int decode(const char* text, int length, void* out) const;
    // The decoded bytes (which may hold NULs) as a string; empty when memory runs
    // out.
    UniStr decode(const UniStrAbstract& text) const;

    // The source's last error; 0 without a source.
    int getLastError() override;
    bool isSeekable() override { return false; }
    long seek(long offset, int whence) override { return Reader::seek(offset, whence); }
    // Streaming decode: the next decoded bytes of the source's text. Characters
    // are gathered until a group of 4 is complete or the source gives no more
    // (a result below 1); a short last group is decoded as decode() does. When no
    // byte could be delivered the source's result (0 or a negative code) is
    // returned. Without a source: 0. A size below 1: 0.
    int readBytes(void* buffer, int size) override;

private:
    // Decodes one group of 4 characters into out; the byte count 1..3.
    int decodeGroup(const char* group, unsigned char* out) const;

    Reader* source_;
    int pending_ = 0;     // bytes of out_ not yet delivered
    int groupCount_ = 0;  // bytes that the current group decoded to
    char group_[4] = {};
    unsigned char out_[3] = {};
};
