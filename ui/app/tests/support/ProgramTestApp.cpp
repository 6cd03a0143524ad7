#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <memory>
#include <string>

namespace {

// One QApplication on Qt's offscreen platform for the whole run (the quit
// prompt is a sheet), with the XDG folders in a scratch home.
class ProgramTestApplication : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ui-program-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        for (const char* name : {"data", "config", "state", "runtime", "Desktop"}) {
            QDir().mkpath(QString::fromStdString(root_ + "/" + name));
        }
        chmod((root_ + "/runtime").c_str(), 0700);
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-program-tests"));
    }
    void TearDown() override {
        application_.reset();
        if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    }

private:
    int argc_ = 1;
    char name_[32] = "ui_app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::string root_;
};

const auto* const kProgramEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramTestApplication);

}  // namespace
