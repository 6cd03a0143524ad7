// The call events print by their names from one table: a state without a
// detail reads alone, a detail by its name, the network judgement's events
// with the assessment their detail carries.
#include <gtest/gtest.h>

#include <string>

#include "calls/handler/CallEventNames.h"
#include "calls/stats/NetworkEvaluator.h"
#include "media/handler/CallEvents.h"
#include "media/handler/MediumHandlerOwner.h"

namespace {

TEST(CallEventNames, EventsAndDetailsReadByName) {
    struct Row {
        int event;
        int detail;
        std::string text;
    };
    const int badLoss = NetworkEvaluator::RX_PLOSS_BAD;
    const Row rows[] = {
        {call_event::STATE_CONNECTED, call_event_detail::UNKNOWN, "STATE_CONNECTED"},
        {call_event::STATE_DISCONNECTED, call_event_detail::DISCONNECTED_LOCAL,
         "STATE_DISCONNECTED (DISCONNECTED_LOCAL)"},
        {call_event::AUDIO_RX, 0, "AUDIO_RX"},
        {call_event::VIDEO_H239_TX_FAILED, 0, "VIDEO_H239_TX_FAILED"},
        {call_event::BAD_NETWORK_DETECTED, (badLoss << 8) | badLoss,
         std::string("BAD_NETWORK_DETECTED (detected ") +
             NetworkEvaluator::assessmentText(badLoss).c_str() + ", now " +
             NetworkEvaluator::assessmentText(badLoss).c_str() + ")"},
        {77, 0, "77"},
        {call_event::STATE_DISCONNECTED, 99, "STATE_DISCONNECTED (99)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call_event::describe(row.event, row.detail), row.text) << row.event;
    EXPECT_EQ(call_event::name(call_event::GOOD_NETWORK_DETECTED), "GOOD_NETWORK_DETECTED");
}

}  // namespace
