#pragma once

#include <atomic>
#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "rtp/ratecontrol/AIBC_Input.h"
#include "rtp/ratecontrol/AIBC_Listener.h"
#include "rtp/session/CallMediumType.h"

class PacketRtp;
class UniLogger;

// The common part of a call's receive bitrate control: its name, logger,
// listener and the split of the video budget between main video and the
// presentation. The algorithm lives in the subclass (rateControl).
class AIBC_Abstract : public ReferencedObject {
public:
    static constexpr const char* LOGGER_CATEGORY = "AIBC";
    static constexpr int DEFAULT_MAIN_VIDEO_SHARE = 30;
    static constexpr int FALLBACK_MAIN_VIDEO_SHARE = 50;
    static constexpr int MIN_MAIN_VIDEO_SHARE = 10;
    static constexpr int MAX_MAIN_VIDEO_SHARE = 90;

    // Media numbers of onRtpPacket: the call's medium types, so that a
    // medium passes its own type.
    static constexpr int MEDIUM_VIDEO = CallMediumType::VIDEO;
    static constexpr int MEDIUM_PRESENTATION = CallMediumType::VIDEO_H239;

    // A null logger means the "AIBC" category.
    explicit AIBC_Abstract(const UniStrAbstract& name, UniLogger* logger = nullptr);
    ~AIBC_Abstract() override;

    // "AIBC_Input[<name>]".
    virtual UniStr describe() const;
    // Percent of the video budget reserved for the main video when the
    // presentation runs too; 10..90 is kept, anything else becomes 50.
    virtual void setMainVideoShare(int percent);
    // One step of the algorithm over a new observation.
    virtual void rateControl(const AIBC_Input& input) = 0;
    // A received RTP packet of the main video (MEDIUM_VIDEO) or the
    // presentation (MEDIUM_PRESENTATION), with its arrival tick in ms.
    virtual void onRtpPacket(int medium, const PacketRtp& packet, uint32_t arrivalMs);
    // A further per-medium notice from the call's media (three values); no
    // algorithm here uses it.
    virtual void onRtcpReport(int medium, int value1, int value2, int value3);

    // Not owned; the listener must outlive the control or be cleared first.
    void setListener(AIBC_Listener* listener);
    // Logs the observation and runs rateControl.
    void onInput(const AIBC_Input& input);

    const UniStr& getName() const { return name_; }
    int getMainVideoShare() const { return mainVideoShare_.load(std::memory_order_relaxed); }
    UniLogger* getLogger() const { return logger_; }

protected:
    AIBC_Listener* listener() const { return listener_.load(std::memory_order_acquire); }

private:
    const UniStr name_;
    UniLogger* const logger_;
    // Set from the call's thread, read by whichever thread makes a decision.
    std::atomic<int> mainVideoShare_{DEFAULT_MAIN_VIDEO_SHARE};
    std::atomic<AIBC_Listener*> listener_{nullptr};
};
