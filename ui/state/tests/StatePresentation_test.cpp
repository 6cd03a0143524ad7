// Sending and receiving a presentation over the real facade: a recording
// sink keeps the command texts, which Python's json module reads back; the
// start and stop timeouts run on a manual clock. Every transition of the
// state, the failure sheet, and the main video's size asked of the core from
// the video area, the miniaturised window's panel and a received
// presentation's share of the width.

#include <gtest/gtest.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "platform/appkitqt/Alert.h"
#include "platform/foundation/RunLoopClock.h"
#include "support/StateFixture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/state/FacadeMediaRole.h"

namespace {

using state::DataManager;

// Stands in for the core's host: each call reports success at once and keeps nothing, so the
// facade can initialize without a core. What the core would report comes from the tests, by direct
// calls or posted notifications.
struct RecordingHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 3; }
    bool start() override { return true; }
};

// The in-call views: a video area and a panel, each converting to backing
// pixels at its own scale, so a test sees which view converted.
struct Views : state::StateVideoViewsRole {
    bool hasVideoArea() const override { return area; }
    QRectF videoAreaFrame() const override { return areaFrame; }
    bool videoAreaMiniaturized() const override { return miniaturized; }
    // The scales differ on purpose, so a wrong conversion shows in the numbers: the area's 1000 x
    // 600 becomes 2000 x 1200 here, the panel's 432 x 240 becomes 1296 x 720 at scale 3.
    QSizeF videoAreaSizeToBacking(const QSizeF& size) const override { return size * areaScale; }
    bool hasVideoHUDPanel() const override { return panel; }
    bool videoHUDPanelVisible() const override { return panelVisible; }
    QPointF videoHUDPanelOrigin() const override { return panelOrigin; }
    QSizeF videoHUDPanelSizeToBacking(const QSizeF& size) const override {
        return size * panelScale;
    }
    bool presentationWindowOn() const override { return ownWindow; }

    // A test changes these fields between calls to alter the layout. Nothing is notified by the
    // change: the state sees it when it next computes the size. The defaults are a video area in a
    // normal window with a panel that exists but is hidden.
    bool area = true, miniaturized = false, panel = true, panelVisible = false, ownWindow = false;
    QRectF areaFrame{10, 20, 1000, 600};
    QPointF panelOrigin{300, 400};
    double areaScale = 2.0, panelScale = 3.0;
};

// The call as the state sees it. Without video no size is asked of the core; with presentTo the
// call ends when the presentation being sent has stopped.
struct Media : state::StateCallMediaRole {
    bool hasVideo() const override { return video; }
    bool hasAudio() const override { return audio; }
    bool isLastDialedTypePresentTo() const override { return presentTo; }
    bool video = true, audio = true, presentTo = false;
};

// Counts the requests to end the call and ends nothing, so the line stays connected after one and
// a second request would show as a 2.
struct Calls : state::StateSignInCallsRole {
    void terminateSelf() override { ++terminations; }
    int terminations = 0;
};

