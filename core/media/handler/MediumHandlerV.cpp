// The video handler's object: construction and teardown, the capability
// choice and the format heuristic, the direction, the decoder's reports and
// the frame figures, FEC sending.
#include "media/handler/MediumHandlerV.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/event/EvEventProducer.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPULoadMon.h"
#include "base/time/MillisecondClock.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH264.h"
#include "codec/dump/PacketQRVWriterV3.h"
#include "log/config/UniConfig.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerOwner.h"
#include "media/handler/MediumVideoLines.h"
#include "media/video/VideoDecoder.h"
#include "rtp/fec/VRFOHandler.h"
#include "rtp/queue/PacketsQRTP.h"
#include "rtp/session/RtpSession.h"

namespace {

// The output preference, best first.
constexpr int kVideoClasses[] = {Capability::TYPE_H264, Capability::TYPE_VP8, Capability::TYPE_H263,
                                 Capability::TYPE_H261};

constexpr const char* kFixedDelayKey = "video.fixedDelay";

// "video.fixedDelay" of "audio.ini" in the resources folder, the file the
// audio handler reads its overrides from.
int readFixedDelayMs(const UniStr& fileName, UniLogger* logger) {
    UniConfig config(fileName, logger, true, 0);
    // An empty configuration ends here with the default. A file that has other keys but not this
    // one gets the same default from getIntC, so a caller cannot tell the cases apart and need
    // not.
    if (config.isEmpty()) return PacketsQRTP::kVideoDefaultDelayMs;
    const int delay = config.getIntC(kFixedDelayKey, PacketsQRTP::kVideoDefaultDelayMs);
    // Zero is accepted and returned as it stands; only a negative value is logged and replaced by
    // the default.
    if (delay < 0) {
        logger->warn("audio.ini: %s=%d is out of range; ignored.", kFixedDelayKey, delay);
        return PacketsQRTP::kVideoDefaultDelayMs;
    }
    return delay;
}

// What identifies one version of a file: a change of any of these reloads it.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    // A stat that fails for whatever reason gives the default identity. Two failed looks therefore
    // compare equal, so a file that cannot be found is tried once and then left alone until it
    // appears.
    static FileIdentity of(const char* path) {
        FileIdentity identity;
        struct stat status {};
        if (::stat(path, &status) != 0) return identity;
        identity.exists = true;
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.size = status.st_size;
        // The seconds are widened to 64 bits before the multiplication, so the product does not
        // overflow a narrower time type: 2 s and 5 ns become 2000000005.
        identity.modifiedNs = int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        // The status change time moves even when a writer sets the modification time back, so a
        // rewrite of the same size and modification time still counts as a change.
        identity.changedNs = int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        return identity;
    }
    bool operator==(const FileIdentity&) const = default;
};

// Every video handler of every call asks for the delay: the file is read once
// and again only when it (or the resources folder, named by the environment)
// changes, not parsed per handler.
int fixedDelayMs(UniLogger* logger) {
    // One instance serves the whole process. Every field but the mutex is read and written only
    // with the mutex held, and the mutex stays held while the file is read, so handlers created
    // together wait for one read instead of each doing their own.
    struct Cache {
        std::mutex mutex;
        bool known = false;
        std::string folderSetting;  // the environment's folder, "\n" when unset
        UniStr fileName;
        FileIdentity identity;
        int delay = PacketsQRTP::kVideoDefaultDelayMs;
    };
    // Never destroyed: a handler made while the process ends still finds it.
    static auto* cache = new Cache();

    const char* setting = std::getenv(UniPath::RESOURCE_DIR_ENV);
    // The line break stands for an unset variable, which keeps it apart from one that is set but
    // empty; the two may lead to different folders.
    const std::string currentSetting = setting != nullptr ? std::string(setting) : "\n";
    std::lock_guard<std::mutex> guard(cache->mutex);
    // A new folder setting clears known, which forces a read below even if the identities match,
    // as they do when the file is absent in both the old and the new folder.
    if (!cache->known || currentSetting != cache->folderSetting) {
        const UniPath folder = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
        UniStr name(folder.c_str());
        // The separator is added only to a name that is not empty. Without that test an empty
        // folder name would turn into "/audio.ini" in the root directory instead of a relative
        // name.
        if (name.length() > 0 && name.c_str()[name.length() - 1] != '/') name += "/";
        name += "audio.ini";
        cache->fileName = name;
        cache->folderSetting = currentSetting;
        cache->known = false;
    }
    // The identity is taken before the file is read. If the file is written between the two steps,
    // the older identity is stored and the next call reads again; in the other order old contents
    // could be kept under the new identity.
    const FileIdentity current = FileIdentity::of(cache->fileName.c_str());
    if (!cache->known || !(current == cache->identity)) {
        cache->delay = readFixedDelayMs(cache->fileName, logger);
        cache->identity = current;
        cache->known = true;
    }
    return cache->delay;
}

