#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/engine/EngineAudioLine.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class AECHandler;
class AECHandlerListener;
class AudioResampler;
class CapturerAudio;
class LineAECFactory;
class MillisecondClock;
class RendererAudio;
class UniLogger;

// The mixing matrix of the client's audio: numbered lines, each with at most
// one capturer and one renderer. Whatever a line's capturer delivers is
// offered to every other line that has a renderer, converted to that
// renderer's rate, converted once per distinct renderer rate. Line 0 is the
// local devices line, line n+1 call line n.
//
// Each source line has converters of its own (one per output rate): a
// converter's filter history belongs to one stream, so two calls at the same
// rate never leak into each other's blocks.
//
// Lock order: engine lock, then line lock.
class EngineAudio : public ReferencedObject, public EngineAudioLineHost {
public:
    static constexpr int kInitialLines = 20;
    static constexpr int kRateClasses = 6;
    static constexpr int kInitialScratch = 160;

    explicit EngineAudio(AECHandlerListener* listener);

    // Null for a negative index, or beyond the table without create. The
    // engine keeps each line it made until it is destroyed itself.
    EngineAudioLine* getLine(int index, bool create);
    bool setCapturer(int index, CapturerAudio* capturer);
    bool setRenderer(int index, RendererAudio* renderer);
    // Shared with the caller; empty without one.
    UniRef<RendererAudio> getRenderer(int index);
    bool hasOtherRenderer(int index);
    bool hasOtherCapturer(int index);
    void resetLine(int index);
    bool setAEC(int index, bool enable, const UniStr& kind);
    bool isAECEnabled(int index);
    bool setAECCodec(int index, int codecClass);
    void setAECRecording(int index, bool on);
    bool isAECRecording(int index);
    void setAECOption(int index, bool option);
    bool getAECOption(int index);
    // True when both indexes are inside the table; nothing else.
    bool setMixing(int source, int destination, bool flag);
    // Called by the lines: offers count samples of the source's capturer to
    // every other line with a renderer.
    void distribute(int source, CapturerAudio* capturer, const int16_t* samples,
                    int count) override;

    void setAECConfigFile(const UniStr& folder, const UniStr& fileName);
    void setAECRecordingFolder(const UniStr& folder);
    UniStr getAECConfigFolder() override;
    UniStr getAECConfigFileName() override;
    UniStr getAECRecordingFolder() override;
    // Null restores the default factory (the engine host for "durav").
    void setAECFactory(LineAECFactory* factory);
    // Used by the lines.
    UniRef<AECHandler> createAECHandler(const UniStr& kind, int rate) override;
    AECHandlerListener* getAECListener() const { return listener_; }
    // The clock the lines' jitter buffers measure their delay with (null:
    // the monotonic clock); set before lines receive audio.
    void setClock(MillisecondClock* clock) { clock_ = clock; }
    MillisecondClock* getClock() const override { return clock_; }
    int getLineCount();
    // The class of a rate in the converter tables: 8000, 16000, 32000,
    // 44100, 48000, any other.
    static int rateClass(int rate);
    // Converters a source line holds now (tests).
    int getConverterCount(int source);

protected:
    ~EngineAudio() override;

private:
    AudioResampler* getResampler(int source, int inputRate, int outputRate);

    AECHandlerListener* listener_;
    std::recursive_mutex mutex_;
    std::vector<UniRef<EngineAudioLine>> lines_;
    // Borrowed from lines_ under the engine lock for one distribution.
    std::vector<EngineAudioLine*> snapshot_;
    std::vector<std::array<std::unique_ptr<AudioResampler>, kRateClasses>> converters_;
    std::vector<int16_t> scratch_;
    // Guards the AEC settings below; taken by lines under their own lock, so
    // it is never the engine lock.
    std::mutex configMutex_;
    UniStr aecConfigFolder_;
    UniStr aecConfigFile_;
    UniStr aecRecordingFolder_;
    LineAECFactory* aecFactory_ = nullptr;
    MillisecondClock* clock_ = nullptr;
    UniLogger* logger_;
};
