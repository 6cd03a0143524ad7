#pragma once

#include "base/text/UniStrList.h"
#include "sdp/attribute/SDPFieldA.h"

// a=tcap:<first capability number> <proto> [<proto> ...]   (RFC 5939)
//
// The protocols are numbered from the first capability number on. No "acap:"
// prefix is ever read or written.
class SDPFieldA_tcap : public SDPFieldA {
public:
    SDPFieldA_tcap(int mediaIndex, int firstNumber);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // False (first and last -1, no protocol) unless the value is a number
    // followed by at least one protocol.
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;
    bool acceptsAcap() const override { return false; }
    int getAcapNumber() const override { return 0; }
    void setAcapNumber(int /*number*/) override { acapNumber_ = 0; }

    // First number given, last -1, no protocol.
    void reset(int firstNumber);
    // False, adding nothing, while the first number is negative.
    bool addProtocol(const UniStrAbstract& protocol);
    bool addProtocol(const char* protocol);
    // first + i for the first protocol i equal to the text (any case), or -1.
    int getProtocolNumber(const UniStrAbstract& protocol) const;
    int getProtocolNumber(const char* protocol) const;

    int getFirstNumber() const { return first_; }
    int getLastNumber() const { return last_; }
    const UniStrList& getProtocols() const { return protocols_; }

protected:
    ~SDPFieldA_tcap() override = default;

private:
    int first_;
    int last_ = -1;
    UniStrList protocols_;
};
