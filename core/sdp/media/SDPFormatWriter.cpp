// The attributes that describe one capability in a local media section: its
// rtpmap and, by codec, one fmtp (RFC 7587 Opus, RFC 5577 G.722.1, RFC 4587
// H.261, RFC 4629 H.263, RFC 6184 H.264, RFC 7741 VP8, RFC 4733 events) or an
// "x-caps" attribute.
#include "base/object/UniRef.h"
#include "base/text/UniStrBuf.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "capability/CapabilityVideoVP8.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/format/SDPVideoFormatH26x.h"
#include "sdp/session/SDPDescSession.h"

#include <cstdio>

namespace {

// Opus is always described as two channels (RFC 7587 section 7).
constexpr const char* kOpusChannels = "2";

// Joins "key=value" parameters with a separator, leaving out negative values.
class ParamList {
public:
    explicit ParamList(const char* separator) : separator_(separator) {}

    void add(const char* key, long long value) {
        if (value < 0) return;
        if (!text_.isEmpty()) text_.append(separator_);
        text_.append(key);
        text_.append('=');
        text_.append(value);
    }
    void addText(const char* key, const char* value) {
        if (!text_.isEmpty()) text_.append(separator_);
        text_.append(key);
        text_.append('=');
        text_.append(value);
    }
    UniStr text() const { return UniStr(text_); }

private:
    const char* separator_;
    UniStrBuf text_;
};

UniStr opusParameters(const CapabilityAudioOpus& opus) {
    ParamList params("; ");
    params.add("maxplaybackrate", opus.getRawMaxPlaybackRate());
    params.add("sprop_maxcapturerate", opus.getRawSpropMaxCaptureRate());
    params.add("maxaveragebitrate", opus.getRawMaxAverageBitRate());
    params.add("stereo", opus.getRawStereo());
    params.add("sprop_stereo", opus.getRawSpropStereo());
    params.add("cbr", opus.getRawCbr());
    params.add("useinbandfec", opus.getRawUseInbandFec());
    params.add("usedtx", opus.getRawUseDtx());
    return params.text();
}

UniStr h264Parameters(const CapabilityVideoH264& h264, bool noBitRateLimits) {
    ParamList params(";");
    if (h264.getSvcMode() != CapabilityVideoH264::SVC_X_H264UC) {
        params.addText("profile-level-id", h264.profileLevelIdString().c_str());
    }
    if (h264.getPacketizationModeValue() > 0) {
        params.add("packetization-mode", h264.getPacketizationModeValue());
    }
    if (h264.getMstMode() > 0) {
        params.addText("mst-mode", CapabilityVideoH264::mstModeName(h264.getMstMode()));
    }
    params.add("max-mbps", h264.getCustomMaxMBPS());
    params.add("max-fs", h264.getCustomMaxFS());
    params.add("max-cpb", h264.getCustomMaxCPB());
    if (h264.getCustomMaxDPB() >= 0) params.add("max-dpb", h264.getCustomMaxDPB() / 1024);
    if (h264.getCustomMaxBR() > 0 && !noBitRateLimits) {
        params.add("max-br", h264.getCustomMaxBR());
    }
    return params.text();
}

// "<height>:<width>:<height>:<frame rate>:<bit rate>:1" for every format from
// the largest down, joined by ";".
UniStr rtVideoCaps(const CapabilityVideoRtVideo& video) {
    UniStrBuf text;
    for (int format = CapabilityVideo::VF_HIGHEST; format != 0; format >>= 1) {
        if (!(video.getVideoFormats() & format)) continue;
        char entry[96];
        std::snprintf(entry, sizeof(entry), "%d:%d:%d:%.1f:%d:1", video.formatHeight(format),
                      CapabilityVideo::videoFormatWidth(format), video.formatHeight(format),
                      video.getMaxFrameRate(format), video.formatBitRate(format));
        if (!text.isEmpty()) text.append(';');
        text.append(entry);
    }
    return UniStr(text);
}

// The fmtp parameters of a capability, or false when its type writes none.
bool fmtpParameters(const Capability& cap, bool noBitRateLimits, UniStr& parameters) {
    switch (cap.getType()) {
        case Capability::TYPE_G729: {
            const auto* g729 = dynamic_cast<const CapabilityAudioG729*>(&cap);
            if (!g729) return false;
            parameters = g729->getAnnexB() ? "annexb=yes" : "annexb=no";
            return true;
        }
        case Capability::TYPE_OPUS: {
            const auto* opus = dynamic_cast<const CapabilityAudioOpus*>(&cap);
            if (!opus) return false;
            parameters = opusParameters(*opus);
            return true;
        }
        case Capability::TYPE_G7221:
        case Capability::TYPE_G7221C:
            parameters = UniStr("bitrate=") + static_cast<long long>(cap.getMaxBitRate()) * 100;
            return true;
        case Capability::TYPE_H264: {
            const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(&cap);
            if (!h264) return false;
            parameters = h264Parameters(*h264, noBitRateLimits);
            return true;
        }
        case Capability::TYPE_VP8: {
            const auto* vp8 = dynamic_cast<const CapabilityVideoVP8*>(&cap);
            if (!vp8) return false;
            parameters = UniStr("max-fr=") + vp8->getMaxFr() + ";max-fs=" + vp8->getMaxFs();
            return true;
        }
        case Capability::TYPE_UI_RFC2833: {
            const auto* events = dynamic_cast<const CapabilityUserInputRFC2833*>(&cap);
            if (!events) return false;
            parameters = events->getEvents();
            return true;
        }
        default:
            return false;
    }
}

// The H.261/H.263 picture parameters; without bit-rate limits the maximum
// bit rate is left out.
void writeH26xFormat(SDPFieldA_fmtp* fmtp, const CapabilityVideo& video, bool noBitRateLimits) {
    const auto copy = UniRef<Capability>::adopt(video.clone());
    if (noBitRateLimits) {
        if (auto* h261 = dynamic_cast<CapabilityVideoH261*>(copy.get())) h261->setMaxBitRate(-1);
        if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(copy.get())) h263->setMaxBitRate(-1);
    }
    SDPVideoFormatH26x format;
    format.fromCapability(static_cast<CapabilityVideo*>(copy.get()));
    format.writeToFmtp(fmtp);
}

}  // namespace

