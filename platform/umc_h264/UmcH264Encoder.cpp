#include "platform/umc_h264/UmcH264Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/umc_h264/UmcH264EncBackend.h"

namespace umc {

namespace {

// Reads Exp-Golomb and fixed codes from the start of a NAL unit's payload,
// with the emulation-prevention bytes removed (only the first bytes, which
// hold the headers, are needed).
class EncHeaderBits {
public:
    EncHeaderBits(const uint8_t* nal, int length) {
        const int n = std::min(length, 96);
        int zeros = 0;
        for (int i = 1; i < n; ++i) {  // the NAL header byte is skipped
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(nal[i]);
        }
    }
    bool ok() const { return ok_; }
    unsigned bits(int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) {
            if (bit_ >= static_cast<int>(bytes_.size()) * 8) {
                ok_ = false;
                return 0;
            }
            v = (v << 1) | ((bytes_[static_cast<size_t>(bit_ / 8)] >> (7 - bit_ % 8)) & 1u);
            ++bit_;
        }
        return v;
    }
    unsigned ue() {
        int zeros = 0;
        while (bits(1) == 0) {
            if (!ok_ || ++zeros > 31) {
                ok_ = false;
                return 0;
            }
        }
        return ((1u << zeros) - 1u) + bits(zeros);
    }
    int se() {
        const unsigned v = ue();
        return (v & 1u) ? static_cast<int>((v + 1) / 2) : -static_cast<int>(v / 2);
    }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
    bool ok_ = true;
};

void encParseSps(const uint8_t* nal, int length, SliceQpState& s) {
    EncHeaderBits b(nal, length);
    const unsigned profile = b.bits(8);
    b.bits(16);  // constraint flags, level
    b.ue();      // seq_parameter_set_id
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244)
        return;  // not Baseline
    s.log2MaxFrameNum = static_cast<int>(b.ue()) + 4;
    s.pocType = static_cast<int>(b.ue());
    if (s.pocType == 0) s.log2MaxPocLsb = static_cast<int>(b.ue()) + 4;
    s.haveSps = b.ok() && s.pocType != 1;
}

void encParsePps(const uint8_t* nal, int length, SliceQpState& s) {
    EncHeaderBits b(nal, length);
    b.ue();
    b.ue();
    b.bits(2);                // entropy_coding_mode, bottom_field_pic_order
    if (b.ue() != 0) return;  // slice groups: not produced by our encoder
    b.ue();
    b.ue();
    b.bits(3);
    s.picInitQp = 26 + b.se();
    s.havePps = b.ok();
}

int encSliceQp(const uint8_t* nal, int length, const SliceQpState& s) {
    if (!s.haveSps || !s.havePps) return -1;
    const int type = nal[0] & 0x1F;
    const int nri = (nal[0] >> 5) & 3;
    EncHeaderBits b(nal, length);
    b.ue();  // first_mb_in_slice
    const unsigned sliceType = b.ue() % 5;
    b.ue();  // pic_parameter_set_id
    b.bits(s.log2MaxFrameNum);
    if (type == 5) b.ue();  // idr_pic_id
    if (s.pocType == 0) b.bits(s.log2MaxPocLsb);
    if (sliceType == 0 || sliceType == 3) {  // P, SP
        if (b.bits(1)) b.ue();               // num_ref_idx_active_override
        if (b.bits(1)) {                     // ref_pic_list_modification
            for (int guard = 0; guard < 33; ++guard) {
                const unsigned op = b.ue();
                if (op == 3 || !b.ok()) break;
                b.ue();
            }
        }
    }
    if (nri != 0) {
        if (type == 5) {
            b.bits(2);
        } else if (b.bits(1)) {
            for (int guard = 0; guard < 66; ++guard) {
                const unsigned op = b.ue();
                if (op == 0 || !b.ok()) break;
                if (op == 1 || op == 3) b.ue();
                if (op == 2 || op == 3 || op == 6) b.ue();
                if (op == 4) b.ue();
            }
        }
    }
    const int qp = s.picInitQp + b.se();
    return b.ok() && qp >= 0 && qp <= 51 ? qp : -1;
}

