// Keys in a real call between the calls layer of one of our endpoints (the
// endpoint handler, the line's call handler with its in-call controls and
// medium handlers, a media manager on file-driven devices) and baresip on
// 127.0.0.1, G.711 mu-law, plain RTP. Our call handler sends the keypad out
// of band (baresip reports each telephone event), in auto mode (out of band
// too, since baresip negotiated telephone events) and in band (spandsp's
// receiver reads the tones out of baresip's dump of what it decoded, where
// the telephone events leave no trace); the keys baresip sends reach our
// call's far-end input. One baresip and one call carry all of it. A missing
// baresip skips the suite.

#include <gtest/gtest.h>
#include <sys/stat.h>
// spandsp's headers need telephony.h first and in this order.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/logging.h>
#include <spandsp/complex.h>
#include <spandsp/tone_detect.h>
#include <spandsp/super_tone_rx.h>
#include <spandsp/dtmf.h>
// clang-format on

#include <cmath>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "callcontrol/mediacontrol/RFC2833Handler.h"
#include "calls/controls/CallControls.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/handler/CallHandler.h"
#include "calls/tests/support/EndpointFixture.h"
#include "calls/tests/support/MediaCallCore.h"
#include "capability/Capability.h"
#include "media/handler/MediumHandlerA.h"
#include "media/tests/support/AudioCallEnds.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/WaitFor.h"

namespace {

using endpoint_fixture::joined;
using Side = endpoint_fixture::BasicEndpointSide<MediaCallCore>;

constexpr int kWaitMs = 15000;
constexpr int kRate = 48000;
constexpr int kMicSeconds = 30;
const std::string kKeys = "0123456789*#";

std::vector<int16_t> tone(double hz, int seconds) {
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * seconds);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / kRate));
    return samples;
}

// The DTMF keys spandsp's receiver reads in what baresip decoded so far (an
// 8 kHz dump for G.711); "?" when there is no such dump.
std::string keysDecodedBy(const BaresipPeer& peer) {
    int rate = 0;
    std::vector<int16_t> samples = peer.decodedSoFar(&rate);
    if (samples.empty() || rate != 8000) return "?";
    // Silence after the last tone lets the receiver end it.
    samples.resize(samples.size() + 800, 0);
    dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
    if (rx == nullptr) return "?";
    dtmf_rx(rx, samples.data(), static_cast<int>(samples.size()));
    char keys[128] = {};
    const size_t n = dtmf_rx_get(rx, keys, sizeof(keys) - 1);
    dtmf_rx_free(rx);
    return std::string(keys, n);
}

// The far end's keys our call handler reported, in order, each with the way
// it came ("5 OOB").
std::vector<std::string> inputReported(const LogCapture& log) {
    const std::string marker = "[RFC2833] Received user input ";
    std::vector<std::string> keys;
    for (const std::string& line : log.lines()) {
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + marker.size());
        if (!rest.empty() && rest.back() == '.') rest.pop_back();
        keys.push_back(rest);
    }
    return keys;
}

std::vector<std::string> eachOutOfBand(const std::string& keys) {
    std::vector<std::string> lines;
    for (char key : keys) lines.push_back(std::string(1, key) + " OOB");
    return lines;
}

UniRef<MediumHandlerA> audioOf(CallHandler& handler) {
    return UniRef<MediumHandlerA>::adopt(static_cast<MediumHandlerA*>(handler.getMediumHandlerA()));
}

