#include "media/video/VideoDecoder.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/stream/BitReaderWrap.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/thread/UniThread.h"
#include "capability/Capability.h"
#include "media/video/CapturerVideoDecoder.h"
#include "media/video/VideoDecoderOwner.h"
#include "media/video/VideoDecoderReader.h"
#include "settings/CfgParams.h"
#include "video/decoder/DecoderAVH264.h"
#include "video/decoder/DecoderH263DR.h"
#include "video/decoder/DecoderH264IPP.h"
#include "video/encoder/PacketSEI.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/DecoderH261QB.h"

namespace {

constexpr int kIdleTurnsPerCycle = 30;
// "Decoder is NULL" is logged once per this many idle cycles.
constexpr int kNullWarningCycles = 15;
constexpr int kIdleSleepMs = 33;
constexpr int kNotYetSleepMs = 2;
constexpr std::chrono::milliseconds kKeyPictureWait{500};
constexpr int kFailureSleepMs = 3;
constexpr int kThreadPriority = 3;
constexpr int kThreadStackKB = 512;
constexpr uint8_t kBlackLuma = 0;
constexpr uint8_t kBlackChroma = 128;

}  // namespace

// ---- the standard factory -------------------------------------------------------------

int VideoDecoderFactory::probeHardwareH264() {
    return UniSysInfo::getVDASupport();
}

DecoderVideo* VideoDecoderFactory::createHardwareH264(Reader* reader) {
    return new DecoderAVH264(reader, 0);
}

DecoderVideo* VideoDecoderFactory::createSoftwareH264(Reader* reader, int inputBufferSize) {
    return new DecoderH264IPP(reader, inputBufferSize);
}

DecoderVideo* VideoDecoderFactory::createH261(BitReader* reader) {
    return new DecoderH261QB(reader, 0);
}

DecoderVideo* VideoDecoderFactory::createH263(Reader* reader) {
    return new DecoderH263DR(reader);
}

void VideoDecoderFactory::sleepMs(int ms) {
    UniThread::sleepMs(ms);
}

VideoDecoderFactory& VideoDecoderFactory::standard() {
    static VideoDecoderFactory* const factory = new VideoDecoderFactory();
    return *factory;
}

// ---- construction and destruction ---------------------------------------------------------

int VideoDecoder::h264MaskOf(const CfgParams& cfg) {
    int mask = 0;
    if (cfg.debugMode) mask |= MASK_DEBUG;
    if (cfg.getPreferenceCodecH264IPP() & 1) mask |= MASK_SOFTWARE;
    if (cfg.getPreferenceCodecH264MSDK() & 1) mask |= MASK_THIRD_KIND;
    if (cfg.getPreferenceCodecH264VDA() & 1) mask |= MASK_HARDWARE;
    return mask;
}

VideoDecoder::VideoDecoder(PacketsQRTP* queue, VideoDecoderOwner* owner,
                           VideoDecoderFactory* factory)
    : handler_(owner),
      factory_(factory ? factory : &VideoDecoderFactory::standard()),
      logger_(UniLogger::getLogger("VideoDecoder")),
      frame_(new uint8_t[kBlackWidth * kBlackHeight * 3 / 2]),
      frameBytes_(kBlackWidth * kBlackHeight * 3 / 2),
      isPresentation_(owner->isPresentation()),
      lineIndex_(owner->getLineIndex()),
      isPrimary_(owner->isPrimaryCall()) {
    reader_ = UniRef<VideoDecoderReader>::adopt(
        new VideoDecoderReader(queue, [owner] { return owner->getCurrentRxCapability(); }));
    reader_->setListener(this);
    bitReader_ = UniRef<BitReaderWrap>::adopt(new BitReaderWrap(reader_.get()));
    decoderH261_ = UniRef<DecoderVideo>::adopt(factory_->createH261(bitReader_.get()));
    decoderH263_ = UniRef<DecoderVideo>::adopt(factory_->createH263(reader_.get()));
    h264Mask_.store(h264MaskOf(owner->getCfgParams()));
    logger_->debug("H.264 codec bitmask: %08x.", h264Mask_.load());
    h264Kind_.store(createH264Decoder(h264Mask_.load()));
    {
        std::lock_guard<std::mutex> guard(decodersMutex_);
        if (decoderH264_) {
            currentDecoder_ = decoderH264_.get();
            // Nothing was read yet: the class alone, no switch to wait for.
            reader_->setCodecClass(VideoDecoderReader::CLASS_H264);
        }
    }
    if (lineIndex_ >= 0) {
        output_ = UniRef<CapturerVideoDecoder>::adopt(new CapturerVideoDecoder(toString()));
    }
    thread_ = UniRef<UniThread>::adopt(new UniThread(this, kThreadPriority, kThreadStackKB));
    thread_->setName(toString().c_str());
    thread_->start();
}

