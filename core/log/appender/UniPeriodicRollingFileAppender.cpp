#include "log/appender/UniPeriodicRollingFileAppender.h"

#include <ctime>

#include "base/thread/UniThread.h"
#include "log/appender/detail/AppenderSettings.h"
#include "log/appender/detail/LogFile.h"
#include "log/config/UniConfig.h"

namespace {

int clampPeriod(int minutes) {
    if (minutes < 1) return 0;
    if (minutes > UniPeriodicRollingFileAppender::kMaxPeriodMinutes) {
        return UniPeriodicRollingFileAppender::kMaxPeriodMinutes;
    }
    return minutes;
}

}  // namespace

PRFAHelper::PRFAHelper(UniPeriodicRollingFileAppender* appender)
    : appender_(appender), thread_(new UniThread(this, kThreadPriority, kThreadStackKB)) {
    thread_->setName(kThreadName);
    thread_->start();
}

PRFAHelper::~PRFAHelper() {
    thread_->stop(true);
    delete thread_;
}

bool PRFAHelper::isRunning() const {
    return thread_->isRunning();
}

void PRFAHelper::run() {
    if (appender_->getPeriodMinutes() <= 0) return;
    for (;;) {
        for (int slice = 0; slice < kSlicesPerCheck; ++slice) {
            if (isStopRequested()) return;
            UniThread::sleepMs(kSliceMs);
        }
        appender_->rollIfNeeded();
    }
}

UniPeriodicRollingFileAppender::UniPeriodicRollingFileAppender(const UniStrAbstract& name,
                                                               UniConfig* configuration)
    : UniFileAppender(name, configuration) {
    periodMinutes_ =
        clampPeriod(log_detail::appenderSetting(configuration, name, ".FreqMins", "0").toInt());
    const UniStr force = log_detail::appenderSetting(configuration, name, ".ForceCreate", "false");
    forceCreate_ = force.trim(" ").equalsIgnoreCase("true");
    if (forceCreate_) helper_ = new PRFAHelper(this);
}

UniPeriodicRollingFileAppender::~UniPeriodicRollingFileAppender() {
    // The roll thread goes first: it calls into this object.
    delete helper_;
    helper_ = nullptr;
}

void UniPeriodicRollingFileAppender::rollIfNeeded() {
    mutex_.lock();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    if (periodMinutes_ > 0) {
        int minuteOfDay = local.tm_hour * 60 + local.tm_min;
        minuteOfDay -= minuteOfDay % periodMinutes_;
        local.tm_hour = minuteOfDay / 60;
        local.tm_min = minuteOfDay % 60;
    }
    char name[kMaxNameLength + 1];
    log_detail::formatFileName(name, sizeof(name), path_.c_str(), local);

    if (periodMinutes_ > 0 ? !currentName_.equals(name) : !opened_) {
        currentName_ = name;
        reopen();
    }
    mutex_.unlock();
}

bool UniPeriodicRollingFileAppender::reopen() {
    mutex_.lock();
    close();
    opened_ = open(currentName_.c_str());
    const bool open = opened_;
    mutex_.unlock();
    return open;
}

void UniPeriodicRollingFileAppender::write(const UniLoggingEvent& /*event*/, const char* line) {
    mutex_.lock();
    rollIfNeeded();
    writeLine(line);
    mutex_.unlock();
}

UniStr UniPeriodicRollingFileAppender::getCurrentName() {
    mutex_.lock();
    UniStr name = currentName_;
    mutex_.unlock();
    return name;
}
