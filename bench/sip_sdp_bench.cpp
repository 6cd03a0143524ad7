// SIP and SDP parse + print against sofia-sip (msg_make / sdp_parse and their
// printers) on the same texts: an INVITE with an audio+video SDP offer, a
// 200 OK, and the offer alone.
//
// Two pairs for each SIP message:
// - ParsePrint: parse and print back unread. This flatters ours: sofia-sip's
//   msg_make parses every header, while ours keeps each field's text until
//   its first read and prints an unread field's text as received.
// - ReadChangePrint: the equal work of a program that uses the message:
//   parse, read every field as its typed members (each Via's transport, host,
//   port and branch, the To, From, Contact and Record-Route addresses with
//   their URIs' parts, tags, CSeq, Call-ID, the numbers, every parameter, the
//   other fields' values), read the SDP body's every line (media, ports,
//   formats, rtpmaps, attributes), then change the top Via (a "received"
//   parameter, as a server adds it) and the audio port, and print both.
// The program ends with the ratios of ours over sofia-sip's CPU time.
#include <benchmark/benchmark.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sdp.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "MedianReporter.h"
#include "base/object/UniRef.h"
#include "net/uri/URI.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/session/SDPDescSession.h"
#include "sip/header/SIPHeaderField_CSeq.h"
#include "sip/header/SIPHeaderField_Call_ID.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"
#include "sip/header/SIPHeaderField_integer.h"
#include "sip/header/SIPHeaderField_routeset.h"
#include "sip/header/SIPRouteList.h"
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

// What both sides set in the change.
constexpr const char* kReceived = "192.0.2.200";
// sofia-sip keeps the pointer to a parameter's text, not a copy.
constexpr const char* kReceivedParam = "received=192.0.2.200";
constexpr int kNewAudioPort = 49174;

size_t readUri(const URI& uri) {
    return uri.getScheme().length() + uri.getUser().length() + uri.getHost().length() +
           uri.getPort().length() + uri.getParameters().length();
}

size_t readParams(const UniHeaderField& field) {
    size_t read = 0;
    for (int i = 0; i < field.getParamCount(); ++i) {
        read += field.getParamNameAt(i).length() + field.getParamValueAt(i).length();
    }
    return read;
}

// A field's typed members, as the code that uses the field reads them: its
// class found from its kind, as that code does (one cast a field).
size_t readOurField(const UniHeaderField& field) {
    using K = SIPHeaderField;
    size_t read = readParams(field);
    switch (field.getType()) {
        case K::KIND_VIA:
            if (const auto* via = dynamic_cast<const SIPHeaderField_Via*>(&field)) {
                return read + via->getTransport().length() + via->getHost().length() +
                       size_t(via->getPort()) + via->getBranch().length();
            }
            break;
        case K::KIND_CONTACT:
            if (const auto* contact = dynamic_cast<const SIPHeaderField_Contact*>(&field)) {
                return read + readUri(contact->uriRef()) + contact->getDisplayName().length() +
                       size_t(contact->getExpires()) + size_t(contact->getQ() * 10);
            }
            break;
        case K::KIND_TO:
        case K::KIND_FROM:
            if (const auto* address = dynamic_cast<const SIPHeaderField_ToFrom*>(&field)) {
                return read + readUri(address->uriRef()) + address->getDisplayName().length() +
                       address->getTag().length();
            }
            break;
        case K::KIND_CSEQ:
            if (const auto* cseq = dynamic_cast<const SIPHeaderField_CSeq*>(&field)) {
                return read + size_t(cseq->getInt()) + size_t(cseq->getMethod());
            }
            break;
        case K::KIND_MAX_FORWARDS:
        case K::KIND_CONTENT_LENGTH:
            if (const auto* number = dynamic_cast<const SIPHeaderField_integer*>(&field)) {
                return read + size_t(number->getInt());
            }
            break;
        case K::KIND_RECORD_ROUTE:
            if (const auto* routes = dynamic_cast<const SIPHeaderField_routeset*>(&field)) {
                const SIPRouteList list = routes->getURIs();
                for (int i = 0; i < list.size(); ++i) read += readUri(*list.get(i));
                return read;
            }
            break;
        case K::KIND_CALL_ID:
            if (const auto* callId = dynamic_cast<const SIPHeaderField_Call_ID*>(&field)) {
                return read + callId->getCallId().length();
            }
            break;
        default:
            break;
    }
    return read + field.getValue().length();
}

