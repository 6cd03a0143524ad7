#include "net/socket/NetTextConversions.h"

#include <cstring>

#include "base/math/UniRand.h"
#include "base/text/UniStrBuf.h"
#include "net/detail/NetText.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

unsigned char* hexToBytes(const char* text, int length) {
    if (text == nullptr || length <= 0 || (length & 1) != 0) return nullptr;
    // Validate before allocating, so a bad text costs nothing.
    for (int i = 0; i < length; ++i) {
        if (hexValue(text[i]) < 0) return nullptr;
    }
    auto* bytes = new unsigned char[static_cast<size_t>(length / 2)];
    for (int i = 0; i < length / 2; ++i) {
        bytes[i] =
            static_cast<unsigned char>((hexValue(text[2 * i]) << 4) | hexValue(text[2 * i + 1]));
    }
    return bytes;
}

}  // namespace

UniStr makeRandomHexString(int n) {
    UniStrBuf text;
    if (n <= 0) return UniStr();
    UniRand* random = UniRand::getInstance();
    for (int i = 0; i < n; ++i) text.append(net_text::kHexDigits[random->getByte() & 0x0F]);
    return UniStr(text);
}

UniStr bytesToHex(const unsigned char* data, int length, bool withCommas) {
    UniStrBuf text;
    if (data == nullptr || length <= 0) return UniStr();
    for (int i = 0; i < length; ++i) {
        text.append(net_text::kHexDigits[data[i] >> 4]);
        text.append(net_text::kHexDigits[data[i] & 0x0F]);
        if (withCommas) text.append(',');
    }
    return UniStr(text);
}

UniStr bytesToBits(const unsigned char* data, int length, const char* separator) {
    UniStrBuf text;
    if (data == nullptr || length <= 0) return UniStr();
    for (int i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) text.append(((data[i] >> bit) & 1) ? '1' : '0');
        if (separator != nullptr) text.append(separator);
    }
    return UniStr(text);
}

UniStr bytesToPrintable(const unsigned char* data, int length) {
    UniStrBuf text;
    if (data == nullptr || length <= 0) return UniStr();
    for (int i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        text.append(c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
    }
    return UniStr(text);
}

unsigned char* hexToBytes(const UniStrAbstract& text) {
    return hexToBytes(text.c_str(), text.length());
}

unsigned char* hexToBytes(const char* text) {
    return hexToBytes(text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

unsigned char* intToBigEndian(uint32_t value, int width) {
    if (width < 0) return nullptr;
    auto* bytes = new unsigned char[static_cast<size_t>(width) + 1]();
    if (width == 4 || width == 2 || width == 1) {
        for (int i = 0; i < width; ++i) {
            bytes[i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
        }
    }
    return bytes;
}

char* toUpperAscii(char* buffer) {
    if (buffer == nullptr) return nullptr;
    for (char* p = buffer; *p; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return buffer;
}
