#pragma once

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"
#include "rtp/srtp/SrtpCryptoSuites.h"

#include <cstdint>
#include <vector>

class Packet;
class PacketRtp;
class PacketRtcp;
class RtpStats;
class UniLogger;

// libsrtp's session handle (srtp_t is srtp_ctx_t_*), declared here so that
// includers need not see the library's header.
struct srtp_ctx_t_;
using SrtpContext = srtp_ctx_t_*;

// What a context protects with: the suite name (a constant text of the suite
// table, null when none) and the libsrtp / DTLS-SRTP profile number.
struct SrtpProfileInfo {
    const char* suiteName = nullptr;
    uint8_t profile = 0;
};

// Names a processor's owner at the start of the processor's log lines. The
// session's description changes as the session learns its peer, so it is
// asked for each line rather than copied once.
class SrtpLogDescriber {
public:
    virtual UniStr describe() const = 0;

protected:
    ~SrtpLogDescriber() = default;
};

// Protects a session's outgoing RTP/RTCP and unprotects incoming packets in
// place with libsrtp, keeps the SRTP contexts of the two directions, counts
// results into the session's statistics and keeps a mask of error states that
// the session reports when it closes. One recursive mutex serialises every
// operation, so a context replacement never overlaps a protect or unprotect.
// Keys are never logged: only suite names, sizes and statuses.
class SrtpProcessor : public SrtpCryptoSuites {
public:
    // Session-parameter flags of createSrtpContext (RFC 4568 names).
    static constexpr int PARAM_UNENCRYPTED_SRTP = 1;
    static constexpr int PARAM_UNENCRYPTED_SRTCP = 2;
    static constexpr int PARAM_UNAUTHENTICATED_SRTP = 4;
    static constexpr int PARAM_UNAUTHENTICATED_SRTCP = 8;
    // How far behind the newest received packet an SRTP packet is still taken
    // (the replay list). A repair answering a NACK comes a round trip and more
    // after the packets sent behind its original, and a session holds a gap
    // for it up to a second at up to two packets a millisecond; libsrtp's
    // default of 128 refused repairs as replays once they came 64 ms late at
    // that rate, while their gap was still waited for.
    static constexpr int kReplayWindowPackets = 2048;

    // State flags: four bits per channel (idle, failing, healed, failed after
    // success). A success clears idle, or turns failing into healed; a failure
    // turns idle into failing, sets failed-after-success when neither idle nor
    // failing is set, and changes nothing while failing.
    static constexpr uint16_t STATE_RTP_PROTECT_IDLE = 0x80;
    static constexpr uint16_t STATE_RTP_PROTECT_FAILING = 0x2;
    static constexpr uint16_t STATE_RTP_PROTECT_HEALED = 0x8;
    static constexpr uint16_t STATE_RTP_PROTECT_FAILED_AFTER_SUCCESS = 0x20;
    static constexpr uint16_t STATE_RTP_UNPROTECT_IDLE = 0x40;
    static constexpr uint16_t STATE_RTP_UNPROTECT_FAILING = 0x1;
    static constexpr uint16_t STATE_RTP_UNPROTECT_HEALED = 0x4;
    static constexpr uint16_t STATE_RTP_UNPROTECT_FAILED_AFTER_SUCCESS = 0x10;
    static constexpr uint16_t STATE_RTCP_PROTECT_IDLE = 0x8000;
    static constexpr uint16_t STATE_RTCP_PROTECT_FAILING = 0x200;
    static constexpr uint16_t STATE_RTCP_PROTECT_HEALED = 0x800;
    static constexpr uint16_t STATE_RTCP_PROTECT_FAILED_AFTER_SUCCESS = 0x2000;
    static constexpr uint16_t STATE_RTCP_UNPROTECT_IDLE = 0x4000;
    static constexpr uint16_t STATE_RTCP_UNPROTECT_FAILING = 0x100;
    static constexpr uint16_t STATE_RTCP_UNPROTECT_HEALED = 0x400;
    static constexpr uint16_t STATE_RTCP_UNPROTECT_FAILED_AFTER_SUCCESS = 0x1000;
    static constexpr uint16_t STATE_INITIAL = 0xC0C0;
    static constexpr uint16_t STATE_MASK_IDLE = 0xC0C0;
    // Failing or failed-after-success on any channel: the close summary's ERROR level.
    static constexpr uint16_t STATE_MASK_ERRORS = 0x3333;

    // Channels, for lastStatus().
    enum Channel {
        CHANNEL_PROTECT_RTP = 0,
        CHANNEL_UNPROTECT_RTP,
        CHANNEL_PROTECT_RTCP,
        CHANNEL_UNPROTECT_RTCP,
        CHANNEL_COUNT
    };

    // owner (may be null) only names log lines; statistics (may be null)
    // receive the SRTP counters. The first processor of the process starts
    // setting libsrtp up on a worker thread; the first context
    // (createSrtpContext) waits for it, so no packet is protected before.
    SrtpProcessor(const SrtpLogDescriber* owner, RtpStats* statistics);
    // Sets the process-wide SRTP library up now, or waits for the set-up a
    // processor started: once for the process, whoever asks first. Its
    // set-up runs the ciphers' self-tests and, over NSS, loads NSS's modules,
    // some 13 ms that the program's start does not spend. True when this call
    // ran the set-up, false when it was started before.
    static bool prepareLibrary();
    // True once a processor or a context has started the set-up.
    static bool librarySetUpStarted();
    SrtpProcessor(const SrtpProcessor&) = delete;
    SrtpProcessor& operator=(const SrtpProcessor&) = delete;
    virtual ~SrtpProcessor();

