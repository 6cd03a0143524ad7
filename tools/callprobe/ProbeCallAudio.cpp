/*
 * Carries one call's audio and video for the probe and gathers the figures that describe them. The
 * make methods build the medium handlers and keep a reference; start hangs a tap on the
 * loudspeaker's renderer, startVideo lets the encoders run and starts a printing thread, and
 * figures and videoReport read handlers and tap at any time. The handler references, the tap and
 * the send suite are shared between threads under mutex_, while the printer's state has its own
 * printMutex_. The setters run before the handlers are made, because they write without a lock.
 * detach undoes everything in order and may be called more than once, as the destructor calls it
 * again.
 */
#include "ProbeCallAudio.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "ProbeDspFeed.h"
#include "ProbeReport.h"
#include "audio/engine/EngineAudio.h"
#include "audio/engine/EngineAudioLine.h"
#include "base/math/ToneFit.h"
#include "callcontrol/medium/TlcMedium.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"
#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityAudioG7221.h"
#include "capability/CapabilityAudioOpus.h"
#include "capability/CapabilityUserInput.h"
#include "devicemodel/CapturerAudio.h"
#include "devicemodel/DeviceListeners.h"
#include "media/handler/MediumHandlerA.h"
#include "media/handler/MediumHandlerV.h"
#include "media/manager/MediaManager.h"
#include "rtp/srtp/SrtpCryptoSuites.h"

