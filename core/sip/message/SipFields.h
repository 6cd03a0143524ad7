#pragma once

#include "base/object/UniRef.h"
#include "base/text/UniHeaderField.h"
#include "sip/header/SIPHeader.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/message/SIPMessage.h"

// Small field helpers that the message, dialog, registration and manager
// code all use.
namespace sip_detail {

// Appends a field just created (count 1) to the message, which takes its own
// reference, and drops the creator's; whether it was appended.
inline bool addNewField(SIPMessage* message, UniHeaderField* field) {
    const bool added = message->addField(field);
    field->release();
    return added;
}

// A field of the kind carrying the text as it stands (count 1).
inline SIPHeaderField* plainField(int kind, const UniStrAbstract& text) {
    auto* field = new SIPHeaderField(kind);
    field->setValueText(text);
    return field;
}

// The first field of the kind as its class; empty when there is none or it
// is not of that class.
template <typename Field>
UniRef<Field> adoptFieldAs(UniHeaderField* field) {
    Field* typed = dynamic_cast<Field*>(field);
    if (typed == nullptr) {
        if (field != nullptr) field->release();
        return UniRef<Field>();
    }
    return UniRef<Field>::adopt(typed);
}

template <typename Field>
UniRef<Field> firstField(SIPHeader* header, int kind) {
    return adoptFieldAs<Field>(header->getFieldByType(kind, 0));
}

template <typename Field>
UniRef<Field> firstField(SIPMessage* message, int kind) {
    return message->getFieldAs<Field>(kind);
}

}  // namespace sip_detail