// Every line of the description: media, ports, formats, rtpmaps, attributes.
size_t readOurSdp(const SDPDescSession& sdp) {
    size_t read = 0;
    for (int i = 0; i < sdp.getFieldCount(); ++i) {
        const UniRef<SDPField> line = sdp.getFieldAt(i);
        if (const auto* media = dynamic_cast<const SDPFieldM*>(line.get())) {
            read += media->getMedia().length() + size_t(media->getPort()) +
                    media->getProtocol().length();
            for (int f = 0; f < media->getFormatCount(); ++f) read += media->getFormat(f).length();
        } else if (const auto* rtpmap = dynamic_cast<const SDPFieldA_rtpmap*>(line.get())) {
            read += rtpmap->getPayloadType().length() + rtpmap->getEncodingName().length() +
                    size_t(rtpmap->getClockRate());
        } else if (const auto* attribute = dynamic_cast<const SDPFieldA*>(line.get())) {
            read += attribute->getName().length() + attribute->getAttrValue().length();
        } else {
            read += line->getValue().length();
        }
    }
    return read;
}

// Whether the last round's texts carry both changes (the port only where
// there is a description).
void checkChanged(benchmark::State& state, const std::string& message, const std::string& sdp,
                  bool hasSdp) {
    if (message.find(std::string(";received=") + kReceived) == std::string::npos) {
        state.SkipWithError("the Via change was not printed");
    } else if (hasSdp &&
               sdp.find("m=audio " + std::to_string(kNewAudioPort) + " ") == std::string::npos) {
        state.SkipWithError("the port change was not printed");
    }
}

// One round: parse, read, change, print; the printed texts kept when asked
// (after the timed rounds, for the check).
void readChangePrintOnceOurs(const std::string& text, const UniStr& input,
                             std::string* keptMessage = nullptr, std::string* keptSdp = nullptr) {
    std::string_view view(text);
    UniRef<SIPMessage> held = sip_received::newMessageFor(nullptr, view);
    SIPMessage* message = held.get();
    message->parse(input);
    size_t read = 0;
    for (int i = 0; i < message->getFieldCount(); ++i) {
        const UniRef<UniHeaderField> field = UniRef<UniHeaderField>::adopt(message->getFieldAt(i));
        read += readOurField(*field);
    }
    if (const UniRef<SDPDescSession> sdp = message->getSDP()) {
        read += readOurSdp(*sdp);
        sdp->setMediaPort(sdp->findMedia("audio", 0, 0), kNewAudioPort);
        const UniStr printedSdp = sdp->toString();
        benchmark::DoNotOptimize(printedSdp);
        if (keptSdp != nullptr) keptSdp->assign(printedSdp.c_str(), size_t(printedSdp.length()));
    }
    if (UniRef<SIPHeaderField_Via> via =
            message->getFieldAs<SIPHeaderField_Via>(SIPHeaderField::KIND_VIA)) {
        via->setParam("received", UniStr(kReceived));
    }
    const UniStr printed = message->toString(false);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(printed);
    if (keptMessage != nullptr) keptMessage->assign(printed.c_str(), size_t(printed.length()));
}

