// The calls overlay's own reading of each call's network and media: the
// call's BAD_NETWORK_DETECTED starts an alarm that each sample ages (its
// text while fresh, then a blinking icon once the call is past the alarm
// delay) until GOOD_NETWORK_DETECTED; the media set read at each sample is
// kept twice and its change time shows the media row for a while; a call
// that starts or ends starts its line afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/CallsOverlay.h"
#include "app/core/CoreCallNetworkWatch.h"
#include "media/handler/CallEvents.h"

namespace {

constexpr bool kAudioVideo[CallOverlayLine::MEDIA_COUNT] = {true, true, false, false};
constexpr bool kAudio[CallOverlayLine::MEDIA_COUNT] = {true, false, false, false};
constexpr bool kAll[CallOverlayLine::MEDIA_COUNT] = {true, true, true, true};

std::vector<CallOverlayLine> one(const CallOverlayLine& line) {
    return {line};
}

TEST(CoreCallNetworkWatch, TheMediaSetIsKeptTwiceWithTheTimeOfItsChange) {
    CoreCallNetworkWatch watch;
    watch.onCallEvent(0, call_event::STATE_DIALTONE);
    CallOverlayLine line = watch.sample(0, 1000, kAudioVideo);
    EXPECT_EQ(line.mediaChangeMs, 1000);
    EXPECT_TRUE(line.media[0] && line.media[1] && !line.media[2] && !line.media[3]);
    EXPECT_FALSE(line.mediaCopy[0]);
    EXPECT_FALSE(line.allMedia);
    const CallsOverlayParams params;
    // Shown while the change is younger than the media duration.
    std::vector<CallsOverlayRow> rows = CallsOverlay::layout(one(line), params, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].icon, CallsOverlay::MEDIA_ICON);
    EXPECT_EQ(std::string(rows[0].text.c_str()), " A+V1");
    // The same set later: no change; the copy is the sample before.
    line = watch.sample(0, 3000, kAudioVideo);
    EXPECT_EQ(line.mediaChangeMs, 1000);
    EXPECT_TRUE(line.mediaCopy[0] && line.mediaCopy[1]);
    line = watch.sample(0, 6500, kAudioVideo);
    EXPECT_TRUE(CallsOverlay::layout(one(line), params, false).empty());
    // Video stops: a change, and the word of the medium that just went is
    // still shown from the copy.
    line = watch.sample(0, 7000, kAudio);
    EXPECT_EQ(line.mediaChangeMs, 7000);
    rows = CallsOverlay::layout(one(line), params, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(rows[0].text.c_str()), " A+V1");
    line = watch.sample(0, 8000, kAll);
    EXPECT_TRUE(line.allMedia);
    rows = CallsOverlay::layout(one(line), params, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(rows[0].text.c_str()), " ");
    // The call's end forgets it all.
    watch.onCallEvent(0, call_event::STATE_TERMINATED);
    line = watch.sample(0, 0, kAudio);
    EXPECT_EQ(line.mediaChangeMs, 1);
    EXPECT_FALSE(line.mediaCopy[0]);
}

TEST(CoreCallNetworkWatch, ABadNetworkAlarmsUntilTheGoodOne) {
    CoreCallNetworkWatch watch;
    watch.onCallEvent(1, call_event::STATE_INCOMING);
    CallOverlayLine line = watch.sample(1, 2000, kAudio);
    EXPECT_EQ(line.alarmSamples, 0);
    watch.onCallEvent(1, call_event::BAD_NETWORK_DETECTED);
    // A repeat of the report is the same alarm.
    watch.onCallEvent(1, call_event::BAD_NETWORK_DETECTED);
    CallsOverlayParams params;
    params.periodMs = 3000;  // K = 3: the text for samples 1 and 2
    params.alarmText = UniStr("Network!");
    std::vector<int> samples;
    std::vector<std::string> shown;
    for (const int64_t d : {3000, 6000, 7000, 8000, 9000}) {
        line = watch.sample(1, d, kAudio);
        samples.push_back(line.alarmSamples);
        std::string row;
        for (const CallsOverlayRow& r :
             CallsOverlay::layout({CallOverlayLine(), line}, params, false))
            if (r.icon == CallsOverlay::ALARM_ICON) row = "icon " + std::string(r.text.c_str());
        shown.push_back(row);
    }
    EXPECT_EQ(samples, (std::vector<int>{1, 2, 3, 4, 5}));
    // Nothing within the alarm delay; then the text while fresh, then the
    // icon on odd blinks.
    EXPECT_EQ(shown, (std::vector<std::string>{"", "icon Network!", "icon ", "", "icon "}));
    EXPECT_EQ(line.blinkCounter, 5);
    watch.onCallEvent(1, call_event::GOOD_NETWORK_DETECTED);
    line = watch.sample(1, 10000, kAudio);
    EXPECT_EQ(line.alarmSamples, 0);
    EXPECT_EQ(line.blinkCounter, 0);
    // Lines beyond the overlay's are ignored.
    watch.onCallEvent(CallsOverlay::MAX_LINES, call_event::BAD_NETWORK_DETECTED);
    EXPECT_EQ(watch.sample(CallsOverlay::MAX_LINES, 9000, kAudio).alarmSamples, 0);
}

}  // namespace
