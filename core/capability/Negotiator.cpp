#include "capability/Negotiator.h"

#include <climits>
#include <cmath>
#include <vector>

#include "base/logging/UniLogger.h"
#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioCodecs.h"
#include "capability/CapabilityData.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/CapabilityVideoH264.h"
#include "capability/CapabilityVideoVP8.h"

namespace {

constexpr const char* kLoggerName = "libquenbittlc.Negotiator";

// Minimum picture interval unit of H.261/H.263: one frame at 29.97 Hz.
constexpr double kNtscFrameRate = 29.97002997002997;

// Every video capability needs this much input bandwidth to be offered.
constexpr int kMinimumVideoBW = 80;

// H.224 far-end camera control runs at 4800 Hz over SIP.
constexpr int kH224SipClockRate = 4800;
// The bit rate offered for the H.224 channel (6.4 kbit/s).
constexpr int kH224MaxBitRate = 64;

// Formats that the H.263 picture-size model of the offer leaves out.
constexpr int kFormatsNotForH263 = CapabilityVideo::VF_QHD | CapabilityVideo::VF_HD_720 |
                                   CapabilityVideo::VF_HD_1080 | CapabilityVideo::VF_HD_1440 |
                                   CapabilityVideo::VF_4K_UHD;

// The name under which the call's endpoint kind appears in the local
// descriptors' name.
const char* endpointKindUpperName(int kind) {
    switch (kind) {
        case Negotiator::kEndpointKindSip:
            return "SIP";
        case Negotiator::kEndpointKindEmu:
            return "EMU";
        default:
            return "?";
    }
}

// A minimum picture interval for a frame rate: 29.97 / fps to the nearest
// integer, halves to even. Rates that make no sensible interval are held to a
// range that converts without overflow.
int mpiForFrameRate(double fps) {
    double mpi = kNtscFrameRate / fps;
    if (!(mpi < 1e6)) mpi = 1e6;  // zero, tiny or NaN rates
    if (mpi < 0.0) mpi = 0.0;
    return static_cast<int>(std::nearbyint(mpi));
}

// The H.264 MaxFS offered for a set of video formats: the first row of the
// table whose format is in the mask.
int h264MaxFSForFormats(int formats) {
    struct Row {
        int format;
        int maxFS;
    };
    static constexpr Row kRows[] = {
        {CapabilityVideo::VF_4K_UHD, 32400},  {CapabilityVideo::VF_HD_1440, 14400},
        {CapabilityVideo::VF_HD_1080, 8280},  {CapabilityVideo::VF_CIF16, 6336},
        {CapabilityVideo::VF_WXGA_800, 4000}, {CapabilityVideo::VF_WXGA_768, 3840},
        {CapabilityVideo::VF_HD_720, 3600},   {CapabilityVideo::VF_XGA, 3072},
        {CapabilityVideo::VF_QHD, 2040},      {CapabilityVideo::VF_CIF4, 1584},
        {CapabilityVideo::VF_CIF, 396},
    };
    for (const Row& row : kRows) {
        if (formats & row.format) return row.maxFS;
    }
    if ((formats & CapabilityVideo::VF_SQCIF) && !(formats & CapabilityVideo::VF_QCIF)) return 48;
    return 99;
}

// Clamps a non-negative double into an int.
int toIntClamped(double value) {
    if (!(value < static_cast<double>(INT_MAX))) return INT_MAX;
    if (value < 0.0) return 0;
    return static_cast<int>(value);
}

// Stores the maximum bit rate of a video capability (units of 100 bit/s).
void setVideoMaxBitRate(Capability& cap, int maxBitRate) {
    if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(&cap)) {
        h264->setMaxBitRate(maxBitRate);
    } else if (auto* vp8 = dynamic_cast<CapabilityVideoVP8*>(&cap)) {
        vp8->setMaxBitRate(maxBitRate);
    } else if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(&cap)) {
        h263->setMaxBitRate(maxBitRate);
    } else if (auto* h261 = dynamic_cast<CapabilityVideoH261*>(&cap)) {
        h261->setMaxBitRate(maxBitRate);
    }
}

}  // namespace

