// The camera, microphone and speaker choice over the scripted back-ends: the
// best format, the rules' tables, the lists' refreshes with their order of
// publication, the camera hand-over timer, the suspended camera, the
// speakers' data sources and the volume and mute listeners.

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>

#include "StateDevicesFixture.h"
#include "platform/coreaudio/AudioDeviceList.h"
#include "platform/coreaudio/AudioObjects.h"
#include "testsupport/LogCapture.h"
#include "ui/state/AudioDevice.h"
#include "ui/state/DataManager.h"

namespace {

using state::AudioDevice;
using state::AudioDeviceList;
using state::AudioDeviceRef;
using state::CaptureDevice;
using state::CaptureDeviceList;
using state::CaptureDeviceRef;
using state::CaptureFormat;
using state::DataManager;
using state_devices_test::DevicesState;
namespace rules = state::device_rules;

constexpr uint32_t kBuiltIn = state::kCaptureTransportBuiltIn;

// A four-character code from its text (0 for none).
uint32_t code4(const char* text) {
    // A null text gives 0, which the speakers' table uses for a device without a data source.
    // Otherwise four bytes are read without a length check, so a shorter text must not be passed.
    if (text == nullptr) return 0;
    // The first character lands in the highest byte: "line" becomes 0x6C696E65. The step through
    // uint8_t keeps a character above 0x7F from being sign-extended where char is signed, which
    // would set bits in the higher bytes.
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}
// The microphone table needs this value to be neither 0 nor kBuiltIn: a device of transport 0 is
// skipped in the pass, and a built-in one gives way to the others.
constexpr uint32_t kUsb = 0x75736220;

// The id is derived from the name, so two cameras made with one name would also share their id.
// The tables therefore give each camera its own name.
CaptureDeviceRef camera(const QString& name, std::vector<CaptureFormat> formats) {
    auto d = std::make_shared<CaptureDevice>();
    d->uniqueID = "id-" + name;
    d->localizedName = name;
    d->formats = std::move(formats);
    return d;
}

// Only the audio type, the names and the transport are set, which is what the microphone rules are
// tested on. A transport of 0 makes a device that the pass over the list leaves out.
CaptureDeviceRef mic(const QString& name, uint32_t transport) {
    auto d = std::make_shared<CaptureDevice>();
    d->mediaType = state::CaptureMediaType::Audio;
    d->uniqueID = "id-" + name;
    d->localizedName = name;
    d->transportType = transport;
    return d;
}

// Without a source the type is 0. The object id is left as the constructor makes it, since the
// rules tell speakers apart by name and type.
AudioDeviceRef speaker(const QString& name, const char* source = nullptr) {
    auto d = std::make_shared<AudioDevice>();
    d->setName(name);
    d->setType(code4(source));
    return d;
}

// The text "none" for a null reference lets a table expect no device without a separate branch,
// and a failed check prints names instead of pointers.
QString nameOf(const CaptureDeviceRef& d) {
    return d ? d->localizedName : "none";
}
QString nameOf(const AudioDeviceRef& d) {
    return d ? d->name() : "none";
}

// --- the best format --------------------------------------------------------

TEST(StateDevices, BestFormatTakesWiderOrHigherFormatsAndTheLastOnesRate) {
    // The limited cases fit a bound of 1280x720: 1920x1080 is left out, and so is 1280x800, whose
    // width fits but whose height does not. The row with 640x960 after 1280x720 shows that more
    // height alone is enough to replace the format held so far, even with less width.
    const struct {
        const char* what;
        std::vector<CaptureFormat> formats;
        bool limited;
        double width, height;
        int fps;
    } cases[] = {
        {"none", {}, false, 0, 0, 0},
        {"widest wins",
         {{640, 480, {30}}, {1920, 1080, {30}}, {1280, 720, {60}}},
         false,
         1920,
         1080,
         30},
        {"several of the largest: the last one's rate",
         {{1920, 1080, {30}}, {1920, 1080, {15}}},
         false,
         1920,
         1080,
         15},
        {"highest maximum of a format's ranges",
         {{1280, 720, {10, 29.97, 24}}},
         false,
         1280,
         720,
         30},
        {"no range: rate 0", {{800, 600, {}}}, false, 800, 600, 0},
        {"higher but narrower is taken",
         {{1280, 720, {30}}, {640, 960, {25}}},
         false,
         640,
         960,
         25},
        {"the limit leaves out larger formats",
         {{640, 480, {30}}, {1920, 1080, {30}}, {1280, 720, {24}}},
         true,
         1280,
         720,
         24},
        {"the limit by height alone", {{640, 480, {30}}, {1280, 800, {30}}}, true, 640, 480, 30},
    };
    for (const auto& c : cases) {
        // The order of the formats matters. With 1920x1080 at 30 and then 1920x1080 at 15 the
        // expected rate is 15, because a format of equal size replaces the earlier one together
        // with its rate.
        const rules::BestSize best = rules::bestCaptureFormat(c.formats, c.limited);
        EXPECT_EQ(best.width, c.width) << c.what;
        EXPECT_EQ(best.height, c.height) << c.what;
        // The rate is compared after rounding: ranges with the maxima 10, 29.97 and 24 give 29.97,
        // which rounds to 30. A format without ranges keeps its size and gives 0.
        EXPECT_EQ(best.roundedRate(), c.fps) << c.what;
    }
}

// --- the camera rules --------------------------------------------------------

TEST(StateDevices, CameraRuleTable) {
    const CaptureDeviceRef hd = camera("HD", {{1280, 720, {30}}});
    const CaptureDeviceRef fullHd = camera("Full HD", {{1920, 1080, {30}}});
    // By width this camera would win every comparison here, but 0.2 frames a second rounds to 0,
    // which takes it out of the choice by width. It is still returned when nothing else is left.
    const CaptureDeviceRef stillWide = camera("Still", {{3840, 2160, {0.2}}});
    const CaptureDeviceRef ostrelA = camera("Ostrel A", {{640, 480, {30}}});
    // Wider than the first Ostrel camera, so that the row with both proves that the earlier one is
    // taken and width is not asked.
    const CaptureDeviceRef ostrelB = camera("Ostrel B", {{3840, 2160, {30}}});
    // The same size as the HD camera at twice the rate. Both orders are in the table, so a rule
    // that let the rate break the tie would fail one of them.
    const CaptureDeviceRef twinHd = camera("Twin HD", {{1280, 720, {60}}});
    // This camera is in none of the lists. It can only be returned as the preferred camera or as
    // the system's default, which shows that neither has to be listed.
    const CaptureDeviceRef elsewhere = camera("Elsewhere", {{320, 240, {30}}});
    const struct {
        const char* what;
        CaptureDeviceList list;
        CaptureDeviceRef preferred, systemDefault;
        CaptureDeviceRef wanted;
        bool ostrel;
    } cases[] = {
        {"empty list", {}, nullptr, nullptr, nullptr, false},
        {"preferred even when not listed", {hd, fullHd}, elsewhere, hd, elsewhere, false},
        {"the first of two Ostrel", {hd, ostrelA, ostrelB}, nullptr, nullptr, ostrelA, true},
        {"Ostrel over a wider camera", {ostrelA, fullHd}, nullptr, nullptr, ostrelA, true},
        {"the widest", {hd, fullHd}, nullptr, hd, fullHd, false},
        {"a rate rounding to 0 never wins by width", {hd, stillWide}, nullptr, nullptr, hd, false},
        {"of equal widths the earlier", {hd, twinHd}, nullptr, nullptr, hd, false},
        {"of equal widths the earlier, either order",
         {twinHd, hd},
         nullptr,
         nullptr,
         twinHd,
         false},
        {"none with a rate: the system's default",
         {stillWide},
         nullptr,
         elsewhere,
         elsewhere,
         false},
        {"none with a rate, no default: the first",
         {stillWide},
         nullptr,
         nullptr,
         stillWide,
         false},
    };
    for (const auto& c : cases) {
        // The flag starts as the opposite of what is expected, so a path through chooseCamera that
        // forgets to write it fails, the one for the empty list included.
        bool ostrel = !c.ostrel;
        // Comparing names is enough to identify the camera, since no two cameras in this table
        // share one.
        EXPECT_EQ(nameOf(rules::chooseCamera(c.list, c.preferred, c.systemDefault, &ostrel)),
                  nameOf(c.wanted))
            << c.what;
        EXPECT_EQ(ostrel, c.ostrel) << c.what;
    }
}

// --- the microphone rules ----------------------------------------------------

TEST(StateDevices, MicrophoneRuleTable) {
    // Two built-in microphones are needed to show that the first is kept when the list holds
    // nothing else.
    const CaptureDeviceRef builtIn = mic("Built-in Microphone", kBuiltIn);
    const CaptureDeviceRef builtIn2 = mic("Built-in Line", kBuiltIn);
    const CaptureDeviceRef usb = mic("USB Mic", kUsb);
    const CaptureDeviceRef headset = mic("USB Headset", kUsb);
    const CaptureDeviceRef webcamMic = mic("Webcam", kUsb);
    const CaptureDeviceRef conference = mic("Ostrel Bar", kUsb);
    // Transport 0 keeps this device out of the pass, even when it stands first. It is returned as
    // the last resort, when the list offers nothing else and there is no default.
    const CaptureDeviceRef silent = mic("Aggregate", 0);
    // Speakers and microphones are paired by name: this one has the name of the headset's
    // microphone, so choosing it as the speaker brings that microphone along, although another USB
    // microphone comes earlier in the list.
    const AudioDeviceRef usbHeadset = speaker("USB Headset");
    const AudioDeviceRef jack = speaker("Built-in Output", "hdpn");
    // A plain speaker with the name of the USB microphone, so that the two count as one device.
    // With the webcam selected, the pass first finds "USB Mic", sees that it is the speaker too,
    // and the microphone named "Webcam" is taken instead.
    const AudioDeviceRef usbSpeaker = speaker("USB Mic");
    // Speaker, microphone and camera all carry the name "Webcam" in the last row. Changing to the
    // camera's microphone would lead back to the same device, so the candidate stays.
    const AudioDeviceRef webcamSpeaker = speaker("Webcam");
    // No formats are needed, because the microphone rules look for the camera's microphone by the
    // camera's name.
    const CaptureDeviceRef webcam = camera("Webcam", {});
    const struct {
        const char* what;
        CaptureDeviceList list;
        CaptureDeviceRef preferred, systemDefault;
        AudioDeviceRef speaker;
        CaptureDeviceRef camera;
        CaptureDeviceRef wanted;
    } cases[] = {
        {"empty list", {}, nullptr, nullptr, nullptr, nullptr, nullptr},
        {"preferred as it is, even with a headset",
         {builtIn, headset},
         webcamMic,
         nullptr,
         usbHeadset,
         nullptr,
         webcamMic},
        {"first not built in", {builtIn, usb, headset}, nullptr, nullptr, nullptr, nullptr, usb},
        {"built-in only: the first",
         {builtIn, builtIn2},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         builtIn},
        {"transport 0 skipped", {silent, builtIn}, nullptr, nullptr, nullptr, nullptr, builtIn},
        {"Ostrel ends the pass",
         {usb, conference, headset},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         conference},
        {"all transport 0: the default", {silent}, nullptr, builtIn, nullptr, nullptr, builtIn},
        {"all transport 0, no default: the first",
         {silent},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         silent},
        {"a USB headset as speaker: its microphone",
         {builtIn, usb, headset},
         nullptr,
         nullptr,
         usbHeadset,
         nullptr,
         headset},
        {"headphones in the jack: the built-in microphone",
         {usb, builtIn},
         nullptr,
         nullptr,
         jack,
         nullptr,
         builtIn},
        {"jack without a built-in microphone seen: the candidate",
         {usb},
         nullptr,
         nullptr,
         jack,
         nullptr,
         usb},
        {"speaker and microphone one device: the camera's microphone",
         {usb, webcamMic},
         nullptr,
         nullptr,
         usbSpeaker,
         webcam,
         webcamMic},
        {"one device, no camera: the candidate",
         {usb, webcamMic},
         nullptr,
         nullptr,
         usbSpeaker,
         nullptr,
         usb},
        {"one device that is the camera: the candidate",
         {webcamMic, usb},
         nullptr,
         nullptr,
         webcamSpeaker,
         webcam,
         webcamMic},
    };
    for (const auto& c : cases) {
        // The speaker and the camera are passed as plain pointers, null when there is none, while
        // the table's references keep them alive during the call.
        EXPECT_EQ(nameOf(rules::chooseMicrophone(c.list, c.preferred, c.systemDefault,
                                                 c.speaker.get(), c.camera.get())),
                  nameOf(c.wanted))
            << c.what;
    }
}

// --- the speaker rules -------------------------------------------------------

TEST(StateDevices, SpeakerRuleTable) {
    // This speaker and the next have the same name and differ only in their data source, as one
    // built-in output does when headphones are plugged in. The rules must therefore look at the
    // type as well as the name.
    const AudioDeviceRef internal = speaker("Built-in Output", "ispk");
    const AudioDeviceRef jack = speaker("Built-in Output", "hdpn");
    const AudioDeviceRef loud = speaker("USB Speakers");
    const AudioDeviceRef loud2 = speaker("HDMI Speakers");
    const AudioDeviceRef headset = speaker("USB Headset");
    const AudioDeviceRef ostrel = speaker("Ostrel Bar");
    const AudioDeviceRef airplay = speaker("AirPlay Living Room");
    const AudioDeviceRef parallels = speaker("Parallels Output");
    // An unnamed device would equal an empty preference if names were simply compared. The row
    // with both expects the built-in speakers, so an empty preference has to count as none.
    const AudioDeviceRef unnamed = speaker("");
    const struct {
        const char* what;
        AudioDeviceList list;
        QString preferred;
        AudioDeviceRef wanted;
    } cases[] = {
        {"empty", {}, "", nullptr},
        {"preferred by name", {internal, loud, airplay}, "AirPlay Living Room", airplay},
        {"unknown preference: the rules", {internal, loud}, "auto", loud},
        {"empty preference matches no unnamed device", {unnamed, internal}, "", internal},
        {"built-in speakers alone", {internal}, "", internal},
        {"external over built-in speakers", {internal, loud}, "", loud},
        {"external over built-in speakers, either order", {loud, internal}, "", loud},
        {"only loudspeakers: the first", {loud2, loud}, "", loud2},
        {"jack over loudspeakers", {loud, jack}, "", jack},
        {"jack over loudspeakers, either order", {jack, loud}, "", jack},
        {"headset over the jack", {jack, headset}, "", headset},
        {"headset over the jack, either order", {headset, jack}, "", headset},
        {"jack then Ostrel: the later", {jack, ostrel}, "", ostrel},
        {"Ostrel then jack: the later", {ostrel, jack}, "", jack},
        {"Ostrel over built-in speakers", {internal, ostrel}, "", ostrel},
        {"Ostrel over built-in speakers, either order", {ostrel, internal}, "", ostrel},
        {"Ostrel over loudspeakers", {loud, ostrel}, "", ostrel},
        {"Ostrel over loudspeakers, either order", {ostrel, loud}, "", ostrel},
        {"AirPlay never by rule", {airplay, internal}, "", internal},
        {"Parallels never by rule", {parallels, internal}, "", internal},
        {"AirPlay as the first when the rules choose nothing", {airplay, loud}, "", airplay},
    };
    for (const auto& c : cases) {
        // The named list, as the refresh makes it.
        AudioDeviceList named;
        // The rules get two lists: every device, and those with a name. An unnamed device is thus
        // in the first list but not in the second, in the order of the first.
        for (const AudioDeviceRef& d : c.list) {
            if (!d->name().isEmpty()) named.push_back(d);
        }
        // Loudspeakers win over the built-in speakers but are no choice by themselves. With
        // AirPlay first and USB Speakers second the rules find nothing and the first device,
        // AirPlay, is returned. Two loudspeakers alone likewise give the first.
        const AudioDeviceRef chosen = rules::chooseSpeaker(c.list, named, c.preferred);
        EXPECT_EQ(nameOf(chosen), nameOf(c.wanted)) << c.what;
        // The names cannot tell the built-in speakers from the jack, as both are "Built-in
        // Output", so the object itself is compared too. The check before it is there for its
        // readable message.
        EXPECT_EQ(chosen.get(), c.wanted.get()) << c.what;
    }
}

// A device counts as built in by its name, and as headphones either by the source "hdpn" or by a
// name with "headset" in any case. So "Built-in Headset" on "line" is shown as the headphone jack,
// although its type still reads "Line Out (line)".
TEST(StateDevices, AudioDeviceTextsAndKinds) {
    const struct {
        QString name;
        const char* source;
        bool builtIn, headphone;
        QString displayName, displayType;
    } cases[] = {
        {"Built-in Output", "ispk", true, false, "Built-in Speakers", "Internal Speakers (ispk)"},
        {"Built-in Output", "espk", true, false, "Built-in Speakers", "External Speakers (espk)"},
        {"Built-in Output", "hdpn", true, true, "Built-in Headphone Jack", "Headphones (hdpn)"},
        {"Built-in Output", "line", true, false, "Built-in Speakers", "Line Out (line)"},
        {"Built-in Output", "spdf", true, false, "Built-in Speakers", "SPDIF Out (spdf)"},
        {"Built-in Headset", "line", true, true, "Built-in Headphone Jack", "Line Out (line)"},
        {"USB HEADSET", nullptr, false, true, "USB HEADSET", ""},
        {"HDMI", "hdmi", false, false, "HDMI", "hdmi"},
    };
    for (const auto& c : cases) {
        const AudioDeviceRef d = speaker(c.name, c.source);
        EXPECT_EQ(d->isBuiltIn(), c.builtIn) << c.name.toStdString() << c.source;
        EXPECT_EQ(d->isHeadphone(), c.headphone) << c.name.toStdString();
        // Speaker and headphones exclude each other: each device is exactly one of the two.
        EXPECT_EQ(d->isSpeaker(), !c.headphone);
        EXPECT_EQ(d->displayableName(), c.displayName);
        EXPECT_EQ(d->displayableType(), c.displayType);
        // The id 4294967295 is the largest 32-bit value, which a device shows until it is given an
        // id; speaker() sets none. The text is checked only up to "raw=", so the number after it
        // is left open.
        EXPECT_TRUE(d->description().contains(" name=" + c.name +
                                              ", id=4294967295, type=" + c.displayType + " raw="))
            << d->description().toStdString();
    }
}

// --- the enumeration ---------------------------------------------------------

TEST(StateDevices, AudioDeviceListKeepsDevicesOfTheDirectionAndLogsItsFailure) {
    coreaudio::FakeBackend sound;
    // The expected results show how the fields are read: the id text, the name, the object id,
    // then the input and output channels. With 0 inputs and 2 outputs this device belongs to the
    // output list.
    sound.addDevice(state_devices_test::fakeSound({"out", "Speakers", 3, 0, 2}));
    sound.addDevice(state_devices_test::fakeSound({"mic", "Mic", 4, 1, 0}));
    // A device without an id text is left out of the result, while the one without a name further
    // down stays in with an empty name.
    sound.addDevice(state_devices_test::fakeSound({"", "No id", 5, 0, 2}));
    // The name is 1024 bytes long: 1022 letters and one character of two bytes. A plain cut at
    // 1023 would keep half of that character, so the whole character has to go and 1022 bytes
    // remain.
    sound.addDevice(
        state_devices_test::fakeSound({"long", std::string(1022, 'a') + "\xc3\xa9", 6, 0, 2}));
    sound.addDevice(state_devices_test::fakeSound({"noname", "", 7, 0, 1}));
    // The lists start with old entries, so the checks below fail if the function appends to them
    // instead of replacing their contents.
    std::vector<std::string> names{"stale"}, uids{"stale"};
    std::vector<uint32_t> ids{99};
    LogCapture lines("ListAudioDevicesTest", UniLogger::LEVEL_DEBUG);
    // False asks for outputs, which leaves out the microphone with its 0 output channels. The
    // three results run in parallel: position 1 is "long" with id 6 in each of them.
    ASSERT_TRUE(coreaudio::listAudioDevices(false, lines.logger(), &names, &uids, &ids, &sound));
    EXPECT_EQ(uids, (std::vector<std::string>{"out", "long", "noname"}));
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 6, 7}));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "Speakers");
    // Cut at 1023 bytes, not inside the last character.
    EXPECT_EQ(names[1], std::string(1022, 'a'));
    EXPECT_EQ(names[2], "");
    sound.failListDevices = true;
    // The list of ids may be left out by passing null. On failure the other two come back empty,
    // so the names of the successful call before it cannot be mistaken for current ones.
    EXPECT_FALSE(
        coreaudio::listAudioDevices(false, lines.logger(), &names, &uids, nullptr, &sound));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(uids.empty());
    // The capture has been running since before the first call, so a count of one also shows that
    // the successful listing logged nothing.
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0], "AudioHardwareGetPropertyInfo failed: error -53");
}

