/*
 * Registers a GoogleTest global environment during static initialisation, before main runs;
 * GoogleTest owns the object.
 */
#include "ui/shell/app/tests/support/ScratchHomeApplication.h"

namespace {

const auto* const kProgramEnvironment =
    ::testing::AddGlobalTestEnvironment(new ScratchHomeApplication(
        "ui-program-home", QStringLiteral("korvanta-program-tests"), "ui_app_tests"));

}  // namespace
