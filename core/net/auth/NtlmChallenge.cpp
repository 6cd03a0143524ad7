#include "net/auth/detail/NtlmChallenge.h"

#include <cstring>

#include "base/text/UniBase64.h"
#include "base/text/UniStr.h"
#include "net/auth/detail/NtlmWire.h"

namespace ntlm_challenge {

namespace {

// Walks the AV pairs, never past the target information.
int walkAvPairs(Challenge& out) {
    const uint8_t* info = out.targetInfo;
    const int length = out.targetInfoLength;
    int pos = 0;
    while (pos < length) {
        if (!ntlm_wire::fits(pos, 4, length)) return AV_PAIR_OVERRUN;
        const uint16_t id = ntlm_wire::readU16(info + pos);
        const uint16_t valueLength = ntlm_wire::readU16(info + pos + 2);
        if (id == kAvEol && valueLength == 0) break;
        if (!ntlm_wire::fits(pos + 4, valueLength, length)) return AV_PAIR_OVERRUN;
        if (id == kAvTimestamp) {
            if (valueLength != 8) return BAD_TIMESTAMP;
            out.hasTimestamp = true;
            out.timestamp = ntlm_wire::readU64(info + pos + 4);
        }
        pos += 4 + valueLength;
    }
    return OK;
}

}  // namespace

int parse(const uint8_t* message, int length, Challenge& out) {
    out = Challenge();
    if (message == nullptr || length < kMinLength) return TOO_SHORT;
    if (std::memcmp(message, ntlm_wire::kSignature, sizeof(ntlm_wire::kSignature)) != 0) {
        return NOT_NTLM;
    }
    if (ntlm_wire::readU32(message + 8) != 2) return NOT_CHALLENGE;

    const uint16_t nameLength = ntlm_wire::readU16(message + 12);
    const uint32_t nameOffset = ntlm_wire::readU32(message + 16);
    if (nameLength > 0 && !ntlm_wire::fits(nameOffset, nameLength, length)) {
        return TARGET_NAME_OUTSIDE;
    }

    out.flags = ntlm_wire::readU32(message + 20);
    std::memcpy(out.serverChallenge, message + 24, 8);

    if (length < kTargetInfoFieldsEnd) return OK;  // too short to carry target information
    const uint16_t infoLength = ntlm_wire::readU16(message + 40);
    const uint32_t infoOffset = ntlm_wire::readU32(message + 44);
    if (infoLength == 0) return OK;
    if (!ntlm_wire::fits(infoOffset, infoLength, length)) return TARGET_INFO_OUTSIDE;
    out.targetInfo = message + infoOffset;
    out.targetInfoLength = infoLength;
    return walkAvPairs(out);
}

int parseBase64(const UniStrAbstract& text, std::vector<uint8_t>& bytes, Challenge& out) {
    bytes.assign(static_cast<size_t>(CodecBase64::getDecodedLength(text)), 0);
    if (!bytes.empty()) {
        DecoderBase64 decoder;
        const int n = decoder.decode(text.c_str(), text.length(), bytes.data());
        bytes.resize(static_cast<size_t>(n > 0 ? n : 0));
    }
    return parse(bytes.data(), static_cast<int>(bytes.size()), out);
}

UniStr toBase64(const void* data, int length) {
    auto* encoder = new EncoderBase64();
    const UniStr text = encoder->encode(data, length);
    encoder->release();
    return text;
}

const char* statusName(int status) {
    switch (status) {
        case OK:
            return "ok";
        case TOO_SHORT:
            return "shorter than 32 bytes";
        case NOT_NTLM:
            return "no NTLMSSP signature";
        case NOT_CHALLENGE:
            return "not a challenge message";
        case TARGET_NAME_OUTSIDE:
            return "target name outside the message";
        case TARGET_INFO_OUTSIDE:
            return "target information outside the message";
        case AV_PAIR_OVERRUN:
            return "AV pair past the target information";
        case BAD_TIMESTAMP:
            return "timestamp AV pair not 8 bytes";
        default:
            return "unknown";
    }
}

}  // namespace ntlm_challenge
