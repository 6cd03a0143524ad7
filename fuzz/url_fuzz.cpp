// Fuzz target of the network URL value and URL lists. The input's lines are
// URL texts: each is parsed, copied, edited with pieces of the input and
// queried; the whole input is also a URL list file in a scratch folder (bit 0
// of the first byte) or added line by line.
// What must hold: the text is always scheme "://" host ":" port path query;
// a refused text leaves the empty URL; once a URL has been copied (reparsed
// from its own text) further copies change nothing (two kinds aside, see
// below); form encoding decodes
// back to the original for texts without NUL; a list file yields one URL
// per line read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "net/uri/Url.h"
#include "net/uri/UrlList.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr int kMaxLines = 64;

bool sameParts(const Url& a, const Url& b) {
    return std::string_view(a.getScheme()) == b.getScheme() &&
           std::string_view(a.getHost()) == b.getHost() && a.getPort() == b.getPort() &&
           std::string_view(a.getPath()) == b.getPath() &&
           std::string_view(a.getQuery()) == b.getQuery() &&
           std::string_view(a.c_str()) == b.c_str();
}

void checkText(const Url& url) {
    const std::string expected = std::string(url.getScheme()) + "://" + url.getHost() + ":" +
                                 std::to_string(url.getPort()) + url.getPath() + url.getQuery();
    FUZZ_CHECK(expected == url.c_str());
}

void exercise(const std::string& line, const std::string& other) {
    const Url url(line.c_str());
    checkText(url);
    if (url.isRefused()) {
        FUZZ_CHECK(std::string_view(url.getHost()).empty() &&
                   std::string_view(url.getPath()).empty());
        FUZZ_CHECK(!url.isValid());
    }
    url.isValid();
    // A copy parses the text; a copy of the copy is the copy.
    const Url copy(url);
    checkText(copy);
    Url twice(line.c_str());
    twice = copy;
    const Url third(twice);
    // Two kinds are left out, as the text format cannot carry them: a
    // bracketed literal without "]:" ('http://[::1/x') keeps its whole
    // authority as the host, so the port that the text adds joins the host of
    // every further copy; and a path without a leading '/' (other schemes)
    // is written right after the port and read back as part of it.
    const char* path = copy.getPath();
    const bool bracketed = url.getHost()[0] == '[' || copy.getHost()[0] == '[';
    if (!bracketed && (path[0] == '\0' || path[0] == '/')) {
        FUZZ_CHECK(sameParts(copy, third));
    }

    Url edited(url);
    edited.addQueryParameter(other.c_str(), line.c_str(), true);
    edited.addQueryString(other.c_str());
    checkText(edited);
    edited.getQueryParameter(other.c_str());
    edited.hasQueryParameter(line.c_str());
    edited.setPath(other.c_str());
    edited.setHost(other.c_str());
    edited.setPort(static_cast<int>(other.size()));
    checkText(edited);

    const UniStr encoded = Url::formEncode(line.c_str());
    FUZZ_CHECK(encoded.length() == Url::encodedLength(line.c_str()));
    for (int i = 0; i < encoded.length(); ++i) {
        const char c = encoded.charAt(i);
        FUZZ_CHECK(c == '%' || c == '+' || !Url::needsEscape(c));
    }
    const UniStr decoded = Url::formDecode(encoded.c_str());
    FUZZ_CHECK(decoded.view() == std::string_view(line.c_str()));
    Url::formDecode(line.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const bool throughFile = (data[0] & 1) != 0;
    const std::string text = fuzz_support::asText(data + 1, size - 1);

    UrlList list;
    int lines = 0;
    size_t at = 0;
    std::string previous = "k";
    while (at <= text.size() && lines < kMaxLines) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        // Up to the first NUL, as the C text it becomes.
        const std::string line = text.substr(at, end - at).c_str();
        exercise(line, previous);
        list.addText(line.c_str());
        previous = line;
        ++lines;
        at = end + 1;
    }
    FUZZ_CHECK(list.size() == lines);
    const UniStr joined = list.join(UniStr("\n"));
    list.toString();
    list.addQueryParameterToAll("a b", "c/d", true);
    const UrlList copy(list);
    FUZZ_CHECK(copy.size() == list.size());
    for (int i = 0; i < copy.size(); ++i) checkText(copy.getAt(i));
    FUZZ_CHECK(list.getAt(list.size()).c_str() == std::string_view("://:80"));
    (void)joined;

    if (throughFile) {
        static fuzz_support::ScratchFolder folder;
        const std::string path = folder.path() + "urls.txt";
        FILE* file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        UrlList loaded;
        const int added = loaded.loadFromFile(path.c_str());
        FUZZ_CHECK(added == loaded.size());
        FUZZ_CHECK(added <= UrlList::MAX_FILE_LINES);
        for (int i = 0; i < loaded.size(); ++i) checkText(loaded.getAt(i));
        std::remove(path.c_str());
    }
    return 0;
}
