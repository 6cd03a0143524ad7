#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DevicesTestSupport.h"
#include "devices/hotplug/DeviceHandlerOSX.h"
#include "platform/systemevents/SystemEvents.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

#ifdef UNI_HAVE_UMOCKDEV
#include <umockdev.h>
#endif

// Cameras from a real udev source: umockdev's testbed makes a sysfs tree of
// its own and sends its uevents to the udev monitors of a process that runs
// under its preload library (umockdev-wrapper). The test therefore runs
// itself again under the wrapper; there our udev source sees a
// video4linux device come and go, and a sound card that it must ignore.
namespace umockdev_cameras {

using test_wait::waitFor;

bool underUmockdevPreload() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "umockdev") != nullptr;
}

class UmockdevCameras : public FakeAudioTest {};

TEST_F(UmockdevCameras, AVideo4LinuxDeviceAddedAndRemovedRaisesMask4AndASoundCardNothing) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (!underUmockdevPreload()) {
        if (findProgram("umockdev-wrapper").empty()) GTEST_SKIP() << "umockdev-wrapper (umockdev) is not installed";
        char self[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The preload library comes before the sanitizer's runtime in the library list.
        const std::string asanOptions =
            std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "verify_asan_link_order=0";
        ScratchFolder folder;
        const std::string log = folder / "child.log";
        ChildProcess child;
        ASSERT_TRUE(child.start({"env", "ASAN_OPTIONS=" + asanOptions, "umockdev-wrapper", self,
                                 "--gtest_filter=UmockdevCameras.*"},
                                log));
        const int status = child.wait(30000);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(status, 0) << text.str();
        EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
        EXPECT_EQ(text.str().find("SKIPPED"), std::string::npos) << text.str();
        return;
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    ASSERT_TRUE(umockdev_in_mock_environment());
    MaskRecorder recorder;
    {
        DeviceHandlerOSX handler(systemevents::createSystemEvents());
        handler.addListener(&recorder);
        // Adding a device sends its "add" uevent; removing it does not, so the test sends "remove".
        gchar* camera = umockdev_testbed_add_device(testbed, "video4linux", "video0", nullptr, "name",
                                                    "Umockdev Camera", nullptr, "ID_V4L_PRODUCT", "Umockdev Camera",
                                                    nullptr);
        ASSERT_NE(camera, nullptr);
        gchar* card = umockdev_testbed_add_device(testbed, "sound", "card7", nullptr, "id", "Headset", nullptr,
                                                  nullptr);
        ASSERT_NE(card, nullptr);
        umockdev_testbed_uevent(testbed, camera, "remove");
        umockdev_testbed_remove_device(testbed, camera);
        // The uevents arrive in order: the sound card's would come before the removal.
        EXPECT_TRUE(waitFor([&] { return recorder.get().size() >= 2; }));
        handler.removeListener(&recorder);
        g_free(camera);
        g_free(card);
    }
    EXPECT_EQ(recorder.get(), (std::vector<int>{DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER,
                                                DeviceChangeListener::CHANGED_TYPE_VIDEO_CAPTURER}));
    g_object_unref(testbed);
#endif
}

}  // namespace umockdev_cameras