// --- cameras through the state -----------------------------------------------

TEST(StateDevices, CameraRefreshChoosesBeforeItPublishesTheList) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.addCamera({"c2", "Room camera", {{1920, 1080, 30}}});
    QStringList seen;
    // The observer reads the selected camera at the moment the list is published. If the list came
    // first, the text would end in "chosen none". Microphones are published in the opposite order,
    // which their own test checks.
    s.data->addObserver("videoDevices", [&](const QVariant&) {
        seen << "list with " + DevicesState::names(s.data->videoDevices.get()).join(",") +
                    " chosen " + nameOf(s.data->selectedVideoDevice.get());
    });
    s.data->refreshCaptureVideoDevices();
    EXPECT_EQ(seen, QStringList{"list with Webcam,Room camera chosen Room camera"});
    // The same devices again: nothing changes, nothing is handed over twice.
    s.data->refreshCaptureVideoDevices();
    EXPECT_EQ(seen.size(), 1);
    // The camera is not handed over during the refresh but by a timer on the test's clock, and
    // both refreshes together leave just one.
    EXPECT_EQ(s.clock.runPending(), 1);
    EXPECT_EQ(s.facade.calls, QStringList{"camera c2 Room camera"});
}

TEST(StateDevices, SelectionsWithinOnePassReachTheCoreOnce) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.data->refreshCaptureVideoDevices();
    // Each of these selects the same camera again before the clock has run, so they share the
    // hand-over that the refresh has scheduled.
    s.data->updateSelectedVideoDeviceFromPreference();
    s.data->updateSelectedVideoDeviceFromPreference();
    s.clock.runPending();
    EXPECT_EQ(s.facade.calls, QStringList{"camera c1 Webcam"});
    // Without a camera nothing is scheduled.
    s.facade.calls.clear();
    // Taking the camera away makes the next refresh clear the selection. The earlier timer has
    // already run, so a count of 0 means that losing the camera schedules no hand-over of its own.
    s.cameras.devices.clear();
    s.data->refreshCaptureVideoDevices();
    EXPECT_EQ(s.data->selectedVideoDevice.get(), nullptr);
    EXPECT_EQ(s.clock.runPending(), 0);
    EXPECT_TRUE(s.facade.calls.isEmpty());
}

