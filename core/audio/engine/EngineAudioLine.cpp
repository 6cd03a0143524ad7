/*
 * Joins a line's capturer and renderer to the engine and mixes what other lines send. Captured
 * blocks leave through onCaptured to the host's distribute, which calls mixInput on the receiving
 * lines; there they wait in one jitter buffer per source until the renderer's thread collects them
 * in onRenderedSamples. Changing a device or an echo canceller setting runs updateAEC, which
 * replaces the handler as a whole. One recursive lock guards the line's state, so these methods
 * can call each other while holding it.
 */
#include "audio/engine/EngineAudioLine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/aec/AECHandler.h"
#include "audio/aec/AECRecordingFile.h"
#include "audio/aec/AECResetHandler.h"
#include "audio/engine/CapturerEngineAudioLine.h"
#include "audio/engine/LineJitterFactory.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "codec/DecoderAudio.h"
#include "codec/jitter/AudioJitterAbstract.h"
#include "devicemodel/CapturerAudio.h"
#include "log/config/UniConfig.h"
#include "log/stats/MeasureRepo.h"

// The host is a plain pointer without a reference, so it must outlive every call the line makes to
// it.
EngineAudioLine::EngineAudioLine(EngineAudioLineHost* engine, int index)
    : logger_(UniLogger::getLogger("EngineAudioLine")),
      engine_(engine),
      index_(index),
      repository_(MeasureRepo::getInstance()) {}

EngineAudioLine::~EngineAudioLine() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    // Cleared first, because the two setters below run updateAEC, which would otherwise build a
    // new handler for a line that is going away.
    aecEnabled_ = false;
    takeDownAEC();
    setCapturer(nullptr);
    setRenderer(nullptr);
    inputs_.clear();
}

// The new capturer is referenced before the lock is taken, and the swap leaves the former one in
// the local variable. That also makes passing the present capturer again work: it is removed as a
// source of callbacks and then added once more.
void EngineAudioLine::setCapturer(CapturerAudio* capturer) {
    UniRef<CapturerAudio> old(capturer);
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (capturer_) {
            // The former capturer loses its handler and this listener while the line still holds a
            // reference to it.
            capturer_->setAECHandler(nullptr);
            capturer_->removeListener(this);
        }
        std::swap(old, capturer_);
        if (capturer_) capturer_->addListener(this);
        // A handler is tied to its devices, so a new capturer needs a new one.
        updateAEC();
    }
    // The old capturer's reference goes after the lock is left.
}

void EngineAudioLine::setRenderer(RendererAudio* renderer) {
    UniRef<RendererAudio> old(renderer);
    {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        if (renderer_) {
            renderer_->setAECHandler(nullptr);
            renderer_->removeListener(this);
        }
        // The buffers were made for the former renderer's rate. mixInput makes new ones when the
        // next blocks arrive.
        clearInputs();
        mixScratch_.clear();
        mixScratch_.shrink_to_fit();
        std::swap(old, renderer_);
        if (renderer_) renderer_->addListener(this);
        updateAEC();
    }
    // The old renderer's reference goes after the lock is left.
}

UniRef<CapturerAudio> EngineAudioLine::getCapturer() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return capturer_;
}

UniRef<RendererAudio> EngineAudioLine::getRenderer() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return renderer_;
}

bool EngineAudioLine::hasCapturer() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return capturer_ != nullptr;
}

bool EngineAudioLine::hasRenderer() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return renderer_ != nullptr;
}

int EngineAudioLine::getRendererRate() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return renderer_ == nullptr ? -1 : renderer_->getAudioFormat().sampleRate;
}

// The caller holds the line lock. The kind, network and started flags stay behind, and mixInput
// sets them anew for each buffer it makes.
void EngineAudioLine::clearInputs() {
    inputs_.clear();
}