TEST(CallsDtmfPeers, KeysBothWaysWithBaresip) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    LogCapture log({"CallTrace", "libquenbitsip.SIPManager", "EndpointHandlerSIP"},
                   UniLogger::LEVEL_INFO);
    ScratchFolder files;
    ASSERT_TRUE(files.valid());
    ASSERT_EQ(0, mkdir((files / "dump").c_str(), 0700));

    BaresipPeer::Settings settings;
    settings.audioCodecs = "pcmu";
    settings.dumpFolder = files / "dump";
    settings.sipTrace = false;
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();

    // Our side: a 440 Hz tone as microphone, which the in-band tones replace
    // while they play.
    audio_call_ends::CallEnds ends(files.path());
    std::string why;
    audio_call_ends::CallEnd* end = ends.add("ours", tone(440.0, kMicSeconds), kRate, &why);
    ASSERT_NE(end, nullptr) << why;
    ASSERT_TRUE(ends.open(&why)) << why;
    Side alice("alice");
    alice.calls.manager = end->manager();
    CfgParams& cfg = alice.calls.cfg;
    cfg.capClassesRxPreference = cfg.capClassesTxPreference = Capability::TYPE_G711U;
    cfg.capClassesRxEnabled = cfg.capClassesTxEnabled = -1;
    cfg.SIP_mediaEncryption = 0;
    ASSERT_TRUE(alice.handler->init());
    const auto dump = [&] {
        return "--- our line:\n" + joined(alice.trace) + "--- our log:\n" + log.text() +
               "--- baresip:\n" + bob.output();
    };

    ASSERT_EQ(alice.handler->makeCall(-1, UniStr(bob.uri().c_str()), UniStr(), UniStr(), UniStr()),
              EndpointDialString::RESULT_READY);
    UniRef<CallHandler> handler;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            handler = alice.callHandler();
            return handler && handler->isConnected();
        },
        kWaitMs))
        << dump();
    ASSERT_TRUE(bob.waitFor("Call established:", 1, kWaitMs)) << dump();
    alice.calls.setLineAudioConnected(0, true);
    UniRef<MediumHandlerA> audio = audioOf(*handler);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return audio->getPacketsSent() > 10 && audio->getRfc2833PayloadType() >= 96; },
        kWaitMs))
        << dump();
    const UniRef<RFC2833Handler> events =
        UniRef<RFC2833Handler>::adopt(handler->getControls().getRFC2833Handler());
    ASSERT_TRUE(events);
    CallControls& controls = handler->getControls();

    // ---- the keypad out of band to baresip, and baresip's keys to us ----
    for (char key : kKeys) ASSERT_TRUE(bob.sendDigit(key));
    ASSERT_TRUE(controls.sendDtmf(kKeys.c_str(), CallControls::DTMF_OUT_OF_BAND));
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return bob.receivedDigits().size() >= kKeys.size() &&
                   inputReported(log).size() >= kKeys.size() && !events->isSending();
        },
        kWaitMs))
        << dump();
    // A repeated end packet told again would come right after the last.
    test_wait::sleepMs(200);
    EXPECT_EQ(bob.receivedDigits(), kKeys) << dump();
    EXPECT_EQ(inputReported(log), eachOutOfBand(kKeys)) << dump();

    // ---- auto mode: telephone events, since the call has them ----
    ASSERT_TRUE(controls.sendDtmf("5", CallControls::DTMF_AUTO));
    EXPECT_TRUE(test_wait::waitFor(
        [&] { return bob.receivedDigits().size() > kKeys.size() && !events->isSending(); },
        kWaitMs))
        << dump();
    EXPECT_EQ(bob.receivedDigits(), kKeys + "5") << dump();

    // ---- the keypad in band: tones in our audio, read out of baresip's dump ----
    ASSERT_TRUE(controls.sendDtmf(kKeys.c_str(), CallControls::DTMF_IN_BAND));
    // The dump is read every 100 ms: spandsp goes through all of it each time.
    bool heard = false;
    for (int waited = 0; !heard && waited < kWaitMs; waited += 100) {
        heard = keysDecodedBy(bob).size() >= kKeys.size();
        if (!heard) test_wait::sleepMs(100);
    }
    EXPECT_TRUE(heard) << keysDecodedBy(bob) << "\n" << dump();

    audio.reset();
    ASSERT_TRUE(handler->dropCall(0));
    handler.reset();
    ASSERT_TRUE(endpoint_fixture::waitForPrefix(alice.trace, "coreEvent 8 ", kWaitMs)) << dump();
    alice.calls.setLineAudioConnected(0, false);
    ASSERT_TRUE(bob.waitFor("session closed:", 1, kWaitMs)) << dump();
    // The whole dump: the in-band keys alone, in order, each once; no
    // telephone event came out as a tone, and baresip reported no tone as an
    // event.
    EXPECT_EQ(keysDecodedBy(bob), kKeys);
    EXPECT_EQ(bob.receivedDigits(), kKeys + "5") << dump();
    EXPECT_TRUE(test_wait::waitFor([] { return CallHandler::liveCount() == 0; }, kWaitMs));
}

}  // namespace
