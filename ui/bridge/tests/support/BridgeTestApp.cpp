#include "support/BridgeTestApp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class BridgeApplication : public ::testing::Environment {
public:
    void SetUp() override {
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-bridge-tests"));
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[32] = "ui_bridge_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

const auto* const kBridgeEnvironment = ::testing::AddGlobalTestEnvironment(new BridgeApplication);

}  // namespace
