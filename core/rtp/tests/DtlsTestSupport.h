#pragma once

// Shared pieces of the DTLS-SRTP tests: certificates, a medium that feeds its
// negotiator as the call-control medium does, RFC 5764 key splitting and a
// small reader of DTLS records and ClientHello extensions.

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "net/tls/AuthCertificate.h"
#include "rtp/dtls/DtlsConnection.h"
#include "rtp/dtls/DtlsNegotiator.h"
#include "rtp/dtls/DtlsNegotiatorListener.h"
#include "rtp/session/RtpSession.h"
#include "rtp/srtp/SrtpProcessor.h"
#include "support/FakeRtpSessionListener.h"

namespace dtls_test {

// A self-signed RSA certificate as the call-control medium makes it.
inline AuthCertificate* makeCertificate(const char* commonName, long serial) {
    return new AuthCertificate(commonName, serial, 30, 2048, AuthCertificate::CERT_ENC_X509_ASN,
                               AuthCertificate::KEX_ALGO_RSA,
                               AuthCertificate::CERT_FINGERPRINT_SHA256);
}

// The call-control medium in small: listens to its RTP session and its
// negotiator, and hands every DTLS datagram to the negotiator with
// applyKeysToSession before and after, under its own mutex.
class Medium : public FakeRtpSessionListener, public DtlsNegotiatorListener {
public:
    Medium(AuthCertificate* certificate, RtpSession* session)
        : session_(session), negotiator_(new DtlsNegotiator(certificate, this)) {
        session_->setListener(this);
    }
    ~Medium() override {
        session_->setListener(nullptr);
        negotiator_->release();
    }
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    void onDtlsData(RtpSession* session, const unsigned char* data, int length,
                    uint32_t arrivalMs) override {
        FakeRtpSessionListener::onDtlsData(session, data, length, arrivalMs);
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->applyKeysToSession(session);
        negotiator_->onDatagram(data, length);
        negotiator_->applyKeysToSession(session);
    }

    void onRtcpDtlsData(RtpSession* session, const unsigned char* data, int length,
                        uint32_t) override {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->applyKeysToSession(session);
        negotiator_->onRtcpDatagram(data, length);
        negotiator_->applyKeysToSession(session);
    }

    void dtlsStarted(int role) override { record("started", role); }
    void dtlsFailed(int role) override { record("failed", role); }
    void dtlsKeysChanged(int role) override { record("keys", role); }

    // What SDP brings, then the keys applied, as the medium does it.
    void offerAnswer(int role, const AuthCertificate* peer, bool resume = true) {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->setRole(role);
        if (peer) {
            negotiator_->setRemoteFingerprint(peer->getFingerprintType(), peer->getFingerprint());
        }
        negotiator_->applyKeysToSession(session_);
        if (resume) negotiator_->resumeDelayedHandshake();
    }
    void setFingerprint(int hash, const UniStr& text) {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->setRemoteFingerprint(hash, text);
        negotiator_->applyKeysToSession(session_);
    }
    void apply() {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->applyKeysToSession(session_);
    }
    // Drives the connection's tick by hand (tests without the executor).
    void tick() {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        if (DtlsConnection* connection = negotiator_->getConnection()) connection->call();
        if (DtlsConnection* connection = negotiator_->getRtcpConnection()) connection->call();
    }
    // The RTCP component's association on or off (SDP settles it before
    // the roles; it takes effect at the next apply).
    void setRtcpComponent(bool on) {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        negotiator_->setRtcpComponent(on);
    }
    int rtcpState() {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        DtlsConnection* connection = negotiator_->getRtcpConnection();
        return connection ? connection->getState() : -1;
    }
    int state() {
        std::lock_guard<std::recursive_mutex> guard(mediumMutex_);
        DtlsConnection* connection = negotiator_->getConnection();
        return connection ? connection->getState() : -1;
    }

