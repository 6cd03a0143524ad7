#pragma once

#include "sdp/line/SDPField.h"

// The SDP lines without structure: their value text is their whole content.
// v= starts as "0" and s= as "-"; the others start empty.

#define UNI_SDP_SIMPLE_FIELD(ClassName, TypeCode) \
    class ClassName : public SDPField {           \
    public:                                       \
        explicit ClassName(int mediaIndex);       \
        SDPField* clone() const override;         \
                                                  \
    protected:                                    \
        ~ClassName() override = default;          \
    };

UNI_SDP_SIMPLE_FIELD(SDPFieldV, TYPE_V)
UNI_SDP_SIMPLE_FIELD(SDPFieldS, TYPE_S)
UNI_SDP_SIMPLE_FIELD(SDPFieldI, TYPE_I)
UNI_SDP_SIMPLE_FIELD(SDPFieldU, TYPE_U)
UNI_SDP_SIMPLE_FIELD(SDPFieldE, TYPE_E)
UNI_SDP_SIMPLE_FIELD(SDPFieldP, TYPE_P)
UNI_SDP_SIMPLE_FIELD(SDPFieldT, TYPE_T)
UNI_SDP_SIMPLE_FIELD(SDPFieldR, TYPE_R)
UNI_SDP_SIMPLE_FIELD(SDPFieldZ, TYPE_Z)
UNI_SDP_SIMPLE_FIELD(SDPFieldK, TYPE_K)

#undef UNI_SDP_SIMPLE_FIELD
