/*
 * Turns each traced SIP message into one printable line and keeps a record of the INVITEs that
 * ended in a failure answer, in either direction. The message is parsed from its text before the
 * lock is taken; the record is then updated and the line printed under mutex_, which the two
 * reading methods take as well. One listener, made on first use, serves the whole process.
 */
#include "ProbeSipLines.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ProbeReport.h"

namespace callprobe {

namespace {

// The value of a header field (full or compact name) in a message's text, "" when absent.
std::string headerValue(const std::string& message, const char* name, const char* compact) {
    // Starting at the first newline skips the request or status line, so it is never taken for a
    // header; a text without a newline gives "".
    size_t lineStart = message.find('\n');
    while (lineStart != std::string::npos && lineStart + 1 < message.size()) {
        const size_t begin = lineStart + 1;
        const size_t end = message.find('\n', begin);
        std::string line =
            message.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;  // the body starts
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string field = line.substr(0, colon);
            // Blanks before the colon are dropped, so "CSeq : 1 INVITE" still matches "CSeq".
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.pop_back();
            if (strcasecmp(field.c_str(), name) == 0 || strcasecmp(field.c_str(), compact) == 0) {
                const size_t value = line.find_first_not_of(" \t", colon + 1);
                return value == std::string::npos ? "" : line.substr(value);
            }
        }
        lineStart = end;
    }
    return "";
}

// The tag parameter of a From or To header's value, "-" without one.
std::string tagOf(const std::string& value) {
    // The search starts at the last '>', so a parameter inside the URI is passed over:
    // "<sip:a@b;tag=x>;tag=77" gives 77. Without brackets the whole value is searched.
    const size_t close = value.rfind('>');
    size_t at = value.find(";tag=", close == std::string::npos ? 0 : close);
    if (at == std::string::npos) return "-";
    at += 5;
    const size_t end = value.find_first_of("; \t", at);
    const std::string tag =
        value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return tag.empty() ? "-" : tag;
}

// The wall-clock time of a SIP line, "2026-03-05 14:03:09,045" (local time).
std::string sipLineTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + length, sizeof(text) - length, ",%03d", millis);
    return text;
}

}  // namespace

SipLineListener::SipLineListener(bool sentOnly, bool show) : sentOnly_(sentOnly), show_(show) {}

void SipLineListener::onSIPMessage(const SIPTracedMessage& traced) {
    const bool sent = traced.direction == SIPTracedMessage::Direction::SENT;
    const std::string text(traced.text);
    std::string firstLine = text.substr(0, text.find('\n'));
    if (!firstLine.empty() && firstLine.back() == '\r') firstLine.pop_back();
    // The name is passed twice because CSeq has no compact form.
    const std::string cseq = headerValue(text, "CSeq", "CSeq");
    const std::string callId = headerValue(text, "Call-ID", "i");
    // A final answer of 300 or above to an INVITE.
    const bool inviteFailure = firstLine.rfind("SIP/2.0 ", 0) == 0 && firstLine.size() > 9 &&
                               firstLine[8] >= '3' && cseq.size() > 6 &&
                               cseq.compare(cseq.size() - 6, 6, "INVITE") == 0;
    // Lines leave in the order the messages were reported.
    std::lock_guard<std::mutex> guard(mutex_);
    // The direction tells whose INVITE failed: an answer we sent refuses the far end's, one we
    // received refuses ours.
    if (inviteFailure && sent) {
        // A retransmitted answer counts once.
        if (refused_.insert(callId).second && refused_.size() == 1) {
            // Index 8 is just past "SIP/2.0 ", so "SIP/2.0 486 Busy Here" is kept as "486 Busy
            // Here". Later refusals only add their Call-ID.
            firstRefusal_ = firstLine.substr(8);
        }
    }
    if (inviteFailure && !sent) {
        // Each failure replaces the one before, and a later success does not clear it.
        lastInviteFailure_ = firstLine.substr(8);
        const std::string warning = headerValue(text, "Warning", "Warning");
        if (!warning.empty()) lastInviteFailure_ += ", Warning: " + warning;
    }
    // Tested only after the record is updated, so a quiet run still knows its failures.
    if (show_ && (sent || !sentOnly_)) {
        say("sip", sipLineTime() + (sent ? " sent to " : " received from ") +
                       traced.remote.toString().c_str() + " over " + traced.transport + ": " +
                       firstLine + " (Call-ID " + callId + ", CSeq " + cseq + ") From tag " +
                       tagOf(headerValue(text, "From", "f")) + ", To tag " +
                       tagOf(headerValue(text, "To", "t")));
    }
}

std::string SipLineListener::lastInviteFailure() {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastInviteFailure_;
}

// Counts distinct Call-IDs, so repeated refusals within one call count once. first may be null; it
// receives "" when nothing was refused.
int SipLineListener::refused(std::string* first) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (first != nullptr) *first = firstRefusal_;
    return static_cast<int>(refused_.size());
}

// Only the first call's arguments take effect; later calls return the same listener whatever they
// pass.
SipLineListener* traceSip(bool sentOnly, bool show) {
    // Never freed, and held here so that it stays reachable to the end:
    // a manager may report a message while the process ends.
    static SipLineListener* const lines = new SipLineListener(sentOnly, show);
    return lines;
}

}  // namespace callprobe
