#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <memory>

#include "platform/appkitqt/Pasteboard.h"

namespace {

// One widget application for the suites, on Qt's offscreen platform unless
// the run chose one; beeps are counted, not sounded.
class AppKitApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        ak::Beep::setSilent(true);
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "platform_appkitqt_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

const auto* const kAppKitEnvironment = ::testing::AddGlobalTestEnvironment(new AppKitApplication);

}  // namespace