namespace callprobe {

namespace {

// What the loudspeaker played is kept for ten minutes at most.
constexpr int kMaxPlayedSeconds = 600;
// The test tone's bursts: 10 ms blocks, a tenth of full scale, 10 dB.
constexpr int kBurstBlockMs = 10;
// The RMS of a sine whose peak is a tenth of 32767: 3276.7 / 1.414 is about 2317. testToneBursts
// compares it with the RMS of the fitted tone alone, not of the whole block.
constexpr double kBurstMinRms = 3276.7 / 1.41421356;
constexpr double kBurstMinSnrDb = 10.0;
constexpr double kBurstSpacingSeconds = 1.0;

// Returns a new object whose reference the caller must release, as offer does. offer uses the
// result without a null test, so each type added to probeCodecs needs a case here.
Capability* newCapability(const ProbeCodec& codec) {
    switch (codec.type) {
        case Capability::TYPE_G711U:
            return new CapabilityAudioG711U();
        case Capability::TYPE_G711A:
            return new CapabilityAudioG711A();
        case Capability::TYPE_G722:
            return new CapabilityAudioG722();
        case Capability::TYPE_G7221: {
            auto* g7221 = new CapabilityAudioG7221();
            g7221->setMaxBitRateBps(codec.bitRate);
            return g7221;
        }
        case Capability::TYPE_G7221C: {
            auto* annexC = new CapabilityAudioG7221C();
            annexC->setSupportedExtendedModes(CapabilityAudioG7221C::MODE_48K);
            return annexC;
        }
        case Capability::TYPE_OPUS: {
            // Mono; without a parameter the format line is written empty,
            // which baresip 1.0.0 answers with 500.
            auto* opus = new CapabilityAudioOpus();
            opus->setStereo(0);
            opus->setSpropStereo(0);
            return opus;
        }
        default:
            return nullptr;
    }
}

// The probe's name of the codec a capability describes, "" for none of ours.
std::string codecName(const Capability* capability) {
    if (capability == nullptr) return "";
    int bitRate = 0;
    if (const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(capability))
        bitRate = g7221->getMaxBitRateBps();
    for (const ProbeCodec& codec : probeCodecs()) {
        // The type alone settles all entries but G.722.1, which stands in the table twice. A
        // G.722.1 capability of 24000 bit/s passes over "G7221-32" and ends at "G7221-24"; one at
        // a rate outside the table gives "".
        if (codec.type != capability->getType()) continue;
        if (codec.type == Capability::TYPE_G7221 && codec.bitRate != bitRate) continue;
        return codec.name;
    }
    return "";
}

}  // namespace

// The table is built once, at the first call, and never changes, so references and pointers into
// it stay valid while the program runs. Its order is also the order in which offer adds the
// capabilities.
const std::vector<ProbeCodec>& probeCodecs() {
    // Best first, as the handler prefers them.
    static const std::vector<ProbeCodec> codecs{
        {"OPUS", Capability::TYPE_OPUS, 0},          {"G7221C", Capability::TYPE_G7221C, 48000},
        {"G7221-32", Capability::TYPE_G7221, 32000}, {"G7221-24", Capability::TYPE_G7221, 24000},
        {"G722", Capability::TYPE_G722, 0},          {"PCMA", Capability::TYPE_G711A, 0},
        {"PCMU", Capability::TYPE_G711U, 0}};
    return codecs;
}

const ProbeCodec* findProbeCodec(const std::string& name) {
    for (const ProbeCodec& codec : probeCodecs()) {
        // The pointer leads into the static table, so the caller does not own it and may keep it.
        if (strcasecmp(codec.name, name.c_str()) == 0) return &codec;
    }
    return nullptr;
}

bool isProbeCodec(const Capability& capability, const ProbeCodec& codec) {
    if (capability.getType() != codec.type) return false;
    // Rates in units of 100 bit/s: a G.722.1 capability has one, an Annex C
    // one spans the modes it supports.
    return codec.bitRate == 0 || (capability.getMaxBitRate() * 100 == codec.bitRate &&
                                  capability.getMinBitRate() * 100 == codec.bitRate);
}

std::string probeCodecNames() {
    std::string names;
    for (const ProbeCodec& codec : probeCodecs()) {
        if (!names.empty()) names += ", ";
        names += codec.name;
    }
    return names;
}

// Cuts the samples into blocks of 10 ms, fits the 400 Hz tone to each and keeps the start of a
// block that is loud and pure enough. A rate of zero or less gives an empty list.
std::vector<double> testToneBursts(const std::vector<int16_t>& played, int rate) {
    std::vector<double> starts;
    if (rate <= 0) return starts;
    // At 16000 Hz a block has 16000 * 10 / 1000 = 160 samples. A shorter rest at the end of the
    // recording is not measured.
    const size_t block = static_cast<size_t>(rate * kBurstBlockMs / 1000);
    for (size_t at = 0; at + block <= played.size(); at += block) {
        double signal = 0, noise = 0;
        if (!fitTone(played.data() + at, block, ProbeCallAudio::kTestToneHz, rate, &signal, &noise))
            continue;
        const double rms = std::sqrt(signal / static_cast<double>(block));
        if (rms < kBurstMinRms || powerRatioDb(signal, noise) < kBurstMinSnrDb) continue;
        const double seconds = static_cast<double>(at) / rate;
        // A burst covers many blocks, and this keeps just the first. With blocks from 0.50 s to
        // 0.70 s and again from 1.50 s, 0.51 is dropped as only 0.01 s after 0.50, and 1.50 is
        // kept. A tone that never pauses would therefore give one start per second.
        if (starts.empty() || seconds - starts.back() >= kBurstSpacingSeconds)
            starts.push_back(seconds);
    }
    return starts;
}

// Listens on line 0's renderer after the engine: each block the loudspeaker
// is about to play, kept while armed.
class ProbeSpeakerTap : public ListenerRenderer {
public:
    // Reserves rate * 4 samples up front, 64000 at 16 kHz, so that the first blocks on the device
    // thread do not make the vector grow.
    explicit ProbeSpeakerTap(int rate) : rate_(rate) {
        played_.reserve(static_cast<size_t>(rate) * 4);
    }
    void arm(bool on) { armed_.store(on); }
    // From now on what plays is kept apart from the tone's samples.
    void listenAfterTone() {
        // after_ is set before armed_. In the other order a block arriving between the two stores
        // would find the tap armed but still land in the tone's samples. Nothing sets after_ back,
        // so the tone's recording is closed from here on.
        after_.store(true);
        armed_.store(true);
    }
    // Runs on the loudspeaker's device thread. The flags are atomics, so a disarmed tap returns
    // without taking the mutex; the mutex is held just for the append, against the readers that
    // copy the vectors.
    bool onRenderedSamples(Renderer* renderer, void* samples, int byteLength, int) override {
        if (!armed_.load() || samples == nullptr || byteLength <= 0) return true;
        const auto* block = static_cast<const int16_t*>(samples);
        // Samples are 16 bits wide, so a block of 320 bytes counts 160 of them.
        const size_t count = static_cast<size_t>(byteLength / 2);
        // This branch returns before heard_ is told of the block, so sound after the tone cannot
        // alter the onset or the output delay measured for the tone.
        if (after_.load()) {
            std::lock_guard<std::mutex> guard(mutex_);
            const size_t room = static_cast<size_t>(rate_) * kMaxPlayedSeconds;
            // A block that would pass the limit is dropped whole. At 16 kHz the room is 16000 *
            // 600 = 9.6 million samples, and each of the two recordings has that much for itself.
            if (afterTone_.size() + count <= room)
                afterTone_.insert(afterTone_.end(), block, block + count);
            return true;
        }
        if (heard_.note(block, static_cast<int>(count))) {
            // The block goes behind what the renderer holds queued.
            auto* audio = dynamic_cast<RendererAudio*>(renderer);
            outputDelayMs_.store(audio != nullptr ? audio->getOutputDelayMs() : 0);
        }
        std::lock_guard<std::mutex> guard(mutex_);
        const size_t room = static_cast<size_t>(rate_) * kMaxPlayedSeconds;
        if (played_.size() + count <= room) played_.insert(played_.end(), block, block + count);
        return true;
    }
    int rate() const { return rate_; }
    bool heard() const { return heard_.atUs() >= 0; }
    // When the first loud block was handed to the renderer (-1: never), and
    // the renderer's queue then in front of it.
    long long heardUs() const { return heard_.atUs(); }
    int outputDelayMs() const { return outputDelayMs_.load(); }
    // Hands out a copy made under the mutex, because the device thread may still append while the
    // caller works on it.
    std::vector<int16_t> played() {
        std::lock_guard<std::mutex> guard(mutex_);
        return played_;
    }
    std::vector<int16_t> afterTone() {
        std::lock_guard<std::mutex> guard(mutex_);
        return afterTone_;
    }

protected:
    // Protected, so that the tap is not deleted directly: it is reference counted and goes with
    // its last UniRef.
    ~ProbeSpeakerTap() override = default;

private:
    const int rate_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> after_{false};
    MediumAudioOnset heard_;
    std::atomic<int> outputDelayMs_{0};
    std::mutex mutex_;
    std::vector<int16_t> played_;
    std::vector<int16_t> afterTone_;
};

// Without a manager the line is forced to -1, whatever the caller passed.
ProbeCallAudio::ProbeCallAudio(std::string side, MediaManager* manager, int line)
    : side_(std::move(side)), manager_(manager), line_(manager != nullptr ? line : -1) {}

ProbeCallAudio::~ProbeCallAudio() {
    // The printer thread must be joined before its std::thread member is destroyed, or the program
    // would terminate; detach does that through stopVideo.
    detach();
}

// ---- video -----------------------------------------------------------------------------------

namespace {

constexpr auto kVideoPrintInterval = std::chrono::seconds(5);

const char* videoCodecName(int type) {
    switch (type) {
        case Capability::TYPE_H264:
            return "H264";
        case Capability::TYPE_H263:
            return "H263";
        case Capability::TYPE_H261:
            return "H261";
        default:
            return "";
    }
}

}  // namespace

void ProbeCallAudio::setVideo(const VideoChoices& choices, MediaCallLine* line,
                              std::shared_ptr<MediumVideoLines> lines) {
    video_ = choices;
    videoLine_ = line;
    videoLines_ = std::move(lines);
    // Without a bit rate or line services the figures stay null. That is the mark of a call
    // without video: makeVideoHandler then returns an empty reference and startVideo starts no
    // printer.
    if (choices.bitRate <= 0 || !videoLines_) return;
    videoClock_ = std::make_shared<ProbeScaledClock>(choices.clockRate);
    peopleFigures_ = std::make_shared<ProbeVideoFigures>(side_, choices, false);
    presentationFigures_ = std::make_shared<ProbeVideoFigures>(side_, choices, true);
}

ProbeVideoHandlerParts ProbeCallAudio::videoParts(bool presentation) const {
    return ProbeVideoHandlerParts{videoLines_, videoClock_,
                                  presentation ? presentationFigures_ : peopleFigures_};
}

// Returns a counted reference of its own, so callers use the handler without holding mutex_, and
// it stays alive even if detach drops the member meanwhile.
UniRef<MediumHandlerV> ProbeCallAudio::videoHandler(bool presentation) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return presentation ? presentation_ : people_;
}