Negotiator::Negotiator(int protocol, int endpointKind, int totalInputBW, int totalOutputBW,
                       int capClassesRx, int capClassesTx, int negFlags, int videoFormatsRx,
                       int videoFormatsTx)
    : protocol_(protocol),
      endpointKind_(endpointKind),
      initialTotalInputBW_(totalInputBW),
      initialTotalOutputBW_(totalOutputBW),
      totalInputBW_(totalInputBW),
      totalOutputBW_(totalOutputBW),
      capClassesRx_(capClassesRx),
      capClassesTx_(capClassesTx),
      negFlags_(negFlags),
      videoFormatsRx_(videoFormatsRx),
      videoFormatsTx_(videoFormatsTx),
      log_(UniLogger::getLogger(kLoggerName)) {
    log_->info("Negotiator CREATED (TotalInputBW=%dHbps, TotalOutputBW=%dHbps).", totalInputBW,
               totalOutputBW);
    log_->info("  capClassesRx=$%08x videoFormatsRx=$%08x", static_cast<unsigned>(capClassesRx),
               static_cast<unsigned>(videoFormatsRx));
    log_->info("  capClassesTx=$%08x videoFormatsTx=$%08x", static_cast<unsigned>(capClassesTx),
               static_cast<unsigned>(videoFormatsTx));
    log_->info("  negFlags=$%08x", static_cast<unsigned>(negFlags));
}

Negotiator::~Negotiator() {
    log_->info("Negotiator DESTROYED.");
}

void Negotiator::setTotalInputBW(int bandwidth) {
    log_->info("Setting totalInputBW=%dHbps", bandwidth);
    totalInputBW_ = bandwidth;
}

void Negotiator::setTotalOutputBW(int bandwidth) {
    log_->info("Setting totalOutputBW=%dHbps", bandwidth);
    totalOutputBW_ = bandwidth;
}

void Negotiator::limitTotalOutputBW(int bandwidth) {
    setTotalOutputBW(bandwidth < initialTotalOutputBW_ ? bandwidth : initialTotalOutputBW_);
}

int Negotiator::getVideoFormatsRx() const {
    return videoFormatsRx_;
}

int Negotiator::getVideoFormatsTx() const {
    return videoFormatsTx_;
}

int Negotiator::getProtocol() const {
    return protocol_;
}

int Negotiator::getTotalInputBW() const {
    return totalInputBW_;
}

int Negotiator::getTotalOutputBW() const {
    return totalOutputBW_;
}

int Negotiator::getAvailableInputBW() const {
    return getTotalInputBW();
}

int Negotiator::getAvailableOutputBW() const {
    return getTotalOutputBW();
}

int Negotiator::getCapClassesRx() const {
    return capClassesRx_;
}

int Negotiator::getCapClassesTx() const {
    return capClassesTx_;
}

bool Negotiator::canTransmitAudio() const {
    return (capClassesTx_ & Capability::typesOfClass(Capability::CLASS_AUDIO)) != 0;
}

bool Negotiator::canTransmitVideo() const {
    return (capClassesTx_ & Capability::typesOfClass(Capability::CLASS_VIDEO)) != 0;
}

bool Negotiator::canTransmitH239Video() const {
    return (capClassesTxH239_ & Capability::typesOfClass(Capability::CLASS_VIDEO)) != 0;
}

bool Negotiator::canTransmitData() const {
    return (capClassesTx_ & Capability::typesOfClass(Capability::CLASS_DATA)) != 0;
}

bool Negotiator::canReceiveAudio() const {
    return (capClassesRx_ & Capability::typesOfClass(Capability::CLASS_AUDIO)) != 0;
}

bool Negotiator::canReceiveVideo() const {
    return (capClassesRx_ & Capability::typesOfClass(Capability::CLASS_VIDEO)) != 0;
}

