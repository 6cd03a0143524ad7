// The capability that one payload format of a remote media section describes,
// and the RTCP feedback (RFC 4585, RFC 5104, RFC 5506) the section offers for
// it.
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityUserInput.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoRtVideo.h"
#include "capability/CapabilityVideoVP8.h"
#include "rtp/packet/PacketRtp.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtcp_fb.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/detail/SdpText.h"
#include "sdp/format/SDPVideoFormatH26x.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

namespace {

using sdp_text::equalsIgnoreCase;

// RFC 3551 tables 4 and 5; "" for unassigned numbers.
constexpr const char* kStaticNames[] = {"PCMU", "1016", "G726-32", "GSM",  "G723", "DVI4",  "DVI4",
                                        "LPC",  "PCMA", "G722",    "L16",  "L16",  "QCELP", "CN",
                                        "MPA",  "G728", "DVI4",    "DVI4", "G729", "",      "",
                                        "",     "",     "",        "",     "CELB", "JPEG",  "",
                                        "NV",   "",     "",        "H261", "MPV",  "MP2T",  "H263"};
constexpr int kStaticCount = static_cast<int>(sizeof(kStaticNames) / sizeof(kStaticNames[0]));

// Packet duration when the section gives no usable maxptime.
constexpr int kDefaultPacketMs = 20;
// G.722.1 bit rate when the fmtp gives none.
constexpr int kDefaultG7221Bps = 32000;

// Calls fn(key, value, hasValue) for every "key[=value]" item of an fmtp
// parameter text cut at ";" and blanks.
template <typename Fn>
void forEachParameter(const SDPFieldA_fmtp* fmtp, Fn&& fn) {
    if (!fmtp) return;
    const UniStr parameters = fmtp->getParameters();
    sdp_text::Pieces pieces(parameters.view(), "; \t");
    std::string_view piece;
    while (pieces.next(piece)) {
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            fn(piece, std::string_view(), false);
        } else {
            fn(piece.substr(0, equals), piece.substr(equals + 1), true);
        }
    }
}

Capability* opusFromFmtp(const SDPFieldA_fmtp* fmtp) {
    auto* opus = new CapabilityAudioOpus();
    using Setter = void (CapabilityAudioOpus::*)(int);
    struct OpusParam {
        const char* key;
        Setter set;
    };
    static constexpr OpusParam kParams[] = {
        {"maxplaybackrate", &CapabilityAudioOpus::setMaxPlaybackRate},
        {"sprop_maxcapturerate", &CapabilityAudioOpus::setSpropMaxCaptureRate},
        {"maxaveragebitrate", &CapabilityAudioOpus::setMaxAverageBitRate},
        {"stereo", &CapabilityAudioOpus::setStereo},
        {"sprop_stereo", &CapabilityAudioOpus::setSpropStereo},
        {"cbr", &CapabilityAudioOpus::setCbr},
        {"useinbandfec", &CapabilityAudioOpus::setUseInbandFec},
        {"usedtx", &CapabilityAudioOpus::setUseDtx},
    };
    forEachParameter(fmtp, [opus](std::string_view key, std::string_view value, bool hasValue) {
        for (const OpusParam& param : kParams) {
            if (equalsIgnoreCase(key, param.key)) {
                // A flag written without a value means it is on.
                (opus->*param.set)(hasValue ? sdp_text::readInt(value) : 1);
            }
        }
    });
    return opus;
}

Capability* g729FromName(std::string_view name, const SDPFieldA_fmtp* fmtp) {
    auto* g729 = new CapabilityAudioG729();
    if (equalsIgnoreCase(name, "G729")) {
        g729->setAnnexB(true);
        forEachParameter(fmtp, [g729](std::string_view key, std::string_view value, bool) {
            if (equalsIgnoreCase(key, "annexb") && equalsIgnoreCase(value, "no")) {
                g729->setAnnexB(false);
            }
        });
    } else if (equalsIgnoreCase(name, "G729A")) {
        g729->setAnnexA(true);
    } else if (equalsIgnoreCase(name, "G729B")) {
        g729->setAnnexB(true);
    } else if (equalsIgnoreCase(name, "G729AB")) {
        g729->setAnnexA(true);
        g729->setAnnexB(true);
    }
    return g729;
}

