/*
 * Lets a test build a delegate, drive it and read back what it asked of its surroundings. The
 * recorders append named events to one shared list, so order can be checked across roles, while
 * plain fields hold counts and the answers a test wants given. AppObjects passes the delegate
 * pointers to its own members and maker callbacks, then sets the outlets. The makers fill calls,
 * tones and the controllers map when the delegate runs them, so a test launches before it reads
 * those.
 */
#pragma once

#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QWidget>
#include <memory>

#include "platform/appkitqt/Alert.h"
#include "platform/appkitqt/Window.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/launchservices/UrlOpener.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/app/AppDelegate.h"
#include "ui/state/DataManager.h"

// The delegate over recording roles, a recording core host, a manual clock,
// its own state object and user defaults in a temporary folder, and the
// kit's bundle resources.
namespace app_test {

// at() gives the first position, or -1 for an event that did not happen. With "calls.create" and
// "calls.initialize" listed in that order they are at 0 and 1, but a missing event also compares
// as earlier than both, so check for presence before comparing order.
struct Events {
    QStringList list;
    void add(const QString& event) { list << event; }
    qsizetype at(const QString& event) const { return list.indexOf(event); }
};

// Reports success for start-up and shutdown and refuses updates. Only initSDK leaves an event,
// which marks where the core comes up among the other steps.
struct RecordingHost : bridge::SdkCoreHost {
    explicit RecordingHost(Events& events) : events_(events) {}
    bool initSDK() override {
        events_.add("facade.core");
        return true;
    }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 1; }
    bool start() override { return true; }
    // Text passes through unchanged both ways, so a value that is encrypted and then decrypted
    // comes back equal.
    QString encryptString(const QString& text) override { return text; }
    QString decryptString(const QString& text) override { return text; }
    bool installUpdate(const QString&) override { return false; }
    Events& events_;
};

// Tests set connected, total and presentTo to choose the answers. Dialled URLs go to their own
// list and not to the shared events, so clearing dialled leaves the event order intact.
struct RecordingCalls : shell::AppCallsRole {
    explicit RecordingCalls(Events& events) : events_(events) {}
    void initialize() override { events_.add("calls.initialize"); }
    int numConnectedCalls() const override { return connected; }
    int numTotalCalls() const override { return total; }
    bool isLastDialedTypePresentTo() const override { return presentTo; }
    void dialURL(const QString& url) override { dialled << url; }
    QString dialStringFromURL(const QString& url) const override { return "dial:" + url; }
    void terminateSelf() override {
        ++terminates;
        events_.add("calls.terminateSelf");
    }
    // Follows connected and not total: with total 1 and connected 0 there is a call but no
    // connected line.
    bool lineConnected() const override { return connected > 0; }
    Events& events_;
    int connected = 0, total = 0, terminates = 0;
    bool presentTo = false;
    QStringList dialled;
};

struct RecordingTones : shell::AppToneRole {
    explicit RecordingTones(Events& events) : events_(events) {}
    void initialize() override { events_.add("tones.initialize"); }
    void bonk() override { ++bonks; }
    Events& events_;
    int bonks = 0;
};

// One class serves for all the controller rows; the name in front of each event tells the
// instances apart.
struct RecordingController : shell::AppController {
    RecordingController(Events& events, QString name) : events_(events), name_(std::move(name)) {}
    void addToSuperview(QWidget* view) override {
        // Kept for tests to compare; the recorder does not own the view.
        superview = view;
        events_.add(name_ + ".addToSuperview");
    }
    void loadWindow() override { events_.add(name_ + ".loadWindow"); }
    void quitting() override { events_.add(name_ + ".quitting"); }
    void destroyCaptureSession() override { events_.add(name_ + ".destroyCaptureSession"); }
    bool loginCanceled() const override { return canceled; }
    Events& events_;
    QString name_;
    QWidget* superview = nullptr;
    bool canceled = false;
};

struct RecordingApplication : shell::AppApplicationRole {
    explicit RecordingApplication(Events& events) : events_(events) {}
    void terminate() override {
        ++terminations;
        events_.add("application.terminate");
    }
    void activateIgnoringOtherApps() override { ++activations; }
    QString frontmostApplicationName() const override { return frontmost; }
    Events& events_;
    int terminations = 0, activations = 0;
    QString frontmost;
};

struct RecordingLoginItem : shell::AppLoginItemRole {
    bool launchAtLogin() const override { return on; }
    void setLaunchAtLogin(bool value) override {
        // Logs every call, even one that changes nothing: setting true twice gives "on", "on".
        calls << (value ? "on" : "off");
        on = value;
    }
    bool on = false;
    QStringList calls;
};

// Serves as either the menu or the window view. The single initialize() overrides the one in both
// roles, and name_ shows which instance was called.
struct RecordingOutlet : shell::AppMainMenuRole, shell::AppMainWindowViewRole {
    RecordingOutlet(Events& events, QString name) : events_(events), name_(std::move(name)) {}
    void initialize() override { events_.add(name_ + ".initialize"); }
    Events& events_;
    QString name_;
};

