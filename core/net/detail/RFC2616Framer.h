#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace uni_detail {

// The empty line that ends an HTTP header block.
inline constexpr char kHeaderEnd[] = "\r\n\r\n";
inline constexpr std::string::size_type kHeaderEndLength = 4;

// Cuts a received byte stream into messages framed as HTTP frames them: a start
// line and header fields up to the first empty line ("\r\n\r\n"), then as many
// body bytes as the "Content-Length" field (or SIP's compact "l") announces.
// The field is recognised only at the start of a header line (never in the
// start line), without regard to case and with optional blanks before its
// colon.
//
// The stream comes from a peer, so the framer bounds what it keeps: a header
// block that exceeds the header limit, a length above the body limit, a length
// that is not a plain decimal number and two length fields that disagree are
// errors; after an error the framer delivers nothing more until clear().
class RFC2616Framer {
public:
    enum class Status { Ok, HeaderTooLong, BodyTooLong, BadLength };

    // Called with each whole message (NUL-terminated); false stops cutting (the
    // rest stays buffered).
    using Deliver = std::function<bool(const char* data, int length)>;

    RFC2616Framer(int maxHeaderBytes, int maxBodyBytes)
        : maxHeaderBytes_(maxHeaderBytes), maxBodyBytes_(maxBodyBytes) {}

    void setLimits(int maxHeaderBytes, int maxBodyBytes) {
        if (maxHeaderBytes > 0) maxHeaderBytes_ = maxHeaderBytes;
        if (maxBodyBytes > 0) maxBodyBytes_ = maxBodyBytes;
    }
    int getMaxHeaderBytes() const { return maxHeaderBytes_; }
    int getMaxBodyBytes() const { return maxBodyBytes_; }

    // Appends the bytes and delivers every whole message in order. Ok, or the
    // first error (messages before it were delivered).
    Status feed(const char* data, int length, const Deliver& deliver);

    // Bytes received and not yet delivered.
    int getBufferedBytes() const { return static_cast<int>(buffer_.size()); }
    // After a BadLength error: the header block whose length could not be
    // read, so that its sender can be told why the stream ends; else empty.
    std::string_view getRefusedHead() const {
        if (error_ != Status::BadLength || headerEnd_ > buffer_.size()) return {};
        return std::string_view(buffer_).substr(0, headerEnd_);
    }
    void clear();

    static const char* statusName(Status status);

private:
    // The body length announced in the header block [begin, headerEnd): 0
    // without a length field, or -1 with error_ set.
    long long bodyLength(std::string::size_type begin, std::string::size_type headerEnd);

    int maxHeaderBytes_;
    int maxBodyBytes_;
    std::string buffer_;
    // Where the next search for the end of the header block resumes.
    std::string::size_type searchFrom_ = 0;
    // End (buffer index) of the header block of the message being cut; 0 while
    // it has not been found.
    std::string::size_type headerEnd_ = 0;
    long long bodyLength_ = 0;
    std::string message_;
    Status error_ = Status::Ok;
};

}  // namespace uni_detail