Capability* h264FromFmtp(const SDPFieldA_fmtp* fmtp) {
    auto* h264 = new CapabilityVideoH264();
    h264->setProfile(CapabilityVideoH264::PROFILE_BASELINE, false);
    h264->setLevel(CapabilityVideoH264::LEVEL_1);
    h264->setProfileIOP(-1);
    forEachParameter(fmtp, [h264](std::string_view key, std::string_view value, bool) {
        const int number = sdp_text::readInt(value);
        if (equalsIgnoreCase(key, "profile-level-id")) {
            h264->setFromProfileLevelId(sdp_text::toUniStr(value));
        } else if (equalsIgnoreCase(key, "max-mbps")) {
            h264->setCustomMaxMBPS(number);
        } else if (equalsIgnoreCase(key, "max-fs")) {
            h264->setCustomMaxFS(number);
        } else if (equalsIgnoreCase(key, "max-cpb")) {
            h264->setCustomMaxCPB(number);
        } else if (equalsIgnoreCase(key, "max-br")) {
            h264->setCustomMaxBR(number);
        } else if (equalsIgnoreCase(key, "max-dpb")) {
            // In units of 1024 bytes on the wire, bytes in the capability;
            // held at the int range.
            const int64_t bytes = static_cast<int64_t>(number) * 1024;
            h264->setCustomMaxDPB(bytes > INT32_MAX   ? INT32_MAX
                                  : bytes < INT32_MIN ? INT32_MIN
                                                      : static_cast<int>(bytes));
        } else if (equalsIgnoreCase(key, "packetization-mode")) {
            h264->setPacketizationMode(number);
        }
    });
    return h264;
}

// H.261 or H.263 picture formats from the fmtp, else QCIF and CIF at full
// rate; a section bandwidth lowers the maximum bit rate.
template <typename Video>
Capability* h26xFromFmtp(Video* video, int bandwidth, const SDPFieldA_fmtp* fmtp) {
    if (fmtp) {
        SDPVideoFormatH26x format;
        format.parseFmtp(fmtp);
        format.toCapability(video);
    } else {
        video->setQcifMPI(1);
        video->setCifMPI(1);
    }
    if (bandwidth != -1 && (video->getMaxBitRate() == -1 || video->getMaxBitRate() > bandwidth)) {
        video->setMaxBitRate(bandwidth);
    }
    return video;
}

bool startsWithExact(std::string_view name, const char* upper, const char* lower) {
    return name.substr(0, 4) == upper || name.substr(0, 4) == lower;
}

}  // namespace

const char* SDPDescSession::staticPayloadName(int payloadType) {
    return payloadType >= 0 && payloadType < kStaticCount ? kStaticNames[payloadType] : "";
}