VideoDecoder::~VideoDecoder() {
    stopThread();
    if (isPrimary_.load() && output_) {
        handler_->setLineVideoSource(lineIndex_, nullptr, isPresentation_);
    }
    {
        std::lock_guard<std::mutex> guard(decodersMutex_);
        currentDecoder_ = nullptr;
        for (UniRef<DecoderVideo>* slot :
             {&decoderH261_, &decoderH263_, &decoderH264_, &decoderVP8_})
            slot->reset();
    }
    // In this order: the decoders read from the readers, the thread ran them.
    bitReader_.reset();
    reader_.reset();
    output_.reset();
    thread_.reset();
}

UniStr VideoDecoder::toString() {
    UniStr text("VideoDecoder[");
    text += lineIndex_;
    text += "]";
    return text;
}

// ---- decoder choice -----------------------------------------------------------------------

int VideoDecoder::createH264Decoder(int mask) {
    UniRef<DecoderVideo> made;
    int kind = KIND_NONE;
    const bool missing = !decoderH264_;
    if ((mask & MASK_HARDWARE) != 0 && missing) {
        const int probe = factory_->probeHardwareH264();
        if (probe == 0) {
            logger_->info(
                "Hardware fully supports VDA acceleration. Using FFMpeg/VDA codec for H.264.");
            made = UniRef<DecoderVideo>::adopt(factory_->createHardwareH264(reader_.get()));
            kind = KIND_HARDWARE;
        } else {
            logger_->info("VDA check returned %d. Using IPP codec for H.264.", probe);
        }
    }
    if ((mask & MASK_SOFTWARE) != 0 && missing && !made) {
        made = UniRef<DecoderVideo>::adopt(
            factory_->createSoftwareH264(reader_.get(), kSoftwareInputBufferBytes));
        kind = KIND_SOFTWARE;
    }
    if (!made) return KIND_NONE;
    std::lock_guard<std::mutex> guard(decodersMutex_);
    decoderH264_ = std::move(made);
    return kind;
}

UniRef<DecoderVideo>& VideoDecoder::slotFor(int codecClass, int* normalized) {
    *normalized = codecClass;
    switch (codecClass) {
        case VideoDecoderReader::CLASS_H261:
            return decoderH261_;
        case VideoDecoderReader::CLASS_H263:
            return decoderH263_;
        case VideoDecoderReader::CLASS_H264:
            return decoderH264_;
        case VideoDecoderReader::CLASS_VP8:
            return decoderVP8_;
        default:
            logger_->warn("Asked to decode unknown codec. Will use heuristics.");
            *normalized = VideoDecoderReader::CLASS_NONE;
            return decoderH263_;
    }
}

void VideoDecoder::selectFor(int codecClass) {
    int normalized = 0;
    std::lock_guard<std::mutex> guard(decodersMutex_);
    DecoderVideo* wanted = slotFor(codecClass, &normalized).get();
    if (wanted == nullptr || wanted == currentDecoder_) return;
    currentDecoder_ = wanted;
    reader_->setCodecClass(normalized);
    reader_->setSwitched(true);
}

