// The in-call text protocol ZIVO: request lines and their result codes, zone
// bookkeeping, clicks, and the far end's links (web links only).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "callcontrol/mediacontrol/ZIVOHandler.h"
#include "callcontrol/mediacontrol/ZIVOListener.h"
#include "capability/ZIVOZone.h"

namespace {

class RecordingZivoListener : public ZIVOListener {
public:
    void onOpenLink(const UniStrAbstract& link) override { links.emplace_back(link.c_str()); }
    void onZoneChanged(int id) override { events.push_back("changed " + std::to_string(id)); }
    void onZoneDeleted(int id) override { events.push_back("deleted " + std::to_string(id)); }

    std::vector<std::string> links;
    std::vector<std::string> events;
};

class Zivo : public ::testing::Test {
protected:
    Zivo() : handler_(UniRef<ZIVOHandler>::adopt(new ZIVOHandler())) {
        handler_->setListener(&listener_);
    }
    // The response to one request line, without the version line.
    std::string answer(const std::string& line) {
        const std::string all = handler_->processRequest(UniStr(line.c_str())).c_str();
        const std::string head = "Version: 1.0\r\n";
        EXPECT_EQ(all.compare(0, head.size(), head), 0) << all;
        return all.substr(head.size());
    }
    UniRef<ZIVOHandler> handler_;
    RecordingZivoListener listener_;
};

TEST_F(Zivo, ResultLinesForEachRequestLine) {
    struct Case {
        const char* line;
        const char* response;
    };
    // Each case runs on a handler where zone 1 exists.
    const Case cases[] = {
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5", "0 ZIVO_OK\r\n"},
        {"screenzone:\t3,0.1,0.1,0.2,0.2,5", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2,", "0 ZIVO_OK\r\n"},  // no key
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 55", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: x3, 0.1, 0.1, 0.2, 0.2, 5", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.95, 0.2, 5", "-4 ZIVO_INVALID_ZONE\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, G", "-4 ZIVO_INVALID_ZONE\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5, \"Next, page\"", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5, Next", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5, \"Next", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5, \"Next\" x", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 1, off", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 1, ON", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 4, BLINK", "-5 ZIVO_UNSUPPORTED_COMMAND\r\n"},
        {"ScreenZone: x4, ON", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        // Ids beyond an int name no zone (wrapped, this one would be zone 1).
        {"ScreenZone: 4294967297, 0.1, 0.1, 0.2, 0.2, 5", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 4294967297, DELETE", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: -2147483648, 0.1, 0.1, 0.2, 0.2, 5", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 3, 1e999, 0.1, 0.2, 0.2, 5", "-4 ZIVO_INVALID_ZONE\r\n"},
        {"ScreenZone: 4, ON", "-3 ZIVO_ZONE_NOT_FOUND\r\n"},
        {"ScreenZone: 4, DELETE", "-3 ZIVO_ZONE_NOT_FOUND\r\n"},
        {"ScreenZone: 1, delete", "0 ZIVO_OK\r\n"},
        {"ScreenZone: *, OFF", "0 ZIVO_OK\r\n"},
        {"ScreenZone: 1, 2, 3", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"ScreenZone: 1", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"Version: 1.0", "-5 ZIVO_UNSUPPORTED_COMMAND\r\n"},
        {"no colon here", "-2 ZIVO_SYNTAX_ERROR\r\n"},
        {"OpenLink: https://example.org/a?b=c", "0 ZIVO_OK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        handler_ = UniRef<ZIVOHandler>::adopt(new ZIVOHandler());
        ASSERT_EQ(answer("ScreenZone: 1, 0.5, 0.5, 0.1, 0.1, A"), "0 ZIVO_OK\r\n");
        EXPECT_EQ(answer(c.line), c.response);
    }
}

TEST_F(Zivo, SeveralLinesGetOneResponseLineEachInOrder) {
    const UniStr response = handler_->processRequest(
        UniStr("ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5\r\n\r\nbogus\nScreenZone: 3, DELETE\r"
               "ScreenZone: *, OFF"));
    EXPECT_EQ(std::string(response.c_str()),
              "Version: 1.0\r\n0 ZIVO_OK\r\n-2 ZIVO_SYNTAX_ERROR\r\n0 ZIVO_OK\r\n"
              "-3 ZIVO_ZONE_NOT_FOUND\r\n");
    handler_->setVerbose(false);
    EXPECT_EQ(std::string(handler_->processRequest(UniStr("x\r\nScreenZone: *, ON")).c_str()),
              "Version: 1.0\r\n-2\r\n-3\r\n");
    EXPECT_STREQ(ZIVOHandler::resultName(-6), "ZIVO_UNKNOWN_RESULT");
    EXPECT_STREQ(ZIVOHandler::resultName(-1), "ZIVO_INTERNAL_ERROR");
}

TEST_F(Zivo, AnInvalidReplacementDeletesTheZone) {
    EXPECT_EQ(answer("ScreenZone: 3, 0.1, 0.1, 0.2, 0.2, 5"), "0 ZIVO_OK\r\n");
    EXPECT_EQ(answer("ScreenZone: 3, 0.1, 0.1, 0.95, 0.2, 5"), "-4 ZIVO_INVALID_ZONE\r\n");
    EXPECT_EQ(handler_->getZone(3), nullptr);
    EXPECT_EQ(handler_->getZoneCount(), 0);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"changed 3", "deleted 3"}));
}

TEST_F(Zivo, ZoneFieldsLabelAndKey) {
    EXPECT_EQ(answer("ScreenZone: 7, 0.25, 0.5, 0.5, 0.25, e, \"Menu, main \"\"x\"\"\""),
              "0 ZIVO_OK\r\n");
    UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(handler_->getZone(7));
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->getKey(), 'E');
    EXPECT_STREQ(zone->getTooltip().c_str(), "Menu, main \"\"x\"\"");
    EXPECT_DOUBLE_EQ(zone->getX1(), 0.25);
    EXPECT_DOUBLE_EQ(zone->getY1(), 0.5);
    EXPECT_DOUBLE_EQ(zone->getX2(), 0.75);
    EXPECT_DOUBLE_EQ(zone->getY2(), 0.75);
    EXPECT_EQ(std::string(handler_->dumpZones(0).c_str()),
              "vZones_[   0]: id_=   7,  ON, x1_=0.250000, y1_=0.500000, x2_=0.750000, "
              "y2_=0.750000, DTMF=E, tooltip_=[Menu, main \"\"x\"\"]\n");
    EXPECT_EQ(std::string(handler_->dumpZones(5).c_str()), "vZones_[   5]: NULL POINTER\n");
    EXPECT_EQ(answer("ScreenZone: 8, abc, 0.1, 0.2, 0.2,"), "0 ZIVO_OK\r\n");  // x reads as 0
    UniRef<ZIVOZone> eight = UniRef<ZIVOZone>::adopt(handler_->getZone(8));
    ASSERT_TRUE(eight);
    EXPECT_DOUBLE_EQ(eight->getX1(), 0.0);
    EXPECT_EQ(eight->getKey(), 0);
    EXPECT_EQ(std::string(handler_->dumpZones(-1).c_str()).find("vZones_[   1]: id_=   8"),
              std::string(handler_->dumpZones(0).c_str()).size());
}

TEST_F(Zivo, ClicksHitEnabledZonesInListOrderAndNeverTheFarEdges) {
    answer("ScreenZone: 1, 0.1, 0.1, 0.2, 0.2, 1");
    answer("ScreenZone: 2, 0.0, 0.0, 0.5, 0.5, 2");  // overlaps zone 1, later in the list
    struct Click {
        double x;
        double y;
        int id;  // 0 = none
    };
    const Click clicks[] = {{0.15, 0.15, 1}, {0.1, 0.1, 1}, {0.35, 0.2, 2},  {0.05, 0.05, 2},
                            {0.5, 0.2, 0},   {0.2, 0.5, 0}, {0.49, 0.49, 2}, {0.9, 0.9, 0}};
    for (const Click& c : clicks) {
        UniRef<ZIVOZone> hit = UniRef<ZIVOZone>::adopt(handler_->getZoneAt(c.x, c.y));
        EXPECT_EQ(hit ? hit->getId() : 0, c.id) << c.x << "," << c.y;
    }
    answer("ScreenZone: 1, OFF");
    UniRef<ZIVOZone> hit = UniRef<ZIVOZone>::adopt(handler_->getZoneAt(0.15, 0.15));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->getId(), 2);
    answer("ScreenZone: *, OFF");
    EXPECT_EQ(handler_->getZoneAt(0.15, 0.15), nullptr);
}

