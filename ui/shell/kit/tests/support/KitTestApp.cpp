#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <memory>

namespace {

// The kit's suites run with one widget application on the main thread, on
// Qt's offscreen platform unless the run chose one.
class KitApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-kit-tests"));
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[24] = "ui_shell_kit_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> application_;
};

const auto* const kKitEnvironment = ::testing::AddGlobalTestEnvironment(new KitApplication);

}  // namespace
