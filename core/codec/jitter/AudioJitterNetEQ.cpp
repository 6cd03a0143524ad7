#include "codec/jitter/AudioJitterNetEQ.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/MillisecondClock.h"

AudioJitterNetEQ::AudioJitterNetEQ(int rate, int minDelayMs, int maxDelayMs, const UniStr& name,
                                   MeasureRepo* repository, MillisecondClock* clock)
    : AudioJitterAbstract(rate, name, repository, clock),
      minDelayMs_(minDelayMs),
      maxDelayMs_(maxDelayMs) {
    std::lock_guard<UniMutex> lock(mutex_);
    initialise();
}

AudioJitterNetEQ::~AudioJitterNetEQ() {
    std::lock_guard<UniMutex> lock(mutex_);
    release();
    logger_->debug("NetEQ uninitialized.");
}

int AudioJitterNetEQ::codecIdForRate(int rate) {
    switch (rate) {
        case 8000:
            return kDecoderPcm16B8k;
        case 16000:
            return kDecoderPcm16B16k;
        case 32000:
            return kDecoderPcm16B32k;
        case 48000:
            return kDecoderPcm16B48k;
        default:
            return kDecoderPcmOtherRate;
    }
}

UniStr AudioJitterNetEQ::getName() {
    UniStrBuf text;
    text.appendFormat("NetEQ-%s", name_.c_str());
    return UniStr(text);
}

int AudioJitterNetEQ::decodePcm(void*, const uint8_t* encoded, int16_t lengthBytes, int16_t* output,
                                int16_t* speechType) {
    *speechType = 1;
    if (encoded == nullptr || lengthBytes <= 0) {
        return 0;
    }
    // The engine's decode buffer takes at most kMaxDecodedSamples per call.
    const int samples = std::min(lengthBytes / 2, kMaxDecodedSamples);
    std::memcpy(output, encoded, static_cast<size_t>(samples) * 2);
    return samples;
}

// The engine counts payload durations in samples of its rate.
int AudioJitterNetEQ::durationPcm(void*, const uint8_t*, int16_t lengthBytes) {
    return lengthBytes / 2;
}

void AudioJitterNetEQ::release() {
    instanceMemory_.clear();
    instanceMemory_.shrink_to_fit();
    packetMemory_.clear();
    packetMemory_.shrink_to_fit();
    engine_ = nullptr;
    maxPayloadBytes_ = 0;
    JbDriftReset(&drift_);
    pendingStart_ = 0;
    pendingCount_ = 0;
}

