// The facade's own operations over its core: call recording, the composer
// names, the notices text, and the opening of update packages, folders and
// URLs through the desktop's opener.

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "base/logging/UniLogger.h"
#include "chat/log/ChatLogger.h"
#include "datastore/recording/RecordedCall.h"
#include "media/manager/MediaManager.h"
#include "platform/launchservices/UrlOpener.h"

namespace {

// What the program links besides its own code, with the licences.
constexpr const char* kBuiltInNotices =
    "This program uses the following third-party software:\n"
    "- Opus (BSD 3-clause licence)\n"
    "- Sofia-SIP (GNU LGPL 2.1)\n"
    "- gloox (GNU GPL 3)\n"
    "- FFmpeg: libavcodec, libavutil, libswscale, libavfilter (GNU LGPL 2.1 or later)\n"
    "- FFTW (GNU GPL 2 or later)\n"
    "- OpenSSL (Apache Licence 2.0)\n"
    "- NSS and NSPR (Mozilla Public Licence 2.0)\n"
    "- SQLite (public domain)\n"
    "- libarchive (BSD 2-clause licence)\n"
    "- XZ Utils' liblzma (public domain / BSD 0-clause)\n"
    "- PulseAudio client library (GNU LGPL 2.1 or later)\n"
    "- D-Bus (Academic Free Licence 2.1 or GNU GPL 2)\n"
    "- FreeType (FreeType Licence)\n"
    "- GLEW (Modified BSD licence) and the system's OpenGL\n"
    "- Xlib and the X extensions (MIT/X11 licence)\n"
    "- Qt 6 (GNU LGPL 3)\n";

constexpr size_t kNoticesChunkBytes = 4096;

// The real path of text when it names an existing regular file, else empty.
std::string realFile(const std::string& text) {
    char resolved[PATH_MAX];
    if (realpath(text.c_str(), resolved) == nullptr) return std::string();
    struct stat info {};
    if (stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) return std::string();
    return resolved;
}

// The folder's real path ending with '/', else empty.
std::string realFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (folder.empty() || realpath(folder.c_str(), resolved) == nullptr) return std::string();
    std::string path = resolved;
    if (path.back() != '/') path += '/';
    return path;
}

bool inside(const std::string& file, const std::string& folder) {
    return !folder.empty() && file.size() > folder.size() && file.rfind(folder, 0) == 0;
}

}  // namespace

UrlOpener& TaveshApplication::opener() const {
    return opener_ != nullptr ? *opener_ : UrlOpener::system();
}

// ---- call recording ------------------------------------------------------------------------

bool TaveshApplication::startRecordingCall(int line) {
    return core_->startRecordingCall(line);
}

bool TaveshApplication::stopRecordingCall(int line) {
    return core_->stopRecordingCall(line);
}

bool TaveshApplication::isRecordingCall(int line) const {
    return core_->isRecordingCall(line);
}

bool TaveshApplication::showRecordingOverlay(bool show) {
    if (const UniRef<MediaManager> manager = core_->getMediaManager())
        manager->showRecordingOverlay(show);
    return true;
}

bool TaveshApplication::hasRecordedPresentationIn(int id) const {
    const UniRef<RecordedCall> recording = core_->findRecordedCall(id);
    if (!recording) return false;
    struct stat info {};
    return stat(recording->getFile(RecordedCall::FILE_PRESENTATION_IN).c_str(), &info) == 0;
}

bool TaveshApplication::hasRecordedPresentationOut(int id) const {
    const UniRef<RecordedCall> recording = core_->findRecordedCall(id);
    if (!recording) return false;
    struct stat info {};
    return stat(recording->getFile(RecordedCall::FILE_PRESENTATION_OUT).c_str(), &info) == 0;
}

int TaveshApplication::startPlaybackRecordedCall(int id) {
    return core_->startPlayback(id);
}

int TaveshApplication::startTranscodingRecordedCall(int id, const UniStr& folder,
                                                    const UniStr& file) {
    return core_->startTranscoding(id, folder, file);
}

