#include "services/update/TaveshUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "net/http/HttpGet.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/uri/Url.h"
#include "services/host/ConnectionSettings.h"
#include "services/host/UpdateHost.h"
#include "services/provisioning/CarrierCertificate.h"

namespace {

// The private folder exists (made 0700 when missing) as a real folder of
// ours, not a link to somewhere else.
bool privateFolderReady(const UniStr& folder) {
    if (folder.isEmpty()) return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// The status code of a reply's first line; 0 when it does not read.
int statusOfHeader(const UniStr& header) {
    const int blank = header.indexOf(' ');
    if (blank < 0) return 0;
    int status = 0;
    for (int i = blank + 1; i < header.length() && i < blank + 4; ++i) {
        const char c = header.charAt(i);
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

TaveshUpdate::TaveshUpdate(Setup setup)
    : setup_(std::move(setup)),
      logger_(UniLogger::getLogger(LOGGER_NAME)),
      thread_(new UniThread(this, 3, 512)) {
    thread_->setName(THREAD_NAME);
}

TaveshUpdate::~TaveshUpdate() {
    stop(false);
    // Waits for the thread (the owner stopped it already when it released
    // us on another thread).
    delete thread_;
    closeLocalFile();
}

UniStr TaveshUpdate::localNameFor(const UniStr& url, unsigned uid) {
    const Url parsed(url);
    const UniStr path(parsed.getPath());
    const int slash = path.lastIndexOf("/", 0);
    UniStr name = slash >= 0 ? path.substring(slash + 1, path.length()) : path;
    const int question = name.indexOf('?');
    if (question >= 0) name = name.substring(0, question);
    if (name.isEmpty() || name.equals(".") || name.equals("..")) return UniStr();
    UniStrBuf local;
    local.append(static_cast<int>(uid));
    local.append("_");
    local.append(name);
    return UniStr(local);
}

bool TaveshUpdate::start() {
    logger_->info("Performing update...");
    const Url url(setup_.url);
    if (!UniStr(url.getScheme()).equalsIgnoreCase("https") || !url.isValid()) {
        logger_->error("Update refused: not an https URL: \"%s\"", setup_.url.c_str());
        return false;
    }
    const UniStr name = localNameFor(setup_.url, getuid());
    if (name.isEmpty()) {
        logger_->error("Update refused: no file name in \"%s\"", setup_.url.c_str());
        return false;
    }
    const UniStr folder = setup_.host != nullptr ? setup_.host->getUpdatesFolder() : UniStr();
    if (!privateFolderReady(folder)) {
        logger_->error("Cannot get temp path: \"%s\"", folder.c_str());
        return false;
    }
    UniStrBuf file;
    file.append(folder);
    if (!folder.endsWith("/")) file.append("/");
    file.append(name);
    localFile_ = UniStr(file);
    if (!thread_->start()) {
        logger_->error("Cannot start download thread.");
        return false;
    }
    return true;
}

void TaveshUpdate::stop(bool wait) {
    if (!stopFlag_.exchange(true)) logger_->info("Stopping update");
    thread_->stop(wait);
}

int TaveshUpdate::createLocalFile() {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(localFile_.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier download (or planted): the entry itself goes,
        // never what a link names, and the file is made anew.
        if (unlink(localFile_.c_str()) == 0) fd = open(localFile_.c_str(), flags, 0600);
    }
    return fd;
}

void TaveshUpdate::closeLocalFile() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void TaveshUpdate::progress(int value) {
    if (setup_.host != nullptr) setup_.host->onUpdateProgress(value, totalSize_.load());
}

void TaveshUpdate::run() {
    logger_->info("Download thread started");
    logger_->info("Local file: \"%s\"", localFile_.c_str());
    fd_ = createLocalFile();
    if (fd_ < 0) {
        logger_->error("Cannot create local file:  \"%s\" [writerError=%d]", localFile_.c_str(),
                       errno);
        progress(PROGRESS_FAILED);
        logger_->info("Update download thread exiting");
        return;
    }
    writeFailed_ = false;
    lastPercent_ = 0;
    totalSize_ = -1;
    progress(0);
    bool ok = performDownload();
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (ok && (!closed || writeFailed_)) {
        logger_->error("Update file incomplete: \"%s\"", localFile_.c_str());
        ok = false;
    }
    if (ok && totalSize_.load() >= 0 && downloaded_.load() != totalSize_.load()) {
        logger_->error("Update size %d differs from the announced %d", downloaded_.load(),
                       totalSize_.load());
        ok = false;
    }
    if (ok && stopFlag_) ok = false;
    if (!ok) {
        unlink(localFile_.c_str());
        progress(stopFlag_ ? PROGRESS_STOPPED : PROGRESS_FAILED);
        logger_->info("Update download thread exiting");
        return;
    }
    progress(PROGRESS_COMPLETE);
    if (setup_.beforeLaunch) setup_.beforeLaunch();
    logger_->info("Launching update: \"%s\"", localFile_.c_str());
    if (setup_.host != nullptr) setup_.host->launchUpdate(localFile_);
    logger_->info("Update download thread exiting");
}

bool TaveshUpdate::performDownload() {
    logger_->info("Starting download from: \"%s\"", setup_.url.c_str());
    totalSize_ = -1;
    downloaded_ = 0;
    HttpGet get(Url(setup_.url), this);
    logger_->info("Detected https");
    if (setup_.certificate != nullptr) {
        logger_->info("Setting TCS auth certificate");
        if (!setup_.certificate->attachTo(get)) {
            logger_->error("Cannot set the TCS certificate.");
            return false;
        }
    }
    HttpTunnel proxy;
    if (setup_.connection != nullptr) proxy = setup_.connection->getProxy();
    const int rc = get.download(setup_.timeoutMs, &proxy);
    if (rc < 0) {
        logger_->error("Download failed [rc=%d]", rc);
        return false;
    }
    logger_->info("Download completed [rc=%d]", rc);
    return true;
}

bool TaveshUpdate::onContentLength(HttpGet* /*get*/, int length) {
    return onTotalSize(length);
}

bool TaveshUpdate::onHeader(HttpGet* /*get*/, const UniStr& header) {
    // Only a 2xx reply carries the installer; an error page is no update.
    const int status = statusOfHeader(header);
    if (status < 200 || status > 299) {
        logger_->error("Update server answered %d", status);
        writeFailed_ = true;
        return false;
    }
    return !stopFlag_ && !isStopRequested();
}

bool TaveshUpdate::onData(HttpGet* /*get*/, const char* data, int length) {
    return onIncomingData(data, length);
}

bool TaveshUpdate::onTotalSize(int size) {
    totalSize_ = size;
    logger_->info("Total update size = %d", size);
    return true;
}

bool TaveshUpdate::onIncomingData(const char* data, int length) {
    if (stopFlag_ || isStopRequested()) return false;
    downloaded_ += length;
    logger_->debug("onIncomingData: numBytes=%d, downloadedBytes=%d, totalSize=%d", length,
                   downloaded_.load(), totalSize_.load());
    if (fd_ < 0) {
        logger_->error("Cannot write to file [null writer]");
        writeFailed_ = true;
        return false;
    }
    int written = 0;
    while (written < length) {
        const ssize_t n = write(fd_, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A cut installer must never be launched: the download ends here.
            logger_->error("Cannot write to file [numW=%d]", written);
            writeFailed_ = true;
            return false;
        }
        written += static_cast<int>(n);
    }
    const int total = totalSize_.load();
    if (total > 0) {
        const int percent = static_cast<int>(static_cast<double>(downloaded_.load()) /
                                             static_cast<double>(total) * 100.0);
        if (percent > lastPercent_) {
            lastPercent_ = percent;
            progress(downloaded_.load());
        }
    }
    return true;
}
