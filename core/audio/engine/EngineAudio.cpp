/*
 * Routes the audio of numbered lines: a block captured on one line arrives in distribute, is
 * resampled where a renderer's rate differs, and goes into the jitter buffer that each receiving
 * line keeps for that source. The recursive engine lock guards the line table, the snapshot, the
 * converters and the scratch block, and it is held while line locks are taken. The echo
 * canceller's settings have a lock of their own, because lines ask for them while holding their
 * line lock. Most other methods find a line with getLine, often creating it, and pass the call on.
 */
#include "audio/engine/EngineAudio.h"

#include <cmath>

#include "audio/aec/AECHandler.h"
#include "audio/engine/EngineAudioLine.h"
#include "audio/engine/LineAECFactory.h"
#include "audio/resampler/AudioResampler.h"
#include "base/logging/UniLogger.h"
#include "devicemodel/CapturerAudio.h"

// lines_ and snapshot_ start at the same length and must stay so, since distribute indexes both
// with one counter. The slots are empty; getLine fills them on demand.
EngineAudio::EngineAudio(AECHandlerListener* listener)
    : listener_(listener),
      lines_(kInitialLines),
      snapshot_(kInitialLines, nullptr),
      scratch_(kInitialScratch),
      logger_(UniLogger::getLogger("EngineAudio")) {}

// Devices are detached before the reference is dropped: if someone else still holds the line, its
// capturer and renderer no longer call into it, and so not into this engine either.
EngineAudio::~EngineAudio() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (UniRef<EngineAudioLine>& line : lines_) {
        if (!line) continue;
        line->setCapturer(nullptr);
        line->setRenderer(nullptr);
        line.reset();
    }
    converters_.clear();
}

// The result indexes the per-source converter array, so it must stay below kRateClasses. 16000
// gives 1, while 22050 and 24000 both give 5; because class 5 is shared, getResampler compares the
// exact rates too.
int EngineAudio::rateClass(int rate) {
    switch (rate) {
        case 8000:
            return 0;
        case 16000:
            return 1;
        case 32000:
            return 2;
        case 44100:
            return 3;
        case 48000:
            return 4;
        default:
            return 5;
    }
}

EngineAudioLine* EngineAudio::getLine(int index, bool create) {
    if (index < 0) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (index >= static_cast<int>(lines_.size())) {
        if (!create) return nullptr;
        lines_.resize(static_cast<size_t>(index) + 1);
        // Grown in step with lines_, or distribute would write past the end of the snapshot.
        snapshot_.resize(lines_.size(), nullptr);
    }
    UniRef<EngineAudioLine>& line = lines_[static_cast<size_t>(index)];
    if (!line && create) line = UniRef<EngineAudioLine>::adopt(new EngineAudioLine(this, index));
    return line.get();
}

// A negative index is ignored and still answers true. Replacing one capturer directly by another
// keeps the buffers and converters of the source; only null clears them.
bool EngineAudio::setCapturer(int index, CapturerAudio* capturer) {
    EngineAudioLine* line = getLine(index, true);
    if (line == nullptr) return true;
    line->setCapturer(capturer);
    if (capturer == nullptr) {
        std::lock_guard<std::recursive_mutex> guard(mutex_);
        // The other lines hold the jitter buffers fed by this source, so each must drop its own.
        // The capturer was detached above first, which ends its listening before the buffers go.
        for (const UniRef<EngineAudioLine>& other : lines_) {
            if (other && other.get() != line) other->removeInput(index);
        }
        // A new stream on this line starts with fresh converter histories.
        if (index < static_cast<int>(converters_.size())) {
            for (auto& converter : converters_[static_cast<size_t>(index)]) converter.reset();
        }
    }
    return true;
}

// Nothing has to be cleared on other lines here: the buffers belong to the receiving line, which
// drops them itself when its renderer changes.
bool EngineAudio::setRenderer(int index, RendererAudio* renderer) {
    EngineAudioLine* line = getLine(index, true);
    if (line != nullptr) line->setRenderer(renderer);
    return true;
}

