// The events the channel builds itself, each with its details in order, and
// the bodies it publishes to the service.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "ChannelTestSupport.h"
#include "api/json/ChannelPublishBodies.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "log/json/JSON_object.h"

namespace {

// The printed object with its members in order, read back by nlohmann's
// order-keeping reader.
nlohmann::ordered_json ordered(const std::string& text) {
    return nlohmann::ordered_json::parse(text);
}

// Posts the events one at a time through a single channel and listener. folders is declared before
// the channel, so it is destroyed after it.
TEST(ChannelOwnEvents, EachOperationPostsItsEventWithItsDetailsInOrder) {
    AppTestFolders folders;
    TaveshCoreJSON channel(1, "Tavesh", nullptr);
    UniRef<RecordingListener> listener = UniRef<RecordingListener>::adopt(new RecordingListener);
    channel.registerListener(listener.get());
    // The calls are wrapped in lambdas so that an event is posted only when the loop reaches its
    // row. The zone's fractions (0.25, 0.5, 0.125, 1.5) are exact in binary, so their printed form
    // is not subject to rounding.
    const struct {
        std::function<void()> post;
        const char* event;
        const char* details;
    } cases[] = {
        {[&] { channel.onRedirectRequest(1, UniStr("bob"), UniStr("sip:carol@h"), UniStr("c")); },
         "onRedirectRequest",
         R"({"lineNum":1,"requestedBy":"bob","destination":"sip:carol@h","ctx":"c"})"},
        {[&] { channel.onTransferRequest(0, UniStr("bob"), UniStr("sip:dan@h")); },
         "onTransferRequest", R"({"lineNum":0,"requestedBy":"bob","transferTo":"sip:dan@h"})"},
        {[&] { channel.onChangedVideoFormatRX(0, 640, 360); }, "onChangedVideoFormatRX",
         R"({"lineNum":0,"width":640,"height":360})"},
        {[&] { channel.onChangedH239VideoFormatRX(1, 1280, 720); }, "onChangedH239VideoFormatRX",
         R"({"lineNum":1,"width":1280,"height":720})"},
        {[&] { channel.onZIVOOpenLink(0, UniStr("https://example.org/")); }, "onZIVOOpenLink",
         R"({"lineNum":0,"url":"https://example.org/"})"},
        {[&] { channel.onZIVOZoneChange(0, 7, 0.25, 0.5, 0.125, 1.5); }, "onZIVOZoneChange",
         R"({"lineNum":0,"id":7,"x":0.25,"y":0.5,"w":0.125,"h":1.5})"},
        {[&] { channel.onZIVOZoneDelete(1, 7); }, "onZIVOZoneDelete", R"({"lineNum":1,"id":7})"},
        {[&] { channel.onVAMMessageCountChanged(3); }, "onVAMMessageCountChanged",
         R"({"messageCount":3})"},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        c.post();
        // Expects one more delivery per row. It has to stop the test on failure, since back()
        // would otherwise yield the event of the row before.
        ASSERT_TRUE(listener->waitForCount(++count));
        const RecordingListener::Delivery got = listener->deliveries().back();
        EXPECT_EQ(got.name, c.event);
        // Comparing the dumps of order-keeping values checks member order as well as content. Only
        // details is compared, so the running seqN does not matter here.
        EXPECT_EQ(ordered(got.text)["details"].dump(), ordered(c.details).dump());
    }
}

TEST(ChannelOwnEvents, PublishedBodies) {
    // Two contacts that differ in the type of their id, a number here and a string in named,
    // because contactSave treats them differently.
    JSON_object numbered;
    ASSERT_TRUE(numbered.fromString(UniStr(R"({"id":12,"name":"Bob"})")));
    JSON_object named;
    ASSERT_TRUE(named.fromString(UniStr(R"({"id":"c1","name":"Carol"})")));
    JSON_object block;
    ASSERT_TRUE(block.fromString(UniStr(R"({"block":true})")));
    namespace b = ChannelPublishBodies;
    // idleMillis appears only when isIdle is true: the 5000 passed with false is dropped.
    // contactSave repeats a string id beside the contact ("c1") but leaves a numeric one (12)
    // inside it. The commands spell their members app_id and seqn, unlike the appID and seqN of
    // the answers listeners get.
    const struct {
        JSON_object body;
        const char* expected;
    } cases[] = {
        {b::idleStatusChange(false, 5000),
         R"({"event":"idleStatusChange","details":{"isIdle":false}})"},
        {b::idleStatusChange(true, 5000),
         R"({"event":"idleStatusChange","details":{"isIdle":true,"idleMillis":5000}})"},
        {b::contactSave(1, 9, numbered),
         R"({"command":"contactSave","app_id":1,"seqn":9,"params":{"contact":{"id":12,"name":"Bob"}}})"},
        {b::contactSave(2, 3, named),
         R"({"command":"contactSave","app_id":2,"seqn":3,"params":{"contact":{"id":"c1","name":"Carol"},"id":"c1"}})"},
        {b::contactDelete(1, 4, UniStr("c1")),
         R"({"command":"contactDelete","app_id":1,"seqn":4,"params":{"id":"c1"}})"},
        {b::contactsGet(1, 5, UniStr("c9"), 50),
         R"({"command":"contactsGet","app_id":1,"seqn":5,"params":{"last_id":"c9","limit":50}})"},
        {b::remoteEndpointEvent(UniStr("setPublishBlock"), block),
         R"({"event":"setPublishBlock","details":{"block":true}})"},
    };
    for (const auto& c : cases) {
        // Both sides are parsed and printed again, so spacing is ignored while a changed member
        // order still fails.
        EXPECT_EQ(ordered(c.body.toString().c_str()).dump(), ordered(c.expected).dump());
    }
}

}  // namespace
