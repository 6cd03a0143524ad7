// The camera frame path: a strided NV12 (gap between the planes, padded rows)
// and a strided YUY2 frame at 1280 x 720 handed through the capturer to a
// listener as one packed image, against a bare row-copy loop doing the same
// copy (goal: at most 1.2x the bare loop).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "devices/video/CapturerVideoAVF.h"
#include "platform/avfoundation/FakeBackend.h"

namespace {

// Both benchmarks take their source from frameFor with the same sizes and padding, built once
// before timing, so the loops measure only the delivery or the copying. capturerPath pushes the
// frame through a fake backend, the capturer and a listener, while bareRowCopy strips the padding
// by hand. Argument 1 selects NV12 and 0 selects YUY2 in both, which lets their rates be compared
// pair by pair.
constexpr int kWidth = 1280, kHeight = 720, kPadding = 64, kGap = 4096;

class TouchingListener : public ListenerCapturer {
public:
    // Only the pointer and the size are used; no pixel is read, so the listener adds no cost that
    // grows with the picture.
    void onCaptured(Capturer*, void* data, int byteCount) override {
        benchmark::DoNotOptimize(data);
        bytes = byteCount;
    }
    int bytes = 0;
};

avfoundation::FakeFrame frameFor(bool nv12) {
    // The stride exceeds the row's pixels: 1280 + 64 = 1344 bytes for NV12, 2 * 1280 + 64 = 2624
    // for YUY2.
    return nv12 ? avfoundation::FakeFrame::nv12(kWidth, kHeight, kWidth + kPadding, kGap)
                : avfoundation::FakeFrame::packed(avfoundation::kPixelTypeYUY2, kWidth, kHeight,
                                                  2 * kWidth + kPadding, 2);
}

void capturerPath(benchmark::State& state) {
    const bool nv12 = state.range(0) == 1;
    avfoundation::FakeBackend backend;
    avfoundation::FakeBackend::Device d;
    d.info.uniqueId = "bench";
    d.pixelTypes = {nv12 ? avfoundation::kPixelTypeNV12 : avfoundation::kPixelTypeYUY2};
    d.formats = {{kWidth, kHeight, {{30, 30, 33333333}}}};
    backend.devices = {d};
    // The backend lives on this stack frame, so it is unset again at the end, after the capturer
    // is released.
    avfoundation::setBackend(&backend);
    auto* capturer = new CapturerVideoAVF(UniStr("bench"), "bench");
    capturer->setVideoFormat(capturer->getVideoFormat(0));
    TouchingListener listener;
    capturer->addListener(&listener);
    capturer->start(0);
    const avfoundation::FakeFrame frame = frameFor(nv12);
    avfoundation::FakeCaptureDevice* device = backend.opened("bench");
    for (auto _ : state) device->deliver(frame.frame);
    // The byte count is the one the listener last received, so the rate covers packed bytes
    // without padding.
    state.SetBytesProcessed(state.iterations() * listener.bytes);
    capturer->removeListener(&listener);
    capturer->release();
    avfoundation::setBackend(nullptr);
}
BENCHMARK(capturerPath)->Arg(1)->Arg(0)->ArgName("nv12");

// The same packing as bare row copies into a reused buffer.
void bareRowCopy(benchmark::State& state) {
    const bool nv12 = state.range(0) == 1;
    const avfoundation::FakeFrame frame = frameFor(nv12);
    // NV12 chroma is interleaved at half width, so both planes have 1280-byte rows: 720 + 360 rows
    // give 1382400 bytes.
    const int rowBytes = nv12 ? kWidth : 2 * kWidth;
    const int size = nv12 ? kWidth * kHeight * 3 / 2 : 2 * kWidth * kHeight;
    std::vector<uint8_t> out(static_cast<size_t>(size));
    for (auto _ : state) {
        uint8_t* dst = out.data();
        if (nv12) {
            for (int p = 0; p < 2; ++p) {
                const avfoundation::FramePlane& plane = frame.frame.planes[p];
                // dst runs on from luma into chroma, which closes the gap between the planes.
                for (int r = 0; r < plane.height; ++r, dst += rowBytes) {
                    std::memcpy(dst, plane.base + static_cast<ptrdiff_t>(r) * plane.bytesPerRow,
                                static_cast<size_t>(rowBytes));
                }
            }
        } else {
            for (int r = 0; r < kHeight; ++r, dst += rowBytes) {
                std::memcpy(dst,
                            frame.frame.base + static_cast<ptrdiff_t>(r) * frame.frame.bytesPerRow,
                            static_cast<size_t>(rowBytes));
            }
        }
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the copied bytes as observed, so the copies can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(bareRowCopy)->Arg(1)->Arg(0)->ArgName("nv12");

}  // namespace