// Member order matters: members are built from top to bottom and destroyed in reverse. The folder
// comes before the defaults and data that keep files in it, and events before the recorders that
// hold a reference to it.
struct AppObjects {
    QTemporaryDir folder;
    Events events;
    // Time moves by hand: work put on this clock waits until a test runs it.
    fnd::ManualRunLoopClock clock;
    fnd::Bundle bundle{QStringLiteral(UI_KIT_RESOURCE_DIR)};
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::unique_ptr<state::DataManager> data;
    RecordingHost host{events};
    RecordingApplication application{events};
    RecordingLoginItem loginItem;
    RecordingOutlet menu{events, "mainMenu"};
    RecordingOutlet windowView{events, "mainWindowView"};
    RecordingUrlOpener opener;
    ak::Window window;
    // Owned through the widget tree: the window deletes content, which deletes videoParent.
    QWidget* content = new QWidget(&window);
    QWidget* videoParent = new QWidget(content);
    // Borrowed pointers to objects the delegate receives from the makers. They are null until the
    // maker has run and must not be used once app is reset.
    RecordingCalls* calls = nullptr;
    RecordingTones* tones = nullptr;
    std::map<shell::AppControllerId, RecordingController*> controllers;
    QStringList crashStarts;
    std::unique_ptr<shell::AppDelegate> app;

    // Rows with makers for the given controllers (all when none given).
    explicit AppObjects(std::vector<shell::AppControllerId> built = {}) {
        // Must exist before data, which is built on a reference to it.
        defaults = std::make_unique<fnd::UserDefaults>(QStringLiteral("korvanta"),
                                                       folder.filePath(QStringLiteral("config")));
        data = std::make_unique<state::DataManager>(*defaults,
                                                    folder.filePath(QStringLiteral("keychain")));
        shell::AppDelegate::Seams seams;
        seams.defaults = defaults.get();
        seams.bundle = &bundle;
        seams.clock = &clock;
        seams.dataManager = data.get();
        seams.coreHost = &host;
        seams.application = &application;
        seams.loginItem = &loginItem;
        seams.opener = &opener;
        seams.processName = QStringLiteral("korvanta");
        seams.crashFolder = folder.filePath(QStringLiteral("crashes"));
        // Capturing this is sound because the fixture stays at one address: its unique_ptr members
        // rule out copying, and the declared destructor keeps it from being movable.
        seams.startCrashReporting = [this](const QString& where, const QString& identifier) {
            crashStarts << where + " " + identifier;
            events.add("crash.start");
            return true;
        };
        seams.makeCallManager = [this](shell::AppDelegate&) {
            auto made = std::make_unique<RecordingCalls>(events);
            // Taken before the return hands ownership to the delegate.
            calls = made.get();
            events.add("calls.create");
            return made;
        };
        seams.makeTonePlayer = [this](shell::AppDelegate&) {
            auto made = std::make_unique<RecordingTones>(events);
            tones = made.get();
            events.add("tones.create");
            return made;
        };
        // Starts from the delegate's own table, so ids, names and row order are the real ones and
        // only make is replaced. A row that was not asked for keeps the make it came with.
        seams.controllers = shell::AppDelegate::controllerRows();
        for (shell::AppControllerRow& row : seams.controllers) {
            const bool wanted =
                built.empty() || std::find(built.begin(), built.end(), row.id) != built.end();
            if (!wanted) continue;
            // The id and name are captured by value because the lambda outlives the loop's
            // reference to row.
            row.make = [this, id = row.id, name = QString::fromUtf8(row.className)](
                           shell::AppDelegate&) -> std::unique_ptr<shell::AppController> {
                auto made = std::make_unique<RecordingController>(events, name);
                controllers[id] = made.get();
                events.add(name + ".create");
                return made;
            };
        }
        app = std::make_unique<shell::AppDelegate>(std::move(seams));
        shell::AppDelegate::Outlets outlets;
        outlets.window = &window;
        outlets.contentView = content;
        outlets.videoSuperview = videoParent;
        outlets.mainMenu = &menu;
        outlets.mainWindowView = &windowView;
        app->setOutlets(outlets);
    }
    // The delegate goes first, while the recorders, clock, data and widgets it points to are still
    // alive.
    ~AppObjects() { app.reset(); }

    void launch() {
        app->applicationDidFinishLaunching();
        // Runs what the launch left waiting on the manual clock, so a test sees the state after
        // that work.
        clock.runPending();
    }
    void signIn() { data->updateZunAuthenticated(true); }
    RecordingController* controller(shell::AppControllerId id) {
        // Looks up with find because operator[] would add a null entry for a controller that was
        // not built.
        auto found = controllers.find(id);
        return found != controllers.end() ? found->second : nullptr;
    }
};

}  // namespace app_test
