// The core's camera fallback with cameras of umockdev's testbed: two V4L2
// nodes whose requests a handler of the test answers, found by the real
// camera back-end's scan of /dev; the configured camera removed, the core
// hears it through its own udev source and falls back to the other one;
// added again, it is restored.
//
// The testbed works only in a process under its preload library, so the
// test runs itself again under umockdev-wrapper.

#include <linux/videodev2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/StandaloneDevicesIni.h"
#include "app/tests/support/StartedCore.h"
#include "devices/video/MMEnumeratorCapturerVideoAVF.h"
#include "services/config/TaveshCfg.h"
#include "services/host/CoreResult.h"
#include "settings/UserSettingsParams.h"
#include "support/AppTestFolders.h"
#include "support/FakeApplicationChannel.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/UmockdevRerun.h"
#include "testsupport/WaitFor.h"

#ifdef UNI_HAVE_UMOCKDEV
#include <umockdev.h>
#endif

namespace {

using test_wait::waitFor;
using umockdev_rerun::underUmockdevPreload;

int countEvents(FakeApplicationChannel& channel, const std::string& prefix) {
    int count = 0;
    for (const std::string& text : channel.eventTexts())
        if (text.rfind(prefix, 0) == 0) ++count;
    return count;
}

#ifdef UNI_HAVE_UMOCKDEV

// One emulated camera: what its node answers.
struct FakeCamera {
    const char* node;  // "video0"
    const char* card;
    const char* busInfo;
};

// Copies `value` into the caller's argument of the request.
template <typename T>
bool answer(UMockdevIoctlClient* client, const T& value) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
    }
    umockdev_ioctl_data_update(data, 0, reinterpret_cast<guint8*>(const_cast<T*>(&value)),
                               sizeof(T));
    umockdev_ioctl_data_unref(data);
    umockdev_ioctl_client_complete(client, 0, 0);
    return true;
}

// Reads the caller's argument of the request (the index fields of the
// enumerations).
template <typename T>
bool readArgument(UMockdevIoctlClient* client, T* value) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(T), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        return false;
    }
    guint8* bytes = nullptr;
    gint length = 0;
    // Both the resolved part and the copy of its bytes are ours.
    umockdev_ioctl_data_retrieve(data, &bytes, &length);
    umockdev_ioctl_data_unref(data);
    const bool whole = bytes != nullptr && length >= static_cast<gint>(sizeof(T));
    if (whole) std::memcpy(value, bytes, sizeof(T));
    g_free(bytes);
    return whole;
}

// Answers the request with an error (handled: the signal stops here).
gboolean fail(UMockdevIoctlClient* client, int error) {
    umockdev_ioctl_client_complete(client, -1, error);
    return TRUE;
}