void readChangePrintOurs(benchmark::State& state, const std::string& text) {
    const UniStr input(text.c_str(), static_cast<int>(text.size()));
    for (auto _ : state) readChangePrintOnceOurs(text, input);
    std::string message, sdp;
    readChangePrintOnceOurs(text, input, &message, &sdp);
    checkChanged(state, message, sdp, text.find("\r\nv=0") != std::string::npos);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SipInviteReadChangePrint_Ours(benchmark::State& state) {
    readChangePrintOurs(state, kInvite);
}
void BM_Sip200ReadChangePrint_Ours(benchmark::State& state) {
    readChangePrintOurs(state, kOk);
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

size_t textLength(const char* text) {
    return text != nullptr ? std::string_view(text).size() : 0;
}

size_t readSofiaParams(msg_param_t const* params) {
    size_t read = 0;
    for (; params != nullptr && *params != nullptr; ++params) read += textLength(*params);
    return read;
}

size_t readSofiaUrl(const url_t* url) {
    return textLength(url->url_scheme) + textLength(url->url_user) + textLength(url->url_host) +
           textLength(url->url_port) + textLength(url->url_params);
}

size_t readSofiaAddress(const sip_addr_t* address) {
    if (address == nullptr) return 0;
    return readSofiaUrl(address->a_url) + textLength(address->a_display) +
           readSofiaParams(address->a_params) + textLength(address->a_tag);
}

// The same members as ours reads, from sofia-sip's parsed headers.
size_t readSofiaHeaders(const sip_t* sip) {
    size_t read = 0;
    for (const sip_via_t* via = sip->sip_via; via != nullptr; via = via->v_next) {
        read += textLength(via->v_protocol) + textLength(via->v_host) + textLength(via->v_port) +
                textLength(via->v_branch) + readSofiaParams(via->v_params);
    }
    read += readSofiaAddress(sip->sip_to) + readSofiaAddress(sip->sip_from);
    for (const sip_contact_t* contact = sip->sip_contact; contact != nullptr;
         contact = contact->m_next) {
        read += readSofiaUrl(contact->m_url) + textLength(contact->m_display) +
                readSofiaParams(contact->m_params) + textLength(contact->m_expires) +
                textLength(contact->m_q);
    }
    for (const sip_record_route_t* route = sip->sip_record_route; route != nullptr;
         route = route->r_next) {
        read += readSofiaUrl(route->r_url) + readSofiaParams(route->r_params);
    }
    if (sip->sip_cseq) read += sip->sip_cseq->cs_seq + textLength(sip->sip_cseq->cs_method_name);
    if (sip->sip_call_id) read += textLength(sip->sip_call_id->i_id);
    if (sip->sip_max_forwards) read += sip->sip_max_forwards->mf_count;
    if (sip->sip_content_length) read += sip->sip_content_length->l_length;
    if (sip->sip_allow) read += readSofiaParams(sip->sip_allow->k_items);
    if (sip->sip_supported) read += readSofiaParams(sip->sip_supported->k_items);
    if (sip->sip_user_agent) read += textLength(sip->sip_user_agent->g_string);
    if (sip->sip_server) read += textLength(sip->sip_server->g_string);
    if (sip->sip_content_type) {
        read += textLength(sip->sip_content_type->c_type) +
                readSofiaParams(sip->sip_content_type->c_params);
    }
    return read;
}

size_t readSofiaSdp(const sdp_session_t* session) {
    size_t read = 0;
    if (session->sdp_origin) {
        read += textLength(session->sdp_origin->o_username) + session->sdp_origin->o_id +
                session->sdp_origin->o_version;
    }
    read += textLength(session->sdp_subject);
    if (session->sdp_connection) read += textLength(session->sdp_connection->c_address);
    for (const sdp_media_t* media = session->sdp_media; media != nullptr; media = media->m_next) {
        read += textLength(media->m_type_name) + media->m_port + textLength(media->m_proto_name);
        for (const sdp_list_t* format = media->m_format; format != nullptr;
             format = format->l_next) {
            read += textLength(format->l_text);
        }
        for (const sdp_rtpmap_t* rtpmap = media->m_rtpmaps; rtpmap != nullptr;
             rtpmap = rtpmap->rm_next) {
            read += rtpmap->rm_pt + textLength(rtpmap->rm_encoding) + rtpmap->rm_rate +
                    textLength(rtpmap->rm_fmtp);
        }
        for (const sdp_attribute_t* attribute = media->m_attributes; attribute != nullptr;
             attribute = attribute->a_next) {
            read += textLength(attribute->a_name) + textLength(attribute->a_value);
        }
        for (const sdp_bandwidth_t* bandwidth = media->m_bandwidths; bandwidth != nullptr;
             bandwidth = bandwidth->b_next) {
            read += bandwidth->b_value;
        }
    }
    return read;
}

void readChangePrintOnceSofia(const std::string& text, std::string* keptMessage = nullptr,
                              std::string* keptSdp = nullptr) {
    msg_t* msg = msg_make(sip_default_mclass(), 0, text.data(), isize_t(text.size()));
    sip_t* sip = sip_object(msg);
    su_home_t* home = msg_home(msg);
    size_t read = readSofiaHeaders(sip);
    if (sip->sip_payload && sip->sip_content_type) {
        sdp_parser_t* parser =
            sdp_parse(home, sip->sip_payload->pl_data, isize_t(sip->sip_payload->pl_len), 0);
        sdp_session_t* session = sdp_session(parser);
        read += readSofiaSdp(session);
        session->sdp_media->m_port = kNewAudioPort;
        sdp_printer_t* printer = sdp_print(home, session, nullptr, 0, 0);
        benchmark::DoNotOptimize(sdp_message(printer));
        if (keptSdp != nullptr) keptSdp->assign(sdp_message(printer));
        sdp_printer_free(printer);
        sdp_parser_free(parser);
    }
    // The parameter set, the field's kept text dropped so that it is
    // printed from its parsed form.
    msg_header_replace_param(home, sip->sip_via->v_common, kReceivedParam);
    msg_fragment_clear(sip->sip_via->v_common);
    msg_prepare(msg);
    size_t length = 0;
    char* printed = msg_as_string(home, msg, nullptr, 0, &length);
    benchmark::DoNotOptimize(read);
    benchmark::DoNotOptimize(printed);
    if (keptMessage != nullptr) keptMessage->assign(printed, length);
    msg_destroy(msg);
}

void readChangePrintSofia(benchmark::State& state, const std::string& text) {
    for (auto _ : state) readChangePrintOnceSofia(text);
    std::string message, sdp;
    readChangePrintOnceSofia(text, &message, &sdp);
    checkChanged(state, message, sdp, text.find("\r\nv=0") != std::string::npos);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_SipInviteReadChangePrint_Sofia(benchmark::State& state) {
    readChangePrintSofia(state, kInvite);
}
void BM_Sip200ReadChangePrint_Sofia(benchmark::State& state) {
    readChangePrintSofia(state, kOk);
}

// Parse and print back unread: flatters ours (see the top of the file).
BENCHMARK(BM_SipInviteParsePrint_Ours);
BENCHMARK(BM_SipInviteParsePrint_Sofia);
BENCHMARK(BM_Sip200ParsePrint_Ours);
BENCHMARK(BM_Sip200ParsePrint_Sofia);
BENCHMARK(BM_SdpOfferParsePrint_Ours);
BENCHMARK(BM_SdpOfferParsePrint_Sofia);
// Parse, read every field, change and print: equal work.
BENCHMARK(BM_SipInviteReadChangePrint_Ours);
BENCHMARK(BM_SipInviteReadChangePrint_Sofia);
BENCHMARK(BM_Sip200ReadChangePrint_Ours);
BENCHMARK(BM_Sip200ReadChangePrint_Sofia);

void printSummary(const MedianReporter& reporter) {
    std::printf("\nCPU time, ours over sofia-sip's\n");
    for (const char* pair : {"SipInviteParsePrint", "Sip200ParsePrint", "SdpOfferParsePrint",
                             "SipInviteReadChangePrint", "Sip200ReadChangePrint"}) {
        const MedianReporter::Figure* ours = reporter.find(std::string("BM_") + pair + "_Ours");
        const MedianReporter::Figure* sofia = reporter.find(std::string("BM_") + pair + "_Sofia");
        if (ours == nullptr || sofia == nullptr) continue;
        std::printf("%-26s %8.0f ns %8.0f ns %6.2f%s\n", pair, ours->cpuTime, sofia->cpuTime,
                    ours->cpuTime / sofia->cpuTime,
                    std::string_view(pair).find("ParsePrint") != std::string_view::npos &&
                            std::string_view(pair).find("Sdp") == std::string_view::npos
                        ? "  (ours unread)"
                        : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return runBenchmarksWithMedians(argc, argv, printSummary);
}