void ProbeCallAudio::startVideo() {
    for (bool presentation : {false, true}) {
        if (UniRef<MediumHandlerV> handler = videoHandler(presentation)) {
            handler->setEncoderBitrate(video_.bitRate);
            handler->updateEncoderState();
        }
    }
    if (!peopleFigures_) return;
    std::lock_guard<std::mutex> guard(printMutex_);
    // Once: a call that stopped its video does not print again.
    if (printing_ || printer_.joinable() || printed_) return;
    printing_ = true;
    printed_ = true;
    printer_ = std::thread([this] { printVideoEvery5s(); });
}

void ProbeCallAudio::stopVideo() {
    // The call thread (the hang-up) and the controlling thread (the report)
    // may both stop it: one of them takes the printer and joins it.
    std::thread printer;
    {
        // Only the state change and the move happen under the lock. The join must come after its
        // release, since the printer needs printMutex_ to wake and to leave its loop.
        std::lock_guard<std::mutex> guard(printMutex_);
        printing_ = false;
        printer = std::move(printer_);
    }
    printWake_.notify_all();
    if (printer.joinable()) printer.join();
    for (bool presentation : {false, true}) {
        UniRef<MediumHandlerV> handler = videoHandler(presentation);
        // Taken before mutex_ is locked, because videoReport locks that non-recursive mutex
        // itself.
        if (!handler) continue;
        // What the handler sent with, as it stood before its encoder stops.
        const VideoReport live = videoReport(presentation);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            VideoReport& kept = presentation ? lastPresentation_ : lastPeople_;
            // A snapshot without a width may replace only another without one. If 1280x720 was
            // kept at the first stop, a later report of width 0 leaves it in place.
            if (live.sentWidth > 0 || kept.sentWidth == 0) kept = live;
        }
        handler->stopEncoder();
    }
}

