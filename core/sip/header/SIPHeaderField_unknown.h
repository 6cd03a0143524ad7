#pragma once

#include "sip/header/SIPHeaderField.h"

// A field whose name is outside the kind table: kind 0, the name kept as
// received and printed back the same way.
class SIPHeaderField_unknown : public SIPHeaderField {
public:
    explicit SIPHeaderField_unknown(const UniStrAbstract& name);
    explicit SIPHeaderField_unknown(const char* name);

    UniStr getName(bool compact) const override;
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* target) const override;

protected:
    ~SIPHeaderField_unknown() override = default;

private:
    UniStr name_;
};
