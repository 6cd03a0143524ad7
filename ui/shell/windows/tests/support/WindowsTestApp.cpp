#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <memory>
#include <string>

#include "platform/appkitqt/Animator.h"

namespace {

// One widget application for the run, on Qt's offscreen platform unless the
// run chose one; the XDG folders in a scratch home, the kit's resources as
// the bundle, and animations applied at once.
class WindowsApplication : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ui-windows-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        for (const char* name : {"data", "config", "runtime", "state"})
            QDir().mkpath(QString::fromStdString(root_ + "/" + name));
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("UNI_RESOURCE_DIR", UI_KIT_RESOURCE_DIR, 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-windows-tests"));
        ak::Animator::setInstant(true);
    }
    void TearDown() override {
        application_.reset();
        if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    }

private:
    int argc_ = 1;
    char name_[32] = "ui_shell_windows_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::string root_;
};

const auto* const kWindowsEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsApplication);

}  // namespace