// One state wired to a real facade whose commands land in texts, with the clock, views, media and
// calls under the test's control. The sink and the roles hold this object's address or its
// members', so it must stay where it was built.
struct Presenting : state_test::StateObjects {
    Presenting() {
        data->setClock(&clock);
        bridge::SdkManager::Seams seams;
        seams.defaults = defaults.get();
        seams.host = &host;
        seams.clock = &clock;
        sdk = std::make_unique<bridge::SdkManager>(seams);
        // Installed before initialize, so whatever the facade sends from then on lands in texts
        // instead of going to a core.
        sdk->listenerCore().setSink(
            [this](const QByteArray& text) { texts.push_back(text.toStdString()); });
        sdk->initialize();
        facade = std::make_unique<state::FacadeMediaRole>(*sdk);
        data->setPresentationFacadeRole(facade.get());
        data->setCallMediaRole(&media);
        data->setVideoViewsRole(&views);
        data->setSignInCallsRole(&signInCalls);
        main.resize(400, 300);
        main.show();
        // The state's sheets take this widget as their parent, which FailureSheet checks.
        shell.window_ = &main;
        // Connected from the start, because a size is requested only during a connected video
        // call.
        calls.connected = true;
        // Last in the set-up, so each test counts from its own first command and not from what the
        // wiring may have sent.
        texts.clear();
    }
    // The state goes first: its timers run on this clock, its sheets on
    // this window.
    ~Presenting() {
        // The state belongs to the base class, whose members are destroyed after this struct's
        // own. Without the reset it would outlive the clock, the roles and the window it points
        // to.
        data.reset();
        // Copied after the reset, while the sink still works, so a text sent as the state goes
        // would be handed over as well.
        if (sent != nullptr) sent->insert(sent->end(), texts.begin(), texts.end());
    }
    // The commands sent, each text read by Python's json module; by Qt's
    // reader in the tables, whose texts Python reads once at their end
    // (through `sent`).
    std::vector<QJsonObject> commands() const {
        // A table calls this for every row, so the quick reader is used there and Python's check
        // waits for the collected texts.
        if (sent != nullptr) return qtRead(texts);
        std::vector<QJsonObject> read;
        for (const std::string& text : python_json::canonical(texts)) {
            EXPECT_EQ(text.rfind("ERROR", 0), std::string::npos) << text;
            read.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
        }
        // An EXPECT and not an ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns a vector.
        EXPECT_EQ(read.size(), texts.size()) << "python3 did not run";
        return read;
    }
    // Keeps one object per text, in order: a text Qt cannot parse becomes an empty object instead
    // of being dropped, so indexes still match those of the texts.
    static std::vector<QJsonObject> qtRead(const std::vector<std::string>& texts) {
        std::vector<QJsonObject> read;
        for (const std::string& text : texts) {
            read.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(text)).object());
        }
        return read;
    }
    // Reads the texts afresh at each call, so the list covers everything sent since the set-up. An
    // object without a command name shows as an empty entry.
    QStringList commandNames() const {
        QStringList names;
        for (const QJsonObject& command : commands()) names << command.value("command").toString();
        return names;
    }
    // Each "requestVideoFormat" as "stream width x height @ fps".
    QStringList videoRequests() const {
        // Qt's toInt gives 0 for a missing value and for a number that is not whole, so a width
        // sent as 1000.3 would show as 0 and not as 1000.
        QStringList requests;
        for (const QJsonObject& command : commands()) {
            if (command.value("command").toString() != "requestVideoFormat") continue;
            const QJsonObject params = command.value("params").toObject();
            requests << QString("%1 %2x%3 @%4")
                            .arg(params.value("stream").toString())
                            .arg(params.value("width").toInt())
                            .arg(params.value("height").toInt())
                            .arg(params.value("fps").toDouble());
        }
        return requests;
    }

    // Members are destroyed in reverse order: the facade role goes before the SdkManager it refers
    // to, and that before the host and clock it was given. Keep this order when adding members.
    fnd::ManualRunLoopClock clock;
    RecordingHost host;
    std::unique_ptr<bridge::SdkManager> sdk;
    std::unique_ptr<state::FacadeMediaRole> facade;
    Views views;
    Media media;
    Calls signInCalls;
    QWidget main;
    std::vector<std::string> texts;
    // Set by a table to a vector declared outside its row loop, since the destructor writes to it.
    // While null, commands() goes through Python.
    std::vector<std::string>* sent = nullptr;
};

// Python's reading of a table's texts agrees with Qt's.
void expectPythonReads(const std::vector<std::string>& texts) {
    const std::vector<std::string> canonical = python_json::canonical(texts);
    // Fatal, because the loop below indexes both vectors by the position in texts.
    ASSERT_EQ(canonical.size(), texts.size()) << "python3 did not run";
    const std::vector<QJsonObject> byQt = Presenting::qtRead(texts);
    for (size_t i = 0; i < texts.size(); ++i) {
        // Compares parsed objects and not strings, so key order and spacing do not matter.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(canonical[i])).object(),
                  byQt[i])
            << canonical[i];
    }
}

