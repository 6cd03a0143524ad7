#include "log/appender/UniAndroidLogCatAppender.h"

#include "log/appender/detail/AppenderSettings.h"

UniAndroidLogCatAppender::UniAndroidLogCatAppender(const UniStrAbstract& name,
                                                   UniConfig* configuration)
    : UniAppender(log_detail::appenderPattern(configuration, name)),
      tag_(log_detail::appenderSetting(configuration, name, ".Tag", kDefaultTag)) {}

void UniAndroidLogCatAppender::write(const UniLoggingEvent& /*event*/, const char* /*line*/) {
    // This platform has no system log of that kind: the line goes nowhere.
}
