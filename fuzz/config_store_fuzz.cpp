// Fuzz target of the configuration store's file: the input is the whole INI
// file, which a store loads, saves and loads again.
// What must hold: a load of any file leaves the values normalised (preferred
// formats within the allowed ones, rates within their maxima, SIP used exactly
// when enabled, a SIP transport on, the capture quadruple complete or zero,
// the denoise level in -1..100, only a forced echo canceller kept); what was
// saved loads back into the very same values, secrets included.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "ConfigFuzzSupport.h"
#include "FuzzSupport.h"
#include "base/logging/UniLogger.h"
#include "services/config/TaveshCfg.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void checkNormalised(const CfgParams& p) {
    FUZZ_CHECK((p.videoFormatsRxPreference & ~p.videoFormatsRxEnabled) == 0);
    FUZZ_CHECK((p.videoFormatsTxPreference & ~p.videoFormatsTxEnabled) == 0);
    FUZZ_CHECK(p.RateUL <= p.maxRateUL && p.RateDL <= p.maxRateDL);
    FUZZ_CHECK(p.UseSIP == p.enableSIP);
    FUZZ_CHECK(p.SIP_useUDP || p.SIP_useTCP || p.SIP_useTLS);
    const bool complete = p.cameraCaptureWidth > 0 && p.cameraCaptureHeight > 0 &&
                          p.cameraCaptureFormat > 0 && p.cameraCaptureNsPerFrame > 0;
    const bool zero = p.cameraCaptureWidth == 0 && p.cameraCaptureHeight == 0 &&
                      p.cameraCaptureFormat == 0 && p.cameraCaptureNsPerFrame == 0;
    FUZZ_CHECK(complete || zero);
    FUZZ_CHECK(p.denoiseValue >= -1 && p.denoiseValue <= 0);
    FUZZ_CHECK(p.aecAlgorithm.equals("durav") || p.aecAlgorithm.endsWith("-forced"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder* folder = new fuzz_support::ScratchFolder();
    static fuzz_support::OfflineNetwork* network = new fuzz_support::OfflineNetwork();
    folder->empty();
    const std::string path = folder->path() + "Tavesh.ini";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    fuzz_support::QuietConfigHost host(path, (size % 2) == 1);
    TaveshCfg store(host, *network);
    if (!store.load()) return 0;
    const CfgParams first = store.getCfgParams();
    const UniStr password = store.getAccessPassword();
    checkNormalised(first);
    FUZZ_CHECK(store.save());
    FUZZ_CHECK(store.load());
    FUZZ_CHECK(store.getCfgParams() == first);
    FUZZ_CHECK(store.getAccessPassword().view() == password.view());
    return 0;
}