TEST(StateDevices, PreferredCameraIsLookedUpAmongAllCameras) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.addCamera({"c2", "Document camera", {{640, 480, 30}}});
    // The preference names a camera that is absent from the list passed below. It is found by its
    // id among the back-end's cameras, so the narrower list does not hide it.
    s.prefer("zunCameraID", "c2");
    const CaptureDeviceRef webcamOnly = camera("Webcam", {{1280, 720, {30}}});
    EXPECT_EQ(nameOf(s.data->findBestVideoDevice({webcamOnly})), "Document camera");
    // No camera has the id "auto", so the preference finds nothing and the rules choose from the
    // list that was passed.
    s.prefer("zunCameraID", "auto");
    EXPECT_EQ(nameOf(s.data->findBestVideoDevice({webcamOnly})), "Webcam");
    // A list without a usable camera: the system's default.
    s.cameras.defaultIndex = 1;
    EXPECT_EQ(nameOf(s.data->findBestVideoDevice({camera("Still", {{1920, 1080, {0}}})})),
              "Document camera");
}

TEST(StateDevices, BestSizeForDeviceLogsAndGivesTheRoundedRate) {
    DevicesState s;
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    // The start value of -1 is no possible rate, so the check for 15 shows that the function wrote
    // its result.
    int fps = -1;
    // 1920x1080 is the larger format and wins despite its lower rate. Its 14.6 is rounded to 15
    // for the caller, while the log line shows both numbers.
    const QSizeF size = s.data->findBestSizeForDevice(
        *camera("Webcam", {{1280, 720, {29.97}}, {1920, 1080, {14.6}}}), &fps, false);
    EXPECT_EQ(size, QSizeF(1920, 1080));
    EXPECT_EQ(fps, 15);
    EXPECT_EQ(lines.lines().back(),
              "-[DataManager findBestSizeForDevice:bestFps:limitedToMax:] 1920x1080p15(14.6) for "
              "Webcam");
    // The rate may be left out by passing null. The camera's one format is over the limit, so
    // nothing remains and the size is 0x0 rather than the nearest larger one.
    EXPECT_EQ(s.data->findBestSizeForDevice(*camera("Webcam", {{1920, 1080, {30}}}), nullptr, true),
              QSizeF(0, 0));
}