// Calls fn(nal, length) for each unit of an Annex B block.
template <typename Fn>
void encForEachNal(const uint8_t* data, int size, Fn fn) {
    int i = 0;
    int start = -1;
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && data[end - 1] == 0) --end;
                if (!fn(data + start, end - start)) return;
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start >= 0 && start < size) fn(data + start, size - start);
}

// Slice threading pays only with a picture large enough that every thread
// has a CIF picture's worth of macroblocks to code: below that the
// threads mostly wait for each other, and each still holds the library's
// slice buffers of a whole picture. The stream never runs more threads than
// the settings ask for, than the picture has such shares or slices, or than
// there are processors.
constexpr int kMacroblocksPerThread = 396;
// An intra picture, the largest of a stream, against the average picture of
// the bit rate.
constexpr double kIntraToAveragePicture = 4.0;

// The library threads a picture by slices: a stream of one slice per picture
// codes on one thread; with slices of a byte limit, a picture has about as
// many as its bytes fill, an intra picture (the largest) taken as
// kIntraToAveragePicture average pictures of the bit rate.
int slicesWorthHaving(const H264EncParams& params) {
    if (params.maxSliceSize <= 0) return std::max(1, params.numSlices);
    const double pictureBytes = params.bitrate / 8.0 / std::max(params.frameRate, 1.0);
    return std::max(1, static_cast<int>(
                           std::ceil(kIntraToAveragePicture * pictureBytes / params.maxSliceSize)));
}
constexpr int kMaxLibraryThreads = 16;

int threadsForPicture(const H264EncParams& params) {
    const int macroblocks = ((params.width + 15) / 16) * ((params.height + 15) / 16);
    const int bySize = std::max(1, macroblocks / kMacroblocksPerThread);
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    return std::clamp(std::min({params.threads, bySize, cores, slicesWorthHaving(params)}), 1,
                      kMaxLibraryThreads);
}

}  // namespace

int readSliceQp(const uint8_t* data, int size, SliceQpState& state) {
    int qp = -1;
    encForEachNal(data, size, [&](const uint8_t* nal, int length) {
        if (length < 2) return true;
        const int type = nal[0] & 0x1F;
        if (type == 7)
            encParseSps(nal, length, state);
        else if (type == 8)
            encParsePps(nal, length, state);
        else if (type == 1 || type == 5) {
            qp = encSliceQp(nal, length, state);
            return false;
        }
        return true;
    });
    return qp;
}

bool encLibraryAvailable(EncLibrary library) {
    return library == EncLibrary::OpenH264 || makeX264Backend() != nullptr;
}

struct H264VideoEncoder::Impl {
    explicit Impl(EncLibrary lib)
        : library(lib),
          backend(lib == EncLibrary::X264 ? makeX264Backend() : makeOpenh264Backend()) {}

    EncLibrary library;
    std::unique_ptr<EncBackend> backend;
    bool opened = false;
    H264EncParams params;
    bool forceKey = false;
    int keyQp = -1;
    EncFrameType lastType = ENC_NONE;
    int lastQp = -1;
    SliceQpState qpState;
    double bucketBits = 0.0;  // bits above the budget so far
    int framesToSkip = 0;
    // The QP limits the running stream started with.
    int openedQpMin = 0;
    int openedQpMax = 0;
    // A change the running stream cannot take waits for the next picture,
    // which restarts the stream.
    bool restartPending = false;

    void close() {
        if (backend) backend->close();
        opened = false;
    }

    int open() {
        if (!backend) return kEncNotInitialized;
        // Every new stream (a new picture size among them) takes the thread
        // count its picture is worth; params keeps what was asked for.
        H264EncParams stream = params;
        stream.threads = threadsForPicture(params);
        const int status = backend->open(stream);
        opened = status == kEncOk;
        restartPending = false;
        bucketBits = 0.0;
        framesToSkip = 0;
        forceKey = false;
        qpState = SliceQpState{};
        openedQpMin = std::min(params.qpMin, params.intraQpMin);
        openedQpMax = std::max(params.qpMax, params.intraQpMax);
        return status;
    }