// Asking creates a missing line, as the echo canceller queries below also do, so a query can raise
// getLineCount.
UniRef<RendererAudio> EngineAudio::getRenderer(int index) {
    EngineAudioLine* line = getLine(index, true);
    return line == nullptr ? nullptr : line->getRenderer();
}

// An index that matches no line, such as -1, excludes nothing and so asks whether any line has a
// renderer. Each line's lock is taken inside the engine lock.
bool EngineAudio::hasOtherRenderer(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (static_cast<int>(i) != index && lines_[i] != nullptr && lines_[i]->hasRenderer())
            return true;
    }
    return false;
}

bool EngineAudio::hasOtherCapturer(int index) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (static_cast<int>(i) != index && lines_[i] != nullptr && lines_[i]->hasCapturer())
            return true;
    }
    return false;
}

void EngineAudio::resetLine(int index) {
    // No creation here: a line that was never made has nothing to reset.
    if (EngineAudioLine* line = getLine(index, false)) line->reset();
}

// False only for a negative index, since the line itself accepts every request.
bool EngineAudio::setAEC(int index, bool enable, const UniStr& kind) {
    EngineAudioLine* line = getLine(index, true);
    return line != nullptr && line->setAEC(enable, kind);
}

bool EngineAudio::isAECEnabled(int index) {
    EngineAudioLine* line = getLine(index, true);
    return line != nullptr && line->isAECEnabled();
}

bool EngineAudio::setAECCodec(int index, int codecClass) {
    EngineAudioLine* line = getLine(index, true);
    return line != nullptr && line->setAECCodec(codecClass);
}

void EngineAudio::setAECRecording(int index, bool on) {
    if (EngineAudioLine* line = getLine(index, true)) line->setAECRecording(on);
}

bool EngineAudio::isAECRecording(int index) {
    EngineAudioLine* line = getLine(index, true);
    return line != nullptr && line->isAECRecording();
}

void EngineAudio::setAECOption(int index, bool option) {
    if (EngineAudioLine* line = getLine(index, true)) line->setAECOption(option);
}

bool EngineAudio::getAECOption(int index) {
    EngineAudioLine* line = getLine(index, true);
    return line != nullptr && line->getAECOption();
}

bool EngineAudio::setMixing(int source, int destination, bool flag) {
    (void)flag;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const int count = static_cast<int>(lines_.size());
    // With the initial 20 lines, 0 and 19 pass while 0 and 20 do not.
    return source >= 0 && destination >= 0 && source < count && destination < count;
}

// The caller holds the engine lock and passes a source that is not negative; distribute ensures
// both. The converter is kept between blocks because its filter history must continue from one
// block to the next.
AudioResampler* EngineAudio::getResampler(int source, int inputRate, int outputRate) {
    if (static_cast<int>(converters_.size()) <= source)
        converters_.resize(static_cast<size_t>(source) + 1);
    std::unique_ptr<AudioResampler>& cell =
        converters_[static_cast<size_t>(source)][static_cast<size_t>(rateClass(outputRate))];
    // If a source goes from 8000 to 16000 while the renderer stays at 48000, the same cell is
    // found but its input rate no longer fits, so it is replaced and starts with an empty history.
    if (!cell || cell->getInputRate() != inputRate || cell->getOutputRate() != outputRate) {
        cell = std::make_unique<AudioResampler>(inputRate, outputRate);
    }
    return cell.get();
}

int EngineAudio::getConverterCount(int source) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (source < 0 || source >= static_cast<int>(converters_.size())) return 0;
    int n = 0;
    for (auto& converter : converters_[static_cast<size_t>(source)]) n += converter ? 1 : 0;
    return n;
}

