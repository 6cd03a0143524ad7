// H.281 far-end camera control messages: lengths, parsing, the printed forms
// the log shows, the extra capabilities, and the handler's dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/H281ExtraCapabilities.h"
#include "callcontrol/mediacontrol/H281Handler.h"
#include "callcontrol/mediacontrol/H281Listener.h"
#include "callcontrol/mediacontrol/H281Message.h"
#include "testsupport/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Received {
    int type;
    int length;
    bool valid;
    std::string text;
};

class RecordingH281Listener : public H281Listener {
public:
    void onH281Message(H281Message* message) override {
        received.push_back({message->getType(), message->getLength(), message->isValid(),
                            message->toString().c_str()});
    }
    std::vector<Received> received;
};

TEST(H281Message, LengthsByTypeAndParsing) {
    const std::pair<int, int> lengths[] = {{1, 3}, {2, 2}, {3, 2}, {4, 2}, {5, 2},
                                           {6, 2}, {7, 2}, {0, 1}, {8, 1}, {255, 1}};
    for (const auto& [type, length] : lengths) {
        EXPECT_EQ(H281Message(type).getLength(), length) << type;
    }
    H281Message_START_ACTION start;
    EXPECT_EQ(start.getAction(), 0);
    EXPECT_EQ(start.getTimeout(), 0);
    const uint8_t good[] = {1, 0xC0, 9, 0xEE};
    EXPECT_TRUE(start.parse(good, 4));
    EXPECT_EQ(start.getAction(), 0xC0);
    EXPECT_EQ(start.getTimeoutMs(), 450);
    const uint8_t wrongType[] = {2, 0xC0, 9};
    EXPECT_FALSE(start.parse(wrongType, 3));
    EXPECT_FALSE(start.isValid());
    EXPECT_EQ(start.getLength(), 0);

    H281Message_STOP_ACTION stop;
    const uint8_t one[] = {3};
    EXPECT_FALSE(stop.parse(one, 1));  // a type byte alone is never a message
    H281Message_STOP_ACTION stop2;
    const uint8_t two[] = {3, 0x20};
    EXPECT_TRUE(stop2.parse(two, 2));
    EXPECT_EQ(Bytes(stop2.getBytes(), stop2.getBytes() + stop2.getLength()), Bytes({3, 0x20}));
}

TEST(H281Message, BuiltMessagesCarryTheirBytes) {
    H281Message_START_ACTION start(H281MessageForAction::ACTION_PAN_RIGHT,
                                   H281Message_START_ACTION::DEFAULT_TIMEOUT);
    EXPECT_EQ(Bytes(start.getBytes(), start.getBytes() + start.getLength()), Bytes({1, 0xC0, 9}));
    EXPECT_EQ(std::string(start.toString().c_str()), "START_ACTION PAN=RIGHT tout=450ms");
    H281Message_SELECT_VIDEO_SOURCE select;
    select.setVideoSource(2, H281MessageForVideoSource::MOTION_VIDEO);
    EXPECT_EQ(Bytes(select.getBytes(), select.getBytes() + 2), Bytes({4, 0x20}));
    H281Message_ACTIVATE_PRESET preset;
    preset.setPresetNumber(5);
    EXPECT_EQ(Bytes(preset.getBytes(), preset.getBytes() + 2), Bytes({7, 0x50}));
    const std::pair<uint8_t, const char*> actions[] = {
        {H281MessageForAction::ACTION_PAN_LEFT, "PAN=LEFT"},
        {H281MessageForAction::ACTION_PAN_RIGHT, "PAN=RIGHT"},
        {H281MessageForAction::ACTION_TILT_DOWN, "TILT=DOWN"},
        {H281MessageForAction::ACTION_TILT_UP, "TILT=UP"},
        {H281MessageForAction::ACTION_ZOOM_IN, "ZOOM=IN"},
        {H281MessageForAction::ACTION_ZOOM_OUT, "ZOOM=OUT"},
        {H281MessageForAction::ACTION_FOCUS_IN, "FOCUS=IN"},
        {H281MessageForAction::ACTION_FOCUS_OUT, "FOCUS=OUT"},
    };
    for (const auto& [action, text] : actions) {
        EXPECT_EQ(std::string(H281Message_CONTINUE_ACTION(action).toString().c_str()),
                  std::string("CONTINUE_ACTION ") + text);
    }
}

