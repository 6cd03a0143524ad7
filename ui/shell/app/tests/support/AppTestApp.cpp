/*
 * Registers this program's scratch-home QApplication environment with GoogleTest during static
 * initialization.
 */
#include "ScratchHomeApplication.h"

namespace {

const auto* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new ScratchHomeApplication(
    "ui-app-home", QStringLiteral("korvanta-app-tests"), "ui_shell_app_tests"));

}  // namespace
