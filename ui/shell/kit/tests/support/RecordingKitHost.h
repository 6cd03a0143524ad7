#pragma once

#include <QtCore/QStringList>

#include "ui/shell/kit/KitHost.h"

namespace kit_test {

// Installs itself as the kit's host while it lives and keeps what the kit
// asked of it: the log lines ("<method> <message>") and the beeps.
class RecordingKitHost : public kit::KitHost {
public:
    RecordingKitHost() : replaced_(kit::KitHost::install(this)) {}
    ~RecordingKitHost() override { kit::KitHost::install(replaced_); }
    RecordingKitHost(const RecordingKitHost&) = delete;
    RecordingKitHost& operator=(const RecordingKitHost&) = delete;

    void bonk() override { ++bonks; }
    void log(const char* method, const QString& message) override {
        lines << QString::fromUtf8(method) + u' ' + message;
    }
    int anyPopovers() const override { return popovers; }
    void setAnyPopovers(int count) override { popovers = count; }

    int count(const QString& wanted) const {
        int found = 0;
        for (const QString& line : lines) found += line.contains(wanted);
        return found;
    }

    QStringList lines;
    int bonks = 0;
    int popovers = 0;

private:
    kit::KitHost* replaced_;
};

}  // namespace kit_test