// The base's security rule without its media-type mask (the presentation
// has masks of its own): a capability naming no security takes the medium's;
// the NONE suite alone is plain RTP, any other suite SRTP.
bool securityAllowedBy(const Capability& capability, int allowedKinds, bool requireEncryption,
                       bool output) {
    const uint32_t suites = capability.getCryptoSuites();
    if (suites == 0) return true;
    const bool clear = suites == uint32_t(TlcMedium::SUITE_NONE);
    if (output && requireEncryption && clear) return false;
    // The suites are reduced to the kinds of transport they need, and one kind in common with the
    // allowed mask is enough. NONE together with another suite gives RTP and SRTP, so it passes a
    // medium that allows SRTP alone; NONE by itself gives RTP and does not.
    int kinds = 0;
    if (suites & uint32_t(TlcMedium::SUITE_NONE)) kinds |= TlcMedium::SECURITY_RTP;
    if (suites & ~uint32_t(TlcMedium::SUITE_NONE)) kinds |= TlcMedium::SECURITY_SRTP;
    return (kinds & allowedKinds) != 0;
}

// Both the declared class and the real type are checked, and null is refused. Callers rely on this
// when they later use static_cast to CapabilityVideo without a check of their own.
bool isVideoCapability(const Capability* capability) {
    return capability && capability->getClass() == Capability::CLASS_VIDEO &&
           dynamic_cast<const CapabilityVideo*>(capability) != nullptr;
}

// Formats are compared by their macroblock area.
int formatArea(int format) {
    const int width = CapabilityVideo::videoFormatWidth(format);
    const int height = CapabilityVideo::videoFormatHeight(format);
    // Each side is rounded up to whole macroblocks of 16 pixels: 1280 x 720 gives 80 * 45 = 3600,
    // and 1920 x 1080 gives 120 * 68 = 8160, because 1080 is not a multiple of 16. A size of 0 x 0
    // gives 0.
    return ((width + 15) / 16) * ((height + 15) / 16);
}

}  // namespace

// Every format of a positive area not above the largest area in the mask.
int MediumHandlerV::formatsUpTo(int mask) {
    // The first pass finds the largest area named in the mask, the second collects the formats
    // that fit in it, whether the mask names them or not. With 1280 x 720 (3600) as the largest, a
    // 352 x 288 format (396) is added and a 1920 x 1080 one (8160) is not. An empty mask leaves
    // the limit at 0 and gives 0.
    int largest = 0;
    for (int bit = 1; bit <= CapabilityVideo::VF_HIGHEST; bit <<= 1) {
        if (mask & bit) largest = std::max(largest, formatArea(bit));
    }
    int formats = 0;
    for (int bit = 1; bit <= CapabilityVideo::VF_HIGHEST; bit <<= 1) {
        const int area = formatArea(bit);
        if (area > 0 && area <= largest) formats |= bit;
    }
    return formats;
}