void SDPDescSession::writeFormat(int mediaIndex, const Capability* capability, int payloadType,
                                 bool noBitRateLimits) {
    if (!capability || payloadType < 0) return;
    const UniStr payload = UniStr() + payloadType;
    const int type = capability->getType();

    auto rtpmap = UniRef<SDPFieldA_rtpmap>::adopt(new SDPFieldA_rtpmap(mediaIndex));
    rtpmap->setPayloadType(payload);
    rtpmap->setEncodingName(capability->getName());
    const int clock = capability->getClockRate();
    rtpmap->setClockRate(clock == -1 ? capability->getDefaultClockRate() : clock);
    if (type == Capability::TYPE_OPUS) rtpmap->setEncodingParams(kOpusChannels);
    addField(rtpmap.get());

    if (type == Capability::TYPE_RTVIDEO) {
        const auto* video = dynamic_cast<const CapabilityVideoRtVideo*>(capability);
        if (!video) return;
        auto caps = UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, mediaIndex));
        caps->setName("x-caps");
        caps->setAttrValue(payload + " " + rtVideoCaps(*video));
        addField(caps.get());
        return;
    }

    auto fmtp = UniRef<SDPFieldA_fmtp>::adopt(new SDPFieldA_fmtp(mediaIndex));
    bool written = false;
    if (type == Capability::TYPE_H261 || type == Capability::TYPE_H263) {
        const auto* video = dynamic_cast<const CapabilityVideo*>(capability);
        if (video) {
            writeH26xFormat(fmtp.get(), *video, noBitRateLimits);
            written = true;
        }
    } else {
        UniStr parameters;
        if (fmtpParameters(*capability, noBitRateLimits, parameters)) {
            fmtp->setParameters(parameters);
            written = true;
        }
    }
    if (written) {
        fmtp->setFormat(payload);
        addField(fmtp.get());
    }
}
