#pragma once

#include <cstdint>
#include <vector>

class UniStr;
class UniStrAbstract;

// The NTLM challenge (type 2) message, checked field by field before use:
//
//    0  "NTLMSSP\0"
//    8  message type 2 (32 bits)
//   12  target name buffer (length, maximum length, offset)
//   20  negotiate flags
//   24  server challenge (8 bytes)
//   32  reserved (8 bytes)
//   40  target information buffer        -- only when the message has 48 bytes
//   48  version (8 bytes, optional)
//
// The target information is a list of AV pairs: identifier (16 bits), length
// (16 bits), value; MsvAvEOL (0, 0) ends it, MsvAvTimestamp (7) holds an
// 8-byte file time.
namespace ntlm_challenge {

enum Status {
    OK = 0,
    TOO_SHORT = -1,            // fewer than 32 bytes: no whole server challenge
    NOT_NTLM = -2,             // no "NTLMSSP\0" signature
    NOT_CHALLENGE = -3,        // a message type other than 2
    TARGET_NAME_OUTSIDE = -4,  // target name buffer reaches past the message
    TARGET_INFO_OUTSIDE = -5,  // target information buffer reaches past the message
    AV_PAIR_OVERRUN = -6,      // an AV pair reaches past the target information
    BAD_TIMESTAMP = -7,        // MsvAvTimestamp whose value is not 8 bytes
};

constexpr int kMinLength = 32;
constexpr int kTargetInfoFieldsEnd = 48;
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvTimestamp = 7;

struct Challenge {
    uint32_t flags = 0;
    uint8_t serverChallenge[8] = {};
    // Inside the parsed message; null with length 0 when there is none.
    const uint8_t* targetInfo = nullptr;
    int targetInfoLength = 0;
    bool hasTimestamp = false;
    uint64_t timestamp = 0;
};

// Fills out from length bytes; OK or a negative Status (out then undefined).
int parse(const uint8_t* message, int length, Challenge& out);
// Decodes the Base64 text into bytes (which out then points into) and parses
// it.
int parseBase64(const UniStrAbstract& text, std::vector<uint8_t>& bytes, Challenge& out);
const char* statusName(int status);

// The standard Base64 text of length bytes.
UniStr toBase64(const void* data, int length);

}  // namespace ntlm_challenge