// Members are initialised in the order the class declares them, not in the order of this list.
// isPresentation_ has to stay declared ahead of steps_ and cpuLoad_, which are both given its
// value.
MediumHandlerV::MediumHandlerV(TlcMedium* medium, MediumHandlerOwner* owner,
                               MediumVideoLines* lines, const char* loggerName,
                               MillisecondClock* clock, EvEventProducer* cpuLoad,
                               VideoDecoderFactory* decoders)
    : MediumHandler(medium, owner, loggerName, clock),
      lines_(lines),
      isPresentation_(medium->getMediumType() == TlcMedium::VIDEO_H239),
      startTimeMs_(getClock()->nowMs()),
      decoderFactory_(decoders),
      assembly_(getLogger(), name()),
      steps_(getLogger(), name(), isPresentation_),
      cpuLoad_(getLogger(), name(), isPresentation_) {
    const int delay = fixedDelayMs(getLogger());
    getLogger()->debug("%s: Creating PacketsQRTP with delay set to %d ms (default: %d ms).", name(),
                       delay, PacketsQRTP::kVideoDefaultDelayMs);
    packetsQ_ = UniRef<PacketsQRTP>::adopt(new PacketsQRTP(PacketsQRTP::kVideoMaxPackets,
                                                           PacketsQRTP::kVideoRingBytes, true,
                                                           delay, PacketsQRTP::kDefaultClockRate));
    {
        // updateEncodingTable expects formatMutex_ to be held. The size of -1 x -1 means that the
        // camera is not known yet; setCameraResolution supplies it later.
        std::lock_guard<std::recursive_mutex> format(formatMutex_);
        updateEncodingTable(-1, -1, 1.0);
    }

    // For a presentation both memoryTracker_ and cpuLoadMonitor_ stay null, and the code that uses
    // them tests for that. The listener is added after the step table is built, since load events
    // can arrive on the monitor's thread from then on.
    if (!isPresentation_) {
        memoryTracker_ = std::make_unique<UniMemoryTracker>(getLogger());
        memoryTracker_->setLeakThreshold(30, 1);
        memoryTracker_->setListener(this);
        memoryTracker_->reset(kMemoryGraceMs);
        cpuLoadMonitor_ = cpuLoad ? cpuLoad : CPULoadMon::getInstance();
        cpuLoadMonitor_->addListener(this);
    }
    const UniRef<RtpSession> session = medium->getSession();
    // Only the people video passes the call's setting on to the session; a presentation leaves its
    // session's VRFO handler as it finds it.
    if (session && !isPresentation_) {
        if (VRFOHandler* vrfo = session->getVrfoHandler()) vrfo->setEnabled(owner->isVrfoEnabled());
    }
}

MediumHandlerV::~MediumHandlerV() = default;

// The sources of callbacks are shut down here, not in the destructor: first the load events, then
// the decoder, the encoder and last the tracker's listener. Each codec object is moved out under
// its mutex and stopped after the mutex is released, so other threads that need the mutex do not
// wait for the stop.
void MediumHandlerV::beforeDestroy() {
    MediumHandler::beforeDestroy();
    if (cpuLoadMonitor_) {
        cpuLoadMonitor_->removeListener(this);
        cpuLoadMonitor_ = nullptr;
    }
    UniRef<VideoDecoder> decoder;
    {
        std::lock_guard<std::mutex> guard(decoderMutex_);
        decoder = std::move(decoder_);
        // Set in the same locked section that takes the decoder away. An ensureDecoder that is
        // building one at this moment then sees the flag, does not install its decoder and stops
        // it, so none is left running after this.
        decodersClosed_ = true;
    }
    if (decoder) decoder->stopThread();
    decoder = UniRef<VideoDecoder>();
    UniRef<VideoEncoder> encoder;
    {
        std::lock_guard<std::mutex> guard(encoderMutex_);
        encoder = std::move(encoder_);
        encoderCapability_ = UniRef<Capability>();
    }
    if (encoder) encoder->stop();
    if (memoryTracker_) memoryTracker_->removeListener();
}

bool MediumHandlerV::securityAllowed(const Capability& capability, bool requireEncryption,
                                     bool output) const {
    return securityAllowedBy(capability, getMedium()->getAllowedSecurityMask(), requireEncryption,
                             output);
}

// ---- capabilities --------------------------------------------------------------------------

int MediumHandlerV::getCapabilityClass(int index) const {
    // An index outside the list gives 0. The count comes from a constant in the class, so
    // kVideoClasses and getCapabilityClassCount have to change together, or the read would run
    // past the array.
    if (index < 0 || index >= getCapabilityClassCount()) return 0;
    return kVideoClasses[index];
}

bool MediumHandlerV::acceptsInputCapability(const Capability* capability) const {
    // The presentation replaces the base's check by the security rule and the call's own mask of
    // input types. Encryption is not demanded here, as that condition applies to output only.
    if (!isPresentation_) return MediumHandler::acceptsInputCapability(capability);
    if (!capability || !securityAllowed(*capability, false, false)) return false;
    return (capability->getType() & getOwner()->getPresentationInputTypes()) != 0;
}