bool Negotiator::canReceiveH239Video() const {
    return (capClassesRxH239_ & Capability::typesOfClass(Capability::CLASS_VIDEO)) != 0;
}

bool Negotiator::canReceiveData() const {
    return (capClassesRx_ & Capability::typesOfClass(Capability::CLASS_DATA)) != 0;
}

void Negotiator::setH239RxParams(int capClassesMask, int videoFormatsMask) {
    capClassesRxH239_ = capClassesMask;
    videoFormatsRxH239_ = videoFormatsMask;
    log_->info("Setting H.239 RX params: capClassesRxH239=$%08x videoFormatsRxH239=$%08x",
               static_cast<unsigned>(capClassesRxH239_),
               static_cast<unsigned>(videoFormatsRxH239_));
}

void Negotiator::setH239TxParams(int capClassesMask, int minVideoFormatBit) {
    capClassesTxH239_ = capClassesMask;
    minVideoFormatTxH239_ = minVideoFormatBit;
    log_->info("Setting H.239 TX params: capClassesTxH239=$%08x minVideoFormatTxH239=$%08x",
               static_cast<unsigned>(capClassesTxH239_),
               static_cast<unsigned>(minVideoFormatTxH239_));
}

int Negotiator::minimumInputBandwidth(int type) {
    switch (type) {
        case Capability::TYPE_G7231:
            return 63;
        case Capability::TYPE_G711A:
        case Capability::TYPE_G711U:
        case Capability::TYPE_G722:
            return 640;
        case Capability::TYPE_G728:
            return 160;
        case Capability::TYPE_G729:
            return 80;
        case Capability::TYPE_H261:
        case Capability::TYPE_H263:
        case Capability::TYPE_H264:
        case Capability::TYPE_VP8:
            return kMinimumVideoBW;
        case Capability::TYPE_OPUS:
            return 60;
        case Capability::TYPE_AMR:
            return 122;
        case Capability::TYPE_G7221:
        case Capability::TYPE_G7221C:
            return 240;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// One local capability

Capability* Negotiator::createLocalCapability(int type, int videoFormats, int maxBitRate) {
    Capability* cap = Capability::createByType(type);
    if (cap->getType() != type || type == 0) {
        // GSM, FEC and unknown types have no class of their own to offer.
        cap->release();
        return nullptr;
    }
    // Each class is picked by its dynamic type, so that a type whose class
    // differs from the expected one is simply left unadjusted.
    const bool keepDefaults = (negFlags_ & kNegFlagKeepCodecDefaults) != 0;
    if (auto* g7231 = dynamic_cast<CapabilityAudioG7231*>(cap)) {
        g7231->setMaxAlSduAudioFrames(1);
        if (!keepDefaults) g7231->setSilenceSuppression(false);
    } else if (auto* g728 = dynamic_cast<CapabilityAudioG728*>(cap)) {
        g728->setValue(8);
    } else if (auto* g729 = dynamic_cast<CapabilityAudioG729*>(cap)) {
        g729->setValue(2);
    } else if (auto* opus = dynamic_cast<CapabilityAudioOpus*>(cap)) {
        opus->setMaxPtime(20);
        opus->setUseInbandFec(1);
    } else if (auto* amr = dynamic_cast<CapabilityAudioAMR*>(cap)) {
        amr->setMaxAlSduAudioFrames(1);
        if (!keepDefaults) amr->setGsmAmrComfortNoise(false);
    } else if (auto* h261 = dynamic_cast<CapabilityVideoH261*>(cap)) {
        adjustLocalH261(*h261, videoFormats, maxBitRate);
    } else if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(cap)) {
        adjustLocalH263(*h263, videoFormats, maxBitRate);
    } else if (auto* h264 = dynamic_cast<CapabilityVideoH264*>(cap)) {
        adjustLocalH264(*h264, videoFormats, maxBitRate);
    } else if (auto* vp8 = dynamic_cast<CapabilityVideoVP8*>(cap)) {
        adjustLocalVP8(*vp8, videoFormats, maxBitRate);
    } else if (type == Capability::TYPE_H224 && endpointKind_ == kEndpointKindSip) {
        cap->setClockRate(kH224SipClockRate);
    }
    return cap;
}

void Negotiator::adjustLocalH261(CapabilityVideoH261& cap, int formats, int maxBitRate) const {
    const int mpi = mpiForFrameRate(frameRateH261_);
    if (formats & CapabilityVideo::VF_QCIF) cap.setQcifMPI(mpi);
    if (formats & CapabilityVideo::VF_CIF) cap.setCifMPI(mpi);
    if (maxBitRate >= 0) cap.setMaxBitRate(maxBitRate);
}

void Negotiator::adjustLocalH263(CapabilityVideoH263& cap, int formats, int maxBitRate) const {
    if (!(negFlags_ & kNegFlagKeepCodecDefaults)) {
        static constexpr CapabilityVideoH263::H263Option kOfferedOptions[] = {
            CapabilityVideoH263::OPT_UNRESTRICTED_VECTOR,
            CapabilityVideoH263::OPT_ADVANCED_PREDICTION,
            CapabilityVideoH263::OPT_ADVANCED_INTRA_CODING,
            CapabilityVideoH263::OPT_DEBLOCKING_FILTER,
            CapabilityVideoH263::OPT_FULL_PICTURE_FREEZE,
            CapabilityVideoH263::OPT_ALTERNATE_INTER_VLC,
            CapabilityVideoH263::OPT_MODIFIED_QUANTIZATION,
        };
        for (auto option : kOfferedOptions) cap.setOption(option, true);
        cap.setH263Level(CapabilityVideoH263::LEVEL_H263_1998);
    }
    cap.setPictureFormats(formats & ~kFormatsNotForH263, mpiForFrameRate(frameRateH263_));
    if (maxBitRate >= 0) cap.setMaxBitRate(maxBitRate);
}

void Negotiator::adjustLocalH264(CapabilityVideoH264& cap, int formats, int maxBitRate) const {
    cap.setProfile(CapabilityVideoH264::PROFILE_BASELINE, true);
    cap.setLevel(CapabilityVideoH264::LEVEL_1_3);  // replaced by the fitting below
    int maxFS = h264MaxFSForFormats(formats);
    const int maxMBPS = h264MaxMBPS_ >= 0
                            ? h264MaxMBPS_
                            : toIntClamped(std::ceil(static_cast<double>(maxFS) * frameRateH264_));
    if (h264MaxFS_ > 0 && h264MaxFS_ < maxFS) maxFS = h264MaxFS_;
    if (maxBitRate >= 0) cap.setMaxBitRate(maxBitRate);
    cap.setCustomLimits(maxFS, maxMBPS, -1);
}

void Negotiator::adjustLocalVP8(CapabilityVideoVP8& cap, int formats, int maxBitRate) const {
    const int highest = CapabilityVideo::highestVideoFormat(formats);
    const long long pixels = static_cast<long long>(CapabilityVideo::videoFormatWidth(highest)) *
                             CapabilityVideo::videoFormatHeight(highest);
    // Anything smaller than CIF is offered as 99 macroblocks (QCIF).
    cap.setMaxFs(pixels + 255 < 25600 ? 99 : static_cast<int>((pixels + 255) / 256));
    cap.setMaxFr(frameRateVP8_ < 0.0 ? 30 : toIntClamped(frameRateVP8_));
    if (maxBitRate >= 0) cap.setMaxBitRate(maxBitRate);
}

// ---------------------------------------------------------------------------
// Single-capability building steps

Capability* Negotiator::createLocalCap(int type, int allowedTypes, int totalInputBW, CapList* list1,
                                       CapList* list2, int videoFormats, int minimumBW) {
    if (!(type & allowedTypes)) return nullptr;
    const char* name = Capability::typeName(type);
    const int minimum = minimumBW == -1 ? minimumInputBandwidth(type) : minimumBW;
    if (totalInputBW < minimum) {
        log_->warn("  Not enough input bandwidth for %s (total input BW=%dHbps, minimum BW=%dHbps)",
                   name, totalInputBW, minimum);
        return nullptr;
    }
    log_->info("  Creating local caps for %s", name);
    return createAndAppend(type, videoFormats, list1, list2);
}

Capability* Negotiator::createLocalSimulCap(int type, int allowedTypes, int totalInputBW,
                                            int allottedBW, CapList* list1, CapList* list2,
                                            int videoFormats, const char* displayName,
                                            int minimumBW) {
    if (!(type & allowedTypes)) return nullptr;
    const char* name = Capability::typeName(type);
    const int minimum = minimumBW == -1 ? minimumInputBandwidth(type) : minimumBW;
    if (minimum >= allottedBW) {
        log_->warn("  Not enough input bandwidth for %s (total input BW=%dHbps)", name,
                   totalInputBW);
        return nullptr;
    }
    log_->info("  Creating local simul cap for %s (%s BW=%dHbps)", displayName ? displayName : name,
               name, allottedBW);
    return createAndAppend(type, videoFormats, list1, list2);
}

Capability* Negotiator::createAndAppend(int type, int videoFormats, CapList* list1,
                                        CapList* list2) {
    const bool sizedByInput = type == Capability::TYPE_H264 || type == Capability::TYPE_VP8;
    Capability* cap =
        createLocalCapability(type, videoFormats, sizedByInput ? getAvailableInputBW() : -1);
    if (!cap) return nullptr;
    if (list1) list1->add(cap);
    if (list2) list2->add(cap);
    return cap;
}

// ---------------------------------------------------------------------------
// The local descriptors

class Negotiator::LocalCapsBuilder {
public:
    explicit LocalCapsBuilder(Negotiator& negotiator)
        : n_(negotiator),
          log_(negotiator.log_),
          bandwidth_(negotiator.getAvailableInputBW()),
          formats_(negotiator.videoFormatsRx_) {}

    LocalCapsBuilder(const LocalCapsBuilder&) = delete;
    LocalCapsBuilder& operator=(const LocalCapsBuilder&) = delete;

    // The sets hold their own references; the lists' go here.
    ~LocalCapsBuilder() {
        for (const Medium& medium : media()) {
            for (Capability* cap : *medium.list) cap->release();
        }
    }

    CapDescriptors* build() {
        log_->info("  Total input BW=%dHbps", bandwidth_);
        buildUserInput();
        buildH224();
        buildAudio();
        buildVideo();
        buildH239Video();
        buildControl();
        return makeTree();
    }

private:
    using List = std::vector<Capability*>;

    // The capability as its class, or null (also for null).
    template <typename T>
    static T* as(Capability* cap) {
        return dynamic_cast<T*>(cap);
    }

    // The lists in the order in which they form the descriptor, with the
    // texts of their debug lines (no "No alt caps" line for the H.239 video).
    struct Medium {
        List* list;
        const char* name;
        bool logWhenEmpty;
    };
    std::vector<Medium> media() {
        return {{&audio_, "audio", true},
                {&video_, "video", true},
                {&h239Video_, "H.239 video", false},
                {&h224_, "H.224", true},
                {&userInput_, "userinput", true},
                {&control_, "control", true}};
    }

    // One capability of a step: tested and logged by itself.
    Capability* offer(List& list, int type, int allowedTypes, int minimum, int formats,
                      int maxBitRate) {
        if (!(type & allowedTypes)) return nullptr;
        const char* name = Capability::typeName(type);
        if (bandwidth_ < minimum) {
            log_->warn(
                "  Not enough input bandwidth for %s (total input BW=%dHbps, minimum BW=%dHbps)",
                name, bandwidth_, minimum);
            return nullptr;
        }
        log_->info("  Creating local caps for %s", name);
        Capability* cap = n_.createLocalCapability(type, formats, maxBitRate);
        if (cap) list.push_back(cap);
        return cap;
    }

    Capability* offerRx(List& list, int type, int maxBitRate = -1) {
        return offer(list, type, n_.capClassesRx_, Negotiator::minimumInputBandwidth(type),
                     formats_, maxBitRate);
    }

    void buildUserInput() {
        static constexpr int kUserInputTypes[] = {
            Capability::TYPE_UI_DTMF,        Capability::TYPE_UI_GENERALSTRING,
            Capability::TYPE_UI_BASICSTRING, Capability::TYPE_UI_IA5STRING,
            Capability::TYPE_UI_HOOKFLASH,   Capability::TYPE_UI_RFC2833,
        };
        for (int type : kUserInputTypes) offerRx(userInput_, type);
    }

    void buildH224() {
        if (auto* h224 = as<CapabilityDataH224>(offerRx(h224_, Capability::TYPE_H224))) {
            h224->setDataMaxBitRate(kH224MaxBitRate);
        }
    }

    void buildAudio() {
        offerRx(audio_, Capability::TYPE_OPUS);
        // G.722.1 Annex C, one capability per rate, each needing its own rate.
        static constexpr int kAnnexCModes[] = {CapabilityAudioG7221C::MODE_48K,
                                               CapabilityAudioG7221C::MODE_32K,
                                               CapabilityAudioG7221C::MODE_24K};
        for (int mode : kAnnexCModes) {
            auto* annexC = as<CapabilityAudioG7221C>(
                offer(audio_, Capability::TYPE_G7221C, n_.capClassesRx_,
                      CapabilityAudioG7221C::modeBitRate(mode), formats_, -1));
            if (annexC) annexC->setSupportedExtendedModes(mode);
        }
        for (int bitsPerSecond : {32000, 24000}) {
            auto* g7221 = as<CapabilityAudioG7221>(offerRx(audio_, Capability::TYPE_G7221));
            if (g7221) g7221->setMaxBitRateBps(bitsPerSecond);
        }
        offerRx(audio_, Capability::TYPE_G722);
        offerRx(audio_, Capability::TYPE_G711U);
        offerRx(audio_, Capability::TYPE_G711A);
        offerRx(audio_, Capability::TYPE_AMR);
        buildG729();
        offerRx(audio_, Capability::TYPE_G728);
        offerRx(audio_, Capability::TYPE_G7231);
    }

    void buildG729() {
        if (n_.negFlags_ & kNegFlagSingleG729) {
            if (Capability* cap = offerRx(audio_, Capability::TYPE_G729)) {
                cap->setAnnexes(UniStr("A"), true);
            }
            return;
        }
        for (const char* annexes : {"B", "AB", "", "A"}) {
            if (Capability* cap = offerRx(audio_, Capability::TYPE_G729)) {
                cap->setAnnexes(UniStr(annexes), true);
            }
        }
    }

    void buildVideo() {
        const int inputBW = n_.getAvailableInputBW();
        for (int i = 0; i < 2; ++i) {
            auto* h264 = as<CapabilityVideoH264>(offerRx(video_, Capability::TYPE_H264, inputBW));
            if (!h264) continue;
            h264->setPacketizationMode(1);
            // The first offers High profile, the second stays at Baseline.
            if (i == 0) h264->setProfile(CapabilityVideoH264::PROFILE_HIGH, true);
            setVideoMaxBitRate(*h264, bandwidth_);
        }
        if (Capability* cap = offerRx(video_, Capability::TYPE_VP8, inputBW)) {
            setVideoMaxBitRate(*cap, bandwidth_);
        }
        if (auto* h263 = as<CapabilityVideoH263>(offerRx(video_, Capability::TYPE_H263))) {
            setVideoMaxBitRate(*h263, bandwidth_);
            offerH263Baseline(*h263);
        }
        if (Capability* cap = offerRx(video_, Capability::TYPE_H261)) {
            setVideoMaxBitRate(*cap, bandwidth_);
        }
    }

    // Far ends that know only baseline H.263 find a capability of their own.
    void offerH263Baseline(const CapabilityVideoH263& h263) {
        if (!(n_.negFlags_ & kNegFlagH263OfferBaseline)) return;
        if (h263.getH263Level() <= CapabilityVideoH263::LEVEL_H263) return;
        log_->info("  Creating local caps for %s BASELINE",
                   Capability::typeName(Capability::TYPE_H263));
        Capability* copy = h263.clone();
        auto* baseline = as<CapabilityVideoH263>(copy);
        if (!baseline) {
            copy->release();
            return;
        }
        baseline->setH263Level(CapabilityVideoH263::LEVEL_H263);
        baseline->setAnnexes(UniStr("DEFGH"), false);
        video_.push_back(baseline);
    }

    void buildH239Video() {
        const int inputBW = n_.getAvailableInputBW();
        const struct {
            int type;
            int maxBitRate;
        } kSteps[] = {
            {Capability::TYPE_H264, inputBW},
            {Capability::TYPE_VP8, inputBW},
            {Capability::TYPE_H263, -1},
        };
        for (const auto& step : kSteps) {
            auto* video = as<CapabilityVideo>(offer(h239Video_, step.type, n_.capClassesRxH239_,
                                                    kMinimumVideoBW, n_.videoFormatsRxH239_,
                                                    step.maxBitRate));
            if (!video) continue;
            setVideoMaxBitRate(*video, bandwidth_);
            video->setH239Roles(CapabilityVideo::H239_ROLE_PRESENTATION);
        }
    }

    void buildControl() {
        if (h239Video_.empty() || bandwidth_ < 0) return;
        offer(control_, Capability::TYPE_CTRL_H239, n_.capClassesRx_, 0, -1, -1);
    }

    CapDescriptors* makeTree() {
        log_->debug("  Setting sim caps:");
        bool anyList = false;
        for (const Medium& medium : media()) {
            if (!medium.list->empty()) {
                log_->debug("    Adding alt caps for %s", medium.name);
                anyList = true;
            } else if (medium.logWhenEmpty) {
                log_->debug("    No alt caps for %s", medium.name);
            }
        }
        log_->info("  Setting cap descriptors:");
        log_->infoText(anyList ? "    Adding cap desc" : "    No cap desc");

        CapDescriptors* descriptors = new CapDescriptors();
        UniStr name("Local ");
        name += endpointKindUpperName(n_.endpointKind_);
        descriptors->setName(name);
        log_->info("Building CapDescriptors tree.");
        if (!anyList) return descriptors;

        log_->info("  %d:", 0);
        CapDesc* desc = new CapDesc();
        descriptors->add(desc);
        int setIndex = 0;
        for (const Medium& medium : media()) {
            if (medium.list->empty()) continue;
            log_->info("    %d:", setIndex++);
            CapSet* set = new CapSet(desc);
            desc->add(set);
            int capIndex = 0;
            for (Capability* cap : *medium.list) {
                set->add(cap);
                if (log_->isEnabledFor(UniLogger::LEVEL_INFO)) {
                    log_->info("      %d: %s@%dHbps", capIndex, cap->toString(true).c_str(),
                               cap->getMaxBitRate());
                }
                ++capIndex;
            }
            set->release();
        }
        desc->release();
        return descriptors;
    }

    Negotiator& n_;
    UniLogger* log_;
    const int bandwidth_;
    const int formats_;
    List audio_;
    List video_;
    List h239Video_;
    List h224_;
    List userInput_;
    List control_;
};

CapDescriptors* Negotiator::createLocalCapDescriptors() {
    log_->info("Creating FLAT local cap descriptors.");
    log_->info("  Supported RX caps mask %08x", static_cast<unsigned>(getCapClassesRx()));
    log_->info("  Number of supported RX caps %d",
               __builtin_popcount(getCapClassesRx() & 0x7FFFFFFF));
    LocalCapsBuilder builder(*this);
    return builder.build();
}