// One step of a sequence: a command, a report of the core, or time passing.
void step(Presenting& p, const QString& name) {
    // Reports of the core go straight to the handlers with an empty notification, with no
    // notification centre involved; TheCoreSeesTheNotifications covers that path.
    DataManager& d = *p.data;
    const fnd::Notification none{QString(), nullptr, {}};
    if (name == "start") {
        d.startPresentation();
    } else if (name == "stop") {
        d.stopPresentation();
    } else if (name == "txStarted") {
        d.handlePresentationTxStarted(none);
    } else if (name == "txStartFailed") {
        d.handlePresentationTxStartFailed(none);
    } else if (name == "txStopped") {
        d.handlePresentationTxStopped(none);
    } else if (name == "rxStarted") {
        d.handlePresentationRxStarted(none);
    } else if (name == "rxStopped") {
        d.handlePresentationRxStopped(none);
    } else if (name.startsWith("wait")) {
        // The number follows the word directly: "wait44.9" advances the clock by 44.9, just short
        // of the start's timeout of 45.
        p.clock.advance(name.mid(4).toDouble());
    } else {
        // A misspelt step fails the row; otherwise it would pass as a step without effect.
        ADD_FAILURE() << "unknown step " << name.toStdString();
    }
}

}  // namespace

// Each row runs on a fresh state. For "rxStarted start wait45" the reception asks for a size (v),
// the start sends its command (s), and the timeout opens the sheet and returns to "rx-started",
// which asks again (v): "vsv", one sheet, no timer. The way out of a stop matters: after a
// reception its timeout returns to "rx-started", while the core's report that sending stopped
// leaves no state.
TEST(StatePresentation, EveryTransition) {
    const struct {
        // Names understood by step(), separated by single spaces.
        const char* steps;
        // The state after the last step; empty means no presentation.
        const char* state;
        const char* commands;  // "s" start, "p" stop, "v" a video request
        // Sheets still open at the end: a failed or timed-out start opens one, a timed-out stop
        // opens none.
        int sheets;
        bool timer;
    } rows[] = {
        {"start", "tx-starting", "s", 0, true},
        {"start start", "tx-starting", "s", 0, true},
        {"start txStarted", "tx-started", "s", 0, false},
        {"start txStarted start", "tx-started", "s", 0, false},
        {"start txStarted stop", "tx-stopping", "sp", 0, true},
        {"start txStarted stop start", "tx-stopping", "sp", 0, true},
        {"start txStarted stop stop", "", "sp", 0, false},
        {"start txStarted stop txStopped", "", "sp", 0, false},
        {"start txStarted txStopped", "", "s", 0, false},
        {"start txStopped", "", "s", 0, false},
        {"start stop", "", "s", 0, false},
        {"stop", "", "", 0, false},
        {"start txStartFailed", "", "s", 1, false},
        {"txStartFailed", "", "", 0, false},
        {"start txStarted txStartFailed", "", "s", 0, false},
        {"start wait44.9", "tx-starting", "s", 0, true},
        {"start wait45", "", "s", 1, false},
        {"start wait45 wait100", "", "s", 1, false},
        {"start txStarted stop wait14.9", "tx-stopping", "sp", 0, true},
        {"start txStarted stop wait15", "", "sp", 0, false},
        // The stop's timer replaced the start's: nothing more fires.
        {"start wait30 txStarted stop wait15 wait45", "", "sp", 0, false},
        {"start txStarted wait100", "tx-started", "s", 0, false},
        {"rxStarted", "rx-started", "v", 0, false},
        {"rxStarted rxStopped", "", "vv", 0, false},
        {"rxStarted txStopped", "rx-started", "v", 0, false},
        {"rxStarted stop", "", "v", 0, false},
        {"rxStarted start", "tx-starting", "vs", 0, true},
        {"rxStarted start txStartFailed", "rx-started", "vsv", 1, false},
        {"rxStarted start wait45", "rx-started", "vsv", 1, false},
        {"rxStarted start stop", "", "vs", 0, false},
        {"rxStarted start txStarted", "tx-started", "vs", 0, false},
        {"rxStarted start txStarted stop wait15", "rx-started", "vspv", 0, false},
        {"rxStarted start txStarted stop txStopped", "", "vsp", 0, false},
        {"start rxStarted", "rx-started", "sv", 0, false},
        {"start rxStarted wait100", "rx-started", "sv", 0, false},
        {"start txStarted rxStopped", "tx-started", "s", 0, false},
        {"start txStarted rxStarted", "rx-started", "sv", 0, false},
        {"rxStarted txStarted", "tx-started", "v", 0, false},
        {"rxStarted txStarted rxStopped", "tx-started", "v", 0, false},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.steps);
        Presenting p;
        p.sent = &sent;
        // Every recomputation asks again, so that each shows as a request.
        for (const QString& name : QString(row.steps).split(' ')) {
            // A size equal to the last one asked is not sent again. In "rxStarted start wait45"
            // both requests are for 600 x 1200, so without this the second would be missing.
            p.data->resetPrimaryVideoSize();
            step(p, name);
        }
        EXPECT_EQ(p.data->presentationState.get(), row.state);
        // One letter per command in the order sent, so the comparison checks order as well as
        // number. A command outside the three becomes "?" and fails the row.
        QString sent;
        for (const QString& name : p.commandNames()) {
            sent += name == "startPresentation"    ? "s"
                    : name == "stopPresentation"   ? "p"
                    : name == "requestVideoFormat" ? "v"
                                                   : "?";
        }
        EXPECT_EQ(sent, row.commands);
        EXPECT_EQ(static_cast<int>(p.data->openSheets().size()), row.sheets);
        EXPECT_EQ(p.data->presentationTimerRunning(), row.timer);
        // The media's presentTo is false here, so no transition may end the call.
        EXPECT_EQ(p.signInCalls.terminations, 0);
    }
    // Runs once the loop is over, when every row's Presenting has been destroyed and has handed
    // over its texts.
    expectPythonReads(sent);
}

