/*
 * Hands JSON notification lists to a manager running on fake sound devices, then checks both the
 * verdict and the entries returned through the vector.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/notification/NotificationCfgMgr.h"
#include "devicemodel/UniDevice.h"
#include "media/tests/support/ManagerFakes.h"

namespace {

using namespace manager_fakes;

// The name goes into the JSON unescaped, so it must hold no quote or backslash.
std::string entry(const char* device) {
    return std::string("{\"device\":\"") + device +
           "\",\"deviceClass\":\"RendererAudio\",\"resource\":\"wav/tone.wav\"}";
}

}  // namespace

// A new notification list from the settings commands: the entries whose
// device is not there come back to the caller, the others ring.
TEST(MediaManagerRingList, ANewListHandsBackTheEntriesItCannotUse) {
    ManagerRig rig;
    rig.addSound(soundDevice("spk", "Speaker", false, true));
    // "-" asks for no device, so the zero result below depends on the speaker alone.
    CfgParams cfg = rig.settings("-", "Speaker", "-");
    ASSERT_EQ(rig.manager->applySettings(cfg, false), 0u);

    std::vector<UniRef<NotificationCfgEntry>> invalid;
    const std::string list = "[" + entry("Speaker") + "," + entry("Gone") + "]";
    // One unusable entry is enough for false, although "Speaker" is valid.
    EXPECT_FALSE(rig.manager->setRingNotifications(UniStr(list.c_str()), &invalid));
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(invalid[0]->getDeviceName(), UniStr("Gone"));
    EXPECT_EQ(invalid[0]->getResourceName(), UniStr("wav/tone.wav"));

    // Emptied first, so that the check below can't trip over the "Gone" entry.
    invalid.clear();
    EXPECT_TRUE(rig.manager->setRingNotifications(UniStr(("[" + entry("Speaker") + "]").c_str()),
                                                  &invalid));
    EXPECT_TRUE(invalid.empty());
    // An empty list succeeds, and the vector may be null.
    EXPECT_TRUE(rig.manager->setRingNotifications(UniStr("[]"), nullptr));
}
