// Fuzz target of the multipart body and its reader. The input describes a
// body: the first byte picks the kind and the read size, then each part is
//   flags (1 byte: bit 0 file part, bit 1 source shorter than it claims,
//          bit 2 source that fails, bit 3 no size), name length (1 byte),
//   name, type length (1 byte), type, content length (2 bytes, big-endian),
//   content
// with names, types and file names taken from the input (CR, LF, quotes and
// NUL included). The body is read through the multipart reader in pieces.
// What must hold: every part header is made of exactly its own lines, so
// that no name or type can add a line or end the header; a body whose parts
// are all whole is exactly the announced length and equals the headers,
// contents and closing delimiter in order; a part that is short or fails
// fails the body with a negative code, never a short success.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "base/stream/Reader.h"
#include "base/text/UniStr.h"
#include "net/http/FilePart.h"
#include "net/http/HttpMultiPart.h"
#include "net/http/HttpMultiPartReader.h"
#include "net/http/StringPart.h"

namespace {

constexpr size_t kMaxInput = 32 * 1024;
constexpr int kMaxParts = 8;

// A source over the given bytes that may claim more than it has, fail
// half-way, or have no size.
class FuzzSource : public Reader {
public:
    FuzzSource(std::string bytes, bool shortOfClaim, bool fails, bool sized)
        : bytes_(std::move(bytes)), shortOfClaim_(shortOfClaim), fails_(fails), sized_(sized) {}
    long getSize() override {
        if (!sized_) return -1;
        return static_cast<long>(bytes_.size() + (shortOfClaim_ ? 7 : 0));
    }
    int readBytes(void* buffer, int size) override {
        // A failing source gives the first half of its bytes, then fails.
        const size_t end = fails_ && !bytes_.empty() ? bytes_.size() / 2 : bytes_.size();
        if (fails_ && !bytes_.empty() && at_ >= end) return setLastError(READ_ERROR);
        const size_t n = std::min(static_cast<size_t>(size), end - at_);
        if (n == 0) {
            setLastError(END_OF_FILE);
            return 0;
        }
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return static_cast<int>(n);
    }

private:
    std::string bytes_;
    size_t at_ = 0;
    bool shortOfClaim_;
    bool fails_;
    bool sized_;
};

struct Cursor {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string bytes(size_t n) {
        n = std::min(n, size - at);
        std::string out(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return out;
    }
};

// "\r\n--boundary", "Content-Disposition: ...", ["Content-Type: ..."], "", "".
void checkHeader(const std::string& header, const std::string& boundary) {
    FUZZ_CHECK(header.rfind("\r\n--" + boundary + "\r\nContent-Disposition: ", 0) == 0);
    FUZZ_CHECK(header.size() >= 4 && header.substr(header.size() - 4) == "\r\n\r\n");
    // Between the fixed line ends no CR or LF may appear.
    int lines = 0;
    size_t at = 2;
    while (at < header.size()) {
        const size_t end = header.find("\r\n", at);
        FUZZ_CHECK(end != std::string::npos);
        const std::string_view line(header.data() + at, end - at);
        FUZZ_CHECK(line.find('\r') == std::string_view::npos &&
                   line.find('\n') == std::string_view::npos);
        if (lines == 2 && !line.empty()) FUZZ_CHECK(line.rfind("Content-Type: ", 0) == 0);
        ++lines;
        at = end + 2;
    }
    FUZZ_CHECK(lines == 3 || lines == 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    Cursor in{data, size};
    const uint8_t head = in.byte();
    auto* body = new HttpMultiPart(static_cast<int>(head % 6));
    const int readSize = 1 + (head >> 3) * 61;

    std::string expected = "\r\n";
    bool whole = true;
    bool sized = true;
    int parts = 0;
    while (in.more() && parts < kMaxParts) {
        const uint8_t flags = in.byte();
        const std::string name = in.bytes(in.byte());
        const std::string type = in.bytes(in.byte());
        const size_t contentLength = (static_cast<size_t>(in.byte()) << 8) | in.byte();
        const std::string content = in.bytes(contentLength);
        HttpPart* part;
        if ((flags & 1) != 0) {
            const bool shortOfClaim = (flags & 2) != 0;
            const bool fails = (flags & 4) != 0;
            const bool hasSize = (flags & 8) == 0;
            auto* source = new FuzzSource(content, shortOfClaim, fails, hasSize);
            part = new FilePart(UniStr(name.data(), static_cast<int>(name.size())), source,
                                type.c_str());
            source->release();
            whole = whole && !shortOfClaim && !(fails && !content.empty());
            sized = sized && hasSize;
        } else {
            // Every byte of the content, NULs included.
            UniStr text;
            text.assign(content.data(), static_cast<int>(content.size()));
            part = new StringPart(text, type.c_str());
        }
        FUZZ_CHECK(body->addPart(UniStr(name.data(), static_cast<int>(name.size())), part));
        part->release();
        const UniStr header = body->getPartHeader(parts);
        const std::string headerText(header.c_str(), static_cast<size_t>(header.length()));
        checkHeader(headerText, std::string(body->getBoundary().c_str(),
                                            static_cast<size_t>(body->getBoundary().length())));
        expected += headerText + content;
        ++parts;
    }
    const UniStr closing = body->getClosing();
    expected.append(closing.c_str(), static_cast<size_t>(closing.length()));
    FUZZ_CHECK(body->hasLength() == sized);
    if (sized && whole) FUZZ_CHECK(body->getLength() == static_cast<int64_t>(expected.size()));

    Reader* reader = body->createReader();
    std::string produced;
    std::vector<char> buffer(static_cast<size_t>(readSize));
    int result = 0;
    for (int reads = 0; reads < 1 << 20; ++reads) {
        result = reader->readBytes(buffer.data(), readSize);
        if (result <= 0) break;
        FUZZ_CHECK(result <= readSize);
        produced.append(buffer.data(), static_cast<size_t>(result));
        FUZZ_CHECK(produced.size() <= expected.size() + 7 * kMaxParts);
    }
    if (whole) {
        FUZZ_CHECK(result == 0);
        FUZZ_CHECK(produced == expected);
    } else if (sized) {
        // A part that cannot give its announced bytes fails the body.
        FUZZ_CHECK(result < 0);
        FUZZ_CHECK(reader->readBytes(buffer.data(), readSize) < 0);
    }
    reader->release();
    body->release();
    return 0;
}