// The was... questions are answered from the previous state, the others from the current one:
// after a start during a reception, wasRxStarted() holds while the current state is already
// "tx-starting".
TEST(StatePresentation, StartRemembersTheStateItLeft) {
    Presenting p;
    p.data->startPresentation();
    EXPECT_EQ(p.data->presentationPrevState.get(), QString());
    EXPECT_TRUE(p.data->txStarting());
    EXPECT_FALSE(p.data->wasRxStarted());
    // Back to no state, so the second start leaves a reception and not the first start.
    p.data->clearPresentationState();
    p.data->presentationRxStarted();
    p.data->startPresentation();
    EXPECT_EQ(p.data->presentationPrevState.get(), "rx-started");
    EXPECT_TRUE(p.data->wasRxStarted());
    EXPECT_FALSE(p.data->wasTxStarted());
    EXPECT_FALSE(p.data->rxStarting());
    const QStringList names = p.commandNames();
    ASSERT_EQ(names.count("startPresentation"), 2);
    for (const QJsonObject& command : p.commands()) {
        if (command.value("command").toString() != "startPresentation") continue;
        // Compared as a JSON value, so a missing line number fails; toInt would turn it into the
        // expected 0.
        EXPECT_EQ(command.value("params").toObject().value("lineNum"), QJsonValue(0));
    }
}