// A suspended camera is selected away and back, so that its observers
// restart their capture; the hand-over reaches the core once.
TEST(StateDevices, SuspendedCameraGoesAndComesBack) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.data->refreshCaptureVideoDevices();
    // The hand-over of the first selection has to run and be forgotten here; otherwise the single
    // call expected at the end could be this one.
    s.clock.runPending();
    s.facade.calls.clear();
    QStringList seen;
    // Every step of the selection is recorded, the empty one in between as well, because that
    // passing "none" is what this test is about.
    s.data->addObserver("selectedVideoDevice", [&](const QVariant&) {
        const CaptureDeviceRef d = s.data->selectedVideoDevice.get();
        seen << (d ? d->localizedName + (d->suspended ? " suspended" : " running") : "none");
    });
    // A change that is not the selected camera's suspended flag: nothing.
    s.data->postCaptureDeviceNotice("changed");
    // A notice is handled on the main queue, not inside the post, so the queue has to be drained
    // before the selection is looked at.
    DevicesState::drainMainQueue();
    EXPECT_TRUE(seen.isEmpty());
    // The back-end's state changes before the notice is posted, because the notice carries no
    // details and the state reads the cameras again when it handles it.
    s.cameras.devices[0].info.suspended = true;
    s.data->postCaptureDeviceNotice("changed");
    DevicesState::drainMainQueue();
    EXPECT_EQ(seen, (QStringList{"none", "Webcam suspended"}));
    s.cameras.devices[0].info.suspended = false;
    s.data->postCaptureDeviceNotice("changed");
    DevicesState::drainMainQueue();
    EXPECT_EQ(seen, (QStringList{"none", "Webcam suspended", "none", "Webcam running"}));
    s.clock.runPending();
    // The selection changed four times, but the clock stood still meanwhile, so one timer covers
    // both rounds and hands over the camera selected at the end.
    EXPECT_EQ(s.facade.calls, QStringList{"camera c1 Webcam"});
}

