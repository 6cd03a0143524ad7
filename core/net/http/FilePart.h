#pragma once

#include "net/http/HttpPart.h"

// A body made of the bytes of a Reader (an opened file, a log archive), with an
// optional file name for its "Content-Disposition" line. The reader is shared,
// not copied, so a FilePart is read once.
class FilePart : public HttpPart {
public:
    // No reader yet: setReader must follow before the part is used.
    FilePart() = default;
    // Keeps reader (reference added); empty file name.
    FilePart(Reader* reader, const char* contentType);
    FilePart(const UniStr& fileName, Reader* reader, const char* contentType);
    ~FilePart() override;

    // Releases a previous reader, then keeps the new one (reference added), the
    // name and the type.
    void setReader(const UniStr& fileName, Reader* reader, const char* contentType);

    const UniStr& getFileName() const { return fileName_; }

    // Known when the reader has a size (getSize() >= 0).
    bool hasLength() override;
    int64_t getLength() override;
    bool hasDispositionParams() override { return !fileName_.isEmpty(); }
    // filename="<name>", with '"', CR and LF of the name written as %22, %0D,
    // %0A so that a name cannot end the parameter or the header line.
    UniStr getDispositionParams() override;
    bool isEmpty() override;
    // The part's own reader with a reference added (null without one).
    Reader* createReader() override;

private:
    Reader* reader_ = nullptr;
    UniStr fileName_;
};