// A stream whose first key picture never arrived (lost, or sent before this
// side listened) decodes nothing until the next one, and a sender sends one
// only when asked; the decoder has no picture to find that out by. An H.264
// frame that ends before any key unit came asks for one at once; frames
// that keep ending for half a second with no key picture decoded ask (again
// each half second). Time, not a count of frames: a decoder may read many
// frames ahead of its first picture.
void VideoDecoder::onFrameEnd(bool keyUnitSeen) {
    if (keyFramesSeen_.load() > 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (!keyUnitSeen && !askedForMissedKey_) {
        askedForMissedKey_ = true;
        keyWaitStart_ = now;
        logger_->info("A frame ended before any key picture: asking for one.");
        handler_->requestFastUpdate();
        return;
    }
    if (!keyWaitStart_) {
        keyWaitStart_ = now;
        return;
    }
    if (now - *keyWaitStart_ < kKeyPictureWait) return;
    keyWaitStart_ = now;
    logger_->info("Frames and no key picture for %d ms: asking for one.",
                  static_cast<int>(kKeyPictureWait.count()));
    handler_->requestFastUpdate();
}

void VideoDecoder::onCodecClass(int codecClass) {
    selectFor(codecClass);
}

DecoderVideo* VideoDecoder::getCurrentDecoder() {
    std::lock_guard<std::mutex> guard(decodersMutex_);
    return currentDecoder_;
}

UniRef<DecoderVideo> VideoDecoder::refOf(const UniRef<DecoderVideo>& slot) {
    std::lock_guard<std::mutex> guard(decodersMutex_);
    return slot;
}

UniRef<DecoderVideo> VideoDecoder::getCurrentDecoderRef() {
    std::lock_guard<std::mutex> guard(decodersMutex_);
    return UniRef<DecoderVideo>(currentDecoder_);
}

UniRef<DecoderVideo> VideoDecoder::getDecoderH261() {
    return refOf(decoderH261_);
}

UniRef<DecoderVideo> VideoDecoder::getDecoderH263() {
    return refOf(decoderH263_);
}

UniRef<DecoderVideo> VideoDecoder::getDecoderH264() {
    return refOf(decoderH264_);
}

UniRef<DecoderVideo> VideoDecoder::getDecoderVP8() {
    return refOf(decoderVP8_);
}

// ---- control from the handler -------------------------------------------------------------

void VideoDecoder::stop(bool stop) {
    // The loop's flag first: a reader taken back after a black frame looks at
    // it and stays stopped.
    stopRequested_.store(stop);
    reader_->setStop(stop);
}

void VideoDecoder::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    // Starting the thread clears the request; only a request to stop reaches
    // the loop, so that a stop(true) before the start is kept.
    if (requested) stop(true);
}

void VideoDecoder::stopThread() {
    if (thread_) thread_->stop(true);
}

bool VideoDecoder::isThreadRunning() {
    return thread_ && thread_->isRunning();
}

int VideoDecoder::setXRayMode(int mode) {
    std::lock_guard<std::mutex> guard(decodersMutex_);
    if (currentDecoder_ == nullptr) return xRayMode_;
    xRayMode_ = mode;
    currentDecoder_->setXRayMode1(false);
    currentDecoder_->setXRayMode2(false);
    if (mode & 1) currentDecoder_->setXRayMode1(true);
    if (mode & 2) currentDecoder_->setXRayMode2(true);
    return xRayMode_;
}

void VideoDecoder::showBlackFrame() {
    if (!isPrimary_.load() || !output_) return;
    reader_->clearQueue();
    // The decoder thread may be waiting in the reader for packets that the
    // emptied queue will not bring: the reader's stop ends that wait, and the
    // thread takes the reader back before it paints. The stop comes before
    // the request so that taking it back never loses a later stop.
    reader_->setStop(true);
    blackFrameRequested_.store(true);
}

void VideoDecoder::resumeReader() {
    reader_->setStop(false);
    if (stopRequested_.load() || blackFrameRequested_.load()) reader_->setStop(true);
}

