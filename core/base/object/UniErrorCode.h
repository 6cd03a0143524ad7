#pragma once

// Core result codes: 0 is success, every error is negative, and operations that
// return a count return it as a non-negative number in the same int.
enum UniErrorCode : int {
    NO_ERROR = 0,
    READ_ERROR = -1,
    OPEN_ERROR = -2,
    OUT_OF_MEMORY = -3,
    NOT_IMPLEMENTED = -6,
    INVALID_CONTENT = -7,
    INVALID_PARAMS = -8,
    SOCKET_READ = -10,
    SOCKET_CANT_READ = -11,
    SOCKET_TIMEOUT = -12,
    CODEC_ERROR = -13,
    EXTERNAL_LIB = -14,
    UNCONFIGURED = -15,
    MISSING_RESOURCE = -16,
    SECURITY_ERROR = -17,
    END_OF_RECORD = -899,
    END_OF_FILE = -900,
};

// The printable name of a code; "UNKNOWN_ERROR" for any value without one.
const char* uniErrorName(int code);