// Each entry is the previous state and the current one at the moment the previous one is written.
// Start writes it before moving on, hence "/". Clearing writes "tx-started" while that is still
// the current state, then empties it once the state is gone. An observer may therefore rely on
// seeing the state being left.
TEST(StatePresentation, ClearingTellsTheStateBeingLeft) {
    Presenting p;
    QStringList seen;
    p.data->addObserver("presentationPrevState", [&](const QVariant& value) {
        seen << value.toString() + "/" + p.data->presentationState.get();
    });
    p.data->startPresentation();
    p.data->presentationTxStarted();
    p.data->presentationTxStopped();
    EXPECT_EQ(seen, QStringList({"/", "tx-started/tx-started", "/"}));
}

TEST(StatePresentation, FailureSheet) {
    Presenting p;
    p.data->startPresentation();
    p.data->presentationTxStartFailed();
    // A copy of the list, so it is unaffected when the click below removes the sheet from the
    // state's own.
    const auto open = p.data->openSheets();
    ASSERT_EQ(open.size(), 1u);
    ak::Alert* sheet = open[0];
    EXPECT_EQ(sheet->box()->text(), "Presentation Failure");
    EXPECT_EQ(sheet->box()->informativeText(),
              "The system was unable to start the presentation. Try again.");
    EXPECT_EQ(sheet->box()->icon(), QMessageBox::Information);
    EXPECT_EQ(sheet->box()->parentWidget(), &p.main);
    ASSERT_EQ(sheet->buttons().size(), 1u);
    // The click takes effect before it returns: the checks after it run no event loop.
    sheet->buttons()[0]->click();
    EXPECT_TRUE(p.data->openSheets().empty());
    EXPECT_EQ(p.data->presentationState.get(), QString());
}

// The call ends on the report that sending stopped, and once: by the second report the state is
// already empty, so the count stays at 1.
TEST(StatePresentation, PresentToCallEndsWithItsPresentation) {
    for (const bool presentTo : {false, true}) {
        SCOPED_TRACE(presentTo);
        Presenting p;
        p.media.presentTo = presentTo;
        p.data->startPresentation();
        p.data->presentationTxStarted();
        p.data->presentationTxStopped();
        EXPECT_EQ(p.signInCalls.terminations, presentTo ? 1 : 0);
        // Not sending: the report changes nothing and ends nothing.
        p.data->presentationTxStopped();
        EXPECT_EQ(p.signInCalls.terminations, presentTo ? 1 : 0);
    }
}

TEST(StatePresentation, TheCoreSeesTheNotifications) {
    // Declared before the Presenting, and so destroyed after it.
    fnd::NotificationCenter center;  // outlives the state's registrations
    Presenting p;
    p.data->initialize(center);
    p.data->setClock(&p.clock);
    p.data->startPresentation();
    // Each post must have reached the state by the time it returns, since the check follows with
    // no event loop between.
    center.post(fnd::Notification{"NotificationPresTxStarted", nullptr, {}});
    EXPECT_TRUE(p.data->txStarted());
    p.data->stopPresentation();
    center.post(fnd::Notification{"NotificationPresTxStopped", nullptr, {}});
    EXPECT_EQ(p.data->presentationState.get(), QString());
    center.post(fnd::Notification{"NotificationPresRxStarted", nullptr, {}});
    EXPECT_TRUE(p.data->rxStarted());
    center.post(fnd::Notification{"NotificationPresRxStopped", nullptr, {}});
    EXPECT_EQ(p.data->presentationState.get(), QString());
    // A start must be pending here: the table shows that a failure report without one opens no
    // sheet.
    p.data->startPresentation();
    center.post(fnd::Notification{"NotificationPresTxStartFailed", nullptr, {}});
    EXPECT_EQ(p.data->openSheets().size(), 1u);
}

