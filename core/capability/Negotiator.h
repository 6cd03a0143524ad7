#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"

class Capability;
class CapDescriptors;
class CapabilityVideoH261;
class CapabilityVideoH263;
class CapabilityVideoH264;
class CapabilityVideoVP8;
class UniLogger;

// One call's media negotiator. It holds the bandwidth budget and the capability
// masks that the call may use, builds the local capability descriptors (what
// this endpoint offers to receive) and, once the far end's descriptors are
// known, chooses the audio, video and data capabilities to send and the video
// of the presentation stream.
//
// Every bandwidth here is in units of 100 bit/s ("Hbps" in the log lines).
// Logger category "libquenbittlc.Negotiator". The negotiator takes no lock: it
// is used from its call's thread.
class Negotiator : public ReferencedObject {
public:
    // Kinds of the call's endpoint.
    static constexpr int kEndpointKindOther = 0;
    static constexpr int kEndpointKindSip = 1;
    static constexpr int kEndpointKindEmu = 2;

    // negFlags bits.
    // Local G.723.1 keeps silence suppression, AMR its GSM-AMR comfort noise,
    // H.263 the options and level of its constructor.
    static constexpr int kNegFlagKeepCodecDefaults = 0x1;
    // A negotiated H.263 video is lowered to baseline, and H.263 candidates are
    // not ranked against each other.
    static constexpr int kNegFlagH263LowerToBaseline = 0x2;
    // The local descriptors also offer a baseline H.263 after an H.263+ one.
    static constexpr int kNegFlagH263OfferBaseline = 0x4;
    // Channel matching refuses H.263 of level 2 or more.
    static constexpr int kNegFlagH263StrictBaseline = 0x8;
    // One G.729 (Annex A) instead of four variants.
    static constexpr int kNegFlagSingleG729 = 0x40;

    // A list that createLocalCap and createLocalSimulCap append to; it borrows
    // the capabilities (no reference of its own).
    using CapList = TUniVector<Capability*>;

    Negotiator(int protocol, int endpointKind, int totalInputBW, int totalOutputBW,
               int capClassesRx, int capClassesTx, int negFlags, int videoFormatsRx,
               int videoFormatsTx);
    ~Negotiator() override;

    Negotiator(const Negotiator&) = delete;
    Negotiator& operator=(const Negotiator&) = delete;

    virtual void setTotalInputBW(int bandwidth);
    virtual void setTotalOutputBW(int bandwidth);
    // The smaller of the argument and the total output given at construction.
    virtual void limitTotalOutputBW(int bandwidth);
    virtual int getVideoFormatsRx() const;
    virtual int getVideoFormatsTx() const;
    virtual int getProtocol() const;
    virtual int getTotalInputBW() const;
    virtual int getTotalOutputBW() const;
    // What building and matching read: the totals.
    virtual int getAvailableInputBW() const;
    virtual int getAvailableOutputBW() const;
    virtual int getCapClassesRx() const;
    virtual int getCapClassesTx() const;
    virtual bool canTransmitAudio() const;
    virtual bool canTransmitVideo() const;
    virtual bool canTransmitH239Video() const;
    virtual bool canTransmitData() const;
    virtual bool canReceiveAudio() const;
    virtual bool canReceiveVideo() const;
    virtual bool canReceiveH239Video() const;
    virtual bool canReceiveData() const;

    // Chooses what to send from the remote descriptors. Each slot (null when
    // that medium is not wanted) receives a capability that belongs to the
    // remote descriptors, without a reference of its own. The chosen H.263
    // level and G.711 packet duration may be changed in place.
    virtual bool negotiateOutputCaps(const CapDescriptors* remote, Capability** audio,
                                     Capability** video, Capability** data);
    // The presentation-stream video to send, or false.
    virtual bool matchH239OutChannelCaps(const CapDescriptors* remote, Capability** video);
    // The first remote descriptor that yields a fitting audio/video/data choice
    // under the class and video-format masks.
    virtual bool matchOutChannelCaps(const CapDescriptors* remote, int capClassesMask,
                                     int videoFormatsMask, Capability** audio, Capability** video,
                                     Capability** data);

    void setH239RxParams(int capClassesMask, int videoFormatsMask);
    // formatBit: the smallest largest format a far-end presentation capability
    // must reach.
    void setH239TxParams(int capClassesMask, int minVideoFormatBit);

    // Settings the creator writes before the local descriptors are built.
    void setFrameRateH261(double fps) { frameRateH261_ = fps; }
    void setFrameRateH263(double fps) { frameRateH263_ = fps; }
    void setFrameRateH264(double fps) { frameRateH264_ = fps; }
    void setFrameRateVP8(double fps) { frameRateVP8_ = fps; }
    // -1: derived from the frame rate.
    void setH264MaxMBPS(int maxMBPS) { h264MaxMBPS_ = maxMBPS; }
    // 0 or less: no limit.
    void setH264MaxFS(int maxFS) { h264MaxFS_ = maxFS; }

