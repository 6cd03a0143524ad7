// The alert sheets of failed operations, failed favourite saves and the
// diagnostics collection: their texts, styles, buttons and sounds, the chain
// of progress and result sheets, and the "stopCoroner" command of "Cancel"
// as the real builder writes it.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>
#include <string>
#include <vector>

#include "platform/appkitqt/Alert.h"
#include "support/StateFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PythonJson.h"
#include "ui/bridge/dispatch/BridgePayloads.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"

namespace {

using state::DataManager;

// The facade's two answers, its command sent through the real builder into
// a recording sink; the tone player's sound counted.
class RecordingFacade : public state::StateFacadeRole, public state::StateToneRole {
public:
    // The sink keeps each command text in a list instead of passing it on. The app ID 4 set here
    // is the one the Cancel test reads back from the JSON.
    RecordingFacade() {
        listener.setAppID(4);
        listener.setSink([this](const QByteArray& text) { sent.push_back(text.toStdString()); });
    }
    bool supportsCoronerUpload() const override { return uploads; }
    void stopCoroner() override { listener.stopCoroner(); }
    void bonk() override { ++bonks; }

    bridge::TaveshCoreListener listener;
    std::vector<std::string> sent;
    // Tests set this before posting a report, since the answer decides whether the report opens a
    // result sheet at once or waits for the outcome of the upload.
    bool uploads = false;
    int bonks = 0;
};

// Adds a visible window and a recording facade to the fixture's state objects. The one facade
// fills both roles, so commands and sounds are recorded in the same place, and a new AlertState
// starts with no sent texts and no sounds.
struct AlertState : state_test::StateObjects {
    AlertState() {
        main.resize(400, 300);
        main.show();
        shell.window_ = &main;
        data->setFacadeRole(&facade);
        data->setToneRole(&facade);
    }
    // The facade is a member of this struct and is destroyed before the inherited parts, so both
    // roles are detached here; otherwise the state would be left with pointers to a dead object.
    ~AlertState() {
        data->setFacadeRole(nullptr);
        data->setToneRole(nullptr);
    }
    // Calls the handler directly with a notification built by hand, its value under the "object"
    // key. No event loop is involved, so a test can check the effect as soon as this returns.
    void post(const char* name, const QVariant& value,
              void (DataManager::*handler)(const fnd::Notification&)) {
        (data.get()->*handler)(fnd::Notification{name, nullptr, {{"object", value}}});
    }
    void coroner(const char* info) {
        post("NotificationCoronerInfo", QString(info), &DataManager::handleCoronerInfo);
    }
    // The one sheet open; null (and a failure) otherwise.
    ak::Alert* onlySheet() {
        // A wrong count is recorded as a failure but does not end the test, because a function
        // that returns a value cannot use ASSERT. Callers therefore assert that the result is not
        // null before they use it.
        const auto open = data->openSheets();
        EXPECT_EQ(open.size(), 1u);
        return open.size() == 1 ? open[0] : nullptr;
    }
    QWidget main;
    RecordingFacade facade;
};

// Packs both values as a shared, constant ErrorInfo inside a QVariant, the form in which
// handleErrorAlert is given its argument.
QVariant errorInfo(int type, const char* errorData) {
    return bridge::payload(std::make_shared<const bridge::ErrorInfo>(
        bridge::ErrorInfo{type, QString::fromUtf8(errorData)}));
}

}  // namespace