TEST(StateDevices, ConnectedAndDisconnectedCamerasRefreshTheChoice) {
    DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    // This gives the state its starting list and choice, so that the notices below have something
    // to change.
    s.data->refreshCaptureDevices();
    s.addCamera({"c2", "Ostrel Cam", {{640, 480, 30}}});
    s.data->postCaptureDeviceNotice("connected");
    DevicesState::drainMainQueue();
    EXPECT_EQ(nameOf(s.data->selectedVideoDevice.get()), "Ostrel Cam");
    // Position 1 is the camera added second. With it gone the choice must return to the first,
    // even though nothing about that one has changed.
    s.cameras.devices.erase(s.cameras.devices.begin() + 1);
    s.data->postCaptureDeviceNotice("disconnected");
    DevicesState::drainMainQueue();
    EXPECT_EQ(nameOf(s.data->selectedVideoDevice.get()), "Webcam");
    EXPECT_EQ(DevicesState::names(s.data->videoDevices.get()), QStringList{"Webcam"});
}

// --- microphones through the state -------------------------------------------

TEST(StateDevices, MicrophoneRefreshPublishesTheListBeforeTheChoice) {
    DevicesState s;
    s.addSound({"alsa_input.pci", "Built-in Microphone", 1, 2, 0, "", true});
    // The last flag marks a monitor, a source that records what an output plays. It has two input
    // channels, so without the flag it would pass for a microphone.
    s.addSound({"alsa_output.pci.monitor", "Monitor of Built-in", 2, 2, 0, "", true, true});
    s.addSound({"alsa_input.usb", "USB Mic", 3, 1, 0});
    QStringList seen;
    // At the moment the list is published no microphone is chosen yet, so an observer of the list
    // must not rely on the selection being up to date.
    s.data->addObserver("micDevices", [&](const QVariant&) {
        seen << "list " + DevicesState::names(s.data->micDevices.get()).join(",") + " chosen " +
                    nameOf(s.data->selectedMicDevice.get());
    });
    s.data->refreshCaptureAudioDevices();
    // Monitors are no microphones; the choice follows the list.
    EXPECT_EQ(seen, QStringList{"list Built-in Microphone,USB Mic chosen none"});
    EXPECT_EQ(nameOf(s.data->selectedMicDevice.get()), "USB Mic");
    EXPECT_EQ(s.data->micDevices.get()[0]->transportType, kBuiltIn);
    // No clock is run before this check: a microphone is handed over directly, unlike a camera,
    // whose hand-over waits for a timer.
    EXPECT_EQ(s.facade.calls, QStringList{"mic alsa_input.usb USB Mic"});
    // An unchanged list is not published a second time, so the observer's count stays at one.
    s.data->refreshCaptureAudioDevices();
    EXPECT_EQ(seen.size(), 1);
    // A preferred microphone is chosen as it is.
    s.prefer("zunMicID", "alsa_input.pci");
    s.facade.calls.clear();
    s.data->updateSelectedMicDeviceFromPreference();
    // Choosing through the preference also asks the core for the microphone level, right after the
    // hand-over. The refresh above handed the microphone over without asking.
    EXPECT_EQ(s.facade.calls,
              (QStringList{"mic alsa_input.pci Built-in Microphone", "getMicLevel"}));
}

