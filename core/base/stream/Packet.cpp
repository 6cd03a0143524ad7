#include "base/stream/Packet.h"

#include <cstdint>
#include <cstring>

namespace {

struct TypeNameEntry {
    uint32_t type;
    const char* name;
};

constexpr TypeNameEntry kTypeNames[] = {
    {Packet::TYPE_SEI, "SEI"},
    {Packet::TYPE_SEI_TAVESH, "SEI_TAVESH"},
    {Packet::TYPE_APP, "APP"},
    {Packet::TYPE_QRV, "QRV"},
    {Packet::TYPE_RTCP, "RTCP"},
    {Packet::TYPE_RTCP_SR, "RTCP_SR"},
    {Packet::TYPE_RTCP_RR, "RTCP_RR"},
    {Packet::TYPE_RTCP_APP, "RTCP_APP"},
    {Packet::TYPE_RTCP_BYE, "RTCP_BYE"},
    {Packet::TYPE_RTCP_SDES, "RTCP_SDES"},
    {Packet::TYPE_RTCP_FB, "RTCP_FB"},
    {Packet::TYPE_RTCP_APP_CALLINFO, "RTCP_APP_CALLINFO"},
    {Packet::TYPE_RTCP_FB_FIR, "RTCP_FB_FIR"},
    {Packet::TYPE_RTCP_APP_KV, "RTCP_APP_KV"},
    {Packet::TYPE_RTCP_FB_NACK, "RTCP_FB_NACK"},
    {Packet::TYPE_RTCP_FB_PLI, "RTCP_FB_PLI"},
    {Packet::TYPE_RTCP_APP_KV_FEC, "RTCP_APP_KV_FEC"},
    {Packet::TYPE_RTCP_FB_TMMBR, "RTCP_FB_TMMBR"},
    {Packet::TYPE_RTCP_APP_KV_LPRTX, "RTCP_APP_KV_LPRTX"},
    {Packet::TYPE_RTCP_APP_LEGR, "RTCP_APP_LEGR"},
    {Packet::TYPE_RTCP_FB_VRFO, "RTCP_FB_VRFO"},
    {Packet::TYPE_RTCP_FB_VSR, "RTCP_FB_VSR"},
    {Packet::TYPE_RTCP_FB_TPLR, "RTCP_FB_TPLR"},
    {Packet::TYPE_RTP, "RTP"},
    {Packet::TYPE_RTP_FEC, "RTP_FEC"},
    {Packet::TYPE_MPEG_PES, "MPEG_PES"},
    {Packet::TYPE_MPEG_TS, "MPEG_TS"},
    {Packet::TYPE_RAWBYTES, "RAWBYTES"},
};

constexpr const char* kUnknownName = "???";

// True when [p, p + n) lies inside [begin, begin + size). Compared as integers
// so that a pointer from outside the buffer is judged without undefined
// pointer arithmetic.
bool spanInside(const unsigned char* p, int n, const unsigned char* begin, int size) {
    const auto pos = reinterpret_cast<uintptr_t>(p);
    const auto start = reinterpret_cast<uintptr_t>(begin);
    if (pos < start || size < 0 || n < 0) return false;
    const uintptr_t offset = pos - start;
    return offset <= static_cast<uintptr_t>(size) &&
           static_cast<uintptr_t>(n) <= static_cast<uintptr_t>(size) - offset;
}

}  // namespace

Packet::Packet(unsigned char* data, int size)
    : data_(data), size_(size), length_(size), payload_(data) {}

uint32_t Packet::getType() const {
    return TYPE_RAWBYTES;
}

bool Packet::isValid() const {
    return true;
}

unsigned char* Packet::getPayload() {
    return data_;
}

int Packet::getPayloadLength() const {
    return length_;
}

int Packet::decode() {
    return 0;
}

int Packet::encode() {
    return isValid() ? 0 : RESULT_INVALID;
}

int Packet::parse() {
    const int result = decode();
    if (result >= 0) payload_ = getPayload();
    return result;
}

int Packet::serialize(bool movePayload) {
    if (movePayload) {
        unsigned char* target = getPayload();
        const int n = getPayloadLength();
        if (target != nullptr && n > 0 && target != payload_) {
            if (!spanInside(payload_, n, data_, size_) || !spanInside(target, n, data_, size_)) {
                return RESULT_BUF_TOO_SMALL;
            }
            std::memmove(target, payload_, static_cast<size_t>(n));
            payload_ = target;
        }
    }
    return encode();
}

bool Packet::setLength(int length) {
    if (length < 0 || length > size_) return false;
    length_ = length;
    return true;
}

bool Packet::setCurrentPayload(unsigned char* payload) {
    if (!spanInside(payload, 0, data_, size_)) return false;
    payload_ = payload;
    return true;
}

const char* Packet::typeName(unsigned type) {
    for (const TypeNameEntry& entry : kTypeNames) {
        if (entry.type == type) return entry.name;
    }
    return kUnknownName;
}

const char* Packet::resultName(int result) {
    switch (result) {
        case RESULT_INVALID:
            return "INVALID";
        case RESULT_MALFORMED:
            return "MALFORMED";
        case RESULT_BUF_TOO_SMALL:
            return "BUF_TOO_SMALL";
        case RESULT_UPDATE_ERROR_NOT_SUPPORTED:
            return "UPDATE_ERROR_NOT_SUPPORTED";
        default:
            return kUnknownName;
    }
}
