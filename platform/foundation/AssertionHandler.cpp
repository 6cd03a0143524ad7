#include "AssertionHandler.h"

#include <mutex>

#include "platform/foundation/UiLog.h"

namespace fnd {

namespace {

std::mutex& recorderMutex() {
    static std::mutex mutex;
    return mutex;
}
AssertionHandler::Recorder& installedRecorder() {
    static AssertionHandler::Recorder recorder;
    return recorder;
}

}  // namespace

QString AssertionHandler::description(const char* condition) {
    return QStringLiteral("Invalid parameter not satisfying: %1").arg(QString::fromUtf8(condition));
}

bool AssertionHandler::fail(const char* condition, const char* file, int line) {
    const QString text = description(condition);
    UiLog::log("AssertionHandler",
               QStringLiteral("%1 (%2:%3)").arg(text, QString::fromUtf8(file)).arg(line));
    Recorder recorder;
    {
        std::lock_guard<std::mutex> guard(recorderMutex());
        recorder = installedRecorder();
    }
    if (recorder) recorder(text);
    return false;
}

AssertionHandler::Recorder AssertionHandler::setRecorder(Recorder recorder) {
    std::lock_guard<std::mutex> guard(recorderMutex());
    std::swap(installedRecorder(), recorder);
    return recorder;
}

}  // namespace fnd
