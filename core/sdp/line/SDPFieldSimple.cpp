#include "sdp/line/SDPFieldSimple.h"

#define UNI_SDP_SIMPLE_FIELD_IMPL(ClassName, TypeCode, Initial)                       \
    ClassName::ClassName(int mediaIndex) : SDPField(SDPField::TypeCode, mediaIndex) { \
        if (Initial[0] != '\0') setValue(Initial);                                    \
    }                                                                                 \
    SDPField* ClassName::clone() const {                                              \
        ClassName* copy = new ClassName(mediaIndex_);                                 \
        copyFrom(copy);                                                               \
        return copy;                                                                  \
    }

UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldV, TYPE_V, "0")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldS, TYPE_S, "-")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldI, TYPE_I, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldU, TYPE_U, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldE, TYPE_E, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldP, TYPE_P, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldT, TYPE_T, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldR, TYPE_R, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldZ, TYPE_Z, "")
UNI_SDP_SIMPLE_FIELD_IMPL(SDPFieldK, TYPE_K, "")

#undef UNI_SDP_SIMPLE_FIELD_IMPL
