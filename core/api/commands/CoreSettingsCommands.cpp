/*
 * Answers the interface's reading and changing of the core settings through a host that stands for
 * the core. A read builds JSON from one snapshot. A change reads the new values into a copy of the
 * current parameters, compares the copy with the untouched original to find which immediate
 * effects are due, and then hands the copy to the host's store. Problems gather in a "reason"
 * array on the way, and the updated event follows only when the store took the values.
 */
#include "api/commands/CoreSettingsCommands.h"

#include <vector>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/CoreSettingsHost.h"
#include "api/commands/CoreSettingsObject.h"
#include "api/commands/ParamReader.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// What the sender asks to have restarted along with the change; a flag that is absent stays false.
struct ReinitFlags {
    bool endpoints = false;
    bool audio = false;
    bool video = false;
};

// The three Booleans beside "coreSettings": a value that is not a Boolean is
// logged with the expected type "bool" and counts as false.
ReinitFlags readReinitFlags(ParamReader& reader) {
    ReinitFlags flags;
    auto read = [&reader](std::string_view name, bool& value) {
        const ParamSpec spec{
            .name = name, .type = ParamType::BOOL, .mode = ParamMode::SILENT, .expected = "bool"};
        // Anything but a properly given value is forced to false, so a mistyped flag cannot
        // request a restart.
        if (reader.read(spec, value) != ParamRead::GIVEN) value = false;
    };
    read("reinitEndpoints", flags.endpoints);
    read("reinitAudioSubsystem", flags.audio);
    read("reinitVideoSubsystem", flags.video);
    return flags;
}

// Wraps the refused entries in one object, so they take a single place in the "reason" array
// however many there are.
JSON_object rejectedObject(const std::vector<RejectedNotification>& rejected) {
    JSON_array entries;
    for (const RejectedNotification& entry : rejected) {
        JSON_object item;
        item.set(UniStr("device"), JSON_primitive(entry.device));
        item.set(UniStr("deviceClass"), JSON_primitive(entry.deviceClass));
        item.set(UniStr("resource"), JSON_primitive(entry.resource));
        entries.add(item);
    }
    JSON_object object;
    object.set(UniStr("ringNotificationInvalidEntries"), entries);
    return object;
}

// The immediate effects, in their order, then the store's apply; whether the
// store took the values.
bool apply(CoreSettingsHost& host, const CfgParams& before, CfgParams& copy,
           const ReinitFlags& flags, JSON_array& reason) {
    if (copy.enableAEC != before.enableAEC) host.setUseAEC(copy.enableAEC, copy.aecAlgorithm);
    if (copy.useDEN != before.useDEN) host.setUseDEN(copy.useDEN);
    // Rejected entries are reported but do not stop the change. If the store then returns 0, the
    // answer is "returnValue" true together with a "reason".
    if (copy.ringNotifications.view() != before.ringNotifications.view()) {
        std::vector<RejectedNotification> rejected;
        host.setRingNotifications(copy.ringNotifications, rejected);
        if (!rejected.empty()) reason.add(rejectedObject(rejected));
    }
    host.applyVideoDenoise(copy);
    // The flags are passed inverted, as the host is told what not to restart: all three false in
    // the command gives true, true, true here.
    const int refused = host.setCfgParams(copy, !flags.audio, !flags.video, !flags.endpoints);
    if (refused != 0) reason.add(JSON_primitive("SIPEndpointInUse"));
    // The display is updated whatever the store returned, provided there is a handler to update.
    const UniRef<OnCallGuiHandler> gui = host.getOnCallGuiHandler();
    if (gui) {
        gui->showHUD(!copy.inCallHUDdisabled);
        gui->setPipPositions(copy.pipPositionLeft, copy.pipPositionRight, copy.pipPositionTop,
                             copy.pipPositionBottom);
    }
    return refused == 0;
}

}  // namespace

namespace CoreSettingsCommands {

bool getCoreSettings(CommandContext& context, CoreSettingsHost& host) {
    // One snapshot feeds the whole answer, apart from what the builder asks of the host itself.
    const CoreSettingsSnapshot snapshot = host.snapshot();
    JSON_object settings;
    buildCoreSettings(snapshot, host.isHighEndVideoEnabled(), host, settings);
    context.result.set(UniStr("coreSettings"), settings);
    return true;
}

bool setCoreSettings(CommandContext& context, CoreSettingsHost& host) {
    // Kept const as the yardstick for the comparisons below; the new values go into a second copy.
    const CfgParams before = host.getCfgParams();
    ParamReader reader(context);
    const JSON_object* settings = nullptr;
    reader.read({.name = "coreSettings", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
                settings);
    // Leaving here keeps the settings pointer from being dereferenced when no object was given,
    // and nothing has been changed yet.
    if (reader.failed()) return false;
    const ReinitFlags flags = readReinitFlags(reader);

    CfgParams copy = before;
    // This second reader looks inside "coreSettings" but shares the command's result and channel.
    ParamReader settingsReader(*settings, context.result, &context.channel, "setCoreSettings");
    const bool highEnd = host.isHighEndVideoEnabled();
    const CoreSettingsRead read = readCoreSettings(settingsReader, *settings, highEnd, host, copy);
    // The stay-on-top switch takes effect at once, whatever follows.
    if (copy.topmost != before.topmost) {
        if (const UniRef<OnCallGuiHandler> gui = host.getOnCallGuiHandler())
            gui->setTopmost(copy.topmost);
    }

    JSON_array reason;
    bool applied = false;
    if (!read.acceptable) {
        reason.add(JSON_primitive("noValidValueFound"));
    } else {
        // Debug settings go first and are not undone if the store then refuses the rest.
        if (read.debugGiven) host.applyDebugSettings(read.debugObject);
        applied = apply(host, before, copy, flags, reason);
    }
    context.result.set(UniStr("returnValue"), JSON_primitive(applied));
    // Left out when empty, so a change without complaints answers "returnValue" alone from this
    // step.
    if (reason.getCount() > 0) context.result.set(UniStr("reason"), reason);
    if (applied) {
        JSON_object details;
        details.set(UniStr("notification"), JSON_primitive("updated"));
        context.channel.postEvent(UniStr("coreSettingsNotification"), details);
    }
    return true;
}

}  // namespace CoreSettingsCommands
