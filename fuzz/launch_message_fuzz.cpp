// Fuzz target of the URLs handed to the application: any bytes as a
// single-instance message (the one decoding the socket's reader uses), and
// the decoded URL, or the bytes read as UTF-8, through the application
// delegate's one URL entry, signed in or out, in the cloud or on premises
// (the first byte picks the mode).
// What must hold: no crash; a decoded message is one line without a control
// character, no longer than its bound, that encodes back to the same bytes;
// a URL is dialled or kept only when its scheme, exactly as written, is one
// the mode takes; a dialled or kept URL is the text handed in, within the
// URL bound; at most one dial per URL, none while signed out; a refused
// text changes nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <QtCore/QByteArray>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include "FuzzSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoopClock.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/app/LaunchMessage.h"
#include "ui/bridge/facade/SdkManager.h"
#include "ui/shell/app/AppDelegate.h"
#include "ui/state/DataManager.h"

namespace {

struct SilentHost : bridge::SdkCoreHost {
    bool initSDK() override { return true; }
    bool uninitSDK() override { return true; }
    int registerListener(bridge::CoreDeliveryTarget*) override { return 1; }
    bool start() override { return true; }
};

struct CountingCalls : shell::AppCallsRole {
    void dialURL(const QString& url) override {
        ++dials;
        last = url;
    }
    int dials = 0;
    QString last;
};

struct NoLoginItem : shell::AppLoginItemRole {
    bool launchAtLogin() const override { return false; }
    void setLaunchAtLogin(bool) override {}
};

// One delegate for the run: its launch is the costly part.
struct Objects {
    QTemporaryDir folder;
    fnd::ManualRunLoopClock clock;
    fnd::Bundle bundle{folder.filePath(QStringLiteral("resources"))};
    SilentHost host;
    NoLoginItem loginItem;
    std::unique_ptr<fnd::UserDefaults> defaults;
    std::unique_ptr<state::DataManager> data;
    CountingCalls* calls = nullptr;
    std::unique_ptr<shell::AppDelegate> app;

    Objects() {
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
        seams.loginItem = &loginItem;
        seams.processName = QStringLiteral("korvanta");
        seams.startCrashReporting = [](const QString&, const QString&) { return true; };
        seams.makeCallManager = [this](shell::AppDelegate&) {
            auto made = std::make_unique<CountingCalls>();
            calls = made.get();
            return made;
        };
        app = std::make_unique<shell::AppDelegate>(std::move(seams));
        app->applicationDidFinishLaunching();
        clock.runPending();
    }
};

void urlThroughTheEntry(Objects& objects, const QString& text, bool signedIn, bool onprem) {
    objects.app->sdkManager()->onpremMode = onprem;
    if (objects.data->zunAuthenticated.get() != signedIn) {
        objects.data->updateZunAuthenticated(signedIn);
    }
    // A URL kept from an earlier input is dialled at the sign-in above.
    objects.calls->dials = 0;
    const QString keptBefore = objects.app->launchURL();
    objects.app->handleGetURLEvent(text);

    const bool accepted =
        text.size() <= shell::AppDelegate::MAX_URL_LENGTH &&
        shell::AppDelegate::acceptedScheme(shell::AppDelegate::schemeOf(text), onprem);
    FUZZ_CHECK(objects.calls->dials <= 1);
    if (!accepted) {
        FUZZ_CHECK(objects.calls->dials == 0);
        FUZZ_CHECK(objects.app->launchURL() == keptBefore);
        return;
    }
    if (signedIn) {
        FUZZ_CHECK(objects.calls->dials == 1);
        FUZZ_CHECK(objects.calls->last == text);
    } else {
        FUZZ_CHECK(objects.calls->dials == 0);
        FUZZ_CHECK(objects.app->launchURL() == text);
    }
    FUZZ_CHECK(objects.app->launchURL().size() <= shell::AppDelegate::MAX_URL_LENGTH);
    // The scheme is one the mode takes, written exactly.
    const QString scheme = text.section(u':', 0, 0);
    FUZZ_CHECK(scheme == QLatin1String("sip") || scheme == QLatin1String("callto") ||
               scheme == QLatin1String(onprem ? "korvantavideo" : "korvanta"));
}

}  // namespace

// The offscreen platform's font cache stays for the process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "launch_message_fuzz";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    (void)application;
    static Objects* objects = new Objects();
    if (size == 0) return 0;
    const bool signedIn = (data[0] & 1) != 0;
    const bool onprem = (data[0] & 2) != 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1,
                           static_cast<qsizetype>(size - 1));

    // As a single-instance message.
    const std::optional<QString> url = launch::decode(bytes);
    if (url) {
        FUZZ_CHECK(bytes.size() <= launch::MAX_BYTES);
        FUZZ_CHECK(!url->contains(u'\n') && !url->contains(u'\r') && !url->contains(QChar(0)));
        const std::optional<QByteArray> again = launch::encode(*url);
        FUZZ_CHECK(again.has_value());
        // The decoder drops a leading byte-order mark; all else round-trips.
        if (!bytes.startsWith("\xef\xbb\xbf")) FUZZ_CHECK(*again == bytes);
        urlThroughTheEntry(*objects, *url, signedIn, onprem);
    }
    // As a URL text given on the command line.
    urlThroughTheEntry(*objects, QString::fromUtf8(bytes), signedIn, onprem);
    return 0;
}