void ProbeCallAudio::printVideoEvery5s() {
    std::unique_lock<std::mutex> lock(printMutex_);
    while (printing_) {
        // The wait returns true as soon as printing_ is cleared, which ends the thread without a
        // last line, and false after five seconds, which prints. The predicate also covers a stop
        // that came before the wait began.
        if (printWake_.wait_for(lock, kVideoPrintInterval, [this] { return !printing_; })) return;
        // Printing runs unlocked, so stopVideo can clear printing_ meanwhile; the loop condition
        // reads it again once the lock is back.
        lock.unlock();
        printVideo(false);
        if (videoHandler(true)) printVideo(true);
        lock.lock();
    }
}

void ProbeCallAudio::printVideo(bool presentation) {
    const VideoReport v = videoReport(presentation);
    char text[320];
    std::snprintf(text, sizeof text,
                  "%s %s: frames sent %d, received %d; step %d (%dx%d) at %.1f fps and %d kbit/s; "
                  "fast updates asked %d, served %d; mean PSNR %.2f dB over %d pictures",
                  presentation ? "presentation" : "video", v.codec.empty() ? "-" : v.codec.c_str(),
                  v.picturesSent, v.framesReceived, v.step, v.sentWidth, v.sentHeight, v.frameRate,
                  v.bitRateKbps, v.fastUpdatesAsked, v.fastUpdatesServed, v.meanPsnrDb,
                  v.framesMatched);
    say(side_, text);
}

