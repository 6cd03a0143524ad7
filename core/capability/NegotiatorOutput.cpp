// The output side of the negotiator: which of the far end's capabilities this
// endpoint sends (channel matching, the codec try order under the output
// bandwidth, and the presentation stream).

#include "base/logging/UniLogger.h"
#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/Negotiator.h"

namespace {

// What must stay for video once the audio of an audio+video pair is sent.
constexpr int kMinVideoBW = 80;

// Output thresholds (units of 100 bit/s) that decide which codec groups are
// worth trying; the audio-only ones depend on the endpoint's protocol.
constexpr int kWidebandAudioOnlyBW = 400;  // G.722.1 (C) with overhead, protocol 1
constexpr int kWidebandAudioOnlyBWOther = 240;
constexpr int kG711AudioOnlyBW = 750;  // G.722/G.711 with overhead, protocol 1
constexpr int kG711AudioOnlyBWOther = 640;
constexpr int kWidebandWithVideoBW = 800;  // G.722.1 (C) beside video
constexpr int kG711WithVideoBW = 3840;     // G.722/G.711 beside video
constexpr int kG711BW = 640;               // what a 64 kbit/s codec takes

// G.711 packets longer than this many 1 ms frames are not sent.
constexpr int kMaxG711PacketFrames = 30;

const CapabilityVideo* asVideo(const Capability* cap) {
    return dynamic_cast<const CapabilityVideo*>(cap);
}

int h239RolesOf(const Capability& cap) {
    const CapabilityVideo* video = asVideo(&cap);
    return video ? video->getH239Roles() : CapabilityVideo::H239_ROLES_NONE;
}

UniStr videoFormatsTextOf(const Capability& cap) {
    const CapabilityVideo* video = asVideo(&cap);
    return video ? video->getVideoFormatsString() : UniStr();
}

const CapabilityVideoH263* asH263(const Capability* cap) {
    return cap && cap->getType() == Capability::TYPE_H263
               ? dynamic_cast<const CapabilityVideoH263*>(cap)
               : nullptr;
}

// An H.263 candidate ranks above the chosen one with a higher level, or the
// same level and more annexes.
bool isBetterH263(const Capability& candidate, const Capability& chosen) {
    const CapabilityVideoH263* mine = asH263(&candidate);
    const CapabilityVideoH263* theirs = asH263(&chosen);
    if (!mine || !theirs) return false;
    if (mine->getH263Level() != theirs->getH263Level()) {
        return mine->getH263Level() > theirs->getH263Level();
    }
    return mine->getAnnexes().length() > theirs->getAnnexes().length();
}

bool isG7221Family(int type) {
    return type == Capability::TYPE_G7221 || type == Capability::TYPE_G7221C;
}

void clearSlot(Capability** slot) {
    if (slot) *slot = nullptr;
}

// One run of channel matching over a remote descriptor list: the masks, the
// output bandwidth and the caller's slots.
class ChannelMatcher {
public:
    ChannelMatcher(UniLogger* log, int negFlags, int classMask, int formatsMask, int available,
                   Capability** audio, Capability** video, Capability** data)
        : log_(log),
          negFlags_(negFlags),
          classMask_(classMask),
          formatsMask_(formatsMask),
          available_(available),
          audio_(audio),
          video_(video),
          data_(data) {}

    // Applies the first rule that fits the capability.
    void evaluate(Capability& cap) {
        if (cap.getType() == 0) {
            log_->debug("  MATCH       REJECT: reason Capability Unknown");
        } else if (cap.getDirection() == Capability::DIR_TRANSMIT) {
            log_->debug("  MATCH       REJECT: reason Capability direction is TRANSMIT only");
        } else if (cap.getClass() == Capability::CLASS_AUDIO) {
            if (audio_) evaluateAudio(cap);
        } else if (cap.getClass() == Capability::CLASS_VIDEO) {
            if (video_) evaluateVideo(cap);
        } else if (cap.getClass() == Capability::CLASS_DATA) {
            if (data_) evaluateData(cap);
        } else {
            log_->debug("  MATCH       REJECT: reason Capability is not video nor audio nor data");
        }
    }

    // Whether the choices of the descriptor just walked make a usable set;
    // clears the audio and video choices of a set that does not fit.
    bool descriptorFits() {
        if (!audio_ || !video_) {
            return (audio_ && *audio_) || (video_ && *video_) || (data_ && *data_);
        }
        if (*audio_ && *video_) {
            const int audioMin = (*audio_)->getMinBitRate();
            const int videoMin = (*video_)->getMinBitRate();
            if (available_ - audioMin >= kMinVideoBW || audioMin + videoMin <= available_) {
                return true;
            }
            log_->debug("  MATCH   Set does not fit VIDEO (min video bandwidth=%d).", kMinVideoBW);
        }
        *audio_ = nullptr;
        *video_ = nullptr;
        log_->debug("  MATCH   Set does not fit VIDEO and/or AUDIO.");
        return false;
    }

