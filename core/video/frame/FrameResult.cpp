#include "video/frame/FrameResult.h"

#include "codec/video/FrameProducer.h"

const char* nfResultName(int code) {
    switch (code) {
        case NF_SUCCESS_SEI:
            return "NF_SUCCESS_SEI";
        case NF_SUCCESS:
            return "NF_SUCCESS";
        case NF_GENERIC_ERROR:
            return "NF_GENERIC_ERROR";
        case NF_END_OF_STREAM:
            return "NF_END_OF_STREAM";
        case NF_END_OF_STREAM_MARKER:
            return "NF_END_OF_STREAM_MARKER";
        case NF_OUT_OF_MEM_ERROR:
            return "NF_OUT_OF_MEM_ERROR";
        case NF_SIZE_ERROR:
            return "NF_SIZE_ERROR";
        case NF_UNSUPPORTED_FORMAT:
            return "NF_UNSUPPORTED_FORMAT";
        case NF_NOT_YET_AVAILABLE:
            return "NF_NOT_YET_AVAILABLE";
        case NF_CODEC_ERROR:
            return "NF_CODEC_ERROR";
        case NF_CODEC_NOT_AVAILABLE:
            return "NF_CODEC_NOT_AVAILABLE";
        case NF_NOT_IMPLEMENTED:
            return "NF_NOT_IMPLEMENTED";
        default:
            return "NF_?";
    }
}

UniStr errorFlagsToString(FrameProducer& producer) {
    std::string text;
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = 1u << i;
        if ((producer.errorFlags & bit) == 0) continue;
        if (!text.empty()) text += ',';
        text += producer.getErrorFlagName(static_cast<int>(bit));
    }
    return UniStr(text.c_str());
}
