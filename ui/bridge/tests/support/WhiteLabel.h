#pragma once

#include <QtCore/QFile>
#include <QtCore/QString>

#include "support/BridgeTestApp.h"

namespace bridge_test {

// The client's white label in the run's resources folder, as the bundle
// carries it, for the life of the object: the other suites of the process
// start their cores without one.
class WhiteLabelInstalled {
public:
    WhiteLabelInstalled() {
        QFile::remove(target_);
        copied_ =
            QFile::copy(QStringLiteral(UNI_TEST_SOURCE_DIR "/../hosting/whitelabel"), target_);
    }
    ~WhiteLabelInstalled() { QFile::remove(target_); }
    WhiteLabelInstalled(const WhiteLabelInstalled&) = delete;
    WhiteLabelInstalled& operator=(const WhiteLabelInstalled&) = delete;
    bool copied() const { return copied_; }

private:
    const QString target_ = QString::fromStdString(scratchRoot() + "/resources/whitelabel");
    bool copied_ = false;
};

}  // namespace bridge_test