    void logChoice() const {
        log_->info("  MATCHING OK:");
        if (audio_ && *audio_) {
            log_->info("  MATCHING AUDIO = \"%s\"", (*audio_)->toString(true).c_str());
        }
        if (video_ && *video_) {
            log_->info("  MATCHING VIDEO = \"%s\" { %s }", (*video_)->toString(true).c_str(),
                       videoFormatsTextOf(**video_).c_str());
        }
        if (data_ && *data_) {
            log_->info("  MATCHING DATA  = \"%s\"", (*data_)->toString(true).c_str());
        }
    }

private:
    bool maskedOut(const Capability& cap) const {
        if (cap.getType() & classMask_) return false;
        log_->debug("  MATCH       REJECT: reason Capability Maskedout");
        return true;
    }

    // Wideband audio beside video needs room for both.
    bool audioCrowdsVideo(const Capability& cap, int minimum) const {
        const bool g7221Short =
            (available_ < 800 && minimum >= 240) || (available_ < 1600 && minimum >= 320);
        if (cap.getType() == Capability::TYPE_G7221) return g7221Short;
        if (cap.getType() == Capability::TYPE_G7221C) {
            return g7221Short || (available_ < 2560 && minimum >= 480);
        }
        return false;
    }

    void evaluateAudio(Capability& cap) {
        if (maskedOut(cap)) return;
        const UniStr text = cap.toString(true);
        const int minimum = cap.getMinBitRate();
        if (minimum == -1 || cap.getMaxBitRate() == -1) {
            log_->debug("  MATCH       REJECT AUDIO \"%s\": unknown Capability bandwidths",
                        text.c_str());
        } else if (minimum > available_) {
            log_->debug(
                "  MATCH       REJECT AUDIO \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                text.c_str(), available_, minimum);
        } else if (video_ && audioCrowdsVideo(cap, minimum)) {
            log_->debug(
                "  MATCH       REJECT AUDIO \"%s\": not enough out bandwidth for A+V (avail=%d, "
                "minreq=%d)",
                text.c_str(), available_, minimum);
        } else if (!*audio_) {
            log_->debug("  MATCH       ACCEPT AUDIO \"%s\"", text.c_str());
            *audio_ = &cap;
        } else if ((*audio_)->getType() == cap.getType() && isG7221Family(cap.getType()) &&
                   cap.getMaxBitRate() > (*audio_)->getMaxBitRate()) {
            log_->debug("  MATCH       ACCEPT (BETTER) AUDIO \"%s\"", text.c_str());
            *audio_ = &cap;
        } else {
            log_->debug("  MATCH       SKIP (ACCEPTABLE) AUDIO \"%s\"", text.c_str());
        }
    }

    void evaluateVideo(Capability& cap) {
        if (h239RolesOf(cap) != CapabilityVideo::H239_ROLES_NONE) {
            log_->debug("  MATCH       REJECT: reason Capability is H.239");
            return;
        }
        if (maskedOut(cap)) return;
        if (cap.getType() == Capability::TYPE_H264) {
            const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(&cap);
            const int profile = h264 ? h264->getProfile() : 0;
            if (profile <= 0) {
                log_->debug("  MATCH       REJECT: reason Capability is H.264 Profile %d", profile);
                return;
            }
        }
        const CapabilityVideoH263* h263 = asH263(&cap);
        if ((negFlags_ & Negotiator::kNegFlagH263StrictBaseline) && h263 &&
            h263->getH263Level() >= CapabilityVideoH263::LEVEL_H263_1998) {
            log_->debug(
                "  MATCH       REJECT: reason Capability is H.263 level %d and using strict H.263 "
                "baseline nego",
                h263->getH263Level());
            return;
        }
        const CapabilityVideo* video = asVideo(&cap);
        if (!video || (video->getVideoFormats() & formatsMask_) == 0) {
            log_->debug("  MATCH       REJECT: reason Capability video formats mask reject");
            return;
        }
        const UniStr text = cap.toString(true);
        const UniStr formats = video->getVideoFormatsString();
        const int minimum = cap.getMinBitRate();
        if (minimum != -1 && minimum > available_) {
            log_->debug(
                "  MATCH       REJECT VIDEO \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                text.c_str(), available_, minimum);
        } else if (!*video_) {
            log_->debug("  MATCH       ACCEPT VIDEO \"%s\" { %s }", text.c_str(), formats.c_str());
            *video_ = &cap;
        } else if (!(negFlags_ & Negotiator::kNegFlagH263LowerToBaseline) &&
                   isBetterH263(cap, **video_)) {
            log_->debug("  MATCH       ACCEPT (BETTER) VIDEO \"%s\" { %s }", text.c_str(),
                        formats.c_str());
            *video_ = &cap;
        } else {
            log_->debug("  MATCH       SKIP (ACCEPTABLE) VIDEO \"%s\" { %s }", text.c_str(),
                        formats.c_str());
        }
    }

    void evaluateData(Capability& cap) {
        if (maskedOut(cap)) return;
        const UniStr text = cap.toString(true);
        const int minimum = cap.getMinBitRate();
        if (minimum > 0 && minimum > available_) {
            log_->debug(
                "  MATCH       REJECT DATA \"%s\": not enough out bandwidth (avail=%d, minreq=%d)",
                text.c_str(), available_, minimum);
        } else if (!*data_) {
            log_->debug("  MATCH       ACCEPT DATA \"%s\"", text.c_str());
            *data_ = &cap;
        } else {
            log_->debug("  MATCH       SKIP (ACCEPTABLE) DATA \"%s\"", text.c_str());
        }
    }

    UniLogger* log_;
    const int negFlags_;
    const int classMask_;
    const int formatsMask_;
    const int available_;
    Capability** audio_;
    Capability** video_;
    Capability** data_;
};

// Calls visit(cap, d, s, c) for every capability of the list, in order.
template <typename Visit>
void forEachRemoteCap(const CapDesc& desc, Visit visit) {
    for (int s = 0; s < desc.getCount(); ++s) {
        const CapSet* set = desc.peekAt(s);
        for (int c = 0; c < set->getCount(); ++c) visit(*set->peekAt(c), s, c);
    }
}

}  // namespace

bool Negotiator::matchOutChannelCaps(const CapDescriptors* remote, int capClassesMask,
                                     int videoFormatsMask, Capability** audio, Capability** video,
                                     Capability** data) {
    clearSlot(audio);
    clearSlot(video);
    clearSlot(data);
    if (!remote) return false;
    log_->info("matchOutChannelCaps() Invoked with capClassesMask=$%08x videoFormatsMask=$%08x:",
               static_cast<unsigned>(capClassesMask), static_cast<unsigned>(videoFormatsMask));
    const int count = remote->getCount();
    for (int j = 0; j < count; ++j) {
        log_->debug("  MATCH   Evaluating descriptor %d/%d:", j, count);
        ChannelMatcher matcher(log_, negFlags_, capClassesMask, videoFormatsMask,
                               getAvailableOutputBW(), audio, video, data);
        forEachRemoteCap(*remote->peekAt(j), [&](Capability& cap, int s, int c) {
            if (log_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                log_->debug("  MATCH     Evaluating Capability [%d][%d][%d]: \"%s\" (maxBW=%d)", j,
                            s, c, cap.toString(true).c_str(), cap.getMaxBitRate());
            }
            matcher.evaluate(cap);
        });
        if (matcher.descriptorFits()) {
            matcher.logChoice();
            return true;
        }
        log_->debug("  MATCH   REJECT [%d]", j);
    }
    log_->warn("  MATCHING FAILED.");
    return false;
}

bool Negotiator::tryOutputMask(const CapDescriptors* remote, int mask, Capability** audio,
                               Capability** video, Capability** data) {
    if ((mask & capClassesTx_) != mask) return false;
    return matchOutChannelCaps(remote, mask, videoFormatsTx_, audio, video, data);
}

bool Negotiator::tryAudioWithVideo(const CapDescriptors* remote, int audioType, Capability** audio,
                                   Capability** video, Capability** data) {
    static constexpr int kVideoOrder[] = {Capability::TYPE_H264, Capability::TYPE_H263,
                                          Capability::TYPE_H261};
    for (int videoType : kVideoOrder) {
        if (tryOutputMask(remote, audioType | videoType, audio, video, data)) return true;
    }
    return false;
}

bool Negotiator::negotiateOutputCaps(const CapDescriptors* remote, Capability** audio,
                                     Capability** video, Capability** data) {
    clearSlot(audio);
    clearSlot(video);
    clearSlot(data);
    if (!remote) return false;
    log_->info("Negotiating output capabilities.");
    int budget = totalOutputBW_;
    const int remoteMax = remote->getNumber();
    if (remoteMax >= 0 && remoteMax < budget) {
        log_->info(
            "Limiting output bandwidth to remote maximum (TotalOutputBW=%dHbps, "
            "RemoteMaxBW=%dHbps).",
            budget, remoteMax);
        budget = remoteMax;
    }
    const int widebandThreshold = protocol_ == 1 ? kWidebandAudioOnlyBW : kWidebandAudioOnlyBWOther;
    const int g711Threshold = protocol_ == 1 ? kG711AudioOnlyBW : kG711AudioOnlyBWOther;

    bool ok = false;
    if (audio && (!video || !canTransmitVideo())) {
        log_->info("Negotiating audio only.");
        // An audio-only try asks for no video: with a video slot the matching
        // would insist on a video for every descriptor and never fit.
        auto tryAudio = [&](int type) { return tryOutputMask(remote, type, audio, nullptr, data); };
        ok = tryAudio(Capability::TYPE_OPUS);
        if (!ok) {
            if (budget < widebandThreshold) {
                log_->info(
                    "Not enough output bandwidth for G.722.1C + overhead (available=%dHbps).",
                    budget);
            } else {
                ok = tryAudio(Capability::TYPE_G7221C);
            }
        }
        if (!ok) {
            if (budget < widebandThreshold) {
                log_->info("Not enough output bandwidth for G.722.1 + overhead (available=%dHbps).",
                           budget);
            } else {
                ok = tryAudio(Capability::TYPE_G7221);
            }
        }
        ok = ok || tryAudio(Capability::TYPE_AMR) || tryAudio(Capability::TYPE_G729) ||
             tryAudio(Capability::TYPE_G728);
        if (!ok) {
            if (budget < g711Threshold) {
                log_->info("Not enough output bandwidth for G.722 + overhead (available=%dHbps).",
                           budget);
            } else {
                ok = tryAudio(Capability::TYPE_G722);
            }
        }
        if (!ok) {
            if (budget < g711Threshold) {
                log_->info("Not enough output bandwidth for G.711 + overhead (available=%dHbps).",
                           budget);
            } else {
                ok = tryAudio(Capability::TYPE_G711U);
            }
        }
        ok = ok || tryAudio(Capability::TYPE_G7231);
        if (!ok) log_->warn("Audio only negotiation failed (check bandwidth).");
    }
    if (!ok) ok = negotiateAudioAndVideo(remote, budget, audio, video, data);

    if (ok) {
        log_->info("NEGOTIATION OK");
        if (audio && *audio)
            log_->info("NEGOTIATED AUDIO = \"%s\"", (*audio)->toString(true).c_str());
        if (video && *video) {
            log_->info("NEGOTIATED VIDEO = \"%s\"", (*video)->toString(true).c_str());
            if ((negFlags_ & kNegFlagH263LowerToBaseline) &&
                (*video)->getType() == Capability::TYPE_H263) {
                if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(*video)) {
                    h263->setH263Level(CapabilityVideoH263::LEVEL_H263);
                }
            }
        }
    } else {
        log_->error("NEGOTIATION FAILED");
    }
    if (audio && *audio) {
        if (auto* g711 = dynamic_cast<CapabilityAudioG711*>(*audio)) {
            if (g711->getValue() > kMaxG711PacketFrames) g711->setValue(kMaxG711PacketFrames);
        }
    }
    return ok;
}

// The audio and video phase: codec pairs in order of preference, the wideband
// and 64 kbit/s groups only when the budget carries them beside video.
bool Negotiator::negotiateAudioAndVideo(const CapDescriptors* remote, int budget,
                                        Capability** audio, Capability** video, Capability** data) {
    auto pairs = [&](int audioType) {
        return tryAudioWithVideo(remote, audioType, audio, video, data);
    };
    // A 64 kbit/s audio is refused beside a video that leaves it too little
    // room, so that a lower-rate audio is tried first.
    auto pairsLeavingVideoRoom = [&](int audioType, const char* codecName) {
        if (!pairs(audioType)) return false;
        if (!video || !*video) return true;
        const int videoMax = (*video)->getMaxBitRate();
        const int room = videoMax == -1 ? budget : videoMax;
        if (room + kG711BW > kG711WithVideoBW - 1) return true;
        log_->info(
            "Remote endpoint max video bandwidth (%dHbps) is too low for a %s audio channel.", room,
            codecName);
        log_->info("Trying first to negotiate a lower bitrate audio encoding.");
        clearSlot(audio);
        clearSlot(video);
        clearSlot(data);
        return false;
    };

    log_->info("Enough output bandwidth (%dHbps) for Opus audio + video negotiation.", budget);
    bool ok = pairs(Capability::TYPE_OPUS);
    if (!ok && budget >= kWidebandWithVideoBW) {
        log_->info("Enough output bandwidth (%dHbps) for G.722.1C audio + video negotiation.",
                   budget);
        ok = pairs(Capability::TYPE_G7221C);
    }
    if (!ok && budget >= kWidebandWithVideoBW) {
        log_->info("Enough output bandwidth (%dHbps) for G.722.1 audio + video negotiation.",
                   budget);
        ok = pairs(Capability::TYPE_G7221);
    }
    ok = ok || pairs(Capability::TYPE_AMR) || pairs(Capability::TYPE_G729) ||
         pairs(Capability::TYPE_G728);
    if (!ok && budget >= kG711WithVideoBW) {
        log_->info("Enough output bandwidth (%dHbps) for G.722 audio + video negotiation.", budget);
        ok = pairsLeavingVideoRoom(Capability::TYPE_G722, "G.722");
    }
    if (!ok && budget >= kG711WithVideoBW) {
        log_->info("Enough output bandwidth (%dHbps) for G.711 audio + video negotiation.", budget);
        ok = pairsLeavingVideoRoom(Capability::TYPE_G711U, "G.711");
    }
    ok = ok || pairs(Capability::TYPE_G7231) || pairs(Capability::TYPE_G722) ||
         pairs(Capability::TYPE_G711U);
    if (!ok) {
        log_->warn("LAST DESPERATE MATCH ATTEMPT WITH ANY SUPPORTED FORMATS:");
        ok = tryOutputMask(remote, capClassesTx_, audio, video, data);
    }
    return ok;
}

bool Negotiator::matchH239OutChannelCaps(const CapDescriptors* remote, Capability** video) {
    if (!remote || !video) return false;
    *video = nullptr;
    const int count = remote->getCount();
    for (int j = 0; j < count; ++j) {
        log_->debug("  MATCH_H239   Evaluating descriptor %d/%d:", j, count);
        forEachRemoteCap(*remote->peekAt(j), [&](Capability& cap, int s, int c) {
            if (log_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                log_->debug(
                    "  MATCH_H239     Evaluating Capability [%d][%d][%d]: \"%s\" (maxBW=%d)", j, s,
                    c, cap.toString(true).c_str(), cap.getMaxBitRate());
            }
            evaluateH239(cap, video);
        });
    }
    return *video != nullptr;
}

void Negotiator::evaluateH239(Capability& cap, Capability** video) {
    if (cap.getType() == 0) {
        log_->debug("  MATCH_H239       REJECT: reason Capability Unknown");
        return;
    }
    if (cap.getDirection() == Capability::DIR_TRANSMIT) {
        log_->debug("  MATCH_H239       REJECT: reason Capability direction is TRANSMIT only");
        return;
    }
    const CapabilityVideo* candidate = asVideo(&cap);
    if (cap.getClass() != Capability::CLASS_VIDEO || !candidate) return;
    if (candidate->getH239Roles() == CapabilityVideo::H239_ROLES_NONE) {
        log_->debug("  MATCH_H239       REJECT: reason Capability is not H.239");
        return;
    }
    if (!(cap.getType() & capClassesTxH239_)) {
        log_->debug("  MATCH_H239       REJECT: reason Capability Maskedout");
        return;
    }
    if (cap.getType() == Capability::TYPE_H264) {
        const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(&cap);
        const int profile = h264 ? h264->getProfile() : 0;
        if (profile <= 0) {
            log_->debug("  MATCH_H239       REJECT: reason Capability is H.264 Profile %d",
                        profile);
            return;
        }
    }
    if (!candidate->isMaxVideoFormatAtLeast(minVideoFormatTxH239_)) {
        log_->debug(
            "  MATCH_H239       REJECT: reason Capability maximum video format (%s) not big enough "
            "(minreq=%s)",
            CapabilityVideo::videoFormatName(candidate->getMaxVideoFormat()),
            CapabilityVideo::videoFormatName(minVideoFormatTxH239_));
        return;
    }
    const UniStr text = cap.toString(true);
    const UniStr formats = candidate->getVideoFormatsString();
    if (!*video) {
        log_->debug("  MATCH_H239       ACCEPT VIDEO \"%s\" { %s }", text.c_str(), formats.c_str());
        *video = &cap;
    } else if (isBetterH263(cap, **video)) {
        log_->debug("  MATCH_H239       ACCEPT (BETTER) VIDEO \"%s\" { %s }", text.c_str(),
                    formats.c_str());
        *video = &cap;
    } else {
        log_->debug("  MATCH_H239       SKIP (ACCEPTABLE) VIDEO \"%s\" { %s }", text.c_str(),
                    formats.c_str());
    }
}