// Pins how type and error data choose sheet and sound. Types 2 and 3 do nothing, while 9, 0 and -4
// sound without a sheet. With empty data type 5 drops the parentheses, but type 6 keeps them and
// ends in "()". Type 4 never shows its data, here -3.
TEST(StateAlerts, EachErrorInfoType) {
    const struct {
        int type;
        const char* errorData;
        const char* title;  // null: no sheet
        const char* message;
        int bonks;
    } rows[] = {
        {1, "", "Deleting Recents", "Unable to delete the entry from Recents.", 1},
        {2, "x", nullptr, nullptr, 0},
        {3, "", nullptr, nullptr, 0},
        {4, "-3", "Dialing Call", "Unable to place the call.", 1},
        {5, "", "Start Recording", "Unable to start recording.", 1},
        {5, "-1005", "Start Recording", "Unable to start recording (-1005).", 1},
        {6, "-2", "Stop Recording", "Unable to stop recording (-2).", 1},
        {6, "", "Stop Recording", "Unable to stop recording ().", 1},
        {7, "-7", "Mute Others in Conference", "Unable to mute others in the conference (-7).", 1},
        {8, "-9", "Mute Participant", "Unable to mute a participant in the conference (-9).", 1},
        {9, "x", nullptr, nullptr, 1},
        {0, "", nullptr, nullptr, 1},
        {-4, "", nullptr, nullptr, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.type << " '" << row.errorData << "'");
        AlertState state;
        // Stands before the post, so that the line logged while the handler runs is captured.
        LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        state.post("RequestErrorInfoAlert", errorInfo(row.type, row.errorData),
                   &DataManager::handleErrorAlert);
        EXPECT_EQ(state.facade.bonks, row.bonks);
        if (row.title == nullptr) {
            EXPECT_TRUE(state.data->openSheets().empty());
            // The log names no title either, so nothing was announced that then failed to appear.
            EXPECT_EQ(lines.count("title '"), 0);
            continue;
        }
        ak::Alert* sheet = state.onlySheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->box()->text(), row.title);
        EXPECT_EQ(sheet->box()->informativeText(), row.message);
        EXPECT_EQ(sheet->box()->icon(), QMessageBox::Information);
        EXPECT_EQ(sheet->box()->parentWidget(), &state.main);
        EXPECT_TRUE(sheet->box()->isVisible());
        ASSERT_EQ(sheet->buttons().size(), 1u);
        EXPECT_EQ(sheet->buttons()[0]->text(), "OK");
        EXPECT_EQ(lines.count(QString("-[DataManager handleErrorAlert:] title '%1' msg '%2'")
                                  .arg(row.title, row.message)
                                  .toStdString()),
                  1);
        // The click takes the sheet off the list at once, without a turn of the event loop. The
        // slot for the diagnostics sheet is empty, as an error sheet does not occupy it.
        sheet->buttons()[0]->click();
        EXPECT_TRUE(state.data->openSheets().empty());
        EXPECT_EQ(state.data->coronerAlert(), nullptr);
    }
}

// Codes -6, -5 and -4 have their own texts; any other code in the table except 0 gets the general
// text with its number, so 12 gives "(12)" just as -7 gives "(-7)".
TEST(StateAlerts, FavoriteSaveFailureCodes) {
    const struct {
        qint64 code;
        const char* message;  // null: nothing shown
    } rows[] = {
        {0, nullptr},
        {-6, "You have reached the maximum number of favorites."},
        {-5, "You are not authorized to save favorites."},
        {-4,
         "The system was unable to save favorites because this feature is disabled. Contact "
         "your account manager for assistance."},
        {-7, "Unable to save as a favorite. (-7)"},
        {12, "Unable to save as a favorite. (12)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        AlertState state;
        LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
        state.post("RequestSetFavoriteFailed", QVariant::fromValue(row.code),
                   &DataManager::handleFavoriteSaveFailed);
        if (row.message == nullptr) {
            EXPECT_TRUE(state.data->openSheets().empty());
            // Code 0 means success even though the request reports a failure, so the user neither
            // sees nor hears anything and only the log tells of it.
            EXPECT_EQ(state.facade.bonks, 0);
            EXPECT_EQ(lines.count("-[DataManager handleFavoriteSaveFailed:] saveMeeting indicated "
                                  "as failed but with a 0 return code, which means success -- "
                                  "ignoring"),
                      1);
            continue;
        }
        ak::Alert* sheet = state.onlySheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->box()->text(), "Saving Favorites");
        EXPECT_EQ(sheet->box()->informativeText(), row.message);
        // A failed save carries the warning icon, where the sheets for failed operations carry the
        // information icon.
        EXPECT_EQ(sheet->box()->icon(), QMessageBox::Warning);
        ASSERT_EQ(sheet->buttons().size(), 1u);
        EXPECT_EQ(state.facade.bonks, 1);
    }
}

