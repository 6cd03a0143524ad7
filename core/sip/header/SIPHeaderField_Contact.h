#pragma once

#include "sip/header/SIPHeaderField_uri.h"

// Contact: a name-addr (or "*") with "q" and "expires" mirrored in members.
class SIPHeaderField_Contact : public SIPHeaderField_uri {
public:
    SIPHeaderField_Contact(const UniStrAbstract& displayName, const URI& uri);

    UniHeaderField* clone() const override;
    bool onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) override;
    void copyTo(UniHeaderField* target) const override;

    // -1 removes "q"; outside 0..1 is refused; else "q" printed with "%f".
    virtual bool setQ(float q);
    // -1 removes "expires"; below -1 is refused.
    virtual bool setExpires(int expires);
    virtual float getQ() const {
        resolve();
        return q_;
    }
    virtual int getExpires() const {
        resolve();
        return expires_;
    }

protected:
    ~SIPHeaderField_Contact() override = default;

private:
    float q_ = -1;
    int expires_ = -1;
};