// Starts from the counts in the stream's figures and adds what the handler answers. The figures
// come from shared objects that outlive the handler, so a report is possible without one.
VideoReport ProbeCallAudio::videoReport(bool presentation) {
    ProbeVideoFigures* figures = presentation ? presentationFigures_.get() : peopleFigures_.get();
    VideoReport report = figures != nullptr ? figures->report() : VideoReport();
    UniRef<MediumHandlerV> handler = videoHandler(presentation);
    if (!handler) return report;
    UniRef<Capability> output = handler->getOutputCapability();
    report.negotiated = static_cast<bool>(output);
    if (output) {
        report.codec = videoCodecName(output->getType());
        report.payloadType = output->getPayloadType();
    }
    const double rate = handler->getEncoderFrameRate();
    // A frame rate of zero or less stands for a stopped encoder. The values stopVideo kept then
    // replace the live ones; before any stop they are still the defaults.
    if (rate <= 0.0) {
        // No encoder (any more): what it sent with when it stopped.
        std::lock_guard<std::mutex> guard(mutex_);
        const VideoReport& kept = presentation ? lastPresentation_ : lastPeople_;
        report.sentWidth = kept.sentWidth;
        report.sentHeight = kept.sentHeight;
        report.step = kept.step;
        report.rateStep = kept.rateStep;
        report.cpuStep = kept.cpuStep;
        report.frameRate = kept.frameRate;
        report.bitRateKbps = kept.bitRateKbps;
        return report;
    }
    report.sentWidth = handler->getEncodingWidth();
    report.sentHeight = handler->getEncodingHeight();
    report.rateStep = handler->getBitrateStepLimit();
    report.cpuStep = handler->getCpuStepLimit();
    // The stricter of the two limits decides: a rate step of 5 and a CPU step of 3 report 3.
    report.step = std::min(report.rateStep, report.cpuStep);
    report.frameRate = rate;
    report.bitRateKbps = std::max(0, handler->getEncoderBitrate() / 1000);
    return report;
}

UniRef<CapSet> ProbeCallAudio::offer(const ProbeCodec* onlyCodec) {
    auto set = UniRef<CapSet>::adopt(new CapSet());
    for (const ProbeCodec& codec : probeCodecs()) {
        if (onlyCodec != nullptr && onlyCodec->type != codec.type) continue;
        // Type and rate must both agree, as the two G.722.1 entries share a type. With "G7221-24"
        // chosen, the entry at 32000 passes the type test and is skipped here.
        if (onlyCodec != nullptr && onlyCodec->bitRate != codec.bitRate) continue;
        Capability* capability = newCapability(codec);
        set->add(capability);
        // Gives up the reference from newCapability once the set has the capability, so that the
        // set alone decides how long it lives.
        capability->release();
    }
    // Telephone events are added whichever codec was chosen, so digits can be negotiated even in
    // an offer of a single codec.
    Capability* events = new CapabilityUserInputRFC2833();
    set->add(events);
    events->release();
    return set;
}

UniRef<MediumHandlerA> ProbeCallAudio::makeAudioHandler(TlcMedium* medium,
                                                        MediumHandlerOwner* owner,
                                                        RFC2833Handler* events) {
    // Must be set before start runs. start then leaves the line's connection alone, and since
    // lineConnected_ stays false, detach does not disconnect what it never connected.
    lineByCore_.store(true);
    auto handler = UniRef<MediumHandlerA>::adopt(
        new MediumHandlerA(medium, owner, manager_, events, "callprobe.MediumHandlerA"));
    // Before the calls layer attaches it: the receive thread finds the tap on.
    if (dspFeed_ != nullptr) handler->setDspOverlay(dspFeed_);
    std::lock_guard<std::mutex> guard(mutex_);
    handler_ = handler;
    return handler;
}

