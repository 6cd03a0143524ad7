#pragma once

#include <cstdint>

#include "base/text/UniStr.h"
#include "callcontrol/endpoint/TlcEndpointListener.h"

// What the application says about one outgoing call, carried from the
// endpoint handler's makeCall through call control to its onNewCall, which
// copies what it needs and drops the record.
class CallApplicationParameters : public TlcCallAppParams {
public:
    // The ten media limits: the first two are the call's receive and transmit
    // bandwidth caps (bit/s); then the capability-class, video-format and
    // presentation masks of the request. -1 stands for "not given".
    static constexpr int kMediaLimitCount = 10;

    // line -1: any line. Every media limit starts at -1.
    CallApplicationParameters(int line, const UniStr& encodedDialString,
                              const UniStr& userDialString)
        : line(line), encodedDialString(encodedDialString), userDialString(userDialString) {
        for (int32_t& limit : mediaLimits) limit = -1;
    }
    ~CallApplicationParameters() override = default;

    // Takes the caller's ten values; null leaves them at -1.
    void copyMediaLimits(const int32_t* limits) {
        if (limits == nullptr) return;
        for (int i = 0; i < kMediaLimitCount; ++i) mediaLimits[i] = limits[i];
    }

    int line;
    UniStr encodedDialString;
    UniStr userDialString;
    int32_t mediaLimits[kMediaLimitCount];
};