TEST_F(Zivo, EveryZoneOperationsReportEachZone) {
    EXPECT_EQ(answer("ScreenZone: *, OFF"), "-3 ZIVO_ZONE_NOT_FOUND\r\n");
    answer("ScreenZone: 1, 0.1, 0.1, 0.2, 0.2, 1");
    answer("ScreenZone: 2, 0.3, 0.3, 0.2, 0.2, 2");
    listener_.events.clear();
    EXPECT_EQ(answer("ScreenZone: *, ON"), "0 ZIVO_OK\r\n");
    EXPECT_EQ(answer("ScreenZone: *, DELETE"), "0 ZIVO_OK\r\n");
    EXPECT_EQ(listener_.events,
              (std::vector<std::string>{"changed 1", "changed 2", "deleted 1", "deleted 2"}));
    EXPECT_EQ(handler_->getZoneCount(), 0);
    EXPECT_EQ(answer("ScreenZone: *, DELETE"), "0 ZIVO_OK\r\n");  // nothing left: still 0
}

// A listener that reads the zone back from inside the notification, as the
// call handler does on the same thread.
TEST_F(Zivo, ListenerMayCallBackIntoTheHandler) {
    struct Reader : ZIVOListener {
        void onZoneChanged(int id) override {
            UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(handler->getZone(id));
            if (zone) seen.push_back(zone->getKey());
        }
        ZIVOHandler* handler = nullptr;
        std::string seen;
    } reader;
    reader.handler = handler_.get();
    handler_->setListener(&reader);
    answer("ScreenZone: 1, 0.1, 0.1, 0.2, 0.2, 1");
    answer("ScreenZone: 2, 0.3, 0.3, 0.2, 0.2, 2");
    answer("ScreenZone: *, ON");
    EXPECT_EQ(reader.seen, "1212");
}

