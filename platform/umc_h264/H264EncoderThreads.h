#pragma once

#include <cstdint>

#include "base/object/Runnable.h"
#include "base/thread/UniSyncEvent.h"

class UniThread;
class UniLogger;

namespace umc {

// The band-coding entry of an encoder core: codes `mbCount` macroblocks from
// `firstMb` as band `band` and reports two per-band totals.
class H264BandCoder {
public:
    virtual ~H264BandCoder() = default;
    virtual void codeBand(int band, int firstMb, int mbCount, bool highBitDepth, int* result1,
                          int* result2) = 0;
};

// A worker that waits for a band, codes it through the core's entry and
// reports back.
class H264VideoEncoderAuxRunnable : public Runnable {
public:
    H264VideoEncoderAuxRunnable(int index, H264BandCoder* core, bool highBitDepth);
    ~H264VideoEncoderAuxRunnable() override;

    void run() override;
    void post(int band, int firstMb, int mbCount);
    // Waits without limit; the results of the band.
    bool waitDone(int* result1, int* result2);
    void stop();

private:
    UniSyncEvent startSignal_;
    UniSyncEvent doneSignal_;
    int index_;
    H264BandCoder* core_;
    bool highBitDepth_;
    UniLogger* logger_;
    // Written before startSignal_ and read after it (and the results the
    // other way round with doneSignal_); the events' mutex orders them.
    int pending_ = 0;
    int band_ = 0;
    int firstMb_ = 0;
    int mbCount_ = 0;
    int result1_ = 0;
    int result2_ = 0;
};

// How many helper threads an encoder core creates and uses for its load, and
// the helpers themselves. The calling thread always codes band 0.
class H264EncoderThreads {
public:
    static constexpr int kMaxThreads = 32;

    explicit H264EncoderThreads(int contentMode);
    ~H264EncoderThreads();
    H264EncoderThreads(const H264EncoderThreads&) = delete;
    H264EncoderThreads& operator=(const H264EncoderThreads&) = delete;

    static int auxThreadsForLoad(int bitRate, int macroblocks, int contentMode, double frameRate);

    // Answers the threads that will work (created helpers + 1).
    int configure(int threads, H264BandCoder* core, bool highBitDepth);
    void updateUsedThreads(int bitRate, int macroblocks, double frameRate);
    void setUsedThreads(int n);
    void destroyAll();

    // Codes one picture of rows x columns macroblocks in bands: helpers
    // 1..usedAux take bands 1..usedAux, the caller band 0; the results of all
    // bands are added up.
    void codePicture(int rows, int columns, int* result1, int* result2);

    int getCreatedAux() const { return createdAux_; }
    int getUsedAux() const { return usedAux_; }
    int getThreadsThisPicture() const { return threadsThisPicture_; }

private:
    int createdAux_ = 0;
    int usedAux_ = -1;
    int threadsThisPicture_ = 1;
    int contentMode_;
    bool highBitDepth_ = false;
    H264BandCoder* core_ = nullptr;
    H264VideoEncoderAuxRunnable** workers_ = nullptr;
    UniThread** threads_ = nullptr;
    UniLogger* logger_;
};

}  // namespace umc
