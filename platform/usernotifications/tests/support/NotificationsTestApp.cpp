#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <memory>

namespace {

// One QCoreApplication on the main thread for the whole run: the bus
// delivers its signals through its events.
class NotificationsApplication : public ::testing::Environment {
public:
    void SetUp() override {
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
        QCoreApplication::setApplicationName(QStringLiteral("korvanta-notification-tests"));
    }
    void TearDown() override { application_.reset(); }

private:
    int argc_ = 1;
    char name_[40] = "platform_usernotifications_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> application_;
};

const auto* const kNotificationsEnvironment =
    ::testing::AddGlobalTestEnvironment(new NotificationsApplication);

}  // namespace