// Follows a collection with upload support off, the facade's default: "started" opens the progress
// sheet, "report" replaces it with the result, and a click closes that.
TEST(StateAlerts, ProgressThenSavedReportWithoutUpload) {
    AlertState state;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    state.coroner("started");
    ak::Alert* progress = state.onlySheet();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(state.data->coronerAlert(), progress);
    EXPECT_EQ(progress->box()->text(), "Collecting Diagnostics");
    EXPECT_EQ(progress->box()->informativeText(), "");
    EXPECT_EQ(progress->box()->icon(), QMessageBox::Information);
    ASSERT_EQ(progress->buttons().size(), 1u);
    EXPECT_EQ(progress->buttons()[0]->text(), "Cancel");
    // The spinner is looked up by type among the children of the message box, so the test does not
    // depend on where it sits in the layout.
    auto* spinner = progress->box()->findChild<QProgressBar*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    EXPECT_EQ(spinner->minimum(), 0);
    EXPECT_EQ(spinner->maximum(), 0);  // indeterminate
    EXPECT_EQ(lines.count("-[DataManager handleCoronerInfo:] info=started"), 1);

    // These three texts must neither touch the sheet nor store a file name, so the same progress
    // pointer has to be the only open sheet afterwards.
    state.coroner("stopped");
    state.coroner("reported");  // short: no second word
    state.coroner("anything else");
    EXPECT_EQ(state.data->openSheets(), std::vector<ak::Alert*>{progress});
    EXPECT_EQ(state.data->coronerFile(), "");

    // The path's folder may hold blanks.
    state.coroner("report /home/a b/.local/state/Tavesh/report/Tavesh-20261230.lzma");
    // The text is split at its first blank only, and the path at its last slash. The folder keeps
    // the blank in "a b", and the part after the slash becomes the file name.
    EXPECT_EQ(state.data->coronerFile(), "Tavesh-20261230.lzma");
    ak::Alert* result = state.onlySheet();
    ASSERT_NE(result, nullptr);
    // The result is a new alert, not the old one with other words. The progress pointer is only
    // compared from here on, never followed, because its sheet has ended.
    EXPECT_NE(result, progress);
    EXPECT_EQ(state.data->coronerAlert(), result);
    EXPECT_EQ(result->box()->text(), "Diagnostics Collected");
    EXPECT_EQ(result->box()->informativeText(),
              "The diagnostic data was saved in the file \"Tavesh-20261230.lzma\" in the report "
              "folder /home/a b/.local/state/Tavesh/report.");
    EXPECT_EQ(result->box()->icon(), QMessageBox::Information);
    // The progress sheet ended by the program: no command, no sound.
    EXPECT_EQ(lines.count("coronerCancelAlertDidEnd:returnCode:contextInfo:] returnCode=-1000"), 1);
    EXPECT_TRUE(state.facade.sent.empty());
    // A saved report is good news and stays silent; the failure results in the later table each
    // sound once.
    EXPECT_EQ(state.facade.bonks, 0);

    // Closing the result empties the slot but sends no command, unlike "Cancel" on the progress
    // sheet.
    result->buttons()[0]->click();
    EXPECT_EQ(state.data->coronerAlert(), nullptr);
    EXPECT_TRUE(state.data->openSheets().empty());
    EXPECT_TRUE(state.facade.sent.empty());
    // The file name stays for the next report.
    EXPECT_EQ(state.data->coronerFile(), "Tavesh-20261230.lzma");
}

// With upload support the result waits for the incident number, so the progress sheet has to
// survive the report and an incomplete "uploadId" before it.
TEST(StateAlerts, UploadedReportShowsTheIncident) {
    AlertState state;
    state.facade.uploads = true;
    state.coroner("started");
    ak::Alert* progress = state.data->coronerAlert();
    state.coroner("report /r/Tavesh.lzma");
    EXPECT_EQ(state.data->coronerFile(), "Tavesh.lzma");
    // The report has only stored the path for later use; no second sheet has opened and the first
    // is unchanged.
    EXPECT_EQ(state.data->openSheets(), std::vector<ak::Alert*>{progress});
    // Without a second word there is no incident to show, so this text is passed over.
    state.coroner("uploadId");
    EXPECT_EQ(state.data->openSheets(), std::vector<ak::Alert*>{progress});
    // The second word, INC-4711, goes into the message, and the path stored by the earlier report
    // supplies the file and folder after the blank line.
    state.coroner("uploadId INC-4711");
    ak::Alert* result = state.onlySheet();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(state.data->coronerAlert(), result);
    EXPECT_EQ(result->box()->text(), "Diagnostics Collected");
    EXPECT_EQ(result->box()->informativeText(),
              "The diagnostic data was sent to support as incident INC-4711. Give this number "
              "when you contact your support representative.\n\nThe diagnostic data was saved in "
              "the file \"Tavesh.lzma\" in the report folder /r.");
    EXPECT_TRUE(state.facade.sent.empty());

    // The same "uploadId" without upload support shows nothing.
    AlertState plain;
    // This second state has its own facade with uploads left false, and the sheet still open in
    // the first state does not appear in its list.
    plain.coroner("uploadId INC-4711");
    EXPECT_TRUE(plain.data->openSheets().empty());
    EXPECT_EQ(plain.data->coronerAlert(), nullptr);
}