UniRef<MediumHandlerV> ProbeCallAudio::makeVideoHandler(TlcMedium* medium,
                                                        MediumHandlerOwner* owner) {
    // The H.239 medium carries the presentation. Of the other types only VIDEO gets a handler.
    const bool presentation = medium->getMediumType() == TlcMedium::VIDEO_H239;
    if (!peopleFigures_ || (!presentation && medium->getMediumType() != TlcMedium::VIDEO))
        return UniRef<MediumHandlerV>();
    // The call handler shares the call's output rate between the streams
    // each time one starts or stops sending; the probe sends each at its
    // rate.
    std::shared_ptr<ProbeVideoRate> rate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The first stream to arrive creates the shared rate object and the second finds it, so
        // both handlers are registered with the same one.
        if (!videoRate_) videoRate_ = std::make_shared<ProbeVideoRate>(video_.bitRate);
        rate = videoRate_;
    }
    UniRef<MediumHandlerV> handler = makeProbeVideoHandler(medium, owner, videoParts(presentation),
                                                           videoLine_, presentation, rate);
    rate->add(handler);
    std::lock_guard<std::mutex> guard(mutex_);
    (presentation ? presentation_ : people_) = handler;
    return handler;
}

void ProbeCallAudio::start() {
    // Without an engine there is no tap, and hearing then answers true so that nobody waits for
    // sound that cannot come.
    if (manager_ == nullptr || manager_->getEngineAudio() == nullptr) return;
    if (!lineByCore_.load()) manager_->setLineAudioConnected(line_, true);
    EngineAudioLine* speakerLine = manager_->getEngineAudio()->getLine(0, false);
    const UniRef<RendererAudio> speaker =
        speakerLine != nullptr ? speakerLine->getRenderer() : nullptr;
    const int rate = speaker ? speaker->getAudioFormat().sampleRate : 0;
    UniRef<ProbeSpeakerTap> tap;
    if (rate > 0) {
        tap = UniRef<ProbeSpeakerTap>::adopt(new ProbeSpeakerTap(rate));
        // Armed before it is added as a listener, so the very first block that reaches it is kept.
        tap->arm(true);
        // After the engine's line, which fills the block.
        speaker->addListener(tap.get());
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // Remembers whether this method connected the line, so that detach undoes exactly that.
    lineConnected_ = !lineByCore_.load();
    if (tap) {
        speaker_ = speaker;
        tap_ = tap;
    }
}

void ProbeCallAudio::stopSound() {
    std::lock_guard<std::mutex> guard(mutex_);
    // The tap only stops recording. It stays on the renderer with its samples until detach, and
    // listenAfterTone can arm it again.
    if (tap_) tap_->arm(false);
}

void ProbeCallAudio::listenAfterTone() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (tap_) tap_->listenAfterTone();
}

void ProbeCallAudio::stopSending() {
    UniRef<MediumHandlerA> handler;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The reference is copied under the lock and used outside it, so mutex_ is not held while
        // the handler stops.
        handler = handler_;
    }
    if (handler) handler->stopSending();
}

// The sound and the video are stopped first, while the members still hold the handlers, because
// stopVideo looks them up there to keep their last values. The references then move to locals
// under the lock and are dropped outside it.
void ProbeCallAudio::detach() {
    stopSound();
    stopVideo();
    UniRef<MediumHandlerA> handler;
    UniRef<MediumHandlerV> people;
    UniRef<MediumHandlerV> presentation;
    UniRef<RendererAudio> speaker;
    UniRef<ProbeSpeakerTap> tap;
    bool lineConnected;
    std::shared_ptr<ProbeVideoRate> rate;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        handler = std::move(handler_);
        people = std::move(people_);
        presentation = std::move(presentation_);
        rate = std::move(videoRate_);
        // Copied, not moved like the others: figures still reads the recording after detach.
        tap = tap_;
        speaker = std::move(speaker_);
        // Exchanged for false, so that a second detach does not disconnect the line again.
        lineConnected = std::exchange(lineConnected_, false);
    }
    // The tap stays for the figures; the loudspeaker lets it go.
    if (speaker) speaker->removeListener(tap.get());
    // The last reference: the handler leaves its medium, its threads and the
    // engine line before it goes.
    handler = UniRef<MediumHandlerA>();
    // The video handlers stop their encoders and decoder threads as they go;
    // one its call handler still holds keeps what it works with until then
    // (ProbeVideoHandlerParts).
    if (rate) rate->clear();
    presentation = UniRef<MediumHandlerV>();
    people = UniRef<MediumHandlerV>();
    // lineConnected can be true only if start got past its null test, so manager_ needs no test
    // here. It comes last, after this object has dropped its handlers.
    if (lineConnected) manager_->setLineAudioConnected(line_, false);
}