// A 640x480 YUYV camera at 30 frames a second: the capability, format and
// rate requests the back-end makes while it lists and opens a camera.
gboolean onCameraRequest(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    const FakeCamera& camera = *static_cast<const FakeCamera*>(self);
    const gulong request = umockdev_ioctl_client_get_request(client);
    if (request == VIDIOC_QUERYCAP) {
        v4l2_capability caps{};
        std::snprintf(reinterpret_cast<char*>(caps.driver), sizeof caps.driver, "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(caps.card), sizeof caps.card, "%s", camera.card);
        std::snprintf(reinterpret_cast<char*>(caps.bus_info), sizeof caps.bus_info, "%s",
                      camera.busInfo);
        caps.device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        caps.capabilities = caps.device_caps | V4L2_CAP_DEVICE_CAPS;
        return answer(client, caps);
    }
    if (request == VIDIOC_ENUM_FMT) {
        v4l2_fmtdesc desc{};
        if (!readArgument(client, &desc)) return fail(client, EFAULT);
        if (desc.index != 0 || desc.type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(client, EINVAL);
        desc.pixelformat = V4L2_PIX_FMT_YUYV;
        return answer(client, desc);
    }
    if (request == VIDIOC_ENUM_FRAMESIZES) {
        v4l2_frmsizeenum size{};
        if (!readArgument(client, &size)) return fail(client, EFAULT);
        if (size.index != 0 || size.pixel_format != V4L2_PIX_FMT_YUYV) return fail(client, EINVAL);
        size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size.discrete.width = 640;
        size.discrete.height = 480;
        return answer(client, size);
    }
    if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
        v4l2_frmivalenum interval{};
        if (!readArgument(client, &interval)) return fail(client, EFAULT);
        if (interval.index != 0 || interval.pixel_format != V4L2_PIX_FMT_YUYV ||
            interval.width != 640 || interval.height != 480)
            return fail(client, EINVAL);
        interval.type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval.discrete.numerator = 1;
        interval.discrete.denominator = 30;
        return answer(client, interval);
    }
    if (request == VIDIOC_G_FMT || request == VIDIOC_S_FMT || request == VIDIOC_TRY_FMT) {
        v4l2_format format{};
        if (!readArgument(client, &format)) return fail(client, EFAULT);
        if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(client, EINVAL);
        format.fmt.pix.width = 640;
        format.fmt.pix.height = 480;
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        format.fmt.pix.bytesperline = 640 * 2;
        format.fmt.pix.sizeimage = 640 * 480 * 2;
        return answer(client, format);
    }
    if (request == VIDIOC_G_PARM || request == VIDIOC_S_PARM) {
        v4l2_streamparm parm{};
        if (!readArgument(client, &parm)) return fail(client, EFAULT);
        if (parm.type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(client, EINVAL);
        parm.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm.parm.capture.timeperframe.numerator = 1;
        parm.parm.capture.timeperframe.denominator = 30;
        return answer(client, parm);
    }
    // Controls and everything else: not offered (the answer of a driver without them).
    return fail(client,
                request == VIDIOC_QUERYCTRL || request == VIDIOC_QUERY_EXT_CTRL ? EINVAL : ENOTTY);
}

// Plugs the camera's node into the testbed: its sysfs device, its node and
// the request handler on it. A device with a DEVNAME gets only the testbed's
// record of its numbers (dev/.node/<node>), no $UMOCKDEV_DIR/dev/<node>: the
// preload library redirects /dev and /dev/<node> only where that file
// exists, so without it the scan of /dev finds nothing and the open fails
// with ENOENT. The record format's "N:" line makes a pseudo-terminal there,
// which the testbed cannot make a second time for the same name; an empty
// file of our own is all the handler needs.
std::string nodeFile(UMockdevTestbed* testbed, const FakeCamera& camera) {
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    const std::string path = std::string(root) + "/dev/" + camera.node;
    g_free(root);
    return path;
}

std::string plug(UMockdevTestbed* testbed, const FakeCamera& camera, UMockdevIoctlBase* handler,
                 int minor) {
    const std::string node = camera.node;
    const std::string record =
        "P: /devices/platform/" + std::string(camera.busInfo + 9) + "/video4linux/" + node +
        "\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/" + node +
        "\nE: MAJOR=81\nE: MINOR=" + std::to_string(minor) + "\nA: name=" + camera.card +
        "\nA: dev=81:" + std::to_string(minor) + "\n";
    // The node and its handler come first: the add uevent makes the core scan
    // at once.
    const std::string file = nodeFile(testbed, camera);
    g_mkdir_with_parents(file.substr(0, file.rfind('/')).c_str(), 0755);
    std::ofstream(file.c_str());
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, ("/dev/" + node).c_str(), handler, &error)) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
    }
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
        return "";
    }
    return "/sys/devices/platform/" + std::string(camera.busInfo + 9) + "/video4linux/" + node;
}

void unplug(UMockdevTestbed* testbed, const FakeCamera& camera, const std::string& sysfs) {
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed, (std::string("/dev/") + camera.node).c_str(),
                                       &error)) {
        ADD_FAILURE() << error->message;
        g_clear_error(&error);
    }
    // Removing a device sends no uevent of its own.
    umockdev_testbed_uevent(testbed, sysfs.c_str(), "remove");
    // The testbed takes the node away with the device.
    umockdev_testbed_remove_device(testbed, sysfs.c_str());
    struct stat info {};
    EXPECT_NE(stat(nodeFile(testbed, camera).c_str(), &info), 0);
}

