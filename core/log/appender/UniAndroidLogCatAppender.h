#pragma once

#include "base/logging/UniAppender.h"
#include "base/text/UniStr.h"

class UniConfig;

// Appender for a platform system log that this platform lacks: lines go
// nowhere. It keeps its tag ("appender.<name>.Tag", default "libquenbitlog")
// so that a configuration naming it stays valid.
class UniAndroidLogCatAppender : public UniAppender {
public:
    static constexpr const char* kDefaultTag = "libquenbitlog";

    UniAndroidLogCatAppender(const UniStrAbstract& name, UniConfig* configuration);

    void write(const UniLoggingEvent& event, const char* line) override;

    const UniStr& getTag() const { return tag_; }

private:
    UniStr tag_;
};
