#pragma once

#include <ostream>
#include <streambuf>

#include "base/text/UniStrBuf.h"

// Stream buffer whose put area stays empty, so that every character reaches
// overflow() and lands in the target builder (not owned).
class streambufUniStrBuf : public std::streambuf {
public:
    explicit streambufUniStrBuf(UniStrBuf* target) : target_(target) {}

protected:
    // Appends c unless it is the end-of-file value; returns c.
    int_type overflow(int_type c) override;

private:
    UniStrBuf* target_;
};

// Standard output stream that builds its text in its own UniStrBuf, so that text
// can be put together with the insertion operators:
//     UniOStream out;
//     out << "x=" << 42;   // out.str() is "x=42"
class UniOStream : public std::ostream {
public:
    UniOStream();
    UniOStream(const UniOStream&) = delete;
    UniOStream& operator=(const UniOStream&) = delete;
    // Deletes the stream buffer, then frees the builder.
    ~UniOStream() override;

    // The text built so far.
    UniStrBuf& str() { return text_; }
    const UniStrBuf& str() const { return text_; }

private:
    UniStrBuf text_;
    streambufUniStrBuf* buffer_ = nullptr;
};