    DtlsNegotiator* negotiator() const { return negotiator_; }
    DtlsConnection* connection() const { return negotiator_->getConnection(); }
    RtpSession* session() const { return session_; }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> guard(eventMutex_);
        return events_;
    }
    int countEvents(const std::string& name) const {
        std::lock_guard<std::mutex> guard(eventMutex_);
        int found = 0;
        for (const std::string& event : events_) {
            if (event.rfind(name, 0) == 0) ++found;
        }
        return found;
    }

private:
    void record(const char* name, int role) {
        std::lock_guard<std::mutex> guard(eventMutex_);
        events_.push_back(std::string(name) + ":" + DtlsNegotiator::roleName(role));
    }

    RtpSession* const session_;
    DtlsNegotiator* const negotiator_;
    std::recursive_mutex mediumMutex_;
    mutable std::mutex eventMutex_;  // never held while calling the negotiator
    std::vector<std::string> events_;
};

// RFC 5764 section 4.2 layout of the 60 bytes of keying material: each side's
// write master key followed by its write master salt.
struct SrtpKeys {
    std::vector<unsigned char> client;
    std::vector<unsigned char> server;
};
inline SrtpKeys splitKeyingMaterial(const std::vector<unsigned char>& material) {
    SrtpKeys keys;
    keys.client.assign(material.begin(), material.begin() + 16);
    keys.client.insert(keys.client.end(), material.begin() + 32, material.begin() + 46);
    keys.server.assign(material.begin() + 16, material.begin() + 32);
    keys.server.insert(keys.server.end(), material.begin() + 46, material.begin() + 60);
    return keys;
}

inline SrtpContext makeContext(const std::vector<unsigned char>& keyAndSalt, bool outbound) {
    SrtpContext context = nullptr;
    SrtpProfileInfo info;
    SrtpProcessor::createSrtpContext(SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, outbound,
                                     0, keyAndSalt.data(), static_cast<int>(keyAndSalt.size()),
                                     &context, &info);
    return context;
}

inline std::string toHex(const unsigned char* bytes, size_t length, bool upper) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof(digits), upper ? "%02X" : "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

