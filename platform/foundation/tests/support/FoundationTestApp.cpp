/*
 * Gives the whole test program one QCoreApplication, made before the first test and destroyed
 * after the last through a GoogleTest environment.
 */
#include "support/FoundationTestApp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class FoundationApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // No display: Qt's offscreen platform, unless the run chose one.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-foundation-tests"));
    }
    void TearDown() override { application_.reset(); }

private:
    // QCoreApplication keeps references to argc and argv, so they are members declared ahead of it
    // and outlive it.
    int argc_ = 1;
    char name_[32] = "platform_foundation_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

// Registered during static initialization; GoogleTest takes ownership of the object.
const auto* const kFoundationEnvironment =
    ::testing::AddGlobalTestEnvironment(new FoundationApplication);

}  // namespace
