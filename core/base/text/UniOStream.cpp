#include "base/text/UniOStream.h"

#include <new>

streambufUniStrBuf::int_type streambufUniStrBuf::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()) || target_ == nullptr) return c;
    const int before = target_->length();
    // A character that could not be stored is reported, so that the stream sets
    // its bad bit instead of losing text silently.
    if (target_->append(traits_type::to_char_type(c)) == before) return traits_type::eof();
    return c;
}

UniOStream::UniOStream() : std::ostream(nullptr) {
    // Without a buffer the stream keeps the bad bit that the constructor set.
    buffer_ = new (std::nothrow) streambufUniStrBuf(&text_);
    if (buffer_ != nullptr) rdbuf(buffer_);
}

UniOStream::~UniOStream() {
    rdbuf(nullptr);
    delete buffer_;
}