// The width left beside a received presentation is cut before the scaling, and the fraction is
// dropped at the end: for the panel 432 x 0.3 = 129.6 points, at scale 3 388.8 pixels, sent as
// 388. A miniaturised window without a visible panel asks for 0x0.
TEST(StatePresentation, MainVideoSizes) {
    const struct {
        const char* name;
        bool rx, ownWindow, miniaturized, panelVisible, area, panel;
        const char* request;  // null: none sent
    } rows[] = {
        // The area's frame, at the area's scale 2.
        {"plain", false, false, false, false, true, true, "people 2000x1200 @30"},
        // A received presentation takes 0.7 of the width: 300 points.
        {"receiving in the main window", true, false, false, false, true, true,
         "people 600x1200 @30"},
        {"receiving in its own window", true, true, false, false, true, true,
         "people 2000x1200 @30"},
        // 432 x 240 at the panel's scale 3.
        {"miniaturised with the panel", false, false, true, true, true, true,
         "people 1296x720 @30"},
        {"miniaturised with the panel, receiving", true, false, true, true, true, true,
         "people 388x720 @30"},
        {"miniaturised, panel hidden", false, false, true, false, true, true, "people 0x0 @30"},
        {"miniaturised, panel hidden, receiving", true, false, true, false, true, true,
         "people 0x0 @30"},
        {"miniaturised without a panel", false, false, true, false, true, false, "people 0x0 @30"},
        // Not miniaturised, the panel does not count.
        {"panel visible", false, false, false, true, true, true, "people 2000x1200 @30"},
        {"no video area", false, false, false, false, false, true, "people 0x0 @30"},
    };
    std::vector<std::string> sent;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Presenting p;
        p.sent = &sent;
        p.views.ownWindow = row.ownWindow;
        p.views.miniaturized = row.miniaturized;
        p.views.panelVisible = row.panelVisible;
        p.views.area = row.area;
        p.views.panel = row.panel;
        // Written directly, which asks for nothing; going through presentationRxStarted() would
        // send a request of its own beside the one under test.
        if (row.rx) p.data->presentationState = QString("rx-started");
        // A new state already holds zero as its last size, so without the reset the rows expecting
        // "people 0x0 @30" would send nothing.
        p.data->resetPrimaryVideoSize();
        p.data->updateVideoFormats();
        const QStringList requests = p.videoRequests();
        // Compares the whole list, so a second request fails the row too.
        EXPECT_EQ(requests, QStringList({row.request}));
    }
    expectPythonReads(sent);
}

// The last size asked is remembered and an equal one is not sent; resetPrimaryVideoSize() forgets
// it, so the next update asks even for the same size.
TEST(StatePresentation, OneRequestPerSize) {
    Presenting p;
    // Zero at start: a view that is not there asks for nothing.
    p.views.area = false;
    p.data->updateVideoFormats();
    EXPECT_TRUE(p.videoRequests().isEmpty());
    p.views.area = true;
    p.data->updateVideoFormats();
    p.data->updateVideoFormats();
    EXPECT_EQ(p.videoRequests(), QStringList({"people 2000x1200 @30"}));
    // The remembered size is in backing pixels, after the area's scale of 2.
    EXPECT_EQ(p.data->primaryVideoSize(), QSizeF(2000, 1200));
    p.data->resetPrimaryVideoSize();
    p.data->updateVideoFormats();
    EXPECT_EQ(p.videoRequests().size(), 2);
    // A layout change asks again; the split follows the data's value.
    p.data->screenSplit = 0.5;
    p.data->presentationState = QString("rx-started");
    p.data->updateVideoFormats();
    // Half of the 1000 points is left beside the presentation: 500 at scale 2 gives 1000 pixels.
    EXPECT_EQ(p.videoRequests().last(), "people 1000x1200 @30");
    // A fraction of a pixel is a new size, truncated by the facade.
    p.views.areaFrame.setWidth(1000.3);
    p.data->updateVideoFormats();
    // The state compares 1000.3 with the remembered 1000 before truncation, so a fourth request
    // goes out although its text equals the third.
    EXPECT_EQ(p.videoRequests().size(), 4);
    EXPECT_EQ(p.videoRequests().last(), "people 1000x1200 @30");
}

