#pragma once
// One QApplication on Qt's offscreen platform for a whole test program (the
// quit prompt is a sheet), with HOME and the XDG folders in a scratch home
// made at its start and removed at its end. Each test program registers one
// with its own names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <memory>
#include <string>

class ScratchHomeApplication : public ::testing::Environment {
public:
    // homePrefix: the scratch home's name under /tmp before its random part.
    ScratchHomeApplication(std::string homePrefix, QString applicationName, std::string programName)
        : homePrefix_(std::move(homePrefix)),
          applicationName_(std::move(applicationName)),
          programName_(std::move(programName)) {}

    void SetUp() override {
        std::string pattern = "/tmp/" + homePrefix_ + "-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) root_ = pattern;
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
        argv_[0] = programName_.data();
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(applicationName_);
    }
    void TearDown() override {
        application_.reset();
        if (!root_.empty()) QDir(QString::fromStdString(root_)).removeRecursively();
    }

private:
    std::string homePrefix_;
    QString applicationName_;
    std::string programName_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> application_;
    std::string root_;
};
