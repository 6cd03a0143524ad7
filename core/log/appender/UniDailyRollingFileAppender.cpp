#include "log/appender/UniDailyRollingFileAppender.h"

#include <ctime>

#include "base/text/UniStrBuf.h"
#include "log/appender/detail/AppenderSettings.h"
#include "log/appender/detail/LogFile.h"
#include "log/config/UniConfig.h"

UniDailyRollingFileAppender::UniDailyRollingFileAppender(const UniStrAbstract& name,
                                                         UniConfig* configuration)
    : UniAppender(log_detail::appenderPattern(configuration, name)) {
    UniStrBuf file(log_detail::appenderSetting(configuration, name, ".File", "").trim(" "));
    file.replace('\\', '/');
    pattern_ = file;
    hasDatePattern_ = pattern_.indexOf('%') >= 0;
    updateFileName();
    mutex_.lock();
    open(currentName_.c_str());
    mutex_.unlock();
}

UniDailyRollingFileAppender::~UniDailyRollingFileAppender() {
    close();
}

int UniDailyRollingFileAppender::currentDay(bool formatName) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    if (formatName) {
        log_detail::formatFileName(nameArea_, sizeof(nameArea_), pattern_.c_str(), local);
    }
    return local.tm_yday;
}

void UniDailyRollingFileAppender::updateDay() {
    mutex_.lock();
    day_ = currentDay(true);
    mutex_.unlock();
}

void UniDailyRollingFileAppender::updateFileName() {
    mutex_.lock();
    if (hasDatePattern_) {
        day_ = currentDay(true);
        currentName_ = nameArea_;
    } else {
        currentName_ = pattern_;
    }
    mutex_.unlock();
}

void UniDailyRollingFileAppender::roll() {
    mutex_.lock();
    close();
    updateFileName();
    open(currentName_.c_str());
    mutex_.unlock();
}

void UniDailyRollingFileAppender::write(const UniLoggingEvent& /*event*/, const char* line) {
    mutex_.lock();
    if (hasDatePattern_) {
        const int today = currentDay(false);
        if (today != day_) roll();
        day_ = today;
    }
    log_detail::writeLogLine(file_, line);
    mutex_.unlock();
}

bool UniDailyRollingFileAppender::open(const char* path) {
    mutex_.lock();
    file_ = log_detail::reopenLogFile(file_, path);
    const bool open = file_ != nullptr;
    mutex_.unlock();
    return open;
}

bool UniDailyRollingFileAppender::close() {
    mutex_.lock();
    const bool closed = log_detail::closeLogFile(file_);
    mutex_.unlock();
    return closed;
}

bool UniDailyRollingFileAppender::isOpen() {
    mutex_.lock();
    const bool open = file_ != nullptr;
    mutex_.unlock();
    return open;
}

UniStr UniDailyRollingFileAppender::getFileName() {
    mutex_.lock();
    UniStr name = currentName_;
    mutex_.unlock();
    return name;
}