void runWrapped() {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    ASSERT_NE(testbed, nullptr);
    ASSERT_TRUE(umockdev_in_mock_environment());
    const FakeCamera cameraA{"video0", "Umockdev Cam A", "platform:umockdev-a"};
    const FakeCamera cameraB{"video1", "Umockdev Cam B", "platform:umockdev-b"};
    UMockdevIoctlBase* handlerA = umockdev_ioctl_base_new();
    UMockdevIoctlBase* handlerB = umockdev_ioctl_base_new();
    g_signal_connect(handlerA, "handle-ioctl", G_CALLBACK(onCameraRequest),
                     const_cast<FakeCamera*>(&cameraA));
    g_signal_connect(handlerB, "handle-ioctl", G_CALLBACK(onCameraRequest),
                     const_cast<FakeCamera*>(&cameraB));
    std::string sysfsA = plug(testbed, cameraA, handlerA, 0);
    const std::string sysfsB = plug(testbed, cameraB, handlerB, 1);
    ASSERT_FALSE(sysfsA.empty());
    ASSERT_FALSE(sysfsB.empty());
    const std::string nameA =
        std::string(cameraA.busInfo) + MMEnumeratorCapturerVideoAVF::kSeparator + cameraA.card;
    const std::string nameB =
        std::string(cameraB.busInfo) + MMEnumeratorCapturerVideoAVF::kSeparator + cameraB.card;
    {
        AppTestFolders folders;
        writeStandaloneDevicesIni(folders, "-", "-", nameA);
        FakeApplicationChannel channel;
        TaveshApplicationJSON application("Tavesh", &channel);
        TaveshCore& core = *application.getCore();
        uint64_t first = 0;
        const uint64_t result = completeStartUp(core, &first);
        EXPECT_EQ(first, CoreResult::ERR_REQUEST_USERSETTINGS);
        ASSERT_EQ(result, 0u) << CoreResult::describe(result).c_str();
        std::shared_ptr<TaveshCfg> config = core.getCfg();
        EXPECT_EQ(std::string(config->getCameraDevice().c_str()), nameA);
        const UniStrList listed = core.getMediaManager()->getVideoCaptureDevices();
        ASSERT_EQ(listed.size(), 3);
        EXPECT_EQ(std::string(listed.get(1).c_str()), nameA);
        EXPECT_EQ(std::string(listed.get(2).c_str()), nameB);

        LogCapture log("MediaManager", UniLogger::LEVEL_WARN);
        channel.clearEvents();
        // A goes: the core hears the uevent through its own udev source.
        unplug(testbed, cameraA, sysfsA);
        EXPECT_TRUE(waitFor([&] { return countEvents(channel, "coreSettingsNotification") >= 1; }))
            << log.text() << testing::PrintToString(channel.eventTexts());
        EXPECT_EQ(std::string(config->getCameraDevice().c_str()), nameB);
        EXPECT_TRUE(log.has("Selected video capturer device \"" + nameA + "\" not found."))
            << log.text();
        EXPECT_TRUE(
            log.has("Falling back to first available video capturer device: \"" + nameB + "\"."))
            << log.text();
        EXPECT_GE(countEvents(channel, "videoDevicesChangedNotification"), 1);
        // The configured camera stays the configured one.
        EXPECT_EQ(std::string(core.getCfgParams().cameraDevice.c_str()), nameA);

        // A comes back: restored.
        sysfsA = plug(testbed, cameraA, handlerA, 0);
        EXPECT_TRUE(waitFor([&] { return countEvents(channel, "coreSettingsNotification") >= 2; }))
            << log.text() << testing::PrintToString(channel.eventTexts());
        EXPECT_TRUE(log.has("Restoring selected video capturer device \"" + nameA + "\"."))
            << log.text();
        EXPECT_EQ(std::string(config->getCameraDevice().c_str()), nameA);
        EXPECT_EQ(countEvents(channel, "coreSettingsNotification"), 2);
        config.reset();
        core.uninitialize();
    }
    g_object_unref(handlerA);
    g_object_unref(handlerB);
    g_object_unref(testbed);
}

#endif

TEST(TaveshCoreDevicesUmockdev, TheCameraFallsBackAndIsRestored) {
#ifndef UNI_HAVE_UMOCKDEV
    GTEST_SKIP() << "libumockdev-dev is not installed";
#else
    if (underUmockdevPreload()) {
        runWrapped();
        return;
    }
    if (!umockdev_rerun::wrapperInstalled())
        GTEST_SKIP() << "umockdev-wrapper (umockdev) is not installed";
    const umockdev_rerun::WrappedRun run =
        umockdev_rerun::runSelfWrapped("TaveshCoreDevicesUmockdev.*");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("SKIPPED"), std::string::npos) << run.output;
#endif
}

}  // namespace