// "uploadFailed" needs a second word to show anything, but the word itself is not displayed: 503
// and x give the same text. The sentence about the saved file follows only when a report came
// first, and a path without a slash, as in "report d.lzma", ends it at "folder." with no name.
// Plain "failed" reads the same with and without uploads.
TEST(StateAlerts, UploadFailuresAndCollectionFailures) {
    const struct {
        bool uploads;
        const char* report;  // null: none before
        const char* info;
        const char* title;  // null: nothing shown
        const char* message;
    } rows[] = {
        {true, nullptr, "uploadFailed", nullptr, nullptr},
        {false, nullptr, "uploadFailed", nullptr, nullptr},
        {true, nullptr, "uploadFailed 503", "Diagnostics Collected",
         "Failed to upload the diagnostic data. Send the saved file to your support "
         "representative."},
        {false, "report /s/d.lzma", "uploadFailed 503", "Diagnostics Collected",
         "Failed to upload the diagnostic data. Send the saved file to your support "
         "representative.\n\nThe diagnostic data was saved in the file \"d.lzma\" in the report "
         "folder /s."},
        {true, "report d.lzma", "uploadFailed x", "Diagnostics Collected",
         "Failed to upload the diagnostic data. Send the saved file to your support "
         "representative.\n\nThe diagnostic data was saved in the file \"d.lzma\" in the report "
         "folder."},
        {false, nullptr, "failed", "Diagnostics Collection Failed",
         "Unable to collect diagnostics. Restart the app and try again."},
        {true, nullptr, "failed", "Diagnostics Collection Failed",
         "Unable to collect diagnostics. Restart the app and try again."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.uploads << " " << row.info);
        AlertState state;
        state.facade.uploads = row.uploads;
        state.coroner("started");
        ak::Alert* progress = state.data->coronerAlert();
        if (row.report != nullptr) state.coroner(row.report);
        // A report without upload already shows its own result sheet.
        ak::Alert* before = state.data->coronerAlert();
        // Counted after the optional report, so that the difference below belongs to the text
        // under test alone.
        const int bonks = state.facade.bonks;
        state.coroner(row.info);
        if (row.title == nullptr) {
            // Neither row without a title has a report, so the sheet still expected here is the
            // one that "started" opened.
            EXPECT_EQ(state.data->coronerAlert(), progress);
            EXPECT_EQ(state.facade.bonks, bonks);
            continue;
        }
        ak::Alert* result = state.onlySheet();
        ASSERT_NE(result, nullptr);
        // In the row with a report and no upload support the sheet before is already a result, so
        // this also shows that one result replaces another.
        EXPECT_NE(result, before);
        EXPECT_EQ(state.data->coronerAlert(), result);
        EXPECT_EQ(result->box()->text(), row.title);
        EXPECT_EQ(result->box()->informativeText(), row.message);
        EXPECT_EQ(state.facade.bonks, bonks + 1);
        // A sheet replaced by the program sends no "stopCoroner", even if it was the progress
        // sheet with its "Cancel" button.
        EXPECT_TRUE(state.facade.sent.empty());
    }
}

// Follows one click on "Cancel" to the command text, and has that text read by Python as well as
// by Qt, so that a form only one of them accepts would be noticed.
TEST(StateAlerts, CancelSendsStopCoronerReadByPython) {
    AlertState state;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    state.coroner("started");
    ak::Alert* progress = state.data->coronerAlert();
    ASSERT_NE(progress, nullptr);
    progress->buttons()[0]->click();
    EXPECT_EQ(state.data->coronerAlert(), nullptr);
    EXPECT_TRUE(state.data->openSheets().empty());
    // A click is logged with return code 1000, where the sheet ended by the program in the
    // saved-report test was logged with -1000.
    EXPECT_EQ(lines.count("coronerCancelAlertDidEnd:returnCode:contextInfo:] returnCode=1000"), 1);
    ASSERT_EQ(state.facade.sent.size(), 1u);
    const std::vector<std::string> read = python_json::canonical(state.facade.sent);
    ASSERT_EQ(read.size(), 1u) << "python3 did not read the text";
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the line begins with "ERROR".
    ASSERT_NE(read[0].rfind("ERROR", 0), 0u) << read[0];
    const QJsonObject command =
        QJsonDocument::fromJson(QByteArray::fromStdString(read[0])).object();
    EXPECT_EQ(command["command"].toString(), "stopCoroner");
    // The number comes from setAppID(4) in the recording facade, which shows that the real builder
    // put it into the text.
    EXPECT_EQ(command["appID"].toInteger(), 4);
    EXPECT_EQ(command["params"].toObject(), QJsonObject());

    // A later result after the cancel shows without ending anything.
    state.coroner("failed");
    // The slot was empty after the cancel, so the failure sheet opens by itself, and the one
    // command sent before stays the only one.
    EXPECT_EQ(state.data->openSheets().size(), 1u);
    EXPECT_EQ(state.facade.sent.size(), 1u);
}

