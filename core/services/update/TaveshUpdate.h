#pragma once

#include <atomic>
#include <functional>

#include "base/object/Runnable.h"
#include "base/text/UniStr.h"
#include "net/http/HttpGetListener.h"

class CarrierCertificate;
class ConnectionSettings;
class UniLogger;
class UniThread;
class UpdateHost;

// Downloads the installer of a software update on a thread of its own
// ("Tavesh Update"), reports the progress to the application and hands the
// complete file over to be opened.
//
// The installer is what the application will run, so it is fetched over https
// only (the carrier certificate as the one anchor when the deployment is
// carrier-provisioned, the system's roots otherwise) and written into the
// core's private updates folder, created exclusively and never through a
// link. Any write error, a body shorter or longer than announced, or a
// failure of the transfer removes the file and reports -2; only a file that
// arrived complete reaches the launch.
//
// start and stop run on the owner's thread, the HTTP callbacks on the
// download thread. The owner stops it with waiting before it releases its
// last reference, so that the object never ends on its own thread.
class TaveshUpdate : public HttpGetListener, public Runnable {
public:
    static constexpr const char* LOGGER_NAME = "TaveshUpdate";
    static constexpr const char* THREAD_NAME = "Tavesh Update";
    static constexpr int DOWNLOAD_TIMEOUT_MS = 20000;

    static constexpr int PROGRESS_COMPLETE = -1;
    static constexpr int PROGRESS_FAILED = -2;
    static constexpr int PROGRESS_STOPPED = -3;

    struct Setup {
        // The application's side (folder, progress, launch); must outlive
        // the download.
        UpdateHost* host = nullptr;
        UniStr url;
        // The carrier certificate in the carrier-provisioned deployment;
        // none otherwise (the system's roots).
        const CarrierCertificate* certificate = nullptr;
        // Its proxy carries the download when enabled; none: direct.
        ConnectionSettings* connection = nullptr;
        // Run before the launch (the configuration's autostart); may be empty.
        std::function<void()> beforeLaunch;
        int timeoutMs = DOWNLOAD_TIMEOUT_MS;
    };

    explicit TaveshUpdate(Setup setup);
    ~TaveshUpdate() override;
    TaveshUpdate(const TaveshUpdate&) = delete;
    TaveshUpdate& operator=(const TaveshUpdate&) = delete;

    // Names the local file and starts the thread; false (logged) for a URL
    // that is not https, a file name that is empty, "." or "..", a folder that
    // cannot be had, or a thread that does not start.
    bool start();
    // Asks the download to end at its next block; with wait, until the thread
    // has ended (never from the download's own callbacks).
    void stop(bool wait = false);

    // "<uid>_<name>" of the URL's last path segment (before a "?"); empty when
    // that name is empty, "." or "..".
    static UniStr localNameFor(const UniStr& url, unsigned uid);

    const UniStr& getLocalFile() const { return localFile_; }

    // HttpGetListener
    bool onContentLength(HttpGet* get, int length) override;
    bool onHeader(HttpGet* get, const UniStr& header) override;
    bool onData(HttpGet* get, const char* data, int length) override;

    void run() override;

private:
    bool onTotalSize(int size);
    bool onIncomingData(const char* data, int length);
    bool performDownload();
    // Opens the local file exclusively in the private folder; -1 on failure.
    int createLocalFile();
    void closeLocalFile();
    void progress(int value);

    Setup setup_;
    UniLogger* logger_;
    UniStr localFile_;
    int fd_ = -1;
    bool writeFailed_ = false;
    std::atomic<int> totalSize_{-1};
    std::atomic<int> downloaded_{0};
    int lastPercent_ = 0;
    std::atomic<bool> stopFlag_{false};
    UniThread* thread_;
};