bool AudioJitterNetEQ::initialise() {
    if (initialised_) {
        logger_->info("NetEQ was initialized and it is in a valid state, skipping init.");
        return true;
    }
    std::memset(static_cast<void*>(&codec_), 0, sizeof(codec_));
    codec_.id = codecIdForRate(rate_);
    codec_.payloadType = kPayloadType;
    codec_.state = this;
    codec_.sampleRate = static_cast<uint16_t>(rate_);
    codec_.decode = decodePcm;
    codec_.duration = durationPcm;

    int instanceBytes = 0;
    WebRtcNetEQ_InstanceBytes(&instanceBytes);
    instanceMemory_.assign(static_cast<size_t>(instanceBytes + 7) / 8, 0);
    if (WebRtcNetEQ_BindInstance(&engine_, instanceMemory_.data()) != 0) {
        logger_->error("Failed NetEQ initialization, reason: failed assign buffer.");
        release();
        return false;
    }
    int maxPackets = 0;
    int bufferBytes = 0;
    int overheadBytes = 0;
    const int codecId = codec_.id;
    if (WebRtcNetEQ_PacketBufferNeeds(engine_, &codecId, 1, kNetworkType, &maxPackets, &bufferBytes,
                                      &overheadBytes) != 0) {
        logger_->error(
            "Failed NetEQ initialization, reason: failed to get recommended buffer size.");
        release();
        return false;
    }
    logger_->info(
        "NetEQ recommended buffers size: max number of packets %d, recommended size %d, overhead "
        "bytes %d.",
        maxPackets, bufferBytes, overheadBytes);
    // The largest single payload the store is sized for (network type 0: one of each).
    int plainPackets = 0;
    int plainBytes = 0;
    int plainOverhead = 0;
    WebRtcNetEQ_PacketBufferNeeds(engine_, &codecId, 1, 0, &plainPackets, &plainBytes,
                                  &plainOverhead);
    maxPayloadBytes_ =
        std::min(plainBytes - plainPackets * plainOverhead, static_cast<int>(INT16_MAX));
    packetMemory_.assign(static_cast<size_t>(bufferBytes + 7) / 8, 0);
    if (WebRtcNetEQ_BindPacketBuffer(engine_, maxPackets, packetMemory_.data(), bufferBytes) != 0) {
        logger_->error("Failed NetEQ initialization, reason: failed assign buffer.");
        release();
        return false;
    }
    if (WebRtcNetEQ_Setup(engine_, static_cast<uint32_t>(rate_)) != 0) {
        logger_->error("Failed NetEQ initialization, reason: failed init.");
        release();
        return false;
    }
    if (WebRtcNetEQ_AddCodec(engine_, &codec_) != 0) {
        logger_->error("Failed NetEQ initialization, reason: failed to add codec.");
        release();
        return false;
    }
    // A refused delay leaves the engine on its own (no minimum, no maximum)
    // and says so; the buffer stays usable.
    if (minDelayMs_ >= 0) {
        if (WebRtcNetEQ_SetLowestDelay(engine_, minDelayMs_) == 0) {
            logger_->info("NetEQ configured with min delay %d ms.", minDelayMs_);
        } else {
            logger_->error("Failed NetEQ initialization, reason: failed to set min delay.");
        }
    }
    if (maxDelayMs_ >= 0) {
        if (WebRtcNetEQ_SetHighestDelay(engine_, maxDelayMs_) == 0) {
            logger_->info("NetEQ configured with max delay %d ms.", maxDelayMs_);
        } else {
            logger_->error("Failed NetEQ initialization, reason: failed to set max delay.");
        }
    }
    initialised_ = true;
    logger_->debug("NetEQ initialized.");
    return true;
}

void AudioJitterNetEQ::reset() {
    std::lock_guard<UniMutex> lock(mutex_);
    release();
    logger_->debug("NetEQ uninitialized.");
    initialised_ = false;
    initialise();
}

int AudioJitterNetEQ::putSamples(const int16_t* samples, int count, const RtpInfo* rtp) {
    std::lock_guard<UniMutex> lock(mutex_);
    if (!initialised_) {
        logger_->error("Adding samples (%d) in an invalid jitter. Skipping add samples.", count);
        return -1;
    }
    if (rtp == nullptr) {
        logger_->error(
            "Adding samples (%d) without RTP header. NetEQ needs the RTP header, skipping add "
            "samples.",
            count);
        return -2;
    }
    // The engine takes a 16-bit byte length: a block that does not fit it or
    // the packet store is refused whole, never cut.
    if (samples == nullptr || count <= 0 || count > maxPayloadBytes_ / 2) {
        logger_->error(
            "%s: refusing a block of %d samples: the engine takes 1 to %d samples per packet.",
            getName().c_str(), count, maxPayloadBytes_ / 2);
        return -1;
    }
    const uint32_t clockKHz = rtp->clockRate / 1000;
    if (clockKHz == 0) {
        logger_->error("%s: refusing a block with an RTP clock rate of %u Hz.", getName().c_str(),
                       rtp->clockRate);
        return -1;
    }
    const uint32_t rateKHz = static_cast<uint32_t>(rate_) / 1000;
    RtpHeaderInfo header;
    header.payloadType = kPayloadType;
    header.sequenceNumber = rtp->sequenceNumber;
    header.ssrc = rtp->ssrc;
    header.marker = rtp->marker;
    header.timestamp = rtp->timestamp / clockKHz * rateKHz;
    const uint32_t arrivalMs = rtp->arrivalMs != 0 ? rtp->arrivalMs : clock_->nowMs();
    const uint32_t receiveTime = rateKHz * arrivalMs;
    if (WebRtcNetEQ_InsertPayload(engine_, &header, reinterpret_cast<const uint8_t*>(samples),
                                  count * 2, receiveTime) != 0) {
        return -1;
    }
    // A new stream starts its own drift, as the engine starts it afresh.
    if (!drift_.started || header.ssrc != driftSsrc_) {
        JbDriftReset(&drift_);
        driftSsrc_ = header.ssrc;
    }
    JbDriftUpdate(&drift_, header.timestamp, receiveTime, rate_);
    return count;
}

