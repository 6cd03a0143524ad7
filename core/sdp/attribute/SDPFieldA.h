#pragma once

#include "sdp/line/SDPField.h"

// a=[acap:<n> ]<name>[:<value>]
//
// An attribute line: a name, optionally ":" and a value, optionally behind an
// RFC 5939 "acap:<number> " prefix. Subclasses break the value of the
// attributes that the offer/answer code uses into members; the factory of
// SDPField picks the class by the name.
class SDPFieldA : public SDPField {
public:
    static constexpr int KIND_GENERIC = 0;
    static constexpr int KIND_RTPMAP = 1;
    static constexpr int KIND_FMTP = 2;
    static constexpr int KIND_TCAP = 3;
    static constexpr int KIND_RTCP_FB = 5;
    static constexpr int KIND_RTCP_RSIZE = 6;
    static constexpr int KIND_CRYPTO = 7;
    static constexpr int KIND_SSRC_RANGE = 8;

    SDPFieldA(int kind, int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual int getKind() const { return kind_; }
    // Whether the attribute has ":" and a value (false for a flag attribute).
    virtual bool hasAttrValue() const { return hasValue_; }
    virtual UniStr getName() const { return name_; }
    virtual void setName(const UniStrAbstract& name) { name_ = name; }
    virtual void setName(const char* name) { name_ = name; }
    virtual UniStr getAttrValue() const { return attrValue_; }
    // Has-value becomes true exactly when the text is not empty.
    virtual void setAttrValue(const UniStrAbstract& value);
    virtual void setAttrValue(const char* value);
    // Whether parse() reads an "acap:" prefix.
    virtual bool acceptsAcap() const { return true; }
    virtual int getAcapNumber() const { return acapNumber_; }
    // A negative number is stored as 0.
    virtual void setAcapNumber(int number) { acapNumber_ = number < 0 ? 0 : number; }

protected:
    ~SDPFieldA() override = default;

    // The "acap:<n> " prefix when the acap number is above 0, then the name.
    void appendPrefixAndName(class UniStrBuf& text) const;

    int kind_;
    bool hasValue_ = false;
    UniStr name_;
    UniStr attrValue_;
    int acapNumber_ = 0;
};
