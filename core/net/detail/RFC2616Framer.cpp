#include "net/detail/RFC2616Framer.h"

#include <cstring>

#include "base/text/TextScan.h"
#include "net/detail/NetText.h"

namespace uni_detail {
namespace {

// A length above this many digits cannot be below any body limit.
constexpr int kMaxLengthDigits = 10;

// Whether the header line [begin, end) names the field (ASCII case ignored,
// blanks allowed before the colon); valueStart receives the index after the colon.
bool namesField(const std::string& text, std::string::size_type begin, std::string::size_type end,
                const char* name, std::string::size_type* valueStart) {
    const std::string::size_type nameLength = std::strlen(name);
    if (end - begin <= nameLength) return false;
    for (std::string::size_type i = 0; i < nameLength; ++i) {
        if (text_scan::lower(text[begin + i]) != name[i]) return false;
    }
    std::string::size_type at = begin + nameLength;
    while (at < end && net_text::isBlank(text[at])) ++at;
    if (at >= end || text[at] != ':') return false;
    *valueStart = at + 1;
    return true;
}

// The decimal value of [begin, end) without surrounding blanks, or -1 when it is
// empty, holds anything else than digits or has too many of them.
long long parseLength(const std::string& text, std::string::size_type begin,
                      std::string::size_type end) {
    while (begin < end && net_text::isBlank(text[begin])) ++begin;
    while (end > begin && net_text::isBlank(text[end - 1])) --end;
    if (begin == end || end - begin > static_cast<std::string::size_type>(kMaxLengthDigits)) {
        return -1;
    }
    long long value = 0;
    for (std::string::size_type i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

const char* RFC2616Framer::statusName(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::HeaderTooLong:
            return "header too long";
        case Status::BodyTooLong:
            return "body too long";
        case Status::BadLength:
            return "malformed length";
    }
    return "unknown";
}

void RFC2616Framer::clear() {
    buffer_.clear();
    searchFrom_ = 0;
    headerEnd_ = 0;
    bodyLength_ = 0;
    error_ = Status::Ok;
}

long long RFC2616Framer::bodyLength(std::string::size_type begin,
                                    std::string::size_type headerEnd) {
    long long found = -1;
    // Header lines start after a CR LF: the start line never counts.
    std::string::size_type lineStart = buffer_.find("\r\n", begin);
    while (lineStart != std::string::npos && lineStart + 2 < headerEnd) {
        lineStart += 2;
        const std::string::size_type lineEnd = buffer_.find("\r\n", lineStart);
        std::string::size_type valueStart = 0;
        if (namesField(buffer_, lineStart, lineEnd, "content-length", &valueStart) ||
            namesField(buffer_, lineStart, lineEnd, "l", &valueStart)) {
            const long long value = parseLength(buffer_, valueStart, lineEnd);
            if (value < 0 || (found >= 0 && value != found)) {
                error_ = Status::BadLength;
                return -1;
            }
            found = value;
        }
        lineStart = lineEnd;
    }
    if (found > maxBodyBytes_) {
        error_ = Status::BodyTooLong;
        return -1;
    }
    return found < 0 ? 0 : found;
}

RFC2616Framer::Status RFC2616Framer::feed(const char* data, int length, const Deliver& deliver) {
    if (error_ != Status::Ok) return error_;
    if (data != nullptr && length > 0)
        buffer_.append(data, static_cast<std::string::size_type>(length));

    std::string::size_type start = 0;
    for (;;) {
        if (headerEnd_ == 0) {
            const std::string::size_type end = buffer_.find(kHeaderEnd, searchFrom_);
            if (end == std::string::npos) {
                if (buffer_.size() - start > static_cast<std::string::size_type>(maxHeaderBytes_)) {
                    error_ = Status::HeaderTooLong;
                }
                // Resume where a terminator split over two reads could begin.
                searchFrom_ = buffer_.size() >= kHeaderEndLength - 1
                                  ? buffer_.size() - (kHeaderEndLength - 1)
                                  : 0;
                if (searchFrom_ < start) searchFrom_ = start;
                break;
            }
            headerEnd_ = end + kHeaderEndLength;
            if (headerEnd_ - start > static_cast<std::string::size_type>(maxHeaderBytes_)) {
                error_ = Status::HeaderTooLong;
                break;
            }
            bodyLength_ = bodyLength(start, headerEnd_);
            if (bodyLength_ < 0) break;
        }
        const std::string::size_type total =
            headerEnd_ - start + static_cast<std::string::size_type>(bodyLength_);
        if (buffer_.size() - start < total) break;

        message_.assign(buffer_, start, total);
        start += total;
        headerEnd_ = 0;
        bodyLength_ = 0;
        searchFrom_ = start;
        if (!deliver(message_.c_str(), static_cast<int>(message_.size()))) break;
    }
    // Delivered messages leave the buffer once per pass.
    if (start > 0) {
        buffer_.erase(0, start);
        if (headerEnd_ != 0) headerEnd_ -= start;
        searchFrom_ = searchFrom_ >= start ? searchFrom_ - start : 0;
    }
    return error_;
}

}  // namespace uni_detail