    // Protect in place; the packet's length grows by the trailer within its
    // buffer (BUF_OVERRUN when the buffer lacks room, nothing written). Results:
    // CRYPTO_RES_OK, _MISSING_KEYS, _BUF_OVERRUN, _INTERNAL (libsrtp refused or
    // the packet is too short to be RTP/RTCP).
    int protectRtp(PacketRtp& packet);
    int protectRtcp(PacketRtcp& packet);
    // Unprotect in place; the length shrinks to the plain packet. Results:
    // CRYPTO_RES_OK; _DUPLICATE (replayed: counted, packet restored);
    // _INTERNAL (undecipherable, an RTP packet that fails authentication
    // included: counted, restored); for SRTCP _AUTH_FAILED (authentication
    // failed: counted as undecipherable, restored; the compound is dropped
    // whole); _MISSING_KEYS. Anything but OK means the caller drops it.
    int unprotectRtp(PacketRtp& packet);
    int unprotectRtcp(PacketRtcp& packet);

    // The same on a bare buffer: data holds *length valid bytes in a buffer
    // of capacity bytes; *length is updated on success.
    int protectRtp(unsigned char* data, int* length, int capacity);
    int protectRtcp(unsigned char* data, int* length, int capacity);
    int unprotectRtp(unsigned char* data, int* length, int capacity);
    int unprotectRtcp(unsigned char* data, int* length, int capacity);

    // Install a context, taking its ownership, and keep a copy of the info;
    // the previous context of that direction is deallocated. A null context
    // removes the direction's keys (its operations answer MISSING_KEYS) and
    // answers false; a context without info is freed and refused (false).
    bool setEncryptContext(SrtpContext context, const SrtpProfileInfo* info);
    bool setDecryptContext(SrtpContext context, const SrtpProfileInfo* info);
    // RTCP keyed apart from RTP: DTLS-SRTP without RTP/RTCP multiplexing
    // runs a second association on the RTCP port whose keys protect SRTCP
    // alone (RFC 5764 section 4.1). On: RTCP uses only the RTCP contexts
    // below (none yet: MISSING_KEYS, so RTCP never goes out under the RTP
    // keys the peer would not accept). Off: RTCP uses the RTP contexts again
    // and the RTCP ones are freed.
    void setSeparateRtcp(bool on);
    bool isSeparateRtcp();
    // As setEncryptContext / setDecryptContext, for RTCP in the separate mode.
    bool setRtcpEncryptContext(SrtpContext context, const SrtpProfileInfo* info);
    bool setRtcpDecryptContext(SrtpContext context, const SrtpProfileInfo* info);
    // The session's key reset: only ever called with none; answers true and
    // leaves the installed contexts alone.
    bool setEncryptStream(const void* none);
    bool setDecryptStream(const void* none);

    // The suite bit of the installed info (cryptoSuiteFromName), 0 without context.
    int encryptSuite();
    int decryptSuite();

    // "SRTP Profile encrypt: [\"<suite>\" id:<profile>] decrypt: [invalid]".
    UniStr describe();

    uint16_t getStateFlags();
    // Last libsrtp status of a channel (0 before the first call).
    int lastStatus(Channel channel);

    // A new context for one direction from a suite bit (2, 4, 512 or 1024),
    // session-parameter flags and the master key followed by the master salt
    // (30 bytes for the 128-bit suites, 46 for the 256-bit ones). Any other
    // suite or length fails (false, outputs untouched). The key bytes are only
    // read; the copy made for libsrtp is erased before returning.
    static bool createSrtpContext(int suite, bool outbound, int sessionParamFlags,
                                  const unsigned char* key, int keyLength, SrtpContext* context,
                                  SrtpProfileInfo* info);
    // Deallocates the context (when present) and clears the info (when given).
    static void freeSrtpContext(SrtpContext context, SrtpProfileInfo* info);
    // Master key + salt bytes that a keyed suite needs, 0 for other suites.
    static int keyLengthOfSuite(int suite);

private:
    struct Direction {
        SrtpContext context = nullptr;
        SrtpProfileInfo info;
    };

    int protect(Channel channel, unsigned char* data, int* length, int capacity);
    int unprotect(Channel channel, unsigned char* data, int* length, int capacity);
    int protectPacket(Channel channel, Packet& packet);
    int unprotectPacket(Channel channel, Packet& packet);
    bool install(Direction& direction, SrtpContext context, const SrtpProfileInfo* info,
                 const char* which, const UniStr& prefix);
    // install under the mutex, with the log prefix taken before it.
    bool installLocked(Direction& direction, SrtpContext context, const SrtpProfileInfo* info,
                       const char* which);
    void noteResult(Channel channel, int result);
    UniStr logPrefix() const;

    UniMutex mutex_;
    UniLogger* logger_;
    const SrtpLogDescriber* owner_;
    RtpStats* statistics_;
    // The contexts that protect (unprotect) a channel's packets.
    Direction& sending(bool rtcp) { return rtcp && separateRtcp_ ? rtcpEncrypt_ : encrypt_; }
    Direction& receiving(bool rtcp) { return rtcp && separateRtcp_ ? rtcpDecrypt_ : decrypt_; }

    Direction encrypt_;
    Direction decrypt_;
    Direction rtcpEncrypt_;
    Direction rtcpDecrypt_;
    bool separateRtcp_ = false;
    int lastStatus_[CHANNEL_COUNT] = {0, 0, 0, 0};
    uint16_t stateFlags_ = STATE_INITIAL;
    // The bytes of a packet being unprotected, restored when unprotection fails.
    std::vector<unsigned char> saved_;
};
