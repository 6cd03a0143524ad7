#include "platform/umc_h264/H264EncoderThreads.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"

namespace umc {

H264VideoEncoderAuxRunnable::H264VideoEncoderAuxRunnable(int index, H264BandCoder* core,
                                                         bool highBitDepth)
    : index_(index),
      core_(core),
      highBitDepth_(highBitDepth),
      logger_(UniLogger::getLogger("Encoder.H264.AuxThread")) {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG))
        logger_->debug("Encoder %p: Aux Thread #%d created.", static_cast<void*>(core_), index_);
}

H264VideoEncoderAuxRunnable::~H264VideoEncoderAuxRunnable() {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG))
        logger_->debug("Encoder %p: Aux Thread #%d destroyed.", static_cast<void*>(core_), index_);
    core_ = nullptr;
}

void H264VideoEncoderAuxRunnable::run() {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG))
        logger_->debug("Encoder %p: Aux Thread #%d started.", static_cast<void*>(core_), index_);
    while (!isStopRequested()) {
        startSignal_.waitForever();
        if (!isStopRequested() && pending_ == 1 && core_ != nullptr)
            core_->codeBand(band_, firstMb_, mbCount_, highBitDepth_, &result1_, &result2_);
        if (pending_ == 1 || isStopRequested()) {
            pending_ = 0;
            doneSignal_.signal();  // also when stopped, so that a waiting caller is released
        }
    }
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG))
        logger_->debug("Encoder %p: Aux Thread #%d terminated.", static_cast<void*>(core_), index_);
}

void H264VideoEncoderAuxRunnable::post(int band, int firstMb, int mbCount) {
    band_ = band;
    firstMb_ = firstMb;
    mbCount_ = mbCount;
    result1_ = 0;
    result2_ = 0;
    pending_ = 1;
    startSignal_.signal();
}

bool H264VideoEncoderAuxRunnable::waitDone(int* result1, int* result2) {
    if (!doneSignal_.waitForever()) return false;
    if (result1) *result1 = result1_;
    if (result2) *result2 = result2_;
    return true;
}

void H264VideoEncoderAuxRunnable::stop() {
    if (logger_->isEnabledFor(UniLogger::LEVEL_DEBUG))
        logger_->debug("Encoder %p: Stopping Aux Thread #%d.", static_cast<void*>(core_), index_);
    setStopRequested(true);
    startSignal_.signal();
}

H264EncoderThreads::H264EncoderThreads(int contentMode)
    : contentMode_(contentMode), logger_(UniLogger::getLogger("Encoder.H264")) {}

H264EncoderThreads::~H264EncoderThreads() {
    destroyAll();
}

int H264EncoderThreads::auxThreadsForLoad(int bitRate, int macroblocks, int contentMode,
                                          double frameRate) {
    if (bitRate <= 0 || frameRate <= 0.0 || macroblocks <= 0) return 0;
    if (contentMode == 3) return 0;
    const int byBits = static_cast<int>(std::floor(bitRate / (frameRate * 8.0 * 500.0)));
    const int bySize = macroblocks / 396;
    int m = std::min(bySize, byBits);
    m = m > 0 ? m - 1 : 0;
    m = std::min(m, 7);
    if (contentMode == 2) return m > 2 ? 3 : m / 2;
    return m;
}

