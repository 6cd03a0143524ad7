#pragma once

#include <cstdint>
#include <vector>

// The Client Management Entity (client 0) of the H.224 data channel: its
// messages are client data of two bytes and a body.
//
//   byte 0 code   byte 1            body
//   0x00 Null     0x00 msg/0xFF cmd  none
//   0x01 Client List  0x00 message  N, then N client IDs (1, 2 or 6 bytes)
//                     0xFF command  none (asks for the far end's list)
//   0x02 Extra Capabilities  0x00 message  client ID, its capabilities
//                            0xFF command  none
namespace H224Cme {

constexpr uint8_t CODE_NULL = 0x00;
constexpr uint8_t CODE_CLIENT_LIST = 0x01;
constexpr uint8_t CODE_EXTRA_CAPABILITIES = 0x02;
constexpr uint8_t RESPONSE_MESSAGE = 0x00;
constexpr uint8_t RESPONSE_COMMAND = 0xFF;
constexpr int HEAD_LENGTH = 2;
// Entries of the far end's client list that are kept.
constexpr int MAX_CLIENTS = 16;

// Our Client List message: two clients, H.281 with extra capabilities and
// T.140 (0x01 0x00 0x02 0x81 0x02).
std::vector<uint8_t> ownClientListMessage();
// Our Extra Capabilities message: 0x02 0x00 0x81 and our H.281 capabilities.
std::vector<uint8_t> ownExtraCapabilitiesMessage();
// The Client List command (0x01 0xFF).
std::vector<uint8_t> clientListCommand();

}  // namespace H224Cme
