#include "log/appender/UniFileAppender.h"

#include "base/text/UniStrBuf.h"
#include "log/appender/detail/AppenderSettings.h"
#include "log/appender/detail/LogFile.h"
#include "log/config/UniConfig.h"

namespace {

// .Root + .File, the root only when the file text names no folder.
UniStr filePathOf(const UniConfig* configuration, const UniStrAbstract& name) {
    const UniStr file = log_detail::appenderSetting(configuration, name, ".File", "").trim(" ");
    const UniStr root = log_detail::appenderSetting(configuration, name, ".Root", "").trim(" ");
    UniStrBuf path;
    if (file.indexOfAny("/\\") < 0) path.append(root.c_str());
    path.append(file.c_str());
    path.replace('\\', '/');
    return UniStr(path);
}

}  // namespace

UniFileAppender::UniFileAppender(const UniStrAbstract& name, UniConfig* configuration)
    : UniAppender(log_detail::appenderPattern(configuration, name)),
      name_(name),
      path_(filePathOf(configuration, name)) {}

UniFileAppender::~UniFileAppender() {
    // The destructor's own call: close() is virtual, but no subclass part is
    // left at this point.
    UniFileAppender::close();
}

void UniFileAppender::write(const UniLoggingEvent& /*event*/, const char* line) {
    mutex_.lock();
    if (!opened_) opened_ = openDefault();
    writeLine(line);
    mutex_.unlock();
}

void UniFileAppender::writeLine(const char* line) {
    log_detail::writeLogLine(file_, line);
}

bool UniFileAppender::isOpen() {
    mutex_.lock();
    const bool open = file_ != nullptr;
    mutex_.unlock();
    return open;
}

UniStr UniFileAppender::getFileName() {
    return path_;
}

void UniFileAppender::emptyHook() {}

bool UniFileAppender::openDefault() {
    open(path_.c_str());
    return isOpen();
}

bool UniFileAppender::open(const char* path) {
    mutex_.lock();
    file_ = log_detail::reopenLogFile(file_, path);
    const bool open = file_ != nullptr;
    mutex_.unlock();
    return open;
}

bool UniFileAppender::close() {
    mutex_.lock();
    const bool closed = log_detail::closeLogFile(file_);
    mutex_.unlock();
    return closed;
}
