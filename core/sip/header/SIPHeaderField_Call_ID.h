#pragma once

#include "sip/header/SIPHeaderField.h"

// Call-ID: the value text is the Call-ID. Generated ones read
// "QB<10 hex digits>[-<suffix>]@<host name>".
class SIPHeaderField_Call_ID : public SIPHeaderField {
public:
    explicit SIPHeaderField_Call_ID(bool generateNew);

    UniHeaderField* clone() const override;

    virtual void setCallId(const UniStrAbstract& callId) { setValueText(callId); }
    virtual UniStr getCallId() const {
        resolve();
        return value_;
    }
    // A new Call-ID; suffix may be null. Characters of the host name other
    // than letters, digits, "-" and "." become "-".
    virtual void generate(const char* suffix);

protected:
    ~SIPHeaderField_Call_ID() override = default;
};