    int getEndpointKind() const { return endpointKind_; }
    int getNegFlags() const { return negFlags_; }
    int getInitialTotalInputBW() const { return initialTotalInputBW_; }
    int getInitialTotalOutputBW() const { return initialTotalOutputBW_; }
    int getCapClassesRxH239() const { return capClassesRxH239_; }
    int getVideoFormatsRxH239() const { return videoFormatsRxH239_; }
    int getCapClassesTxH239() const { return capClassesTxH239_; }
    int getMinVideoFormatTxH239() const { return minVideoFormatTxH239_; }
    int getH264MaxMBPS() const { return h264MaxMBPS_; }
    int getH264MaxFS() const { return h264MaxFS_; }
    double getFrameRateH261() const { return frameRateH261_; }
    double getFrameRateH263() const { return frameRateH263_; }
    double getFrameRateH264() const { return frameRateH264_; }
    double getFrameRateVP8() const { return frameRateVP8_; }

    // The local descriptors (caller's reference), named "Local " and the
    // endpoint kind: one descriptor of audio, video, H.239 video, H.224, user
    // input and control sets, each set present when it has capabilities.
    CapDescriptors* createLocalCapDescriptors();

    // A new local capability of the type (caller's reference), adjusted to this
    // negotiator's settings; null when the type makes no capability of its own.
    // maxBitRate -1 leaves the bit rate unset.
    Capability* createLocalCapability(int type, int videoFormats, int maxBitRate);

    // Single-capability forms of the building step. Null when the type is not in
    // allowedTypes or the bandwidth is short; else the capability (caller's
    // reference), also appended to each list given. minimumBW -1 takes the
    // minimum of the type.
    Capability* createLocalCap(int type, int allowedTypes, int totalInputBW, CapList* list1,
                               CapList* list2, int videoFormats, int minimumBW);
    // The same against an allotted share of the bandwidth; displayName (null:
    // the type name) names the share in the log.
    Capability* createLocalSimulCap(int type, int allowedTypes, int totalInputBW, int allottedBW,
                                    CapList* list1, CapList* list2, int videoFormats,
                                    const char* displayName, int minimumBW);

    // The least input bandwidth a local capability of the type needs.
    static int minimumInputBandwidth(int type);

private:
    // Builds the lists of the local descriptors, one medium at a time.
    class LocalCapsBuilder;

    // Adjustments of createLocalCapability for the video codecs.
    void adjustLocalH261(CapabilityVideoH261& cap, int formats, int maxBitRate) const;
    void adjustLocalH263(CapabilityVideoH263& cap, int formats, int maxBitRate) const;
    void adjustLocalH264(CapabilityVideoH264& cap, int formats, int maxBitRate) const;
    void adjustLocalVP8(CapabilityVideoVP8& cap, int formats, int maxBitRate) const;
    // The shared tail of createLocalCap and createLocalSimulCap.
    Capability* createAndAppend(int type, int videoFormats, CapList* list1, CapList* list2);

    // One try of the output negotiation: matchOutChannelCaps under the mask,
    // made only when every bit of the mask may be sent.
    bool tryOutputMask(const CapDescriptors* remote, int mask, Capability** audio,
                       Capability** video, Capability** data);
    // Tries the audio type paired with H.264, then H.263, then H.261.
    bool tryAudioWithVideo(const CapDescriptors* remote, int audioType, Capability** audio,
                           Capability** video, Capability** data);

    // The audio and video phase of negotiateOutputCaps under the budget.
    bool negotiateAudioAndVideo(const CapDescriptors* remote, int budget, Capability** audio,
                                Capability** video, Capability** data);
    // One capability of the presentation-stream matching.
    void evaluateH239(Capability& cap, Capability** video);

    int protocol_;
    int endpointKind_;
    int initialTotalInputBW_;
    int initialTotalOutputBW_;
    int totalInputBW_;
    int totalOutputBW_;
    int capClassesRx_;
    int capClassesTx_;
    int negFlags_;
    int videoFormatsRx_;
    int videoFormatsTx_;
    int capClassesRxH239_ = 0;
    int videoFormatsRxH239_ = 0;
    int capClassesTxH239_ = 0;
    int minVideoFormatTxH239_ = 0;
    int h264MaxMBPS_ = -1;
    int h264MaxFS_ = -1;
    double frameRateH261_ = 30.0;
    double frameRateH263_ = 30.0;
    double frameRateH264_ = 30.0;
    double frameRateVP8_ = 30.0;
    UniLogger* log_;
};