bool MediumHandlerV::acceptsOutputCapability(const Capability* capability,
                                             bool requireEncryption) const {
    if (!isVideoCapability(capability)) return false;
    if (capability->getType() == Capability::TYPE_H264) {
        const auto* h264 = dynamic_cast<const CapabilityVideoH264*>(capability);
        // A negative profile needs its own test: -1 has all bits set and would pass the baseline
        // mask below.
        if (!h264 || h264->getProfile() < 0 ||
            (h264->getProfile() & CapabilityVideoH264::PROFILE_BASELINE) == 0) {
            getLogger()->debug("%s: Ignoring H.264 non-BASELINE capability %s.", name(),
                               capability->toString(false).c_str());
            return false;
        }
    }
    // This client has no VP8 codec: offering it would send nothing.
    if (capability->getType() == Capability::TYPE_VP8) return false;
    const auto* video = static_cast<const CapabilityVideo*>(capability);
    int mask = 0;
    if (isPresentation_) {
        if (!securityAllowed(*capability, requireEncryption, true)) return false;
        if ((capability->getType() & getOwner()->getPresentationOutputTypes()) == 0) return false;
        mask = getOwner()->getPresentationVideoFormats();
    } else {
        if (!MediumHandler::acceptsOutputCapability(capability, requireEncryption)) return false;
        const int maxOut = getMedium()->getMaxOutput();
        // A negative maximum is not treated as a limit. Values from 0 to 7999 refuse the
        // capability, and 8000 is the lowest that passes.
        if (maxOut >= 0 && maxOut < kMinOutputBitrate) return false;
        mask = getOwner()->getPeopleVideoFormats();
        // For H.264 the configured formats act as an upper limit on the area, so a far end that
        // names only a smaller format than those configured still matches.
        if (capability->getType() == Capability::TYPE_H264) mask = formatsUpTo(mask);
    }
    return (video->getVideoFormats() & mask) != 0;
}

bool MediumHandlerV::acceptsChosenOutputCapability(const Capability* capability) const {
    if (!isVideoCapability(capability)) {
        getLogger()->warn("%s: Capability type is NOT video (cap=%s)", name(),
                          capability ? capability->toString(false).c_str() : "NULL");
        return false;
    }
    // The capability handed here is the handler's own clone: the heuristic
    // writes its choice into it.
    auto* video = const_cast<CapabilityVideo*>(static_cast<const CapabilityVideo*>(capability));
    int configured = isPresentation_ ? getOwner()->getPresentationVideoFormats()
                                     : getOwner()->getPeopleVideoFormats();
    // The far end's formats are read before the choice is written, and they are never widened: the
    // result can only be a format the far end named.
    const int remote = video->getVideoFormats();
    const int type = capability->getType();
    if (type == Capability::TYPE_H264 || type == Capability::TYPE_VP8) {
        // Widening comes before narrowing. The configuration sets the largest area, then the fixed
        // mask removes what is not offered for this kind of video, even if its area would fit.
        configured = formatsUpTo(configured);
        if (isPresentation_) {
            configured &= getOwner()->isHighEndVideoEnabled() ? kPresentationHighEndFormats
                                                              : kPresentationFormats;
        } else {
            configured &= kPeopleH264Formats;
        }
        if (getOwner()->isVrfoEnabled()) {
            // The flag is added to those already present, so the capability's other feedback flags
            // survive.
            video->setRtcpFlags(video->getRtcpFlags() | kVrfoFeedbackFlag);
        }
    }
    UniStr text("Configured formats=[");
    text += CapabilityVideo::videoFormatsToString(configured);
    text += "] Remote formats=[";
    text += CapabilityVideo::videoFormatsToString(remote);
    text += "].";
    // Only formats in both masks count: configured 0x3 and remote 0x6 share 0x2, which is then
    // chosen. With no common bit the result is 0 and the capability is refused, leaving its chosen
    // format unwritten.
    const int shared = CapabilityVideo::highestVideoFormat(configured & remote);
    if (shared == 0) {
        getLogger()->warn(
            "%s: Heuristics did not find a usable VideoFormat available, disabling video. %s",
            name(), text.c_str());
        return false;
    }
    video->setChosenVideoFormat(shared);
    getLogger()->info("%s: Selected VideoFormat: %s. %s", name(),
                      CapabilityVideo::videoFormatName(shared), text.c_str());
    return true;
}

