#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <memory>
#include <string>

namespace {

// One scratch home for the run: the hosting prepares its folders once per
// process, from the XDG folders; a QApplication on Qt's offscreen platform
// runs the main queue (the sign-in run's state shows its alerts as sheets).
class ProbeApplication : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/bridgeprobe-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        for (const char* name : {"data", "config", "state", "cache", "runtime", "resources"})
            QDir().mkpath(QString::fromStdString(root_ + "/" + name));
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("UNI_RESOURCE_DIR", (root_ + "/resources").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root_ + "/no-system-bus").c_str(), 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        application_.reset();
        if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    }

private:
    int argc_ = 1;
    char name_[32] = "bridgeprobe_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
    std::string root_;
};

const auto* const kProbeEnvironment = ::testing::AddGlobalTestEnvironment(new ProbeApplication);

}  // namespace
