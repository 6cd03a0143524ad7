#include "callcontrol/mediacontrol/H224Cme.h"

#include "callcontrol/mediacontrol/H224ClientID.h"
#include "callcontrol/mediacontrol/H281ExtraCapabilities.h"

namespace H224Cme {

std::vector<uint8_t> ownClientListMessage() {
    const H224ClientID h281 = H224ClientID::standard(H224ClientID::CLIENT_H281, true);
    const H224ClientID t140 = H224ClientID::standard(H224ClientID::CLIENT_T140);
    return {CODE_CLIENT_LIST, RESPONSE_MESSAGE, 2, h281.getBytes()[0], t140.getBytes()[0]};
}

std::vector<uint8_t> ownExtraCapabilitiesMessage() {
    const H224ClientID h281 = H224ClientID::standard(H224ClientID::CLIENT_H281, true);
    std::vector<uint8_t> message{CODE_EXTRA_CAPABILITIES, RESPONSE_MESSAGE, h281.getBytes()[0]};
    const std::vector<uint8_t> capabilities = H281ExtraCapabilities::own().serialize();
    message.insert(message.end(), capabilities.begin(), capabilities.end());
    return message;
}

std::vector<uint8_t> clientListCommand() {
    return {CODE_CLIENT_LIST, RESPONSE_COMMAND};
}

}  // namespace H224Cme
