#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/container/UniBuffer.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "base/text/UniStr.h"
#include "testsupport/LogCapture.h"

namespace ntlm_test {

using Bytes = std::vector<uint8_t>;

inline Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string toHex(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}
inline std::string toHex(const Bytes& b) {
    return toHex(b.data(), b.size());
}
inline std::string toHex(const UniBuffer& b) {
    return toHex(b.getData(), static_cast<size_t>(b.getLength()));
}

inline Bytes bytesOf(const UniBuffer& b) {
    return Bytes(b.getData(), b.getData() + b.getLength());
}

// UTF-16LE of an ASCII text.
inline Bytes unicode(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

// A UniStr holding exactly these bytes (NULs included).
inline UniStr textOf(const Bytes& b) {
    UniStr s;
    s.assign(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
    return s;
}

inline UniStr base64(const Bytes& b) {
    auto* encoder = new EncoderBase64();
    UniStr text = encoder->encode(b.data(), static_cast<int>(b.size()));
    encoder->release();
    return text;
}

inline Bytes unbase64(const UniStr& text) {
    Bytes out(static_cast<size_t>(CodecBase64::getDecodedLength(text)));
    if (out.empty()) return out;
    DecoderBase64 decoder;
    out.resize(static_cast<size_t>(decoder.decode(text.c_str(), text.length(), out.data())));
    return out;
}

inline void putU16(Bytes& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(Bytes& b, size_t at, uint32_t v) {
    putU16(b, at, v);
    putU16(b, at + 2, v >> 16);
}
inline uint32_t getU16(const Bytes& b, size_t at) {
    return b.at(at) | (b.at(at + 1) << 8);
}
inline uint32_t getU32(const Bytes& b, size_t at) {
    return getU16(b, at) | (getU16(b, at + 2) << 16);
}
inline uint64_t getU64(const Bytes& b, size_t at) {
    return getU32(b, at) | (static_cast<uint64_t>(getU32(b, at + 4)) << 32);
}

// AV pair bytes.
inline Bytes avPair(uint16_t id, const Bytes& value) {
    Bytes out(4);
    putU16(out, 0, id);
    putU16(out, 2, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// A well-formed challenge (type 2) message: 56-byte header with version,
// target name "Server" (Unicode), then the target information (omitted from
// the header when withTargetInfoFields is false: a 32-byte message).
inline Bytes challengeMessage(const Bytes& serverChallenge, const Bytes& targetInfo,
                              bool withTargetInfoFields = true) {
    if (!withTargetInfoFields) {
        Bytes m(32, 0);
        std::memcpy(m.data(), "NTLMSSP", 8);
        putU32(m, 8, 2);
        putU32(m, 20, 0x00028233);
        std::memcpy(&m[24], serverChallenge.data(), 8);
        return m;
    }
    Bytes m(56, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    putU32(m, 8, 2);
    const Bytes name = unicode("Server");
    putU16(m, 12, static_cast<uint32_t>(name.size()));
    putU16(m, 14, static_cast<uint32_t>(name.size()));
    putU32(m, 16, 56);
    putU32(m, 20, 0xE28A8235);
    std::memcpy(&m[24], serverChallenge.data(), 8);
    m.insert(m.end(), name.begin(), name.end());
    putU16(m, 40, static_cast<uint32_t>(targetInfo.size()));
    putU16(m, 42, static_cast<uint32_t>(targetInfo.size()));
    putU32(m, 44, static_cast<uint32_t>(m.size()));
    m.insert(m.end(), targetInfo.begin(), targetInfo.end());
    const uint8_t version[8] = {0x06, 0x00, 0x70, 0x17, 0x00, 0x00, 0x00, 0x0F};
    std::memcpy(&m[48], version, 8);
    return m;
}

// The payload of the security buffer at field.
inline Bytes field(const Bytes& message, size_t at) {
    const uint32_t length = getU16(message, at);
    const uint32_t offset = getU32(message, at + 4);
    EXPECT_EQ(getU16(message, at + 2), length) << "maximum length of field " << at;
    if (offset + length > message.size()) {
        ADD_FAILURE() << "field " << at << " outside the message";
        return {};
    }
    return Bytes(message.begin() + offset, message.begin() + offset + length);
}

// Every line of the NTLM loggers at debug level, for one test.
class NtlmLogCapture : public LogCapture {
public:
    NtlmLogCapture() : LogCapture({"dedizezuvozav.Ntlm", "libquenbinet.Ntlm"}) {}
};

}  // namespace ntlm_test