void MediumHandlerV::onNegotiableElementRejected(int rejectedMask, int retriableMask) {
    // A refusal counts whether it is final or can be retried, as both masks are tested. The
    // presentation is ended only while this side owns the token, and before the base handles the
    // refusal.
    const int elements =
        TlcNegotiableState::ELEMENT_CAPABILITY_OUT | TlcNegotiableState::ELEMENT_DIRECTION;
    if (isPresentation_ && ((rejectedMask | retriableMask) & elements) != 0 &&
        getOwner()->isPresentationTokenOwned()) {
        getOwner()->endPresentationAsFailed();
    }
    MediumHandler::onNegotiableElementRejected(rejectedMask, retriableMask);
}

void MediumHandlerV::onOutputCapabilityChanged(const Capability* capability) {
    bool replace = false;
    if ((getDirection() & TlcMedium::DIR_TX) != 0) {
        // The current capability and the encoder are looked at before the base is told of the new
        // capability, because afterwards the two could no longer be compared.
        const UniRef<Capability> current = getOutputCapability();
        const bool hasEncoder = static_cast<bool>(encoderRef());
        if (!current && capability) {
            replace = true;
        } else if (current && capability) {
            // An equal capability with an encoder in place leaves that encoder running, so a
            // repeated negotiation does not interrupt the video. A different type, any difference
            // in compare, or a missing encoder causes a restart.
            replace = current->getType() != capability->getType() ||
                      current->compare(*capability, 0) != 0 || !hasEncoder;
        }
    }
    MediumHandler::onOutputCapabilityChanged(capability);
    // A null capability stops the encoder in every direction. A replacement is set only while the
    // medium sends, so a change without TX goes no further than the base.
    if (!capability || replace) {
        stopEncoder();
        updateEncoderState();
    }
}

bool MediumHandlerV::hasExclusiveControl() const {
    return exclusiveControl_.load() || getOwner()->isExclusiveEncoderControl();
}

void MediumHandlerV::onMaxBitrateOutChanged(int bps) {
    // Under manual control neither the base nor the distribution among the call's media learns of
    // the new limit.
    if (hasExclusiveControl()) return;
    MediumHandler::onMaxBitrateOutChanged(bps);
    getOwner()->distributeOutputBitrate();
}

// ---- direction -----------------------------------------------------------------------------

void MediumHandlerV::onDirectionChanged(int direction) {
    MediumHandler::onDirectionChanged(direction);
    if ((direction & TlcMedium::DIR_RX) != 0 && getMedium()->hasNegotiatedSection()) {
        // Packets may come from here on: the decoder reads them. The
        // direction a medium is given for the call's first exchange is only
        // asked for; a medium the far end's description left out gets no
        // decoder, and one it names gets its direction again once the
        // description is applied.
        ensureDecoder();
    } else {
        // The RTP receive thread does not run without RX: the frame in
        // assembly is ours to drop, and the decoder's state is stale.
        assembly_.clearFrame();
        // This branch is also taken when RX is set but no section has been negotiated. The next
        // ensureDecoder builds a new decoder, which starts without the old one's state.
        dropDecoder();
    }
    if ((direction & TlcMedium::DIR_TX) == 0) {
        assembly_.restartSequence();
        std::lock_guard<std::mutex> guard(encoderMutex_);
        // Cleared whenever TX is absent, so that the start event counts as not yet posted when
        // sending begins again.
        txStartPosted_ = false;
    }
}

UniRef<VideoDecoder> MediumHandlerV::ensureDecoder() {
    {
        std::lock_guard<std::mutex> guard(decoderMutex_);
        // Once the handler is closing, decoder_ is empty and this returns null, so callers have to
        // expect null.
        if (decoder_ || decodersClosed_) return decoder_;
    }
    // Built outside the lock: the decoder asks this handler for the call's
    // configuration, which comes from the call.
    UniRef<VideoDecoder> built =
        UniRef<VideoDecoder>::adopt(new VideoDecoder(packetsQ_.get(), this, decoderFactory_));
    UniRef<VideoDecoder> kept;
    {
        // The state is checked again because the lock was released during the build. If two
        // threads build at once, the first to get here installs its decoder; the second finds it,
        // stops its own and returns the installed one. When the handler has closed, kept stays
        // null and the new decoder is stopped as well.
        std::lock_guard<std::mutex> guard(decoderMutex_);
        if (!decoder_ && !decodersClosed_) decoder_ = built;
        kept = decoder_;
    }
    // Another thread installed one meanwhile, or the handler is going.
    if (kept != built) built->stopThread();
    return kept;
}

