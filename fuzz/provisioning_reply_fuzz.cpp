// Fuzz target of the provisioning reply: the input is the body of a carrier
// server's reply, served on loopback and read by the HTTP client's one reading
// of a reply into fields (HttpAction), then applied to a carrier-provisioned
// store's defaults.
// What must hold: lines 1 or 2; media encryption 0..2; the presentation
// percentage 1..99 (or its default); no format above 720p without high-end
// video; at least one API version; a guest template exactly when a guest URL;
// no chat server address means no chat; the defaults, normalised and made
// current, pass normalisation's invariants.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ConfigFuzzSupport.h"
#include "FuzzSupport.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpResponse.h"
#include "net/uri/UrlList.h"
#include "services/config/TaveshCfg.h"

namespace {

constexpr size_t kMaxInput = 32 * 1024;
constexpr int kReceiveTimeoutMs = 3000;

fuzz_support::LoopbackReplier& replier() {
    static fuzz_support::LoopbackReplier* instance = new fuzz_support::LoopbackReplier();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder* folder = new fuzz_support::ScratchFolder();
    static fuzz_support::OfflineNetwork* network = new fuzz_support::OfflineNetwork();

    const std::string body = fuzz_support::asText(data, size);
    replier().setReply("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body);
    UrlList urls;
    urls.addText(("http://127.0.0.1:" + std::to_string(replier().port()) +
                  "/TaveshCarrierServer/provisioning")
                     .c_str());
    HttpAction action(urls);
    const HttpResponse* reply = action.execute(kReceiveTimeoutMs, nullptr, 0);
    FUZZ_CHECK(reply != nullptr);

    fuzz_support::QuietConfigHost host(folder->path() + "Tavesh.ini", true);
    TaveshCfg store(host, *network);
    const CfgParams before = store.getDefaultCfgParams();
    store.applyProvisioningReply(*reply);
    store.applySipPublishSettings(*reply);
    const CfgParams d = store.getDefaultCfgParams();
    FUZZ_CHECK(store.getNumLines() == 1 || store.getNumLines() == 2);
    FUZZ_CHECK(d.SIP_mediaEncryption >= 0 && d.SIP_mediaEncryption <= 2);
    FUZZ_CHECK(d.videoPercentageH239 == before.videoPercentageH239 ||
               (d.videoPercentageH239 >= 1 && d.videoPercentageH239 <= 99));
    FUZZ_CHECK(((d.videoFormatsRxEnabled | d.videoFormatsTxEnabled | d.videoFormatsRxPreference |
                 d.videoFormatsTxPreference) &
                CFG_VF_HIGH_END) == 0);
    FUZZ_CHECK(d.clientApiVersions.getCount() > 0);
    FUZZ_CHECK(d.guestInviteURL.isEmpty() == d.guestInviteURLForUser.isEmpty());
    if (d.xmppServerAddress.isEmpty()) {
        FUZZ_CHECK(!d.xmppSupported && d.ppsServerAddress.isEmpty());
    }
    store.resetCurrentToDefaults();
    const CfgParams current = store.getCfgParams();
    FUZZ_CHECK((current.videoFormatsTxPreference & ~current.videoFormatsTxEnabled) == 0);
    FUZZ_CHECK(current.UseSIP == current.enableSIP);
    FUZZ_CHECK(current.RateUL <= current.maxRateUL);
    return 0;
}
