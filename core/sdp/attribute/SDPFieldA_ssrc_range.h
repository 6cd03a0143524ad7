#pragma once

#include <cstdint>

#include "sdp/attribute/SDPFieldA.h"

// a=x-ssrc-range:<first> - <last>   (read in this three-token form only;
// written as "<first>-<last>")
class SDPFieldA_ssrc_range : public SDPFieldA {
public:
    explicit SDPFieldA_ssrc_range(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    // False, numbers unchanged, unless the value is exactly three tokens with
    // digits in the first and third.
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual int64_t getFirst() const { return first_; }
    virtual int64_t getLast() const { return last_; }
    virtual void setFirst(int64_t value) { first_ = value; }
    virtual void setLast(int64_t value) { last_ = value; }

protected:
    ~SDPFieldA_ssrc_range() override = default;

private:
    int64_t first_ = 0;
    int64_t last_ = 0;
};