Capability* SDPDescSession::audioCapabilityFromSDP(const UniStrAbstract& encodingName,
                                                   int clockRate, const SDPFieldA_fmtp* fmtp,
                                                   int maxptime) {
    const std::string_view name = encodingName.view();
    const int packetMs = maxptime < 1 ? kDefaultPacketMs : maxptime;
    if (equalsIgnoreCase(name, "PCMA") || equalsIgnoreCase(name, "ALAW")) {
        auto* g711 = new CapabilityAudioG711A();
        g711->setFramesPerPacket(packetMs);
        return g711;
    }
    if (equalsIgnoreCase(name, "PCMU") || equalsIgnoreCase(name, "ULAW")) {
        auto* g711 = new CapabilityAudioG711U();
        g711->setFramesPerPacket(packetMs);
        return g711;
    }
    if (equalsIgnoreCase(name, "G722")) {
        auto* g722 = new CapabilityAudioG722();
        g722->setFramesPerPacket(packetMs);
        return g722;
    }
    if (equalsIgnoreCase(name, "G7221") && clockRate == 16000) {
        auto* g7221 = new CapabilityAudioG7221();
        int bitRate = 0;
        forEachParameter(fmtp, [&bitRate](std::string_view key, std::string_view value, bool) {
            if (equalsIgnoreCase(key, "bitrate")) bitRate = sdp_text::readInt(value);
        });
        g7221->setMaxBitRateBps(bitRate < 1 ? kDefaultG7221Bps : bitRate);
        return g7221;
    }
    if (equalsIgnoreCase(name, "G7221") && clockRate == 32000) {
        auto* g7221c = new CapabilityAudioG7221C();
        forEachParameter(fmtp, [g7221c](std::string_view key, std::string_view value, bool) {
            if (!equalsIgnoreCase(key, "bitrate")) return;
            switch (sdp_text::readInt(value)) {
                case 24000:
                    g7221c->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_24K);
                    break;
                case 32000:
                    g7221c->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_32K);
                    break;
                case 48000:
                    g7221c->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_48K);
                    break;
                default:
                    break;
            }
        });
        return g7221c;
    }
    if (equalsIgnoreCase(name, "G723")) return new CapabilityAudioG7231();
    if (equalsIgnoreCase(name, "G728")) return new CapabilityAudioG728();
    if (sdp_text::startsWithIgnoreCase(name, "G729")) return g729FromName(name, fmtp);
    if (equalsIgnoreCase(name, "opus")) return opusFromFmtp(fmtp);
    if (equalsIgnoreCase(name, "AMR")) return new CapabilityAudioAMR();
    if (equalsIgnoreCase(name, "telephone-event")) return new CapabilityUserInputRFC2833();
    return new CapabilityAudio(Capability::TYPE_NONE);
}

Capability* SDPDescSession::videoCapabilityFromSDP(int bandwidth,
                                                   const UniStrAbstract& encodingName,
                                                   const SDPFieldA_fmtp* fmtp) {
    const std::string_view name = encodingName.view();
    if (startsWithExact(name, "H264", "h264")) return h264FromFmtp(fmtp);
    if (startsWithExact(name, "H263", "h263")) {
        auto* h263 = new CapabilityVideoH263();
        if (equalsIgnoreCase(name, "H263-1998")) {
            h263->setH263Level(CapabilityVideoH263::LEVEL_H263_1998);
        } else if (equalsIgnoreCase(name, "H263-2000")) {
            h263->setH263Level(CapabilityVideoH263::LEVEL_H263_2000);
        }
        return h26xFromFmtp(h263, bandwidth, fmtp);
    }
    if (startsWithExact(name, "H261", "h261")) {
        return h26xFromFmtp(new CapabilityVideoH261(), bandwidth, fmtp);
    }
    if (sdp_text::startsWithIgnoreCase(name, "VP8")) {
        auto* vp8 = new CapabilityVideoVP8();
        forEachParameter(fmtp, [vp8](std::string_view key, std::string_view value, bool) {
            if (equalsIgnoreCase(key, "max-fr")) vp8->setMaxFr(sdp_text::readInt(value));
            if (equalsIgnoreCase(key, "max-fs")) vp8->setMaxFs(sdp_text::readInt(value));
        });
        return vp8;
    }
    if (equalsIgnoreCase(name, "x-rtvc1")) return new CapabilityVideoRtVideo();
    return new CapabilityVideo(Capability::TYPE_NONE);
}

Capability* SDPDescSession::dataCapabilityFromSDP(const UniStrAbstract& encodingName) {
    if (equalsIgnoreCase(encodingName.view(), "H224")) return new CapabilityDataH224();
    return new CapabilityData(Capability::TYPE_NONE);
}