// Unlike the teardown, this leaves decodersClosed_ alone, so a decoder can be built again later.
// Without a decoder it does nothing.
void MediumHandlerV::dropDecoder() {
    UniRef<VideoDecoder> old;
    {
        std::lock_guard<std::mutex> guard(decoderMutex_);
        old = std::move(decoder_);
    }
    if (old) old->stopThread();
}

void MediumHandlerV::setPrimaryCall(bool primary) {
    // The base is updated before the decoder is looked up. If there is no decoder nothing more is
    // passed on, and one built later can ask isPrimaryCall for the value.
    MediumHandler::setPrimaryCall(primary);
    std::lock_guard<std::mutex> guard(decoderMutex_);
    if (decoder_) decoder_->setPrimary(primary);
}

VideoDecoder* MediumHandlerV::getDecoder() {
    UniRef<VideoDecoder> decoder = ensureDecoder();
    // The reference moves to the caller, who has to let it go. The call builds a decoder even for
    // a medium that does not receive.
    return decoder.release();
}

PacketQRVWriterV3* MediumHandlerV::getInputRecorder() {
    return getOwner()->getVideoInputRecorder(isPresentation_);
}

PacketQRVWriterV3* MediumHandlerV::getOutputRecorder() {
    return getOwner()->getVideoOutputRecorder(isPresentation_);
}

int MediumHandlerV::getPlayoutDelayMs() const {
    return packetsQ_->getPlayoutDelay();
}

// ---- the decoder's reports --------------------------------------------------------------

void MediumHandlerV::sample(const char* sample, double value) {
    MeasureRepo* repo = MeasureRepo::getInstance();
    if (repo && repo->isEnabled()) repo->pushValue(sample, value);
}

void MediumHandlerV::onDecodedFrame(int codecClass, bool failed, int width, int height,
                                    int frameType) {
    std::lock_guard<std::mutex> guard(frameStatsMutex_);
    // The last report wins, including one for a failed frame or one without a size. The samples
    // below are pushed only for a positive height.
    rxStats_.width = width;
    rxStats_.height = height;
    if (height > 0) {
        sample("video.rx.frameCount", 1);
        sample("video.rx.width", width);
        sample("video.rx.height", height);
    }
    if (failed) ++rxStats_.lostFrames;
    // Any of the three lowest bits marks the frame as intra: a frameType of 9 counts, 8 does not.
    // This is independent of failed, so one frame can raise both counters.
    if ((frameType & 7) != 0) {
        ++rxStats_.intraFrames;
        sample("video.rx.rtp.intra", 1);
    }
    rxStats_.lastFrameCode = codecClass;
}

void MediumHandlerV::onDecoderResolutionChanged(int width, int height) {
    getLogger()->info("%s: Video decoder resolution changed to %dx%d.", name(), width, height);
    getOwner()->notifyRemoteVideoSize(getLineIndex(), isPresentation_, width, height);
}

void MediumHandlerV::onConferenceMetadata(const UniStr& text) {
    // The text itself is logged only when the level is exactly debug; at other levels just its
    // arrival is noted. The owner gets the full text in both cases.
    if (getLogger()->getLevel() == UniLogger::LEVEL_DEBUG) {
        getLogger()->debug("%s: Received conference metadata: %s", name(), text.c_str());
    } else {
        getLogger()->info("%s: Received conference metadata.", name());
    }
    getOwner()->notifyConferenceMetadata(getLineIndex(), isPresentation_, text);
}

CfgParams MediumHandlerV::getCfgParams() {
    return getOwner()->getCfgParams();
}

bool MediumHandlerV::setLineVideoSource(int line, CapturerVideo* capturer, bool presentation) {
    return lines_ && lines_->setLineVideoSource(line, capturer, presentation);
}

void MediumHandlerV::takeFrameStatistics(MediumVideoFrameStats* rx, MediumVideoFrameStats* tx) {
    // Copying and resetting happen under one lock, so a frame reported meanwhile falls wholly into
    // this sample or the next. A null pointer skips only the copy: that side's figures are still
    // reset and thereby dropped.
    std::lock_guard<std::mutex> guard(frameStatsMutex_);
    if (rx) *rx = rxStats_;
    if (tx) *tx = txStats_;
    rxStats_ = MediumVideoFrameStats();
    txStats_ = MediumVideoFrameStats();
}

void MediumHandlerV::setCameraPrivacyMode(bool on) {
    if (lines_) lines_->setCameraPrivacyMode(on);
}

