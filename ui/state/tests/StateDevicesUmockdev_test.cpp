// Cameras connected and disconnected on umockdev's testbed: its uevents reach
// the state's udev watch (the suite runs itself again under umockdev's
// preload library), and the camera choice follows. The testbed's nodes
// answer no Video4Linux2 request, so the cameras themselves are listed by the
// scripted back-end, changed with each uevent; a sound card's uevent is no
// camera notice.

#include <gtest/gtest.h>

#include "StateDevicesFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/UmockdevRerun.h"

#ifdef UNI_HAVE_UMOCKDEV
// GLib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")
#endif

namespace {

using state_devices_test::DevicesState;
using state_test::runEventsUntil;

QString selectedName(const DevicesState& s) {
    const state::CaptureDeviceRef d = s.data->selectedVideoDevice.get();
    return d ? d->localizedName : "none";
}

TEST(StateDevicesUmockdev, CamerasConnectedAndDisconnectedMoveTheChoice) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (!umockdev_rerun::underUmockdevPreload()) {
        if (!umockdev_rerun::wrapperInstalled())
            GTEST_SKIP() << "umockdev-wrapper (umockdev) is not installed";
        const umockdev_rerun::WrappedRun run =
            umockdev_rerun::runSelfWrapped("StateDevicesUmockdev.*");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
        return;
    }
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    ASSERT_TRUE(umockdev_in_mock_environment());
    LogCapture lines(state::DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    {
        DevicesState s;
        s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
        s.data->refreshCaptureDevices();
        s.data->watchDeviceNotices();
        ASSERT_EQ(selectedName(s), "Webcam");

        s.addCamera({"c2", "Ostrel Cam", {{640, 480, 30}}});
        gchar* camera = umockdev_testbed_add_device(testbed, "video4linux", "video7", nullptr,
                                                    "name", "Ostrel Cam", nullptr, "ID_V4L_PRODUCT",
                                                    "Ostrel Cam", nullptr);
        ASSERT_NE(camera, nullptr);
        EXPECT_TRUE(runEventsUntil([&] { return selectedName(s) == "Ostrel Cam"; }));

        gchar* card = umockdev_testbed_add_device(testbed, "sound", "card9", nullptr, "id",
                                                  "Headset", nullptr, nullptr);
        ASSERT_NE(card, nullptr);
        s.cameras.devices.pop_back();
        // Removing a device sends no uevent of its own: the test sends it.
        umockdev_testbed_uevent(testbed, camera, "remove");
        umockdev_testbed_remove_device(testbed, camera);
        EXPECT_TRUE(runEventsUntil([&] { return selectedName(s) == "Webcam"; }));
        EXPECT_EQ(DevicesState::names(s.data->videoDevices.get()), QStringList{"Webcam"});
        // One notice each way: the sound card, whose uevent came between
        // them, gave none.
        EXPECT_EQ(lines.count("AVCaptureDeviceWasConnectedNotification"), 1);
        EXPECT_EQ(lines.count("AVCaptureDeviceWasDisconnectedNotification"), 1);
        g_free(card);
        g_free(camera);
    }
    g_object_unref(testbed);
#endif
}

}  // namespace