UniRef<Capability> SDPDescSession::capabilityFromSDP(int mediaIndex, const UniStrAbstract& payload,
                                                     int bandwidth) const {
    const SDPFieldM* m = mediaLine(mediaIndex);
    const UniStr media = m ? m->getMedia() : UniStr();
    const int transport = m ? SDPTransportProtocol::parse(m->getProtocol()) : 0;
    UniStr name;
    int clock = -1;
    if (transport & SDPTransportProtocol::RTP_MASK) {
        if (const UniRef<SDPFieldA_rtpmap> rtpmap = findRtpmap(mediaIndex, payload)) {
            name = rtpmap->getEncodingName();
            clock = rtpmap->getClockRate();
        } else {
            // An empty format text reads as payload type 0.
            const int number = sdp_text::readInt(payload.view());
            name = staticPayloadName(number);
            clock = PacketRtp::clockRateOfPayloadType(number);
        }
    }
    UniRef<Capability> cap;
    const UniRef<SDPFieldA_fmtp> held = findFmtp(mediaIndex, payload);
    SDPFieldA_fmtp* fmtp = held.get();
    if (media.equalsIgnoreCase("application")) {
        cap = UniRef<Capability>::adopt(dataCapabilityFromSDP(name));
    } else if (media.equalsIgnoreCase("audio")) {
        int maxptime = 0;
        if (const SDPFieldA* attribute = attributeAt(mediaIndex, "maxptime", -1, 0, nullptr)) {
            maxptime = sdp_text::readInt(attribute->getAttrValue().view());
        }
        cap = UniRef<Capability>::adopt(audioCapabilityFromSDP(name, clock, fmtp, maxptime));
    } else if (media.equalsIgnoreCase("video") || media.equalsIgnoreCase("control")) {
        cap = UniRef<Capability>::adopt(videoCapabilityFromSDP(bandwidth, name, fmtp));
    } else {
        cap = UniRef<Capability>::adopt(new Capability(Capability::TYPE_NONE));
    }
    cap->setName(name);
    cap->setClockRate(clock);
    return cap;
}

int SDPDescSession::getRtcpFeedbackFlags(int mediaIndex, const UniStrAbstract& payload) const {
    int flags = 0;
    const int first = findFirstFieldOfMedia(mediaIndex, 0);
    for (int i = first; i >= 0 && i < getFieldCount(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getMediaIndex() != mediaIndex) break;
        const auto* a = dynamic_cast<const SDPFieldA*>(line);
        // Attribute capabilities apply only through a chosen configuration.
        if (!a || a->getAcapNumber() > 0) continue;
        if (sdp_text::equalsIgnoreCase(a->getName().view(), "rtcp-rsize")) {
            flags |= FB_RTCP_RSIZE;
            continue;
        }
        const auto* fb = dynamic_cast<const SDPFieldA_rtcp_fb*>(a);
        if (!fb) continue;
        const std::string_view pt = fb->getPayloadType().view();
        if (pt != "*" && (payload.isEmpty() || !equalsIgnoreCase(pt, payload.view()))) continue;
        const std::string_view type = fb->getFeedbackType().view();
        const std::string_view param = fb->getParameters().view();
        if (equalsIgnoreCase(type, "nack")) {
            if (param.empty())
                flags |= FB_NACK;
            else if (equalsIgnoreCase(param, "pli"))
                flags |= FB_NACK_PLI;
            else if (equalsIgnoreCase(param, "tllei"))
                flags |= FB_NACK_TLLEI;
        } else if (equalsIgnoreCase(type, "ccm")) {
            if (equalsIgnoreCase(param, "fir")) {
                flags |= FB_CCM_FIR;
            } else if (sdp_text::startsWithIgnoreCase(param, "tmmbr")) {
                flags |= FB_CCM_TMMBR;
            } else {
                sdp_text::Tokens words(param);
                std::string_view word;
                while (words.next(word)) {
                    if (equalsIgnoreCase(word, "fir")) flags |= FB_CCM_FIR;
                    if (equalsIgnoreCase(word, "tmmbr")) flags |= FB_CCM_TMMBR;
                }
            }
        } else if (equalsIgnoreCase(type, "vrfo")) {
            if (param.empty()) flags |= FB_VRFO;
        } else if (equalsIgnoreCase(type, "x-message")) {
            flags |= FB_X_MESSAGE;
        } else if (equalsIgnoreCase(type, "x-korvanta") && param == "legr") {
            flags |= FB_LEGR;
        }
    }
    return flags;
}