// ---- the thread ---------------------------------------------------------------------------

void VideoDecoder::publish(int width, int height, double pixelRatio) {
    handler_->setLineVideoSource(lineIndex_, output_.get(), isPresentation_);
    output_->setPicture(width, height, pixelRatio);
    output_->deliver(frame_.get());
}

uint8_t* VideoDecoder::frameFor(int bytes) {
    if (bytes > kFrameBufferBytes) bytes = kFrameBufferBytes;
    const int held = frameBytes_.load(std::memory_order_relaxed);
    if (bytes > held) {
        std::unique_ptr<uint8_t[]> larger(new uint8_t[static_cast<size_t>(bytes)]);
        // A decoder may write only what changed since the last picture.
        std::memcpy(larger.get(), frame_.get(), static_cast<size_t>(held));
        frame_ = std::move(larger);
        frameBytes_.store(bytes);
    }
    return frame_.get();
}

void VideoDecoder::paintBlackFrame() {
    const int width = lastWidth_ > 0 ? lastWidth_ : kBlackWidth;
    const int height = lastHeight_ > 0 ? lastHeight_ : kBlackHeight;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    frameFor(static_cast<int>(luma + luma / 2));
    std::memset(frame_.get(), kBlackLuma, luma);
    std::memset(frame_.get() + luma, kBlackChroma, luma / 2);
    publish(width, height, 1.0);
}

void VideoDecoder::idleTurn(int& countdown, int& warnCountdown) {
    if (countdown <= 1) {
        if (warnCountdown < 2) {
            logger_->info("Decoder is NULL for cap class %s.",
                          Capability::typeName(reader_->getCodecClass()));
            warnCountdown = kNullWarningCycles;
        } else {
            --warnCountdown;
        }
        countdown = kIdleTurnsPerCycle;
        bool missing = false;
        {
            std::lock_guard<std::mutex> guard(decodersMutex_);
            missing = !decoderH264_;
        }
        if (missing) {
            logger_->info("Creating H.264 decoder.");
            h264Kind_.store(createH264Decoder(h264Mask_.load()));
            logger_->debug("Re-created H.264 %08x.", h264Kind_.load());
        }
        selectFor(reader_->getCodecClass());
    } else {
        --countdown;
    }
}

void VideoDecoder::dropHardwareH264() {
    h264Mask_.store(h264Mask_.load() & ~h264Kind_.load());
    UniRef<DecoderVideo> dropped;
    if (draining_ == decoderH264_.get()) draining_ = nullptr;
    {
        std::lock_guard<std::mutex> guard(decodersMutex_);
        dropped = std::move(decoderH264_);
        currentDecoder_ = nullptr;
    }
    logger_->error("This instance will not use %s decoder anymore.",
                   dropped->getFullName().c_str());
}

void VideoDecoder::handleSei(DecoderVideo* decoder) {
    TUniVector<unsigned char>& data = decoder->getSEIData();
    std::vector<unsigned char> bytes(static_cast<size_t>(data.size()));
    for (int i = 0; i < data.size(); ++i) bytes[static_cast<size_t>(i)] = data.get(i);
    if (bytes.empty()) return;
    PacketSEI_Tavesh sei(bytes.data(), static_cast<int>(bytes.size()));
    if (sei.parse() <= 0 || !sei.isValid() || sei.tag != PacketSEI_Tavesh::kTagVara) return;
    const unsigned char* text = sei.getPayload();
    const int length = sei.getPayloadLength();
    if (text == nullptr || length < 0) return;
    handler_->onConferenceMetadata(UniStr(reinterpret_cast<const char*>(text), length));
}