    // Neither library's running rate control takes new QP limits (openh264
    // takes them through SetOption but keeps using the old ones), so a new
    // range restarts the stream at the next picture, which becomes an IDR.
    // Several changes between two pictures cost one restart; a range whose
    // union with the other type's is unchanged none.
    void noteQpRange() {
        const int minQp = std::min(params.qpMin, params.intraQpMin);
        const int maxQp = std::max(params.qpMax, params.intraQpMax);
        if (opened && (minQp != openedQpMin || maxQp != openedQpMax)) restartPending = true;
    }

    void account(int bytes) {
        const double perFrame = params.bitrate / std::max(params.frameRate, 1.0);
        const double tolerance = params.frameSkipThresholdUs > 0
                                     ? params.bitrate * (params.frameSkipThresholdUs / 1e6)
                                     : perFrame;
        bucketBits += bytes * 8.0 - perFrame;
        if (bucketBits < -tolerance) bucketBits = -tolerance;
        framesToSkip =
            bucketBits > tolerance ? static_cast<int>((bucketBits - tolerance) / perFrame) + 1 : 0;
        if (framesToSkip > 0) bucketBits -= framesToSkip * perFrame;
    }
};

H264VideoEncoder::H264VideoEncoder(EncLibrary library) : impl_(new Impl(library)) {}

H264VideoEncoder::~H264VideoEncoder() {
    impl_->close();
}

EncLibrary H264VideoEncoder::GetLibrary() const {
    return impl_->library;
}

int H264VideoEncoder::Init(const H264EncParams& params) {
    if (params.width < 16 || params.height < 16 || params.width % 2 != 0 ||
        params.height % 2 != 0 || params.frameRate <= 0.0 || params.bitrate <= 0)
        return kEncBadParams;
    impl_->params = params;
    return impl_->open();
}

int H264VideoEncoder::GetFrame(const EncPicture* in, EncOutput& out) {
    Impl& m = *impl_;
    out.size = 0;
    if (!m.opened) return kEncNotInitialized;
    if (in == nullptr) return kEncOk;  // zero latency: nothing is held back
    if (in->width != m.params.width || in->height != m.params.height) return kEncBadParams;
    if (m.restartPending) {
        const int status = m.open();
        if (status != kEncOk) return status;
    }
    EncFrameType type = ENC_NONE;
    int qp = -1;
    const int status =
        m.backend->encode(*in, m.forceKey, m.forceKey ? m.keyQp : -1, out, &type, &qp);
    out.timeMs = in->timeMs;
    if (status == kEncOutputTooSmall) {
        // The library has already taken the picture as its reference; the
        // next picture must not predict from what the receiver never got.
        out.size = 0;
        m.lastType = type;
        m.forceKey = true;
        m.keyQp = -1;
        return kEncOutputTooSmall;
    }
    if (status != kEncOk) return status;
    m.forceKey = false;
    m.lastType = type;
    if (type == ENC_SKIPPED) return kEncOk;
    // The slices are read in any case: their parameter sets carry over.
    const int sliceQp = readSliceQp(out.buffer, out.size, m.qpState);
    m.lastQp = qp >= 0 ? qp : sliceQp;
    m.account(out.size);
    return kEncOk;
}

int H264VideoEncoder::GetInfo(H264EncParams& params) const {
    if (!impl_->opened) return kEncNotInitialized;
    params = impl_->params;
    return kEncOk;
}

void H264VideoEncoder::RequestKeyFrame(int qp) {
    impl_->forceKey = true;
    impl_->keyQp = qp;
}

bool H264VideoEncoder::KeyQpIsExact() const {
    return impl_->backend && impl_->backend->keyQpExact();
}

