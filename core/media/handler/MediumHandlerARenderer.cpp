/*
 * Runs a 10 ms schedule that pulls one block of 16-bit samples from the listener and passes it to
 * the handler. The constructor starts the thread as its last step, so run() can begin before the
 * constructor returns and finds the handler and rate already set. setMute() reaches the running
 * loop through an atomic flag. The destructor goes through stopThread(), so the loop has ended
 * before the members it uses are destroyed.
 */
#include "media/handler/MediumHandlerARenderer.h"

#include <vector>

#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "log/stats/MeasureRepo.h"
#include "media/handler/MediumHandlerA.h"

MediumHandlerARenderer::MediumHandlerARenderer(const UniStr& name, MediumHandlerA* handler,
                                               int sampleRate, int lineIndex)
    : RendererAudioWithAEC(name, kImplementationId), handler_(handler), rate_(sampleRate) {
    thread_ = std::make_unique<UniThread>(this, 4, 512);
    UniStr threadName("MediumHandlerARendererThread_Line");
    threadName += lineIndex;
    thread_->setName(threadName.c_str());
    thread_->start();
}

MediumHandlerARenderer::~MediumHandlerARenderer() {
    stopThread();
}

void MediumHandlerARenderer::stopThread() {
    if (thread_) thread_->stop(true);
}

AudioFormat MediumHandlerARenderer::getAudioFormat() {
    return AudioFormat(1, rate_, 1, 2, 16, rate_ * 16);
}

bool MediumHandlerARenderer::setMute(bool mute) {
    muted_.store(mute);
    return true;
}

void MediumHandlerARenderer::run() {
    MillisecondClock* clock = MillisecondClock::monotonic();
    MeasureRepo* repo = MeasureRepo::getInstance();
    const int samples = rate_ / 100;
    std::vector<int16_t> block(static_cast<size_t>(samples));
    uint32_t next = clock->nowMs();
    while (!isStopRequested()) {
        const uint32_t now = clock->nowMs();
        // A block is due 10 ms after next, and next moves on by 10 only then, so it never passes
        // now and the unsigned difference survives a wrap of the counter. At 35 ms late, three
        // blocks follow at once and the loop then sleeps 5 ms.
        const uint32_t late = now - next;
        if (late > kMaxLateMs) {
            next = now;
            continue;
        }
        if (late < static_cast<uint32_t>(kBlockMs)) {
            UniThread::sleepMs(kBlockMs - static_cast<int>(late));
            continue;
        }
        std::fill(block.begin(), block.end(), 0);
        const int bytes = samples * 2;
        // The pull happens even when muted, so the listener keeps its pace. A pull that answers
        // false hands nothing on but still uses up its 10 ms.
        if (notifyRenderedSamples(block.data(), bytes, 0)) {
            if (muted_.load()) std::fill(block.begin(), block.end(), 0);
            handler_->onRenderedAudio(block.data(), bytes);
        }
        next += kBlockMs;
        if (repo->isEnabled()) {
            repo->pushValue("MediumHandlerA.renderDeltaMs",
                            static_cast<double>(clock->nowMs() - now));
        }
    }
}
