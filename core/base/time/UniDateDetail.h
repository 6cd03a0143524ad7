#pragma once

#include "base/text/UniStrBuf.h"

// Number formatting shared by the time-span and date texts. Private to the
// clock and date code.
namespace unidate_detail {

// Decimal, with leading zeros up to width digits for a non-negative value
// (width 2: "07"; width 3: "007", "042"). A negative value marks a missing
// field and is written as it is, never as "0-1".
inline void appendPadded(UniStrBuf& out, long long value, int width) {
    if (value >= 0) {
        long long limit = 1;
        for (int i = 1; i < width; ++i) {
            limit *= 10;
            if (value < limit) out.append('0');
        }
    }
    out.append(value);
}

inline UniStr padded(long long value, int width) {
    UniStrBuf text;
    appendPadded(text, value, width);
    return UniStr(text);
}

}  // namespace unidate_detail