// --- speakers through the state -----------------------------------------------

struct Speakers : DevicesState {
    // The system's default is the built-in output, while the rules prefer the USB speakers. The
    // two differ on purpose: a test can then tell whether code follows the default device or the
    // selected one.
    Speakers() {
        addSound({"alsa_output.pci", "Built-in Output", 10, 0, 2, "analog-output-speaker", true});
        addSound({"usb_speakers", "USB Speakers", 11, 0, 2});
        // An output without a name, to be found in the full list but neither in the named list nor
        // among the watched devices.
        addSound({"unnamed", "", 12, 0, 2});
        addSound({"alsa_input.pci", "Built-in Microphone", 13, 1, 0, "", true});
        addSound({"usb_headset_mic", "USB Headset", 14, 1, 0});
        addSound({"usb_speakers_mic", "USB Speakers", 15, 1, 0});
        sound.setDefault(false, "alsa_output.pci");
    }
};

TEST(StateDevices, SpeakerRefreshListsNamedDevicesAndWatchesAll) {
    Speakers s;
    // The microphones have to be listed first, since refreshing the speakers chooses the
    // microphone again and would have no list to choose from.
    s.data->refreshCaptureDevices();
    s.facade.calls.clear();
    LogCapture lines(DataManager::LOG_CATEGORY, UniLogger::LEVEL_DEBUG);
    s.data->refreshOutputDevices();
    EXPECT_EQ(DevicesState::names(s.data->outDevices.get()),
              (QStringList{"Built-in Output", "USB Speakers"}));
    EXPECT_EQ(DevicesState::names(s.data->outDevicesAll.get()),
              (QStringList{"Built-in Output", "USB Speakers", ""}));
    // External loudspeakers over the built-in ones; the microphone is chosen
    // again with the speaker: the first one not built in.
    EXPECT_EQ(s.data->selectedOutDevice.get(), "USB Speakers");
    EXPECT_EQ(s.data->builtInOutDeviceId, 10u);
    // The type comes from the active port of a built-in card. The USB speakers have no such port
    // and keep 0, which also decides the number of their listeners below.
    EXPECT_EQ(s.data->outDevices.get()[0]->type(), coreaudio::audioFourCC("ispk"));
    EXPECT_EQ(s.data->outDevices.get()[1]->type(), 0);
    EXPECT_EQ(s.facade.only("out"), QStringList{"out |USB Speakers"});
    EXPECT_EQ(s.facade.only("mic"), QStringList{"mic usb_headset_mic USB Headset"});
    const auto texts = lines.lines();
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "-[DataManager refreshOutputDevices] output devNames=\"Built-in Output\", "
                        "\"USB Speakers\", \"\""),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "-[DataManager refreshOutputDevices] output devIDs=\"alsa_output.pci\", "
                        "\"usb_speakers\", \"unnamed\""),
              texts.end());
    // Only named devices have an object id: the unnamed one gets no listener.
    EXPECT_EQ(s.sound.listenerCount("alsa_output.pci", false), 3);  // volume, mute, data source
    // The USB speakers have two listeners, for volume and mute. The third one on the built-in
    // output watches for headphones being plugged in, which cannot be noticed on a device without
    // a data source.
    EXPECT_EQ(s.sound.listenerCount("usb_speakers", false), 2);
    EXPECT_EQ(s.sound.listenerCount("unnamed", false), 0);
    // A refresh moves the listeners; the data source keeps its one.
    s.data->refreshOutputDevices();
    EXPECT_EQ(s.sound.listenerCount("alsa_output.pci", false), 3);
    EXPECT_EQ(s.sound.listenerCount("usb_speakers", false), 2);
}

