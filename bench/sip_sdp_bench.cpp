// SIP and SDP parse + print against sofia-sip (msg_make / sdp_parse and their
// printers) on the same texts: an INVITE with an audio+video SDP offer, a
// 200 OK, and the offer alone.
#include <benchmark/benchmark.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include <string>
#include <string_view>

#include "base/object/UniRef.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/message/SIPMessage.h"
#include "sip/message/SIPReceived.h"

namespace {

const std::string kOffer =
    "v=0\r\no=alice 2890844526 2890844526 IN IP4 192.0.2.101\r\ns=-\r\nc=IN IP4 192.0.2.101\r\n"
    "t=0 0\r\nm=audio 49172 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n"
    "m=video 51372 RTP/AVP 96 34\r\nb=AS:512\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\na=rtpmap:34 H263/90000\r\n"
    "a=fmtp:34 CIF=1;QCIF=1\r\na=rtcp-fb:* nack pli\r\na=rtcp-fb:96 ccm fir\r\n";

const std::string kInvite =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK-776asdhds-QB;rport\r\n"
    "Via: SIP/2.0/TCP proxy.example.com;branch=z9hG4bK-second\r\n"
    "Max-Forwards: 70\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>\r\n"
    "From: \"Alice, A.\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.example.com;transport=tcp>;expires=3600;q=0.5\r\n"
    "Record-Route: <sip:p1.example.com;lr>, <sip:p2.example.com;lr>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, UPDATE\r\n"
    "Supported: timer, replaces\r\n"
    "User-Agent: Example UA/1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: " +
    std::to_string(kOffer.size()) + "\r\n\r\n" + kOffer;

const std::string kOk =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK-776asdhds-QB;"
    "received=192.0.2.101;rport=5060\r\n"
    "Record-Route: <sip:p1.example.com;lr>\r\n"
    "To: \"Bob\" <sip:bob@biloxi.example.com>;tag=a6c85cf\r\n"
    "From: \"Alice, A.\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:bob@192.0.2.4>\r\n"
    "Server: Example UAS/2.0\r\n"
    "Content-Length: 0\r\n\r\n";

// --- ours ----------------------------------------------------------------------

void parsePrintOurs(benchmark::State& state, const std::string& text) {
    const UniStr input(text.c_str(), static_cast<int>(text.size()));
    for (auto _ : state) {
        // The reader's own choice of request or response.
        std::string_view view(text);
        UniRef<SIPMessage> held = sip_received::newMessageFor(nullptr, view);
        SIPMessage* message = held.get();
        message->parse(input);
        UniStr printed = message->toString(false);
        if (UniRef<SDPDescSession> sdp = message->getSDP()) {
            benchmark::DoNotOptimize(sdp->toString());
        }
        benchmark::DoNotOptimize(printed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SipInviteParsePrint_Ours(benchmark::State& state) {
    parsePrintOurs(state, kInvite);
}
void BM_Sip200ParsePrint_Ours(benchmark::State& state) {
    parsePrintOurs(state, kOk);
}

void BM_SdpOfferParsePrint_Ours(benchmark::State& state) {
    const UniStr input(kOffer.c_str(), static_cast<int>(kOffer.size()));
    for (auto _ : state) {
        SDPDescSession* session = new SDPDescSession(input);
        benchmark::DoNotOptimize(session->toString());
        session->release();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOffer.size()));
}

// --- sofia-sip -----------------------------------------------------------------

void parsePrintSofia(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), isize_t(text.size()));
        sip_t* sip = sip_object(msg);
        su_home_t* home = msg_home(msg);
        // The SDP of the body, parsed and printed as ours is.
        if (sip && sip->sip_payload && sip->sip_content_type) {
            sdp_parser_t* parser =
                sdp_parse(home, sip->sip_payload->pl_data, isize_t(sip->sip_payload->pl_len), 0);
            sdp_printer_t* printer = sdp_print(home, sdp_session(parser), nullptr, 0, 0);
            benchmark::DoNotOptimize(sdp_message(printer));
            sdp_printer_free(printer);
            sdp_parser_free(parser);
        }
        // Printing re-encodes every header from its parsed form.
        msg_prepare(msg);
        size_t length = 0;
        char* printed = msg_as_string(home, msg, nullptr, 0, &length);
        benchmark::DoNotOptimize(printed);
        msg_destroy(msg);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SipInviteParsePrint_Sofia(benchmark::State& state) {
    parsePrintSofia(state, kInvite);
}
void BM_Sip200ParsePrint_Sofia(benchmark::State& state) {
    parsePrintSofia(state, kOk);
}

void BM_SdpOfferParsePrint_Sofia(benchmark::State& state) {
    su_home_t* home = static_cast<su_home_t*>(su_home_new(sizeof(su_home_t)));
    for (auto _ : state) {
        sdp_parser_t* parser = sdp_parse(home, kOffer.data(), isize_t(kOffer.size()), 0);
        sdp_printer_t* printer = sdp_print(home, sdp_session(parser), nullptr, 0, 0);
        benchmark::DoNotOptimize(sdp_message(printer));
        sdp_printer_free(printer);
        sdp_parser_free(parser);
    }
    su_home_unref(home);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kOffer.size()));
}

BENCHMARK(BM_SipInviteParsePrint_Ours);
BENCHMARK(BM_SipInviteParsePrint_Sofia);
BENCHMARK(BM_Sip200ParsePrint_Ours);
BENCHMARK(BM_Sip200ParsePrint_Sofia);
BENCHMARK(BM_SdpOfferParsePrint_Ours);
BENCHMARK(BM_SdpOfferParsePrint_Sofia);

}  // namespace