// The road from the core's texts: the real listener and dispatcher post the
// requests, which the state singleton observes once.
TEST(StateAlerts, RequestsFromTheDispatcher) {
    AlertState state;
    // The second call must add no further observer. Handling each request twice would show at the
    // end as an extra sheet or a second sound.
    state.data->observeAlertRequests();
    state.data->observeAlertRequests();
    auto handler = std::make_shared<bridge::CoreListenerHandler>();
    bridge::TaveshCoreListener listener;
    listener.setDelegate(handler);
    // Requests reach the state through the event queue. Several rounds are run because handling
    // one event may post another, and the checks after it need the whole chain finished.
    const auto drain = [] {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    };
    listener.onEvent("coronerEvent",
                     R"({"event":"coronerEvent","seqN":1,"details":{"info":"started"}})");
    drain();
    ak::Alert* progress = state.onlySheet();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->box()->text(), "Collecting Diagnostics");
    // The event names the path under the key "report" in its details, and the outcome equals that
    // of the text "report /k/r.lzma" given straight to the handler. Uploads are off, so the result
    // appears at once.
    listener.onEvent("coronerEvent",
                     R"({"event":"coronerEvent","seqN":2,"details":{"report":"/k/r.lzma"}})");
    drain();
    ak::Alert* result = state.onlySheet();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->box()->informativeText(),
              "The diagnostic data was saved in the file \"r.lzma\" in the report folder /k.");
    // The failure is recognised from the return code inside the result, here -6, which selects the
    // text about the maximum number.
    listener.onResponse(
        "setFavorite",
        R"({"appID":1,"seqN":3,"command":"setFavorite","result":{"id":"c1","returnCode":-6,"returnValue":false}})");
    drain();
    const auto open = state.data->openSheets();
    // The favourites sheet joins the diagnostics result instead of replacing it. It was opened
    // later and stands second in the list, hence index 1 below.
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[1]->box()->text(), "Saving Favorites");
    EXPECT_EQ(open[1]->box()->informativeText(),
              "You have reached the maximum number of favorites.");
    // The single sound belongs to the failed save, since the saved report before it was silent.
    EXPECT_EQ(state.facade.bonks, 1);
}

// Covers sign-out with no diagnostics sheet, with the progress sheet open and with a failure
// result showing. The first sends nothing; each of the other two closes its sheet and sends one
// "stopCoroner".
TEST(StateAlerts, SignOutEndsTheDiagnosticsSheetAndStopsTheCollection) {
    AlertState state;
    state.data->endDiagnosticsForSignOut();
    EXPECT_TRUE(state.facade.sent.empty());
    // A null entry leaves the progress sheet open. The cast is needed because the list must have
    // one element type, and a bare nullptr next to a string would give two.
    for (const char* result : {static_cast<const char*>(nullptr), "failed"}) {
        SCOPED_TRACE(result ? result : "progress");
        // Both rounds share one state, so the texts of the first are removed to let the count of
        // one speak for the current round.
        state.facade.sent.clear();
        state.coroner("started");
        if (result != nullptr) state.coroner(result);
        ASSERT_NE(state.data->coronerAlert(), nullptr);
        state.data->endDiagnosticsForSignOut();
        EXPECT_EQ(state.data->coronerAlert(), nullptr);
        EXPECT_TRUE(state.data->openSheets().empty());
        const std::vector<std::string> read = python_json::canonical(state.facade.sent);
        // Exactly one command is expected in the second round too, although its collection has
        // already reported "failed".
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(read[0]))
                      .object()["command"]
                      .toString(),
                  "stopCoroner")
            << read[0];
    }
}