// The far end's text becomes a link offer only when it is a web link; the
// user still decides whether to open it (see ZIVOListener).
TEST_F(Zivo, OpenLinkPassesOnlyWebLinks) {
    struct Case {
        const char* link;
        bool passed;
    };
    const Case cases[] = {
        {"http://example.org/", true},
        {"HTTPS://example.org/path?q=1#f", true},
        {"\thttps://example.org/ ", true},  // blanks around the argument are trimmed
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"sip:alice@example.org", false},
        {"https://", false},
        {"https://exa mple.org", false},
        {"ftp://example.org", false},
        {"", false},
        {"/home/user/run.sh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        listener_.links.clear();
        const std::string line = std::string("OpenLink: ") + c.link;
        EXPECT_EQ(answer(line), c.passed ? "0 ZIVO_OK\r\n" : "-2 ZIVO_SYNTAX_ERROR\r\n");
        EXPECT_EQ(listener_.links.size(), c.passed ? 1u : 0u);
    }
    answer("openlink: https://example.org/x");
    ASSERT_EQ(listener_.links.size(), 1u);
    EXPECT_EQ(listener_.links[0], "https://example.org/x");
    handler_->setListener(nullptr);
    EXPECT_EQ(answer("OpenLink: https://example.org/"), "0 ZIVO_OK\r\n");  // no listener
}

TEST_F(Zivo, NegativeIdsAndSwitchingAnInvalidZone) {
    EXPECT_EQ(answer("ScreenZone: -5, 0.1, 0.1, 0.2, 0.2, F"), "0 ZIVO_OK\r\n");
    UniRef<ZIVOZone> zone = UniRef<ZIVOZone>::adopt(handler_->getZone(-5));
    ASSERT_TRUE(zone);
    EXPECT_EQ(answer("ScreenZone: -5, OFF"), "0 ZIVO_OK\r\n");
    EXPECT_FALSE(zone->isEnabled());
    EXPECT_EQ(answer("ScreenZone: -, OFF"), "-2 ZIVO_SYNTAX_ERROR\r\n");
}

}  // namespace
