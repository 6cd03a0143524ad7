// The chat manager's reports on a started core: posted into the SIP
// endpoint's queue and handed back to the core's chat on the endpoint's
// thread, where they become the interface's events; the service's instant
// messages through the core's package dispatch, a wrong content type
// refused; and no report taken once the core shuts down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/TaveshCore.h"
#include "base/container/UniBody.h"
#include "base/logging/UniLogger.h"
#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"
#include "support/FakeApplicationChannel.h"
#include "support/StartedCore.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitFor.h"

namespace {

bool hasEvent(FakeApplicationChannel& channel, const std::string& text) {
    for (const std::string& event : channel.eventTexts()) {
        if (event == text) return true;
    }
    return false;
}

TEST(TaveshCoreChat, ReportsTravelThroughTheEndpointsQueue) {
    StartedCore started;
    ASSERT_TRUE(started.error().empty()) << started.error();
    TaveshCore& core = started.core();
    started.channel().clearEvents();
    auto* payload = new XmppReportPayload;
    payload->addText(UniStr("refreshed"));
    ASSERT_EQ(core.getChatLogin().postXmppReport(XmppReportTarget::XMPP_CONVERSATIONS, payload), 0);
    EXPECT_TRUE(test_wait::waitFor([&] {
        return hasEvent(started.channel(), R"(syncConversationsNotification {"type":"refreshed"})");
    }));
    // The availability goes to the endpoint, which tells the service; a kind
    // the core does not know is refused and stays the caller's.
    auto* availability = new XmppReportPayload;
    availability->addBool(true);
    EXPECT_EQ(core.getChatLogin().postXmppReport(XmppReportTarget::XMPP_AVAILABILITY, availability),
              0);
    XmppReportPayload unknown;
    EXPECT_EQ(core.getChatLogin().postXmppReport(99, &unknown), -1);

    LogCapture log("TaveshCore", UniLogger::LEVEL_WARN);
    started.channel().clearEvents();
    const std::string message =
        R"({"event":"onInstantMsgReceived","details":[{"sourceUri":"sip:a@b","destinationUri":)"
        R"("contact:self","message":"hi","contentType":"text/plain"}]})";
    EXPECT_TRUE(core.onPublishReceived(
        UniStr("x-tavesh-im"), UniBody("application/json; charset=utf-8", message.c_str())));
    EXPECT_TRUE(
        core.onPublishReceived(UniStr("x-tavesh-im"), UniBody("text/plain", message.c_str())));
    EXPECT_TRUE(core.onPublishReceived(UniStr("x-tavesh-im"), UniBody("application/json", "[1]")));
    EXPECT_EQ(started.channel().eventTexts(),
              std::vector<std::string>{
                  R"(onInstantMsgReceived {"messages":[{"message":"hi","timestamp":"",)"
                  R"("destinationUri":"contact:self","destinationDisplayName":"",)"
                  R"("sourceUri":"sip:a@b","sourceDisplayName":""}]})"});
    EXPECT_EQ(
        log.count("PUBLISH(eventType[x-tavesh-im]): Wrong contentType[text/plain]. Ignoring."), 1);
    EXPECT_EQ(log.count("PUBLISH(eventType[x-tavesh-im]): Failed to parse contentType"), 1);

    core.uninitialize();
    XmppReportPayload late;
    late.addText(UniStr("refreshed"));
    EXPECT_EQ(core.getChatLogin().postXmppReport(XmppReportTarget::XMPP_CONVERSATIONS, &late), -1);
}

}  // namespace