void MediumHandlerV::setRecording(bool on) {
    if (lines_) lines_->setLineRecording(getLineIndex(), on);
}

// ---- FEC sending ---------------------------------------------------------------------------

void MediumHandlerV::onFecModeChanged(int mode) {
    MediumHandler::onFecModeChanged(mode);
}

void MediumHandlerV::onFecStart(int mode, int first, int last, int interleave) {
    MediumHandler::onFecStart(mode, first, last, interleave);
    // While the debug mode is on, the far end's start and stop requests do not reach the medium's
    // sending, so they cannot undo what was switched by hand. The base has been told by then in
    // either case.
    if (isFecTxDebug()) {
        getLogger()->warn("%s: FEC(%s): [TX DEBUG] Ignoring FEC START request (%s %d %d %d).",
                          name(), TlcMedium::fecModeName(getFecMode()),
                          TlcMedium::fecModeName(mode), first, last, interleave);
        return;
    }
    getMedium()->configureFecTx(true, last, 1, -1.0);
}

void MediumHandlerV::onFecStop() {
    MediumHandler::onFecStop();
    if (isFecTxDebug()) {
        getLogger()->warn("%s: FEC(%s): [TX DEBUG] Ignoring FEC STOP request.", name(),
                          TlcMedium::fecModeName(getFecMode()));
        return;
    }
    getMedium()->configureFecTx(false, 0, 0, -1.0);
}

void MediumHandlerV::toggleFecTxDebug() {
    const char* mode = TlcMedium::fecModeName(getFecMode());
    // The switch goes by what the medium is doing now, not by a state kept here. If the far end
    // had already started FEC, the first call therefore stops it.
    if (getMedium()->isFecTxEnabled()) {
        getLogger()->warn("%s: FEC(%s): [TX DEBUG] Stop sending FEC.", name(), mode);
        getMedium()->configureFecTx(false, 0, 0, -1.0);
    } else {
        getLogger()->warn("%s: FEC(%s): [TX DEBUG] Start sending FEC.", name(), mode);
        getMedium()->configureFecTx(true, 10, 1, -1.0);
    }
}

void MediumHandlerV::toggleFecRxDebug() {
    const char* mode = TlcMedium::fecModeName(getFecMode());
    // Reception depends on the far end, so this only sends a request through the medium; which one
    // follows from the medium's present state.
    if (getMedium()->isFecStarted()) {
        getLogger()->warn("%s: FEC(%s): [RX DEBUG] Requesting FEC STOP.", name(), mode);
        getMedium()->requestFecStop();
    } else {
        getLogger()->warn("%s: FEC(%s): [RX DEBUG] Requesting FEC START.", name(), mode);
        getMedium()->requestFecStart();
    }
}

// ---- the memory tracker ------------------------------------------------------------------

void MediumHandlerV::tickMemoryTracker() {
    // A presentation has no tracker. The memory measured belongs to the whole process, so a second
    // measurement there would show the same figure.
    if (!memoryTracker_) return;
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // The second number is the resident size in pages. If both numbers cannot be read, or the
        // file did not open, resident is 0 and no sample is added, as a false zero would distort
        // the measured rate.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    if (resident <= 0) return;
    // Pages become bytes by the system's page size: 25600 pages of 4096 bytes are 104857600 bytes,
    // or 100 MB. The factors are widened to unsigned long first.
    const unsigned long bytes =
        static_cast<unsigned long>(resident) * static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
    memoryTracker_->addSample(bytes, getClock()->nowMs());
}

void MediumHandlerV::onMemoryLeak(UniMemoryTracker* tracker, int) {
    if (!tracker) return;
    // The factors turn bytes per millisecond into MB per minute: a rate of 35 gives 35 * 60000 /
    // 1048576, about 2.0.
    getLogger()->warn(
        "%s: leak detected, current leak rate (MB/Min): %0.1f, current memory used(MB): %0.1f",
        name(), tracker->getLastRate() * 60000.0 / 1048576.0,
        static_cast<double>(tracker->getMemoryUsed()) / 1048576.0);
    const UniRef<VideoEncoder> encoder = encoderRef();
    // Only if an encoder exists and answers yes does the tracker start over, with the same grace
    // time as at construction. Otherwise it goes on with the samples it has.
    if (encoder && encoder->codecQuery(VideoEncoder::QUERY_MEMORY_LEAK, 0, 0.0, 0.0)) {
        tracker->reset(kMemoryGraceMs);
    }
}