// Received client data, what the listener gets and how the log prints it.
TEST(H281Handler, PrintFormsOfReceivedMessages) {
    struct Case {
        Bytes data;
        std::string printed;
        bool valid;
        int length;
    };
    const Case cases[] = {
        {{1, 0xC0, 9}, "START_ACTION PAN=RIGHT tout=450ms", true, 3},
        {{1, 0x80, 0}, "START_ACTION PAN=LEFT tout=800ms", true, 3},
        {{1, 0xFF, 1}, "START_ACTION PAN=RIGHT,TILT=UP,ZOOM=IN,FOCUS=IN tout=50ms", true, 3},
        {{1, 0x0A, 20}, "START_ACTION ZOOM=OUT,FOCUS=OUT tout=1000ms", true, 3},
        {{1, 0xC0}, "[INVALID]  tout=800ms", false, 0},
        {{2, 0x30}, "CONTINUE_ACTION TILT=UP", true, 2},
        {{3, 0xC0}, "STOP_ACTION PAN", true, 2},
        {{3, 0xAF}, "STOP_ACTION PAN,TILT,ZOOM,FOCUS", true, 2},
        {{4, 0x10}, "SELECT_VIDEO_SOURCE vsnum=1 mode=MOTION_VIDEO", true, 2},
        {{4, 0x12}, "SELECT_VIDEO_SOURCE vsnum=1 mode=[UNKNOWN]", true, 2},
        {{5, 0x31}, "VIDEO_SOURCE_SWITCHED vsnum=3 mode=[RESERVED]", true, 2},
        {{5, 0xF3}, "VIDEO_SOURCE_SWITCHED vsnum=15 mode=[UNKNOWN]", true, 2},
        {{6, 0x30}, "STORE_AS_PRESET preset=3", true, 2},
        {{7, 0xF0}, "ACTIVATE_PRESET preset=15", true, 2},
        {{9, 0x00}, "[UNKNOWN]", true, 1},
        {{0, 0x11, 0x22}, "[UNKNOWN]", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        RecordingH281Listener listener;
        UniRef<H281Handler> handler = UniRef<H281Handler>::adopt(new H281Handler(&listener));
        LogCapture log("H281", UniLogger::LEVEL_INFO);
        EXPECT_TRUE(handler->onData(c.data.data(), int(c.data.size())));
        ASSERT_EQ(listener.received.size(), 1u);
        EXPECT_EQ(listener.received[0].text, c.printed);
        EXPECT_EQ(listener.received[0].valid, c.valid);
        EXPECT_EQ(listener.received[0].length, c.length);
        EXPECT_EQ(listener.received[0].type, c.data[0]);
        if (c.data[0] >= 1 && c.data[0] <= 7) {
            EXPECT_EQ(log.count("IN MSG = " + c.printed, UniLogger::LEVEL_INFO), 1);
        } else {
            EXPECT_EQ(log.count("IN MSG = UNKNWON type " + std::to_string(c.data[0]),
                                UniLogger::LEVEL_WARN),
                      1);
        }
    }
}

TEST(H281Handler, TooShortDataIsRefused) {
    RecordingH281Listener listener;
    UniRef<H281Handler> handler = UniRef<H281Handler>::adopt(new H281Handler(&listener));
    const uint8_t one[] = {1};
    EXPECT_FALSE(handler->onData(one, 1));
    EXPECT_FALSE(handler->onData(nullptr, 0));
    EXPECT_TRUE(listener.received.empty());
    UniRef<H281Handler> silent = UniRef<H281Handler>::adopt(new H281Handler(nullptr));
    const uint8_t start[] = {1, 0xC0, 9};
    EXPECT_TRUE(silent->onData(start, 3));  // no listener: nothing to tell
}

TEST(H281ExtraCapabilities, ParsedPrintedAndSerialized) {
    struct Case {
        Bytes body;
        std::string printed;
        Bytes serialized;
        int sources;
    };
    const Case cases[] = {
        {{0x01, 0x07, 0xF0},
         "numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }",
         {0x01, 0x07, 0xF0},
         1},
        {{}, "numpres=0 B=0 {  }", {0x00}, 0},
        {{0x1F}, "numpres=15 B=1 {  }", {0x1F}, 0},
        {{0x12, 0x14, 0x80, 0x70, 'a', 'b', 'c', 0x00, 0x60},
         "numpres=2 B=1 { [num=1 P=1 T=0 Z=0 F=0 MV=1 NRES=0 DRES=0], "
         "[num=7 P=0 T=1 Z=1 F=0 MV=0 NRES=0 DRES=0] }",
         {0x12, 0x14, 0x80, 0x70, 'a', 'b', 'c', 0x00, 0x60},
         2},
        // A cut entry is kept as invalid and ends the list.
        {{0x01, 0x07, 0xF0, 0x23},
         "numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1], "
         "[num=INVALID] }",
         {0x01, 0x07, 0xF0},
         2},
        {{0x01, 0x60, 'x', 'y'}, "numpres=1 B=0 { [num=INVALID] }", {0x01}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        H281ExtraCapabilities caps;
        caps.parse(c.body.data(), int(c.body.size()));
        EXPECT_EQ(std::string(caps.toString().c_str()), c.printed);
        EXPECT_EQ(caps.serialize(), c.serialized);
        EXPECT_EQ(caps.getSourceCount(), c.sources);
    }
    EXPECT_EQ(H281ExtraCapabilities::own().serialize(), Bytes({0x01, 0x07, 0xF0}));
}

TEST(H281ExtraCapabilities, NamedSourcesAndTheSixteenEntryLimit) {
    const uint8_t named[] = {0x70, 'c', 'a', 'm', 0x00, 0xF0};
    H281VideoSourceCapability source;
    EXPECT_EQ(source.parse(named, int(sizeof(named))), 6);
    EXPECT_STREQ(source.getName().c_str(), "cam");
    // A 16-byte name is as long as a name gets: the entry is 19 bytes.
    Bytes longName = {0xF4};
    for (int i = 0; i < 16; ++i) longName.push_back(uint8_t('a' + i));
    longName.push_back(0);
    longName.push_back(0x80);
    EXPECT_EQ(source.parse(longName.data(), int(longName.size())), 19);
    EXPECT_EQ(source.getName().length(), 16);

    Bytes body = {0x00};
    for (int i = 0; i < 20; ++i) {
        body.push_back(uint8_t((i % 6) << 4));
        body.push_back(0x80);
    }
    H281ExtraCapabilities caps;
    caps.parse(body.data(), int(body.size()));
    EXPECT_EQ(caps.getSourceCount(), 16);
    EXPECT_EQ(caps.serialize().size(), 1u + 16 * 2);
}

TEST(H281Handler, ExtraCapabilitiesAreLogged) {
    UniRef<H281Handler> handler = UniRef<H281Handler>::adopt(new H281Handler(nullptr));
    LogCapture log("H281", UniLogger::LEVEL_INFO);
    const uint8_t body[] = {0x01, 0x07, 0xF0};
    handler->onExtraCapabilities(body, 3);
    EXPECT_EQ(log.count("IN EXCAPS: numpres=1 B=0 { [num=0 P=1 T=1 Z=1 F=1 MV=1 NRES=1 DRES=1] }"),
              1);
}

}  // namespace