TEST(StateDevices, HeadphonesInTheJackBecomeTheSpeakerAndTheMicrophoneFollows) {
    Speakers s;
    s.data->refreshCaptureDevices();
    s.data->refreshOutputDevices();
    EXPECT_EQ(nameOf(s.data->selectedMicDevice.get()), "USB Headset");
    s.facade.calls.clear();
    // Plugging in headphones changes the port of the same device; no device appears or goes away.
    // The port is set before the notice, because the handler reads it afresh.
    s.sound.device("alsa_output.pci")->activePort = "analog-output-headphones";
    s.sound.notify("alsa_output.pci", false, {{coreaudio::Property::DataSource, 0}});
    DevicesState::drainMainQueue();
    EXPECT_EQ(s.data->selectedOutDevice.get(), "Built-in Output");
    ASSERT_TRUE(s.data->selectedOutAudioDevice.get());
    EXPECT_TRUE(s.data->selectedOutAudioDevice.get()->isHeadphone());
    // Headphones in the jack: the built-in microphone, handed over again
    // after the refresh.
    EXPECT_EQ(nameOf(s.data->selectedMicDevice.get()), "Built-in Microphone");
    // The refresh may hand over a microphone more than once on its way, so only the last call
    // counts: it has to match the selection the state ends with.
    EXPECT_EQ(s.facade.only("mic").last(), "mic alsa_input.pci Built-in Microphone");
    EXPECT_EQ(s.facade.only("out"), QStringList{"out |Built-in Output"});
}

TEST(StateDevices, PreferredSpeakerByNameAndItsAbsence) {
    Speakers s;
    s.prefer("zunOutID", "Built-in Output");
    s.data->refreshOutputDevices();
    EXPECT_EQ(s.data->selectedOutDevice.get(), "Built-in Output");
    // A preference for a name that is not there leaves the choice to the rules, which prefer the
    // external speakers. No refresh is needed for that, as the lists are still the same.
    s.prefer("zunOutID", "Gone");
    s.data->updateSelectedOutDeviceFromPreference();
    EXPECT_EQ(s.data->selectedOutDevice.get(), "USB Speakers");
    // No speakers at all: none, and nothing handed over.
    s.facade.calls.clear();
    // The failed listing is treated like an empty one: both selections are cleared instead of
    // keeping the USB speakers chosen just before.
    s.sound.failListDevices = true;
    s.data->refreshOutputDevices();
    EXPECT_TRUE(s.data->outDevices.get().empty());
    EXPECT_EQ(s.data->selectedOutAudioDevice.get(), nullptr);
    EXPECT_TRUE(s.data->selectedOutDevice.get().isEmpty());
    EXPECT_TRUE(s.facade.only("out").isEmpty());
}

// The listeners forward another device's volume and mute; the chosen
// speaker's own volume stays with the core.
TEST(StateDevices, VolumeAndMuteOfWatchedDevicesReachTheFacade) {
    Speakers s;
    s.data->refreshOutputDevices();
    ASSERT_EQ(s.data->selectedOutDevice.get(), "USB Speakers");
    s.facade.calls.clear();
    // The value is set first and the notice sent after it, since the listener reads the volume
    // from the device. 0.426 is pushed as a rounded percentage, 43.
    s.sound.device("alsa_output.pci")->out.volume[0].volume = 0.426f;
    s.sound.notify("alsa_output.pci", false, {{coreaudio::Property::Volume, 0}});
    s.sound.device("alsa_output.pci")->out.mute[0].muted = 1;
    s.sound.notify("alsa_output.pci", false, {{coreaudio::Property::Mute, 0}});
    s.sound.device("usb_speakers")->out.volume[0].volume = 0.2f;
    // One notice carries two changes of the selected speaker. Its volume of 0.2 must not show up
    // as "level 20", but its mute state is passed on and gives the final "muted 0".
    s.sound.notify("usb_speakers", false,
                   {{coreaudio::Property::Volume, 0}, {coreaudio::Property::Mute, 0}});
    DevicesState::drainMainQueue();
    EXPECT_EQ(s.facade.calls, (QStringList{"level 43", "muted 1", "muted 0"}));
}

struct ChannelCase {
    const char* what;
    // These two say whether the master elements can be set. If not, their values must be ignored
    // in favour of the channels.
    bool masterVolume, masterMute;
    // The three lists belong together by position and must have the same length, because the
    // test's loop runs over the volumes and uses its index in all of them.
    std::vector<float> volumes;   // channels 1..n
    std::vector<uint32_t> mutes;  // channels 1..n
    std::vector<bool> settable;   // channels 1..n
    QStringList wanted;
};

// The speaker level pushed from the system default: the master element when
// it is settable, else the settable channels' mean and every channel muted.
TEST(StateDevices, SpeakerLevelFromTheDefaultOutputsControls) {
    // The mean of 0.5 and 0.75 is 0.625, pushed as 63. In the row with three channels the second
    // cannot be set: the mean of 0.1 and 0.5 is 30 percent, and the second channel's open mute no
    // longer matters, so the result is muted.
    const ChannelCase cases[] = {
        {"master", true, true, {}, {}, {}, {"level 80", "muted 0"}},
        {"two channels: mean, muted only when both are",
         false,
         false,
         {0.5f, 0.75f},
         {1, 0},
         {true, true},
         {"level 63", "muted 0"}},
        {"both muted", false, false, {0.2f, 0.4f}, {1, 1}, {true, true}, {"level 30", "muted 1"}},
        {"a channel that is not settable is left out",
         false,
         false,
         {0.1f, 0.9f, 0.5f},
         {1, 0, 1},
         {true, false, true},
         {"level 30", "muted 1"}},
        {"no settable control: nothing", false, false, {0.5f}, {0}, {false}, {}},
    };
    for (const ChannelCase& c : cases) {
        // Each case gets its own state and back-end, so neither controls nor recorded calls are
        // carried over from the case before.
        Speakers s;
        coreaudio::FakeBackend::Device* d = s.sound.device("alsa_output.pci");
        d->out.channels = static_cast<int>(c.volumes.size() > 0 ? c.volumes.size() : 2);
        // Element 0 is the master. It holds 0.8 in every case, even where it cannot be set, so a
        // level of 80 in a row about channels would show that it was read wrongly.
        d->out.volume[0] = {c.masterVolume, 0.8f, 0, false};
        d->out.mute[0] = {c.masterMute, 1.0f, 0, false};
        // Channels are numbered from 1, as 0 is the master, while the case's lists start at 0;
        // hence the shift by one.
        for (size_t i = 0; i < c.volumes.size(); ++i) {
            d->out.volume[static_cast<uint32_t>(i + 1)] = {c.settable[i], c.volumes[i], 0, false};
            d->out.mute[static_cast<uint32_t>(i + 1)] = {c.settable[i], 1.0f, c.mutes[i], false};
        }
        s.data->updateSpeakerLevelToDefault();
        EXPECT_EQ(s.facade.calls, c.wanted) << c.what;
    }
}

