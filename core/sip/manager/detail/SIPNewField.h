#pragma once

#include "base/text/UniHeaderField.h"
#include "sip/message/SIPMessage.h"

namespace sip_detail {

// Appends a field just created (count 1) to the message, which takes its own
// reference, and drops the creator's; whether it was appended.
inline bool addNewField(SIPMessage* message, UniHeaderField* field) {
    const bool added = message->addField(field);
    field->release();
    return added;
}

}  // namespace sip_detail