TEST(StatePresentation, NoRequestWithoutAConnectedVideoCall) {
    for (const auto& [connected, video] : {std::pair{false, true}, {true, false}, {false, false}}) {
        SCOPED_TRACE(testing::Message() << connected << video);
        Presenting p;
        p.calls.connected = connected;
        p.media.video = video;
        // After the reset even a zero size would be sent, so an empty list shows that the call's
        // condition held it back and not an unchanged size.
        p.data->resetPrimaryVideoSize();
        p.data->updateVideoFormats();
        // The start of a reception recomputes the size by itself, so this covers the second way to
        // a request.
        p.data->presentationRxStarted();
        EXPECT_TRUE(p.videoRequests().isEmpty());
    }
}

// The size is fixed, in points without the panel's scale; only the origin comes from the view, and
// it falls back to 0, 0 when there is no panel.
TEST(StatePresentation, PanelFrame) {
    Presenting p;
    EXPECT_EQ(p.data->videoHUDPanelFrame(), QRectF(300, 400, 432, 240));
    p.views.panel = false;
    EXPECT_EQ(p.data->videoHUDPanelFrame(), QRectF(0, 0, 432, 240));
}

TEST(StatePresentation, FollowsTheLine) {
    Presenting p;
    p.data->updateVideoFormats();
    EXPECT_EQ(p.videoRequests().size(), 1);
    // A new call asks again for the same size.
    p.data->presentationFollowLine(true);
    EXPECT_EQ(p.videoRequests().size(), 2);
    // Unlike a new line, arriving video does not forget the last size, so an unchanged one is not
    // asked again.
    p.data->presentationFollowVideo();
    EXPECT_EQ(p.videoRequests().size(), 2);
    p.data->startPresentation();
    p.data->presentationTxStarted();
    // The call's end stops sending; the line is gone, nothing is asked.
    p.calls.connected = false;
    // The stop command still goes out although the line is already reported as gone.
    p.data->presentationFollowLine(false);
    EXPECT_TRUE(p.data->txStopping());
    EXPECT_EQ(p.commandNames(), QStringList({"requestVideoFormat", "requestVideoFormat",
                                             "startPresentation", "stopPresentation"}));
    p.calls.connected = true;
    p.media.video = false;
    // The line alone is not enough: without video the new call asks for nothing.
    p.data->presentationFollowLine(true);
    EXPECT_EQ(p.videoRequests().size(), 2);
}

// The state follows the call manager it is given: a connected line asks for
// the video's size, the video's arrival asks again, the line's end stops a
// presentation being sent.
TEST(StatePresentation, FollowsTheCallManager) {
    // One object plays both roles here. It is declared after the Presenting and so destroyed
    // before it, which is why both roles must be handed back to the fixture's own objects before
    // the test ends.
    Presenting p;
    state_test::ObservedCalls calls;
    p.data->setCallsRole(&calls);
    p.data->setCallMediaRole(&calls);
    calls.connected = true;
    // Connected, but the video has not arrived yet.
    EXPECT_TRUE(p.videoRequests().isEmpty());
    calls.video = true;
    EXPECT_EQ(p.videoRequests(), QStringList({"people 2000x1200 @30"}));
    p.data->startPresentation();
    p.data->presentationTxStarted();
    calls.connected = false;
    EXPECT_TRUE(p.data->txStopping());
    // A new call asks afresh for the same size.
    calls.connected = true;
    EXPECT_EQ(p.commandNames(), QStringList({"requestVideoFormat", "startPresentation",
                                             "stopPresentation", "requestVideoFormat"}));
    // Uninstalled, it is followed no more.
    p.data->setCallsRole(&p.calls);
    calls.connected = false;
    calls.video = false;
    calls.video = true;
    EXPECT_EQ(p.commandNames().size(), 4);
    // The media role still points at the local object until here; left so, the state would hold a
    // dangling pointer while it is destroyed.
    p.data->setCallMediaRole(&p.media);
}
