#pragma once

#include <cstdint>
#include <vector>

#include "base/stream/Reader.h"

class HttpMultiPart;

// Streams a multipart body: the leading CRLF, then each part's header and
// bytes, then the closing delimiter, through any buffer size.
//
// The body it produces is exactly as long as the body announced: the part
// lengths are taken when the reader is made, a part whose reader ends before
// its length (or fails) fails the whole body with a negative code -- that call,
// or the next one when the call already produced bytes, and every later call --
// and a part that has more bytes is cut at its length. So a request is never
// sent short, and a failed part is never taken for a finished one.
class HttpMultiPartReader : public Reader {
public:
    enum State : int {
        STATE_START = 0,
        STATE_LEADING_CRLF = 1,
        STATE_PART_HEADER = 2,
        STATE_PART_BYTES = 3,
        STATE_CLOSING = 4,
        STATE_DONE = 5,
        STATE_FAILED = 6,
    };

    // Holds a reference on the body while it reads it.
    explicit HttpMultiPartReader(HttpMultiPart* multipart);
    ~HttpMultiPartReader() override;

    // Bytes of the body, 0 once it is complete, or a negative code once a part
    // has failed.
    int readBytes(void* buffer, int size) override;
    // The body's length (-1 when a part's length is not known).
    long getSize() override;

    int getState() const { return state_; }

private:
    // Makes text the next bytes to produce.
    void producePending(const UniStr& text);
    // Moves on once current has nothing more.
    void advance();
    void startPart();
    // Reads bytes of the current part; count, 0 at its end, or a negative code.
    int readPart(unsigned char* buffer, int size);
    void releaseCurrent();

    HttpMultiPart* multipart_;
    std::vector<int64_t> partLengths_;  // -1 where not known
    int state_ = STATE_START;
    int index_ = 0;
    UniStr pending_;
    Reader* current_ = nullptr;
    int64_t partRemaining_ = 0;
    int failure_ = NO_ERROR;
};