int AudioJitterNetEQ::getSamples(int16_t* out, int count) {
    std::lock_guard<UniMutex> lock(mutex_);
    if (out == nullptr || count <= 0) {
        return 0;
    }
    int produced = std::min(pendingCount_, count);
    std::memcpy(out, pending_ + pendingStart_, static_cast<size_t>(produced) * 2);
    pendingStart_ += produced;
    pendingCount_ -= produced;
    while (initialised_ && produced < count) {
        int16_t block[kMaxBlockSamples];
        int16_t blockCount = 0;
        if (WebRtcNetEQ_PlayOut(engine_, block, &blockCount) != 0 || blockCount <= 0 ||
            blockCount > kMaxBlockSamples) {
            break;
        }
        int kind = 0;
        // Expansion (kind 1, or 3 once it faded to noise) is the engine's
        // concealment.
        if (WebRtcNetEQ_OutputKind(engine_, &kind) == 0 && (kind == 1 || kind == 3))
            noteConcealed(blockCount);
        const int take = std::min(static_cast<int>(blockCount), count - produced);
        std::memcpy(out + produced, block, static_cast<size_t>(take) * 2);
        produced += take;
        pendingStart_ = 0;
        pendingCount_ = blockCount - take;
        std::memcpy(pending_, block + take, static_cast<size_t>(pendingCount_) * 2);
    }
    if (produced < count) {
        logger_->error(
            "Read more of requested samples (requested %d, returned %d). This could bring to "
            "buffer "
            "overrun (crash) or bad audio.",
            count, produced);
    }
    if (initialised_ && logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        const uint32_t now = clock_->nowMs();
        if (now - lastStatsMs_ > kStatsIntervalMs) {
            lastStatsMs_ = now;
            ReceptionReport report;
            if (WebRtcNetEQ_PeekReceptionStats(engine_, &report) == 0) {
                logger_->debug("NetEQ stats: cum_lost %u, ext_max %u, fraction_lost %hu, jitter %u",
                               report.cumulativeLost, report.extendedHighestSeq,
                               report.fractionLost, report.jitter);
            }
        }
    }
    return produced;
}

bool AudioJitterNetEQ::readNetworkStatistics(NetworkStatsRecord* stats) {
    std::lock_guard<UniMutex> lock(mutex_);
    if (!initialised_ || stats == nullptr || WebRtcNetEQ_ReadNetworkStats(engine_, stats) != 0)
        return false;
    // The engine's own figure is its mean inter-arrival time in whole packets
    // of pull time, which reads far off on a single clock; the drift of the
    // arrivals' lower envelope is the clock skew.
    int32_t ppm = 0;
    JbDriftEstimate(&drift_, rate_, &ppm);
    stats->skewPpm = ppm;
    return true;
}

bool AudioJitterNetEQ::readClockSkew(int32_t* ppm) {
    std::lock_guard<UniMutex> lock(mutex_);
    int32_t estimate = 0;
    const bool known = JbDriftEstimate(&drift_, rate_, &estimate) != 0;
    if (ppm != nullptr) *ppm = estimate;
    return known;
}

bool AudioJitterNetEQ::peekReceptionStatistics(ReceptionReport* report) {
    std::lock_guard<UniMutex> lock(mutex_);
    return initialised_ && report != nullptr &&
           WebRtcNetEQ_PeekReceptionStats(engine_, report) == 0;
}
