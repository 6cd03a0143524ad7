#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "calls/stats/CallStatsMediumInput.h"
#include "media/handler/CallStatsSlotData.h"

class Capability;

// A short history of one call's statistics for the live displays: for each
// of the call's four media and both directions a ring of `history` samples
// (CallStatsSlotData), filled once a second by the call's monitoring tick
// and read by a statistics monitor's listener.
//
// Rings, in this order: audio RX, audio TX, video RX, video TX, presentation
// RX, presentation TX, data RX, data TX. Every slot is made at construction
// and overwritten in place; sampling allocates nothing.
//
// Ages: getSlotData(medium, direction, 0) is the newest sample. A sample
// writes the slot after the newest, so slot 0 is first written when the
// ring wraps: with `filled` samples taken the rings answer ages 0 to
// `filled`, the last one a slot in its initial state, and null beyond.
//
// Threads: sample() runs on the call thread and holds the mutex throughout;
// a reader takes lock() around its reads (a monitor's listener is called
// with it held). The mutex is recursive. getSlotData, describeCapability and
// pickDominantPacketState take no lock.
class CallStats : public ReferencedObject {
public:
    static constexpr int MEDIUM_AUDIO = 0;
    static constexpr int MEDIUM_VIDEO = 1;
    static constexpr int MEDIUM_PRESENTATION = 2;
    static constexpr int MEDIUM_DATA = 3;
    static constexpr int MEDIUM_COUNT = 4;
    static constexpr int DIR_RX = 0;
    static constexpr int DIR_TX = 1;
    static constexpr int DIRECTION_COUNT = 2;
    static constexpr int RING_COUNT = MEDIUM_COUNT * DIRECTION_COUNT;
    // What every display asks for.
    static constexpr int DEFAULT_HISTORY = 800;

    // The media of one sample, by medium number; null for a medium the call
    // does not have.
    using Media = std::span<const CallStatsMediumInput* const, MEDIUM_COUNT>;

    // history: samples kept per ring; below 1 is taken as 1.
    explicit CallStats(int history = DEFAULT_HISTORY);

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    // One sample of all eight rings. A medium without input leaves a slot in
    // its initial state at this sample (a call without video, presentation
    // or data, or one whose handler is gone).
    void sample(Media media);

    // The slot taken `age` samples ago, or null (see Ages above). Medium and
    // direction are not checked: callers pass valid numbers. Valid while
    // this object lives; read under lock().
    CallStatsSlotData* getSlotData(int medium, int direction, int age);
    const CallStatsSlotData* getSlotData(int medium, int direction, int age) const;

    int getHistory() const { return history_; }
    // Samples taken, at most the history, and the index of the newest slot.
    int getFilled() const { return filled_; }
    int getNewest() const { return newest_; }

    // A one-line text of a capability for the displays: the presentation
    // roles ("H239LP-"), the name ("?" for none), "/annexes", "@<kbit/s>k";
    // with the payload type " PT=<n>" (or "dyn") and the clock rate
    // (" 8kHz", " 22050Hz"). A null capability reads "?". The capability's
    // maximum is what the call allows, not the rate sent: a report that
    // prints the rate in force beside it leaves it out (withMaxBitRate).
    static UniStr describeCapability(const Capability* capability, bool withPayloadType,
                                     bool withMaxBitRate = true);

    // Which of two codes of the RTP session's packet log a statistics strip
    // draws when both fall on one pixel: the one ranking first in 64, 32,
    // 16, 8, 2, 1, 4, 0 (unlisted codes rank with 0); b on a tie.
    static int pickDominantPacketState(int a, int b);

protected:
    ~CallStats() override = default;

private:
    static void fillSlot(CallStatsSlotData& slot, const CallStatsSlotData& previous,
                         const CallStatsMediumInput& input, int medium, int direction);

    std::vector<CallStatsSlotData>& ring(int medium, int direction) {
        return rings_[medium * DIRECTION_COUNT + direction];
    }

    UniMutex mutex_;
    const int history_;
    std::vector<CallStatsSlotData> rings_[RING_COUNT];
    int filled_ = 0;  // mutex_
    int newest_ = 0;  // mutex_
};