int TaveshApplication::findRecordedCallWorker(int id) const {
    return core_->getWorkerIdForRecording(id);
}

bool TaveshApplication::stopAndRemoveRecordedCallWorker(int workerId) {
    return core_->stopRecordedCallWorker(workerId);
}

int TaveshApplication::getNumRecordedCallWorkers() const {
    return core_->countRecordedCallWorkers(true, true);
}

int TaveshApplication::getNumPlaybackWorkers() const {
    return core_->countRecordedCallWorkers(true, false);
}

int TaveshApplication::getNumTranscodingWorkers() const {
    return core_->countRecordedCallWorkers(false, true);
}

UniPath TaveshApplication::getRecordedCallWorkerPath(int workerId) const {
    return core_->getRecordedCallWorkerPath(workerId);
}

UniRef<ChatLogger> TaveshApplication::getRecordedCallChatLog(int id) const {
    return core_->getRecordedCallChatLog(id);
}

bool TaveshApplication::deleteRecordedCall(int id, bool force) {
    return core_->deleteRecording(id, force);
}

// ---- composer names --------------------------------------------------------------------------

UniStr TaveshApplication::getMainComposerName() {
    return UniStr("VCOMP_MAIN");
}

UniStr TaveshApplication::getPresentationInComposerName(bool secondLine) {
    return UniStr(secondLine ? "VCOMP_LINE_1_H239_IN" : "VCOMP_LINE_0_H239_IN");
}

UniStr TaveshApplication::getLocalMonitorComposerName() {
    return UniStr("VCOMP_LOCAL_OUT_MONITOR");
}

// ---- notices and opening ------------------------------------------------------------------------

UniStr TaveshApplication::getNoticesText() const {
    const UniStr path = core_->getFilePath(CorePaths::FILE_COPYRIGHTS);
    FILE* file = path.isEmpty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (file == nullptr) return UniStr(kBuiltInNotices);
    std::string text;
    char chunk[kNoticesChunkBytes];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
    std::fclose(file);
    return UniStr(text.c_str());
}

UniStr TaveshApplication::resolveUpdatePackage(const UniStr& path, const UniStr& updatesFolder,
                                               const UniStr& resourcesFolder) {
    const std::string text = path.c_str();
    if (text.empty()) return UniStr();
    std::string candidate;
    if (text.find('/') != std::string::npos) {
        candidate = text;
    } else if (text.find('\\') == std::string::npos) {
        candidate = std::string(resourcesFolder.c_str()) + "/" + text;
    } else {
        // A backslash without a slash names nothing of ours here.
        return UniStr();
    }
    const std::string file = realFile(candidate);
    if (file.empty()) return UniStr();
    if (inside(file, realFolder(updatesFolder.c_str())) ||
        inside(file, realFolder(resourcesFolder.c_str())))
        return UniStr(file.c_str());
    return UniStr();
}

bool TaveshApplication::installUpdate(const UniStr& path) {
    // Only what the core's update download completed, or a resource of the
    // program's own, is handed to the opener: anything else could be any
    // program at all.
    const UniStr package =
        resolveUpdatePackage(path, UniStr(core_->getPath(CorePaths::PATH_UPDATES).c_str()),
                             UniStr(core_->getPath(CorePaths::PATH_RESOURCES).c_str()));
    if (package.isEmpty()) {
        logger_->error("Refusing to install update \"%s\": not a package of the updates folder.",
                       path.c_str());
        return false;
    }
    logger_->info("Installing update \"%s\".", package.c_str());
    return opener().openUrl(package);
}

bool TaveshApplication::openPath(const UniStr& path) {
    struct stat info {};
    if (path.isEmpty() || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        logger_->warn("Not opening \"%s\": not a folder.", path.c_str());
        return false;
    }
    return opener().openUrl(path);
}

bool TaveshApplication::openURL(const UniStr& url) {
    if (url.isEmpty()) return false;
    return opener().openUrl(url);
}
