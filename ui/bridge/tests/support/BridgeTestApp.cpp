/*
 * Registers a GoogleTest environment that builds a temporary directory tree before the first test,
 * points the process's environment variables at it and then creates the application object. After
 * the last test it destroys the application first and deletes the tree second. Helpers find the
 * tree again through XDG_DATA_HOME, not through a shared variable, so a test that changes that
 * variable moves them too.
 */
#include "support/BridgeTestApp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QtCore/QDir>
#include <memory>
#include <string>

namespace {

// One scratch home for the whole run: the XDG folders and the resources
// folder point into it, since the hosting prepares its folders once per
// process.
class BridgeApplication : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/ui-bridge-home-XXXXXX";
        if (mkdtemp(pattern) != nullptr) root_ = pattern;
        for (const char* name : {"data", "config", "state", "cache", "runtime", "resources"}) {
            QDir().mkpath(QString::fromStdString(root_ + "/" + name));
        }
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ + "/runtime").c_str(), 1);
        setenv("UNI_RESOURCE_DIR", (root_ + "/resources").c_str(), 1);
        // No socket is created at this path, so connecting to the system bus fails instead of
        // reaching the machine's own.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root_ + "/no-system-bus").c_str(), 1);
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-bridge-tests"));
    }
    void TearDown() override {
        application_.reset();
        if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    }

private:
    // QCoreApplication keeps references to argc and argv, so both are members declared before it
    // and outlive it.
    int argc_ = 1;
    char name_[32] = "ui_bridge_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
    std::string root_;
};

// Initialising this constant registers the environment before main runs the tests; GoogleTest then
// owns and deletes the object.
const auto* const kBridgeEnvironment = ::testing::AddGlobalTestEnvironment(new BridgeApplication);

}  // namespace

namespace bridge_test {

std::string scratchRoot() {
    // Cuts the five characters of "/data": "/tmp/x/data" gives "/tmp/x", with no slash at the end.
    return qEnvironmentVariable("XDG_DATA_HOME").chopped(5).toStdString();
}

}  // namespace bridge_test
