#pragma once

#include "sip/header/SIPHeaderField_integer.h"

// CSeq: <sequence number> <method>
class SIPHeaderField_CSeq : public SIPHeaderField_integer {
public:
    // The number is a random 31-bit number with randomStart, else 1.
    SIPHeaderField_CSeq(int methodBit, bool randomStart);

    UniStr getValue() const override;
    UniHeaderField* clone() const override;
    // True only with at least a number and a method token.
    bool parseValue(const UniStrAbstract& valueText) override;
    void copyTo(UniHeaderField* target) const override;
    // -1 or more: number + 1 (wrapping); below -1: 0.
    int increment() override;
    // Refuses a negative number.
    bool setInt(int number) override;

    virtual int getMethod() const {
        resolve();
        return method_;
    }
    // A method bit; it also forgets a received unknown method name.
    virtual void setMethod(int methodBit) {
        change();
        method_ = methodBit;
        unknownMethod_ = UniStr();
    }
    // The method name as received when it is no known method (empty
    // otherwise): kept so that an answer can carry the CSeq it was sent.
    const UniStr& getUnknownMethod() const {
        resolve();
        return unknownMethod_;
    }
    virtual void randomize();

protected:
    ~SIPHeaderField_CSeq() override = default;

private:
    int method_;
    UniStr unknownMethod_;
};