bool ProbeCallAudio::hearing() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !tap_ || tap_->heard();
}

bool ProbeCallAudio::receiving() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return handler_ && handler_->getDecodedPacketCount() > 0;
}

void ProbeCallAudio::setTestTone(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (handler_) handler_->setAudioTestMode(on);
}

// The codec and the packet counts come from the handler, so they are filled only while it is held,
// from makeAudioHandler until detach. The send suite and the tap's recordings remain readable
// afterwards.
ProbeAudioFigures ProbeCallAudio::figures() {
    ProbeAudioFigures f;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        f.srtpSuite = suite_.empty() ? "NONE" : suite_;
        if (handler_) {
            f.codec = codecName(handler_->getOutputCapability().get());
            // The ordering stage decodes a packet that waited for a gap
            // later than it arrived.
            f.packetsDecoded = handler_->getDecodedPacketCount();
            f.concealedFrames = handler_->getConcealedFrameCount();
            f.eventPackets = handler_->getTelephoneEventPacketCount();
            f.undecodable = handler_->getUndecodedPacketCount();
            f.sentOnsetUs = handler_->getSendOnsetUs();
        }
    }
    // The tap is fetched under mutex_ but read after it is released: copying minutes of samples
    // takes time, and the tap has a mutex of its own for that.
    UniRef<ProbeSpeakerTap> tap;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tap = tap_;
    }
    if (tap) {
        f.speakerRate = tap->rate();
        if (manager_ != nullptr && manager_->getEngineAudio() != nullptr) {
            // The call's network audio is an input of the loudspeaker's line.
            if (EngineAudioLine* line = manager_->getEngineAudio()->getLine(0, false)) {
                f.playout = line->getNetworkPlayout();
                f.playoutRate = line->getRendererRate();
            }
        }
        f.heardOnsetUs = tap->heardUs();
        f.outputDelayMs = tap->outputDelayMs();
        f.played = tap->played();
        f.afterTone = tap->afterTone();
    }
    return f;
}

UniRef<TlcMedium> ProbeCallAudio::medium() {
    std::lock_guard<std::mutex> guard(mutex_);
    return handler_ ? UniRef<TlcMedium>(handler_->getMedium()) : UniRef<TlcMedium>();
}

void ProbeCallAudio::notifyMediaEncryption(int, int mediumType, int directions, int suite,
                                           int detail) {
    // An unknown suite is ignored altogether, so it does not overwrite a send suite reported
    // earlier.
    if (mediumType != TlcMedium::AUDIO || suite == SrtpCryptoSuites::CRYPTO_SUITE_UNKNOWN) return;
    const char* name = SrtpCryptoSuites::cryptoSuiteName(suite);
    const char* keying = detail == 0x22                       ? "DTLS-SRTP"
                         : (detail == 0x81 || detail == 0x82) ? "SDES"
                                                              : "none";
    if (!isQuiet()) {
        say(side_, std::string("SRTP ") +
                       (directions == TlcMedium::DIR_RX   ? "rx"
                        : directions == TlcMedium::DIR_TX ? "tx"
                                                          : "rx+tx") +
                       " suite " + name + " (" + keying + ")");
    }
    // A bit test, so a report for both directions sets the send suite too, while one for receiving
    // alone is printed but not kept.
    if ((directions & TlcMedium::DIR_TX) != 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        suite_ = name;
    }
}

}  // namespace callprobe
