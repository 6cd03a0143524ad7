#include "calls/handler/CallEventNames.h"

#include <iterator>

#include "calls/stats/NetworkEvaluator.h"
#include "media/handler/CallEvents.h"

namespace call_event {

namespace {

bool isNetworkEvent(int event) {
    return event == BAD_NETWORK_DETECTED || event == GOOD_NETWORK_DETECTED;
}

}  // namespace

std::string name(int event) {
    for (const Named& named : kNames) {
        if (named.value == event) return named.name;
    }
    return std::to_string(event);
}

std::string detailName(int detail) {
    if (detail >= 0 && detail < static_cast<int>(std::size(call_event_detail::kNames)))
        return call_event_detail::kNames[detail];
    return std::to_string(detail);
}

std::string detailText(int event, int detail) {
    if (isNetworkEvent(event)) {
        // The change bits above the assessment (NetworkEvaluator's report).
        return std::string("detected ") +
               NetworkEvaluator::assessmentText((detail >> 8) & 0xff).c_str() + ", now " +
               NetworkEvaluator::assessmentText(detail & 0xff).c_str();
    }
    return detail == call_event_detail::UNKNOWN ? "" : detailName(detail);
}

std::string describe(int event, int detail) {
    const std::string text = detailText(event, detail);
    return name(event) + (text.empty() ? "" : " (" + text + ")");
}

}  // namespace call_event
