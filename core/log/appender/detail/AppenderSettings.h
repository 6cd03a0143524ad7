#pragma once

#include "base/logging/UniAppender.h"
#include "base/text/UniStr.h"
#include "log/config/UniConfig.h"

namespace log_detail {

// The value of "appender." + name + suffix in the logger's configuration, or
// def when the key is missing (or there is no configuration).
inline UniStr appenderSetting(const UniConfig* configuration, const UniStrAbstract& name,
                              const char* suffix, const char* def) {
    if (configuration == nullptr) return UniStr(def);
    UniStr key("appender.");
    key += name;
    key += suffix;
    return configuration->getStringC(key.c_str(), def);
}

// The layout pattern of the appender, taken as stored.
inline UniStr appenderPattern(const UniConfig* configuration, const UniStrAbstract& name) {
    return appenderSetting(configuration, name, ".Pattern", UniAppender::kDefaultPattern);
}

}  // namespace log_detail