// The block is expected at this line's renderer rate, already converted by the engine. The source
// number picks the buffer, so streams from different lines stay apart until they are rendered.
void EngineAudioLine::mixInput(int source, CapturerAudio* capturer, int rate,
                               const int16_t* samples, int count) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (renderer_ == nullptr || source < 0 || capturer == nullptr) return;
    // Network audio comes through the line capturer (class 7); nothing else
    // of that class carries an RTP header.
    auto* line = capturer->getDeviceClass() == UniDevice::CLASS_MIXER_CAPTURER_AUDIO
                     ? dynamic_cast<CapturerEngineAudioLine*>(capturer)
                     : nullptr;
    const bool network = line != nullptr;
    RtpInfo rtp;
    // Used only to choose the kind of a new buffer. A decoder changed later does not alter a
    // buffer that already exists.
    bool decoderHandlesLoss = false;
    if (network) {
        rtp = line->getLastHeader();
        if (const UniRef<DecoderAudio> decoder = line->getDecoder())
            decoderHandlesLoss = decoder->canConceal() || decoder->canDecodeRedundancy();
    }
    // Indexed by source: a first block from source 3 makes four slots, of which 0 to 2 stay empty.
    // The side tables must keep the same length.
    if (static_cast<int>(inputs_.size()) < source + 1) {
        inputs_.resize(static_cast<size_t>(source) + 1);
        inputKinds_.resize(inputs_.size(), LineJitterKind::Fifo);
        inputNetwork_.resize(inputs_.size(), false);
        inputStarted_.resize(inputs_.size(), false);
    }
    std::unique_ptr<AudioJitterAbstract>& input = inputs_[static_cast<size_t>(source)];
    // A buffer works at one rate. When blocks change from 16000 to 48000 it is replaced, and
    // samples still waiting in it are dropped.
    if (!input || input->getRate() != rate) {
        char name[64];
        snprintf(name, sizeof name, "jb-Mix-%d->%d %s", source, index_, network ? "NET" : "CAP");
        const LineJitterKind kind = chooseLineJitterKind(network, decoderHandlesLoss);
        inputKinds_[static_cast<size_t>(source)] = kind;
        inputNetwork_[static_cast<size_t>(source)] = network;
        // The playout counters must wait again for the first sound of the new buffer.
        inputStarted_[static_cast<size_t>(source)] = false;
        input.reset(createLineJitterBuffer(kind, rate, jitterMinDelayMs_, UniStr(name), repository_,
                                           engine_->getClock(), network));
    }
    // Captured audio has no RTP header, so its buffer gets null instead of a zeroed record.
    input->addSamples(samples, count, network ? &rtp : nullptr);
    if (line != nullptr) line->notePlayoutAheadMs(input->getPlayoutAheadMs());
}

// Only the slot is emptied; the table keeps its length so that other sources keep their index. A
// source without a buffer also answers true.
bool EngineAudioLine::removeInput(int source) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (source >= 0 && source < static_cast<int>(inputs_.size()))
        inputs_[static_cast<size_t>(source)].reset();
    return true;
}

// Runs without the line lock on purpose: distribute takes the engine lock first and line locks
// after it, and holding this one here would reverse that order. Samples are 16 bits wide, so 320
// bytes are 160 samples.
void EngineAudioLine::onCaptured(Capturer* capturer, void* data, int byteCount) {
    engine_->distribute(index_, static_cast<CapturerAudio*>(capturer),
                        static_cast<const int16_t*>(data), byteCount / 2);
}