void VideoDecoder::handlePicture(DecoderVideo* decoder, int frameType) {
    if (decoder->errorFlags != 0) {
        handler_->requestFastUpdate();
        logger_->warn("%s: Frame decoded with errors: %s", decoder->getFullName().c_str(),
                      errorFlagsToString(*decoder).c_str());
    }
    // The H.263 decoder gives an intra picture with the extended (H.263+)
    // header as 2, not 1: counting only 1 had every picture of an H.263+
    // sender ask for a fast update.
    if ((frameType & kIntraFrameTypes) != 0) {
        keyFramesSeen_.fetch_add(1);
    } else if (keyFramesSeen_.load() == 0) {
        handler_->requestFastUpdate();
    }
    const int width = decoder->getWidth();
    const int height = decoder->getHeight();
    if (width > 0 && height > 0 && (width != lastWidth_ || height != lastHeight_)) {
        lastWidth_ = width;
        lastHeight_ = height;
        handler_->onDecoderResolutionChanged(width, height);
    }
    if (isPrimary_.load()) {
        const double pixelRatio = decoder->getPixelAspectRatio();
        publish(width, height, pixelRatio > 0 ? pixelRatio : 1.0);
    }
}

void VideoDecoder::finishSwitch() {
    draining_ = nullptr;
    reader_->setSwitched(false);
    reader_->clearPending();
}

void VideoDecoder::run() {
    if (!output_) return;
    reader_->resetH264();
    int countdown = kIdleTurnsPerCycle;
    int warnCountdown = 0;
    while (!stopRequested_.load()) {
        if (blackFrameRequested_.exchange(false)) {
            resumeReader();
            paintBlackFrame();
            continue;
        }
        DecoderVideo* decoder = draining_ != nullptr ? draining_ : getCurrentDecoder();
        if (decoder == nullptr) {
            idleTurn(countdown, warnCountdown);
            if (getCurrentDecoder() == nullptr) {
                factory_->sleepMs(kIdleSleepMs);
                continue;
            }
            decoder = getCurrentDecoder();
        }
        if (!decoder->takesFrameSizer()) {
            frameFor(kFrameBufferBytes);
        } else if (!decoder->hasFrameSizer()) {
            decoder->setFrameSizer([this](int bytes) { return frameFor(bytes); });
        }
        const int rc = decoder->getFrame(frame_.get(), PIXEL_FORMAT_I420);
        if (rc == NF_CODEC_NOT_AVAILABLE && decoder == decoderH264_.get() &&
            (h264Kind_.load() & 1) == 0) {
            if (decoder == draining_) finishSwitch();
            dropHardwareH264();
            countdown = 0;
            continue;
        }
        const int frameType = decoder->getLastFrameType();
        if (stopRequested_.load()) break;
        // After a codec change the old decoder goes on with what it read
        // ahead, picture by picture, until it answers the switch marker: that
        // answer (the marker is the library's end of file) ends the switch
        // and is no fault of the stream, nor is the end of a read that a
        // black-frame request broke off.
        bool interrupted = blackFrameRequested_.load();
        if (reader_->isSwitched()) {
            if (rc == NF_SUCCESS || rc == NF_SUCCESS_SEI) {
                if (decoder != getCurrentDecoder()) draining_ = decoder;
            } else {
                finishSwitch();
                interrupted = true;
            }
        }
        bool failed = false;
        if (rc == NF_SUCCESS_SEI) {
            handleSei(decoder);
            continue;
        } else if (rc == NF_SUCCESS) {
            handlePicture(decoder, frameType);
        } else if (rc == NF_NOT_YET_AVAILABLE) {
            factory_->sleepMs(kNotYetSleepMs);
            continue;
        } else if (interrupted) {
            continue;
        } else {
            // Also NF_CODEC_ERROR, a picture larger than the frame buffer
            // that the decoder refused: never shown, the sender is asked for
            // a new start.
            handler_->requestFastUpdate();
            failed = true;
        }
        handler_->onDecodedFrame(decoder->getCodecClass(), failed, lastWidth_, lastHeight_,
                                 frameType);
        if (failed) factory_->sleepMs(kFailureSleepMs);
    }
    if (isPrimary_.load()) handler_->setLineVideoSource(lineIndex_, nullptr, isPresentation_);
}