void EngineAudio::distribute(int source, CapturerAudio* capturer, const int16_t* samples,
                             int count) {
    if (capturer == nullptr || samples == nullptr || count <= 0) return;
    const int sourceRate = capturer->getAudioFormat().sampleRate;
    // getLine also turns away a negative source here, before it could be used as an index.
    if (sourceRate <= 0 || getLine(source, true) == nullptr) return;
    // Held to the end, because the snapshot, the scratch block and the converters are shared by
    // all sources.
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const size_t n = lines_.size();
    int highest = -1;
    for (size_t i = 0; i < n; ++i) {
        snapshot_[i] = static_cast<int>(i) == source ? nullptr : lines_[i].get();
        if (snapshot_[i] != nullptr) highest = std::max(highest, snapshot_[i]->getRendererRate());
    }
    if (highest <= 0) return;
    // The highest renderer rate yields the longest converted block, so one size serves every
    // conversion below: 160 samples at 8000 for a renderer at 48000 need 960.
    const int needed =
        static_cast<int>(std::ceil(static_cast<double>(highest) * count / sourceRate));
    if (static_cast<int>(scratch_.size()) < needed) scratch_.resize(static_cast<size_t>(needed));
    for (size_t i = 0; i < n; ++i) {
        EngineAudioLine* line = snapshot_[i];
        if (line == nullptr) continue;
        snapshot_[i] = nullptr;
        // Read again, since a renderer can be changed under the line lock alone between the two
        // passes.
        const int rate = line->getRendererRate();
        if (rate <= 0) continue;
        const int16_t* block = samples;
        int blockCount = count;
        if (rate != sourceRate) {
            blockCount =
                getResampler(source, sourceRate, rate)
                    ->process(samples, scratch_.data(), count, static_cast<int>(scratch_.size()));
            if (blockCount <= 0) continue;
            block = scratch_.data();
        }
        line->mixInput(source, capturer, rate, block, blockCount);
        // Sharing the block saves work and also keeps the converter right: a second run over the
        // same samples would push them into its history twice.
        for (size_t j = 0; j < n; ++j) {
            EngineAudioLine* other = snapshot_[j];
            if (other == nullptr || other->getRendererRate() != rate) continue;
            snapshot_[j] = nullptr;
            other->mixInput(source, capturer, rate, block, blockCount);
        }
    }
}

void EngineAudio::setAECConfigFile(const UniStr& folder, const UniStr& fileName) {
    std::lock_guard<std::mutex> guard(configMutex_);
    aecConfigFolder_ = folder;
    aecConfigFile_ = fileName;
}

void EngineAudio::setAECRecordingFolder(const UniStr& folder) {
    std::lock_guard<std::mutex> guard(configMutex_);
    aecRecordingFolder_ = folder;
}

UniStr EngineAudio::getAECConfigFolder() {
    std::lock_guard<std::mutex> guard(configMutex_);
    return aecConfigFolder_;
}

UniStr EngineAudio::getAECConfigFileName() {
    std::lock_guard<std::mutex> guard(configMutex_);
    return aecConfigFile_;
}

UniStr EngineAudio::getAECRecordingFolder() {
    std::lock_guard<std::mutex> guard(configMutex_);
    return aecRecordingFolder_;
}

// The factory is borrowed and must outlive its use here. Handlers already made stay as they are;
// the new factory counts from the next createAECHandler.
void EngineAudio::setAECFactory(LineAECFactory* factory) {
    std::lock_guard<std::mutex> guard(configMutex_);
    aecFactory_ = factory;
}

// Lines call this with their own lock held, so taking the engine lock here would reverse the lock
// order and could deadlock.
UniRef<AECHandler> EngineAudio::createAECHandler(const UniStr& kind, int rate) {
    LineAECFactory* factory;
    {
        std::lock_guard<std::mutex> guard(configMutex_);
        factory = aecFactory_;
    }
    // Called after the settings lock is left: that mutex is not recursive, so a factory that asked
    // this engine for a folder would otherwise block itself.
    if (factory != nullptr) return factory->create(kind, listener_, rate);
    return createDefaultLineAECHandler(kind, listener_, rate);
}

// The size of the table, empty slots included: 20 for a new engine.
int EngineAudio::getLineCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int>(lines_.size());
}