// Mixes in place: the first present input is read straight into the caller's block, and later ones
// go through mixScratch_ and are added. Without a renderer the answer is false. With no input
// present the answer is true and the block is left as it came.
bool EngineAudioLine::onRenderedSamples(Renderer* renderer, void* samples, int byteLength,
                                        int flags) {
    (void)renderer, (void)flags;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (renderer_ == nullptr) return false;
    const int n = byteLength / 2;
    if (n <= 0 || samples == nullptr) return true;
    int16_t* out = static_cast<int16_t*>(samples);
    bool first = true;
    for (size_t i = 0; i < inputs_.size(); ++i) {
        AudioJitterAbstract* input = inputs_[i].get();
        if (input == nullptr) continue;
        int16_t* target = out;
        if (!first) {
            if (static_cast<int>(mixScratch_.size()) < n)
                mixScratch_.resize(static_cast<size_t>(n));
            target = mixScratch_.data();
        }
        // A negative result counts as nothing read, which keeps the offsets and lengths below
        // valid.
        const int filled = std::max(0, input->readSamples(target, n));
        if (i < inputNetwork_.size() && inputNetwork_[i]) {
            // Counted from the input's first sound on: before, its buffer
            // fills to its threshold.
            if (filled > 0) inputStarted_[i] = true;
            if (inputStarted_[i]) {
                // For a block of 160 samples of which the buffer filled 100, played grows by 160
                // and silent by 60.
                networkPlayed_ += n;
                networkConcealed_ += input->takeConcealedSamples();
                networkSilent_ += n - filled;
            }
        }
        if (filled < n) {
            logger_->info("EngineAudioLine[%d]: auLine[%d] JB starvation. Filled %d/%d samples.",
                          index_, static_cast<int>(i), filled, n);
            input->onStarving();
            // The rest must be zeroed before mixing, since the target may still hold samples of
            // the previous input or of an earlier block.
            std::memset(target + filled, 0, static_cast<size_t>(n - filled) * sizeof(int16_t));
        }
        if (!first) {
            for (int k = 0; k < n; ++k) {
                // The sum is made as int and then limited: 30000 plus 10000 gives 32767 instead of
                // wrapping to a negative sample. Limiting happens after each input, not once at
                // the end.
                const int sum = out[k] + target[k];
                out[k] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
            }
        }
        first = false;
    }
    return true;
}

// Turning the canceller off keeps the last kind. Each call replaces the handler, even when nothing
// differs.
bool EngineAudioLine::setAEC(bool enable, const UniStr& kind) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    aecEnabled_ = enable;
    if (enable) aecKind_ = kind;
    updateAEC();
    return true;
}

bool EngineAudioLine::isAECEnabled() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return aecEnabled_;
}

void EngineAudioLine::setAECOption(bool option) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    aecOption_ = option;
    updateAEC();
}

bool EngineAudioLine::getAECOption() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return aecOption_;
}

// Reaches the handler that exists now; without one nothing happens and the answer is still true.
bool EngineAudioLine::setAECCodec(int codecClass) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (aec_ != nullptr) aec_->setAudioCodec(codecClass);
    return true;
}

void EngineAudioLine::setAECRecording(bool on) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (aec_ != nullptr) aec_->startRecordings(on);
}

bool EngineAudioLine::isAECRecording() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return aec_ != nullptr && aec_->isRecording();
}

UniRef<AECHandler> EngineAudioLine::getAECHandler() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return aec_;
}

// The caller holds the line lock. Both devices let go of the handler before it releases them.
void EngineAudioLine::takeDownAEC() {
    if (!aec_) return;
    if (capturer_) capturer_->setAECHandler(nullptr);
    if (renderer_) renderer_->setAECHandler(nullptr);
    // Detaches both devices and, for the engine host, destroys its engine
    // now: a device thread may still hold the handler and release it last,
    // and two engines never run side by side.
    aec_->releaseDevices();
    // The shared reset handler was given a plain pointer, so its target is cleared before this
    // line drops its reference.
    AECResetHandler::getInstance()->setTarget(nullptr);
    aec_.reset();
}