int H264EncoderThreads::configure(int threads, H264BandCoder* core, bool highBitDepth) {
    destroyAll();
    core_ = core;
    highBitDepth_ = highBitDepth;
    if (threads >= kMaxThreads + 1) {
        logger_->warn("Encoder %p: Cannot use %d threads: compile-time max value is %d.",
                      static_cast<void*>(this), threads, kMaxThreads);
        threads = kMaxThreads;
    }
    logger_->info("Encoder %p: Configuring for %d thread%s.", static_cast<void*>(this), threads,
                  threads > 1 ? "s" : "");
    const int aux = threads - 1;
    int created = 0;
    if (aux >= 1) {
        logger_->info("Encoder %p: Creating %d auxiliar thread%s.", static_cast<void*>(this), aux,
                      aux > 1 ? "s" : "");
        workers_ = new H264VideoEncoderAuxRunnable*[static_cast<size_t>(aux)]();
        threads_ = new UniThread*[static_cast<size_t>(aux)]();
        for (int k = 1; k <= aux; ++k) {
            auto* worker = new (std::nothrow) H264VideoEncoderAuxRunnable(k, core, highBitDepth);
            if (worker == nullptr) {
                logger_->warn("Encoder %p: Failed to create the runnable #%d.",
                              static_cast<void*>(this), k);
                break;
            }
            auto* thread = new UniThread(worker, 3, 512);
            const std::string name = "EncH264 Aux#" + std::to_string(k - 1);
            thread->setName(name.c_str());
            if (!thread->start()) {
                thread->release();
                delete worker;
                logger_->warn("Encoder %p: Failed to create thread #%d.", static_cast<void*>(this),
                              k);
                break;
            }
            workers_[created] = worker;
            threads_[created] = thread;
            ++created;
            logger_->info("Encoder %p: Thread #%d created.", static_cast<void*>(this), k);
        }
    }
    createdAux_ = created;
    usedAux_ = 0;
    return createdAux_ + 1;
}

void H264EncoderThreads::updateUsedThreads(int bitRate, int macroblocks, double frameRate) {
    const int e = createdAux_ > 0
                      ? std::min(createdAux_,
                                 auxThreadsForLoad(bitRate, macroblocks, contentMode_, frameRate))
                      : 0;
    if (usedAux_ >= 0 && e != usedAux_)
        logger_->info("Encoder %p: Using %d of %d thread%s.", static_cast<void*>(this), e + 1,
                      createdAux_ + 1, createdAux_ > 0 ? "s" : "");
    usedAux_ = e;
}

void H264EncoderThreads::setUsedThreads(int n) {
    usedAux_ = n <= 0 ? 0 : std::min(std::min(n - 1, 15), createdAux_);
}

void H264EncoderThreads::destroyAll() {
    if (createdAux_ > 0)
        logger_->info("Encoder %p: Destroying %d auxiliar thread%s.", static_cast<void*>(this),
                      createdAux_, createdAux_ >= 2 ? "s" : "");
    if (usedAux_ > 0)
        logger_->info("Encoder %p: Using %d of %d thread%s.", static_cast<void*>(this), 1,
                      createdAux_ + 1, createdAux_ + 1 > 1 ? "s" : "");
    usedAux_ = 0;
    for (int k = 0; k < createdAux_; ++k) workers_[k]->stop();
    for (int k = 0; k < createdAux_; ++k) {
        threads_[k]->stop(true);
        threads_[k]->release();
    }
    for (int k = 0; k < createdAux_; ++k) delete workers_[k];
    delete[] workers_;
    delete[] threads_;
    workers_ = nullptr;
    threads_ = nullptr;
    createdAux_ = 0;
    usedAux_ = 0;
}

void H264EncoderThreads::codePicture(int rows, int columns, int* result1, int* result2) {
    const int u = std::max(0, std::min(usedAux_, createdAux_));
    threadsThisPicture_ = u + 1;
    const int bandRows = rows / (u + 1);
    const int h = columns * bandRows;
    const int total = rows * columns;
    for (int k = 1; k <= u; ++k) workers_[k - 1]->post(k, k * h, k < u ? h : total - u * h);
    int r1 = 0;
    int r2 = 0;
    if (core_ != nullptr) core_->codeBand(0, 0, u == 0 ? total : h, highBitDepth_, &r1, &r2);
    for (int k = 1; k <= u; ++k) {
        int a = 0;
        int b = 0;
        if (workers_[k - 1]->waitDone(&a, &b)) {
            r1 += a;
            r2 += b;
        }
    }
    if (result1) *result1 = r1;
    if (result2) *result2 = r2;
}

}  // namespace umc