int H264VideoEncoder::SetBitrate(int bps) {
    Impl& m = *impl_;
    if (!m.opened) return kEncNotInitialized;
    if (bps <= 0) return kEncBadParams;
    m.params.bitrate = bps;
    return m.backend->setBitrate(bps);
}

int H264VideoEncoder::SetFrameRate(double fps) {
    Impl& m = *impl_;
    if (!m.opened) return kEncNotInitialized;
    if (!(fps > 0.0)) return kEncBadParams;
    m.params.frameRate = fps;
    return m.backend->setFrameRate(fps);
}

int H264VideoEncoder::SetFrameSize(int width, int height) {
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) return kEncBadParams;
    impl_->params.width = width;
    impl_->params.height = height;
    return impl_->open();  // a new stream: the next picture is an IDR with new SPS/PPS
}

int H264VideoEncoder::GetRequestedKeyQp() const {
    return impl_->keyQp;
}

int H264VideoEncoder::GetFramesToSkip() const {
    return impl_->framesToSkip;
}

void H264VideoEncoder::ResetFramesToSkip() {
    impl_->framesToSkip = 0;
}

EncFrameType H264VideoEncoder::GetLastFrameType() const {
    return impl_->lastType;
}

int H264VideoEncoder::GetLastQp() const {
    return impl_->lastQp;
}

int H264VideoEncoder::GetCurrentQp() const {
    return impl_->lastQp;
}

bool H264VideoEncoder::SetQpRange(int type, int minQp, int maxQp) {
    if (minQp <= 0 || maxQp > 51 || minQp > maxQp) return false;
    Impl& m = *impl_;
    if (type == 1) {
        m.params.intraQpMin = minQp;
        m.params.intraQpMax = maxQp;
    } else if (type == 2) {
        m.params.qpMin = minQp;
        m.params.qpMax = maxQp;
    } else if (type != 3) {  // bi-predicted: kept by the caller, neither library codes B here
        return false;
    }
    m.noteQpRange();
    return true;
}

bool H264VideoEncoder::GetQpRange(int type, int* minQp, int* maxQp) const {
    const H264EncParams& p = impl_->params;
    if (type == 1) {
        *minQp = p.intraQpMin;
        *maxQp = p.intraQpMax;
    } else if (type == 2 || type == 3) {
        *minQp = p.qpMin;
        *maxQp = p.qpMax;
    } else {
        return false;
    }
    return true;
}

int H264VideoEncoder::SetMvSearchRange(int range) {
    // Kept for the settings; x264 takes it when its stream next starts,
    // openh264 searches a fixed window.
    if (range < 1 || range > 32) return impl_->params.mvSearchRange;
    impl_->params.mvSearchRange = range;
    return range;
}

int H264VideoEncoder::SetMaxSliceSize(int bytes) {
    if (bytes < 0) return kEncBadParams;
    impl_->params.maxSliceSize = bytes;
    return impl_->opened ? impl_->open() : kEncOk;
}

int H264VideoEncoder::SetDeblocking(int idc, int alpha, int beta) {
    if (idc < 0 || idc > 2) return kEncBadParams;
    impl_->params.deblockingIdc = idc;
    impl_->params.deblockingAlpha = alpha;
    impl_->params.deblockingBeta = beta;
    if (!impl_->opened) return kEncOk;
    return impl_->backend->setDeblocking(idc, alpha, beta);
}

void H264VideoEncoder::SetMaxAgeMB(int frames) {
    Impl& m = *impl_;
    const int age = frames < 0 ? 0 : frames;
    if (age == m.params.maxAgeMB) return;
    m.params.maxAgeMB = age;
    if (m.opened && m.backend->setMaxAge(m.params)) m.restartPending = true;
}

void H264VideoEncoder::SetFrameSkipThreshold(int micros) {
    impl_->params.frameSkipThresholdUs = micros;
}

int H264VideoEncoder::GetThreads() const {
    return impl_->opened ? impl_->backend->threads() : 1;
}

}  // namespace umc