// Rebuilds instead of adjusting, because the handler is made for one rate and attached to one pair
// of devices. The old one goes first, which also is all that happens when the canceller is off.
void EngineAudioLine::updateAEC() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    takeDownAEC();
    if (!aecEnabled_) return;
    logger_->debug("Creating AECHandler");
    const int rendererRate = renderer_ ? renderer_->getAudioFormat().sampleRate : -1;
    // Without a renderer, or with a rate that is not positive, the handler is made for 32000.
    const int rate = rendererRate > 0 ? rendererRate : kDefaultAECRate;
    aec_ = engine_->createAECHandler(aecKind_, rate);
    if (!aec_) return;
    UniStr config(engine_->getAECConfigFolder());
    // A slash is added only between a folder and the file: "conf" and "aec.ini" give
    // "conf/aec.ini", while an empty folder leaves the bare file name.
    if (config.length() > 0 && config.c_str()[config.length() - 1] != '/') config += "/";
    config += engine_->getAECConfigFileName();
    aec_->configure(config);
    // The recordings hold raw microphone and loudspeaker audio: their folder
    // is private (0700) when the engine names one.
    std::string dump = ".";
    // When no folder is named, the recordings go to the current directory.
    const UniStr folder = engine_->getAECRecordingFolder();
    if (folder.length() > 0) {
        dump = folder.c_str();
        while (dump.size() > 1 && dump.back() == '/') dump.pop_back();
        aecCreatePrivateFolder(dump);
    }
    // The names are set whether or not anything is recorded; setAECRecording starts and stops it.
    aec_->setRInFileName(UniStr((dump + "/aec_rIn.pcm").c_str()));
    aec_->setROutFileName(UniStr((dump + "/aec_rOut.pcm").c_str()));
    aec_->setSInFileName(UniStr((dump + "/aec_sIn.pcm").c_str()));
    aec_->setSOutFileName(UniStr((dump + "/aec_sOut.pcm").c_str()));
    if (capturer_) {
        // The line was already listening, so it must leave before it joins again. On the capturer
        // it rejoins after the handler is attached, on the renderer before; keep each order as it
        // is.
        capturer_->removeListener(this);
        aec_->setCapturerAudio(capturer_.get());
        capturer_->setAECHandler(aec_.get());
        capturer_->addListener(this);
    }
    if (renderer_) {
        renderer_->removeListener(this);
        renderer_->addListener(this);
        aec_->setRendererAudio(renderer_.get());
        renderer_->setAECHandler(aec_.get());
    }
    // Enabled last, once the configuration, the file names and the devices are in place.
    aec_->setEnabled(true);
}

// Buffers are emptied but stay in their slots. The delay read at the end is used when mixInput
// makes a buffer, so existing ones keep the value they were made with.
void EngineAudioLine::reset() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (auto& input : inputs_) {
        if (input) input->reset();
    }
    if (aec_) {
        logger_->debug("EngineAudioLine resetting AEC");
        // One reset handler serves the whole process, so it is pointed at this line's handler just
        // before the request.
        AECResetHandler::getInstance()->setTarget(aec_.get());
        AECResetHandler::getInstance()->requestReset();
    }
    UniPath resources = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
    UniStr file(resources.c_str());
    if (file.length() > 0 && file.c_str()[file.length() - 1] != '/') file += "/";
    file += "audio.ini";
    UniConfig config(file, logger_, false, 0);
    if (!config.isEmpty()) {
        const int old = jitterMinDelayMs_;
        // The present value is passed as the default, so a file without this key is meant to leave
        // the delay unchanged.
        jitterMinDelayMs_ = config.getIntC("audio.jitterMinDelayMs", old);
        logger_->debug("Override previous %d ms to new delay to %d ms.", old, jitterMinDelayMs_);
    }
}

int EngineAudioLine::getJitterMinDelayMs() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return jitterMinDelayMs_;
}

// Counts the buffers that exist, not the slots: one buffer for source 3 gives 1.
int EngineAudioLine::getInputCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    int n = 0;
    for (auto& input : inputs_) n += input ? 1 : 0;
    return n;
}

// Read under one lock, so the three totals belong to the same moment. They run on when the
// renderer or an input changes.
EngineAudioLine::NetworkPlayout EngineAudioLine::getNetworkPlayout() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return {networkPlayed_, networkConcealed_, networkSilent_};
}

// Fifo is also the answer for a source never seen. After removeInput the kind of the former buffer
// remains.
LineJitterKind EngineAudioLine::getInputKind(int source) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (source < 0 || source >= static_cast<int>(inputKinds_.size())) return LineJitterKind::Fifo;
    return inputKinds_[static_cast<size_t>(source)];
}

// The pointer is borrowed and the lock is left on return; it ends with the buffer, which a new
// renderer, a changed rate or removeInput destroys.
AudioJitterAbstract* EngineAudioLine::getInput(int source) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (source < 0 || source >= static_cast<int>(inputs_.size())) return nullptr;
    return inputs_[static_cast<size_t>(source)].get();
}
