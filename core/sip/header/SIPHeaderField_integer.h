#pragma once

#include "sip/header/SIPHeaderField.h"

// A field whose value is one decimal number (Content-Length, Expires,
// Max-Forwards, Min-Expires).
class SIPHeaderField_integer : public SIPHeaderField {
public:
    SIPHeaderField_integer(int kind, int number);

    UniStr getValue() const override;
    UniHeaderField* clone() const override;
    // atoi of the text (held at the int range); always true.
    bool parseValue(const UniStrAbstract& valueText) override;
    void copyTo(UniHeaderField* target) const override;

    virtual int increment();
    virtual int decrement();
    virtual bool setInt(int number);
    virtual int getInt() const {
        resolve();
        return number_;
    }

protected:
    ~SIPHeaderField_integer() override = default;

    int number_;
};
