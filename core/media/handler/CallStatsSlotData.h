#pragma once

#include <cstdint>

#include "base/object/UniRef.h"
#include "capability/Capability.h"
#include "net/socket/DSocketAddr.h"

// One sample of one medium and direction of a call, as the call statistics
// keep it in their rings: the sampler copies the transport and quality
// figures from the medium's RTP statistics and the frame figures from the
// video handlers, and keeps the capability that was in use so that the
// statistics views can still name the codec of an old sample. "Delta" fields
// count the last sampling interval, the others are totals; -1 means "not
// known" where the initial value is -1.
class CallStatsSlotData {
public:
    CallStatsSlotData() = default;
    // Copies share the capability: each copy holds a reference of its own.
    CallStatsSlotData(const CallStatsSlotData&) = default;
    CallStatsSlotData& operator=(const CallStatsSlotData&) = default;
    virtual ~CallStatsSlotData() = default;

    // Takes a reference on the new capability before the old one is
    // released, so setting the one already held keeps it alive.
    void setCapability(Capability* capability) { capability_ = UniRef<Capability>(capability); }
    // The capability without a new reference: valid while the record lives.
    Capability* getCapability() const { return capability_.get(); }

    int64_t prevTimeMs = 0;
    int64_t timeMs = 0;
    int32_t maxBitrate = -1;
    int32_t curMaxBitrateOvh = -1;
    int32_t curBitrate = 0;
    int32_t curBitrateOvh = 0;
    int32_t curFecBitrateOvh = 0;
    int32_t lastBitrateReq = -1;
    // The transmit slots: the bit rate our encoder runs at in this sample
    // (for a variable-rate codec its ceiling; for video what the rate
    // control and its start-up ramp allow). maxBitrate is what the call
    // allows, not what is sent.
    int32_t encoderBitrate = -1;
    int32_t numBitrateReq = 0;
    int32_t numBitrateReqDelta = 0;
    bool isEncrypted = false;
    bool isEncryptionKeySecure = false;
    bool isEnabled_RTP_NACK_TX = false;
    DSocketAddr rtpAddress;
    DSocketAddr rtcpAddress;
    int32_t rtpNumPackets = 0;
    int32_t rtpNumPacketsLost = 0;
    int32_t rtpNumPacketsDelta = 0;
    int32_t rtpNumPacketsLostDelta = 0;
    double rtpLostPercentage = 0;
    double rtpLostPercentageNACK = 0;
    int32_t rtpNumPacketsNACK = 0;
    int32_t rtpNumPacketsLostNACK = 0;
    int32_t rtpNumPacketsDeltaNACK = 0;
    int32_t rtpNumPacketsLostDeltaNACK = 0;
    int32_t fecNumPacketsRecovered = 0;
    int32_t fecNumPacketsRecoveredDelta = 0;
    int32_t rtpRoundtripMs = -1;
    int32_t rtpJitterMs = -1;
    // Bit n stands for annex 'A' + n; the video receive slots keep the last
    // frame code of the receive frame statistics here.
    uint32_t codecAnnexes = 0;
    int32_t videoWidth = -1;
    int32_t videoHeight = -1;
    double videoFps = 0;
    int32_t videoCodecErrors = 0;
    int32_t videoNumIntraFramesDelta = 0;
    int32_t videoNumFastupdateReq = 0;
    int32_t videoNumFastupdateReqDelta = 0;

private:
    UniRef<Capability> capability_;
};
