#include "base/object/UniErrorCode.h"

const char* uniErrorName(int code) {
    switch (code) {
        case NO_ERROR:
            return "NO_ERROR";
        case READ_ERROR:
            return "READ_ERROR";
        case OPEN_ERROR:
            return "OPEN_ERROR";
        case OUT_OF_MEMORY:
            return "OUT_OF_MEMORY";
        case NOT_IMPLEMENTED:
            return "NOT_IMPLEMENTED";
        case INVALID_CONTENT:
            return "INVALID_CONTENT";
        case INVALID_PARAMS:
            return "INVALID_PARAMS";
        case SOCKET_READ:
            return "SOCKET_READ";
        case SOCKET_CANT_READ:
            return "SOCKET_CANT_READ";
        case SOCKET_TIMEOUT:
            return "SOCKET_TIMEOUT";
        case CODEC_ERROR:
            return "CODEC_ERROR";
        case EXTERNAL_LIB:
            return "EXTERNAL_LIB";
        case UNCONFIGURED:
            return "UNCONFIGURED";
        case MISSING_RESOURCE:
            return "MISSING_RESOURCE";
        case SECURITY_ERROR:
            return "SECURITY_ERROR";
        case END_OF_RECORD:
            return "END_OF_RECORD";
        case END_OF_FILE:
            return "END_OF_FILE";
        default:
            return "UNKNOWN_ERROR";
    }
}