TEST(StateDevices, DefaultDevicesAndTheLevelTimer) {
    Speakers s;
    s.sound.setDefault(true, "alsa_input.pci");
    s.data->determineDefaultDevices();
    EXPECT_EQ(s.data->defaultOutDeviceId, 10u);
    EXPECT_EQ(s.data->defaultMicDeviceId, 13u);
    // Each call its own timer, 0.1 s later.
    s.data->scheduleUpdateSpeakerLevelToDefault();
    s.data->scheduleUpdateSpeakerLevelToDefault();
    // The clock first stops at 0.05 s, before the timers are due, and then goes on to 0.11 s. The
    // two steps check both that the push waits and that it comes.
    s.clock.advance(0.05);
    EXPECT_TRUE(s.facade.only("level").isEmpty());
    s.clock.advance(0.06);
    EXPECT_EQ(s.facade.only("level"), (QStringList{"level 100", "level 100"}));
    // No default output: nothing.
    s.facade.calls.clear();
    s.sound.setDefault(false, "");
    s.data->updateSpeakerLevelToDefault();
    EXPECT_TRUE(s.facade.calls.isEmpty());
    // The id kept from the first call has to be given up when there is no default any more;
    // otherwise later code would go on using device 10.
    s.data->determineDefaultDevices();
    EXPECT_EQ(s.data->defaultOutDeviceId, DataManager::kNoAudioDevice);
}

// A call's connection pushes the default speaker's level 0.1 s later; its
// end pushes nothing.
TEST(StateDevices, AConnectedCallGetsTheSpeakerLevel) {
    Speakers s;
    state_test::ObservedCalls calls;
    // The state now watches this test's own call object in place of the fixture's. It keeps the
    // pointer, so the object must outlive that use.
    s.data->setCallsRole(&calls);
    calls.connected = true;
    s.clock.advance(0.05);
    EXPECT_TRUE(s.facade.only("level").isEmpty());
    s.clock.advance(0.06);
    EXPECT_EQ(s.facade.only("level"), (QStringList{"level 100"}));
    s.facade.calls.clear();
    calls.connected = false;
    // Ten times the delay of the push, so a push scheduled by the end of the call would have been
    // seen.
    s.clock.advance(1.0);
    EXPECT_TRUE(s.facade.only("level").isEmpty());
    // The local object is declared after the state and is therefore destroyed before it. Putting
    // the fixture's own object back keeps the state from holding a pointer to a destroyed one
    // during its teardown.
    s.data->setCallsRole(&s.calls);
}

// The data source of the audio objects: built-in cards only, by port name.
TEST(StateDevices, DataSourceOfPorts) {
    const struct {
        const char* port;
        const char* code;
    } cases[] = {{"analog-output-headphones", "hdpn"}, {"analog-output-speaker", "ispk"},
                 {"analog-output-lineout", "line"},    {"iec958-stereo-output", "spdf"},
                 {"hdmi-output-0", nullptr},           {"", nullptr}};
    for (const auto& c : cases) {
        // A port without a known code is expected to give 0, which code4 returns for the table's
        // null entries. HDMI thus counts as having no data source.
        EXPECT_EQ(coreaudio::dataSourceOfPort(c.port), code4(c.code)) << c.port;
    }
    coreaudio::FakeBackend sound;
    // The port name is one that the table above maps to a code, but the card is not built in.
    // Reading its data source must fail all the same, so the port name alone is not enough.
    sound.addDevice(
        state_devices_test::fakeSound({"usb", "USB", 4, 0, 2, "analog-output-headphones", false}));
    coreaudio::AudioObjects objects(&sound);
    uint32_t source = 0;
    EXPECT_NE(
        objects.getUInt32(4, {coreaudio::kSelectorDataSource, coreaudio::kScopeOutput, 0}, &source),
        coreaudio::kOk);
}

}  // namespace

namespace {

// Once signed in, the camera, microphone and speaker reach the core, then
// the speaker level 0.1 s later.
TEST(StateDevices, SignInHandsTheChoicesOver) {
    state_devices_test::DevicesState s;
    s.addCamera({"c1", "Webcam", {{1280, 720, 30}}});
    s.addSound({"out", "USB Speakers", 11, 0, 2});
    s.addSound({"mic", "USB Mic", 12, 1, 0});
    s.sound.setDefault(false, "out");
    s.data->initializeDevices();
    s.facade.calls.clear();
    // Timers left over from the initialization have to run before the sign-in, and their calls be
    // cleared, or they would mix with those that the sign-in causes.
    s.clock.runPending();
    s.facade.calls.clear();
    s.data->updateZunAuthenticated(true);
    s.clock.runPending();
    // The camera comes last because its hand-over waits for a timer, while the microphone and the
    // speaker are handed over directly. No level is in the list yet: its timers are due only 0.1 s
    // later.
    EXPECT_EQ(s.facade.calls, (QStringList{"mic mic USB Mic", "getMicLevel", "out |USB Speakers",
                                           "camera c1 Webcam"}));
    // Two pushes: the speaker update moved the volume listeners while signed
    // in, which schedules one, and the sign-in its own.
    s.clock.advance(0.1);
    // The first four calls are those checked above, so the comparison starts after them. Each push
    // consists of a level and a mute state, which makes four calls for two pushes.
    EXPECT_EQ(s.facade.calls.mid(4), (QStringList{"level 100", "muted 0", "level 100", "muted 0"}));
}

}  // namespace