inline std::vector<unsigned char> fromHex(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// --- DTLS records ----------------------------------------------------------------

constexpr int kRecordHeader = 13;
constexpr int kHandshakeHeader = 12;
constexpr uint8_t kContentAlert = 21;
constexpr uint8_t kContentHandshake = 22;
constexpr uint8_t kClientHello = 1;
constexpr uint16_t kExtensionUseSrtp = 14;

struct Record {
    uint8_t type;
    std::vector<unsigned char> body;
};

// The records of one datagram; stops at the first that does not fit.
inline std::vector<Record> splitRecords(const std::vector<unsigned char>& datagram) {
    std::vector<Record> records;
    size_t offset = 0;
    while (offset + kRecordHeader <= datagram.size()) {
        const size_t length = (size_t{datagram[offset + 11]} << 8) | datagram[offset + 12];
        if (offset + kRecordHeader + length > datagram.size()) break;
        records.push_back({datagram[offset],
                           {datagram.begin() + offset + kRecordHeader,
                            datagram.begin() + offset + kRecordHeader + length}});
        offset += kRecordHeader + length;
    }
    return records;
}

inline bool isClientHello(const std::vector<unsigned char>& datagram) {
    const auto records = splitRecords(datagram);
    return !records.empty() && records[0].type == kContentHandshake &&
           records[0].body.size() > kHandshakeHeader && records[0].body[0] == kClientHello;
}

// The body of one extension of an unfragmented ClientHello; false when the
// datagram holds none (or no such extension).
inline bool findClientHelloExtension(const std::vector<unsigned char>& datagram, uint16_t type,
                                     std::vector<unsigned char>* body) {
    if (!isClientHello(datagram)) return false;
    const std::vector<Record> records = splitRecords(datagram);
    const std::vector<unsigned char>& message = records[0].body;
    size_t at = kHandshakeHeader + 2 + 32;  // version, random
    auto skip = [&](int lengthBytes) {
        if (at + lengthBytes > message.size()) return false;
        size_t length = 0;
        for (int i = 0; i < lengthBytes; ++i) length = (length << 8) | message[at + i];
        at += lengthBytes + length;
        return at <= message.size();
    };
    // session id, cookie, cipher suites, compression methods
    if (!skip(1) || !skip(1) || !skip(2) || !skip(1)) return false;
    if (at + 2 > message.size()) return false;
    const size_t end = at + 2 + ((size_t{message[at]} << 8) | message[at + 1]);
    at += 2;
    while (at + 4 <= end && end <= message.size()) {
        const uint16_t extension = static_cast<uint16_t>((message[at] << 8) | message[at + 1]);
        const size_t length = (size_t{message[at + 2]} << 8) | message[at + 3];
        if (at + 4 + length > end) return false;
        if (extension == type) {
            body->assign(message.begin() + at + 4, message.begin() + at + 4 + length);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// The same single-record, unfragmented ClientHello with the body of one
// extension replaced and every length (extension, extension list, message,
// fragment, record) following; empty when the datagram is no such
// ClientHello or lacks the extension.
inline std::vector<unsigned char> replaceClientHelloExtension(
    const std::vector<unsigned char>& datagram, uint16_t type,
    const std::vector<unsigned char>& newBody) {
    const auto records = splitRecords(datagram);
    if (records.size() != 1 || !isClientHello(datagram)) return {};
    const size_t message = kRecordHeader;
    size_t at = message + kHandshakeHeader + 2 + 32;
    auto skip = [&](int lengthBytes) {
        if (at + lengthBytes > datagram.size()) return false;
        size_t length = 0;
        for (int i = 0; i < lengthBytes; ++i) length = (length << 8) | datagram[at + i];
        at += lengthBytes + length;
        return at <= datagram.size();
    };
    if (!skip(1) || !skip(1) || !skip(2) || !skip(1) || at + 2 > datagram.size()) return {};
    const size_t listLengthAt = at;
    const size_t end = at + 2 + ((size_t{datagram[at]} << 8) | datagram[at + 1]);
    at += 2;
    while (at + 4 <= end && end <= datagram.size()) {
        const uint16_t extension = static_cast<uint16_t>((datagram[at] << 8) | datagram[at + 1]);
        const size_t length = (size_t{datagram[at + 2]} << 8) | datagram[at + 3];
        if (at + 4 + length > end) return {};
        if (extension != type) {
            at += 4 + length;
            continue;
        }
        std::vector<unsigned char> out(datagram.begin(), datagram.begin() + at + 4);
        out.insert(out.end(), newBody.begin(), newBody.end());
        out.insert(out.end(), datagram.begin() + at + 4 + length, datagram.end());
        const long delta = static_cast<long>(newBody.size()) - static_cast<long>(length);
        auto adjust = [&](size_t position, int bytes) {
            unsigned long value = 0;
            for (int i = 0; i < bytes; ++i) value = (value << 8) | out[position + i];
            value = static_cast<unsigned long>(static_cast<long>(value) + delta);
            for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
                out[position + i] = static_cast<unsigned char>(value);
            }
        };
        adjust(at + 2, 2);        // the extension
        adjust(listLengthAt, 2);  // the extension list
        adjust(message + 1, 3);   // the handshake message
        adjust(message + 9, 3);   // its fragment
        adjust(11, 2);            // the record
        return out;
    }
    return {};
}

// A plaintext fatal alert at epoch 0, as anyone on the path can inject it.
inline std::vector<unsigned char> plaintextAlert(uint8_t description, uint16_t version = 0xFEFD) {
    return {kContentAlert,
            static_cast<unsigned char>(version >> 8),
            static_cast<unsigned char>(version),
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0x40,
            0,
            2,
            2,
            description};
}

}  // namespace dtls_test
