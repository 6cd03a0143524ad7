#include "rtp/srtp/SrtpProcessor.h"

#include "base/logging/UniLogger.h"
#include "rtp/packet/PacketRtcp.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/shared/RtpStats.h"

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>
#include <initializer_list>
#ifdef UNI_SRTP_OVER_NSS
#include <nss/nss.h>
#endif

#include <string.h>
#include <unistd.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

UniLogger* processorLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitrtp.SrtpProcessor");
    return logger;
}

#ifdef UNI_SRTP_OVER_NSS
// A libsrtp built over NSS opens an NSS context for each cipher it makes and
// shuts it at the cipher's end; the last context's shutdown unloads NSS's
// token modules (softokn, freebl, sqlite), so every call's first context
// loaded and relocated them again. One context held for the process keeps
// them loaded; the flags are the ones libsrtp's own contexts ask for.
void holdNssContext() {
    static NSSInitContext* const held =
        NSS_InitContext("", "", "", "", nullptr,
                        NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                            NSS_INIT_FORCEOPEN | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    if (held == nullptr) processorLogger()->info("NSS could not be held open.");
}
#endif

// libsrtp keeps process-wide state (crypto kernel, debug modules): it is set up
// once, by whoever needs it first, and never torn down while contexts may live.
// When another part of the process initialised libsrtp before us, srtp_init
// answers an error although the library is ready; so a failure here is
// reported, and context creation finds out for itself whether it can proceed
// (libsrtp refuses a context without its ciphers, and the keying that asked
// fails).
void setUpSrtpLibrary() {
#ifdef UNI_SRTP_OVER_NSS
    holdNssContext();
#endif
    const srtp_err_status_t status = srtp_init();
    if (status == srtp_err_status_ok) {
        processorLogger()->info("SRTP initialized.");
    } else {
        processorLogger()->error("SRTP initialization failed with error %d.",
                                 static_cast<int>(status));
    }
}

// The set-up costs its self-tests and, over NSS, the loading of NSS's modules:
// milliseconds that the program's start does not need to spend. The first
// session starts it on a worker, so that it runs while the call's keys are
// negotiated; the first context waits for it, or runs it itself when no
// worker took it. Never destroyed: the worker may still run when the
// program's statics go, so the program's end waits for it instead.
class SrtpLibrarySetUp {
public:
    static SrtpLibrarySetUp& instance() {
        static SrtpLibrarySetUp* const setUp = new SrtpLibrarySetUp();
        return *setUp;
    }

    void startInBackground() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (state_ != State::NOT_STARTED) return;
        try {
            worker_ = std::thread([this] {
                setUpSrtpLibrary();
                finish();
            });
            workerProcess_ = getpid();
            state_ = State::RUNNING;
            std::atexit([] { instance().waitForWorker(); });
        } catch (const std::system_error&) {
            // No thread to be had: the first context sets the library up itself.
        }
    }

    // Sets up, or waits for the worker's set-up; true when this call ran it.
    bool ensure() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (state_ == State::NOT_STARTED) {
            state_ = State::RUNNING;
            lock.unlock();
            setUpSrtpLibrary();
            finish();
            return true;
        }
        done_.wait(lock, [this] { return state_ == State::DONE; });
        return false;
    }

    bool started() {
        std::lock_guard<std::mutex> guard(mutex_);
        return state_ != State::NOT_STARTED;
    }

private:
    enum class State { NOT_STARTED, RUNNING, DONE };

    SrtpLibrarySetUp() {
        // Made before the exit handler is registered, so that the logger
        // outlives the worker's last line.
        processorLogger();
    }

    void finish() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            state_ = State::DONE;
        }
        done_.notify_all();
    }

    // A forked child that exits has no worker of its own to wait for.
    void waitForWorker() {
        if (worker_.joinable() && getpid() == workerProcess_) worker_.join();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    State state_ = State::NOT_STARTED;
    std::thread worker_;
    pid_t workerProcess_ = 0;
};

// libsrtp / DTLS-SRTP profile numbers of the keyed suites (RFC 5764).
constexpr uint8_t kProfileAes128Sha1_80 = 1;
constexpr uint8_t kProfileAes128Sha1_32 = 2;
constexpr uint8_t kProfileAes256Sha1_80 = 3;
constexpr uint8_t kProfileAes256Sha1_32 = 4;

// libsrtp2 does not enumerate the AES-256 profiles, so their key sizes are
// fixed here: a 256-bit master key and the usual 112-bit master salt.
constexpr int kAes256MasterKeyBytes = 32;
constexpr int kMasterSaltBytes = 14;
constexpr int kMaxMasterKeyAndSalt = kAes256MasterKeyBytes + kMasterSaltBytes;

uint8_t profileOfSuite(int suite) {
    switch (suite) {
        case SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80:
            return kProfileAes128Sha1_80;
        case SrtpCryptoSuites::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32:
            return kProfileAes128Sha1_32;
        case SrtpCryptoSuites::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80:
            return kProfileAes256Sha1_80;
        case SrtpCryptoSuites::CRYPTO_SUITE_AES_256_CM_HMAC_SHA1_32:
            return kProfileAes256Sha1_32;
        default:
            return 0;
    }
}

// What protect appends, per profile, without MKI: the RTP auth tag, and for
// RTCP the E flag with the SRTCP index (4 bytes) plus the tag, which is 80
// bits for every profile here (RFC 4568 keeps SRTCP at 80 bits for _32).
constexpr int kSrtcpIndexBytes = 4;
constexpr int kTag80Bytes = 10;
constexpr int kTag32Bytes = 4;

int rtpTrailerOfProfile(uint8_t profile) {
    return (profile == kProfileAes128Sha1_32 || profile == kProfileAes256Sha1_32) ? kTag32Bytes
                                                                                  : kTag80Bytes;
}

int rtcpTrailerOfProfile(uint8_t) {
    return kSrtcpIndexBytes + kTag80Bytes;
}

// Clears the encryption or authentication bit of a security service.
srtp_sec_serv_t withoutService(srtp_sec_serv_t services, int service) {
    return static_cast<srtp_sec_serv_t>(static_cast<int>(services) & ~service);
}

// Without authentication the tag must go too: libsrtp strips the policy's tag
// length on unprotect whether or not the service is on, so the null
// authenticator with no tag is what keeps both sides of the packet in step.
void withoutAuthentication(srtp_crypto_policy_t& policy) {
    policy.sec_serv = withoutService(policy.sec_serv, sec_serv_auth);
    policy.auth_type = SRTP_NULL_AUTH;
    policy.auth_key_len = 0;
    policy.auth_tag_len = 0;
}

// The smallest RTP packet libsrtp may be handed: fixed header, CSRCs and the
// header extension all inside the packet.
bool rtpHeaderFits(const unsigned char* data, int length) {
    if (length < PacketRtp::FIXED_HEADER_SIZE) return false;
    if ((data[0] >> 6) != 2) return false;
    int header = PacketRtp::FIXED_HEADER_SIZE + 4 * (data[0] & 0x0F);
    if ((data[0] & 0x10) != 0) {
        if (length < header + PacketRtp::EXTENSION_HEAD_SIZE) return false;
        const int words = (data[header + 2] << 8) | data[header + 3];
        header += PacketRtp::EXTENSION_HEAD_SIZE + 4 * words;
    }
    return header <= length;
}

// RTCP: a common head and the sender's SSRC, version 2.
constexpr int kRtcpMinimum = 8;
bool rtcpHeaderFits(const unsigned char* data, int length) {
    return length >= kRtcpMinimum && (data[0] >> 6) == 2;
}

struct ChannelBits {
    uint16_t idle;
    uint16_t failing;
    uint16_t healed;
    uint16_t failedAfterSuccess;
};

constexpr ChannelBits kChannelBits[SrtpProcessor::CHANNEL_COUNT] = {
    {SrtpProcessor::STATE_RTP_PROTECT_IDLE, SrtpProcessor::STATE_RTP_PROTECT_FAILING,
     SrtpProcessor::STATE_RTP_PROTECT_HEALED,
     SrtpProcessor::STATE_RTP_PROTECT_FAILED_AFTER_SUCCESS},
    {SrtpProcessor::STATE_RTP_UNPROTECT_IDLE, SrtpProcessor::STATE_RTP_UNPROTECT_FAILING,
     SrtpProcessor::STATE_RTP_UNPROTECT_HEALED,
     SrtpProcessor::STATE_RTP_UNPROTECT_FAILED_AFTER_SUCCESS},
    {SrtpProcessor::STATE_RTCP_PROTECT_IDLE, SrtpProcessor::STATE_RTCP_PROTECT_FAILING,
     SrtpProcessor::STATE_RTCP_PROTECT_HEALED,
     SrtpProcessor::STATE_RTCP_PROTECT_FAILED_AFTER_SUCCESS},
    {SrtpProcessor::STATE_RTCP_UNPROTECT_IDLE, SrtpProcessor::STATE_RTCP_UNPROTECT_FAILING,
     SrtpProcessor::STATE_RTCP_UNPROTECT_HEALED,
     SrtpProcessor::STATE_RTCP_UNPROTECT_FAILED_AFTER_SUCCESS},
};

bool isRtcp(SrtpProcessor::Channel channel) {
    return channel == SrtpProcessor::CHANNEL_PROTECT_RTCP ||
           channel == SrtpProcessor::CHANNEL_UNPROTECT_RTCP;
}

void describeDirection(UniStr& text, SrtpContext context, const SrtpProfileInfo& info) {
    if (context == nullptr || info.suiteName == nullptr) {
        text += "[invalid]";
        return;
    }
    text += "[\"";
    text += info.suiteName;
    text += "\" id:";
    text += static_cast<unsigned>(info.profile);
    text += "]";
}

}  // namespace

bool SrtpProcessor::prepareLibrary() {
    return SrtpLibrarySetUp::instance().ensure();
}

bool SrtpProcessor::librarySetUpStarted() {
    return SrtpLibrarySetUp::instance().started();
}

SrtpProcessor::SrtpProcessor(const SrtpLogDescriber* owner, RtpStats* statistics)
    : logger_(processorLogger()), owner_(owner), statistics_(statistics) {
    SrtpLibrarySetUp::instance().startInBackground();
}

SrtpProcessor::~SrtpProcessor() {
    if (statistics_ != nullptr && statistics_->rxSrtpDecryptErrors.get() > 0) {
        logger_->error("%s: Failed to decrypt %d SRTP packets.", logPrefix().c_str(),
                       statistics_->rxSrtpDecryptErrors.get());
    }
    std::lock_guard<UniMutex> guard(mutex_);
    for (Direction* direction : {&encrypt_, &decrypt_, &rtcpEncrypt_, &rtcpDecrypt_}) {
        freeSrtpContext(direction->context, &direction->info);
        direction->context = nullptr;
    }
}

// The owner's description starts every line. It is built before the
// processor's mutex is taken, so that no lock order between owner and
// processor arises from logging.
UniStr SrtpProcessor::logPrefix() const {
    if (owner_ != nullptr) return owner_->describe();
    return UniStr("SrtpProcessor");
}

// ---------------------------------------------------------------- contexts

int SrtpProcessor::keyLengthOfSuite(int suite) {
    switch (profileOfSuite(suite)) {
        case kProfileAes128Sha1_80:
            return static_cast<int>(
                srtp_profile_get_master_key_length(srtp_profile_aes128_cm_sha1_80) +
                srtp_profile_get_master_salt_length(srtp_profile_aes128_cm_sha1_80));
        case kProfileAes128Sha1_32:
            return static_cast<int>(
                srtp_profile_get_master_key_length(srtp_profile_aes128_cm_sha1_32) +
                srtp_profile_get_master_salt_length(srtp_profile_aes128_cm_sha1_32));
        case kProfileAes256Sha1_80:
        case kProfileAes256Sha1_32:
            return kAes256MasterKeyBytes + kMasterSaltBytes;
        default:
            return 0;
    }
}

bool SrtpProcessor::createSrtpContext(int suite, bool outbound, int sessionParamFlags,
                                      const unsigned char* key, int keyLength, SrtpContext* context,
                                      SrtpProfileInfo* info) {
    UniLogger* log = processorLogger();
    const uint8_t profile = profileOfSuite(suite);
    if (profile == 0) {
        log->warn("createSrtpContext: suite %s (%d) cannot carry keys.", cryptoSuiteName(suite),
                  suite);
        return false;
    }
    const int expected = keyLengthOfSuite(suite);
    if (key == nullptr || keyLength != expected || expected > kMaxMasterKeyAndSalt) {
        log->warn("createSrtpContext: %s needs %d key and salt bytes, got %d.",
                  cryptoSuiteName(suite), expected, key == nullptr ? 0 : keyLength);
        return false;
    }
    if (context == nullptr) return false;
    SrtpLibrarySetUp::instance().ensure();

    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    srtp_err_status_t status = srtp_err_status_ok;
    switch (profile) {
        case kProfileAes128Sha1_80:
        case kProfileAes128Sha1_32: {
            const srtp_profile_t libProfile = static_cast<srtp_profile_t>(profile);
            status = srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, libProfile);
            if (status == srtp_err_status_ok) {
                status = srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, libProfile);
            }
            break;
        }
        case kProfileAes256Sha1_80:
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
            break;
        case kProfileAes256Sha1_32:
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_32(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
            break;
    }
    if (status != srtp_err_status_ok) {
        log->error("createSrtpContext: no %s policy (status %d).", cryptoSuiteName(suite),
                   static_cast<int>(status));
        return false;
    }

    // Session parameters: the "unencrypted" ones first, then "unauthenticated".
    if (sessionParamFlags & PARAM_UNENCRYPTED_SRTP) {
        policy.rtp.sec_serv = withoutService(policy.rtp.sec_serv, sec_serv_conf);
    }
    if (sessionParamFlags & PARAM_UNENCRYPTED_SRTCP) {
        policy.rtcp.sec_serv = withoutService(policy.rtcp.sec_serv, sec_serv_conf);
    }
    if (sessionParamFlags & PARAM_UNAUTHENTICATED_SRTP) withoutAuthentication(policy.rtp);
    if (sessionParamFlags & PARAM_UNAUTHENTICATED_SRTCP) withoutAuthentication(policy.rtcp);

    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.window_size = kReplayWindowPackets;
    unsigned char keyCopy[kMaxMasterKeyAndSalt];
    std::memcpy(keyCopy, key, static_cast<size_t>(keyLength));
    policy.key = keyCopy;
    policy.next = nullptr;

    srtp_t created = nullptr;
    status = srtp_create(&created, &policy);
    explicit_bzero(keyCopy, sizeof(keyCopy));
    if (status != srtp_err_status_ok || created == nullptr) {
        log->error("createSrtpContext: libsrtp refused the %s %s context (status %d).",
                   cryptoSuiteName(suite), outbound ? "outbound" : "inbound",
                   static_cast<int>(status));
        return false;
    }
    *context = created;
    if (info != nullptr) {
        info->suiteName = cryptoSuiteName(suite);
        info->profile = profile;
    }
    log->debug("createSrtpContext: %s %s context, %d key bytes, session parameters 0x%x.",
               cryptoSuiteName(suite), outbound ? "outbound" : "inbound", keyLength,
               static_cast<unsigned>(sessionParamFlags));
    return true;
}

void SrtpProcessor::freeSrtpContext(SrtpContext context, SrtpProfileInfo* info) {
    if (context != nullptr) srtp_dealloc(context);
    if (info != nullptr) *info = SrtpProfileInfo();
}

bool SrtpProcessor::install(Direction& direction, SrtpContext context, const SrtpProfileInfo* info,
                            const char* which, const UniStr& prefix) {
    if (context == nullptr) {
        freeSrtpContext(direction.context, &direction.info);
        direction.context = nullptr;
        logger_->info("%s: SRTP %s context removed.", prefix.c_str(), which);
        return false;
    }
    if (info == nullptr || info->suiteName == nullptr) {
        // Owned from here on; without its suite the context cannot be described.
        freeSrtpContext(context, nullptr);
        logger_->error("%s: SRTP %s context refused: no profile information.", prefix.c_str(),
                       which);
        return false;
    }
    freeSrtpContext(direction.context, &direction.info);
    direction.context = context;
    direction.info = *info;
    logger_->info("%s: SRTP %s context installed: %s id:%u.", prefix.c_str(), which,
                  info->suiteName, static_cast<unsigned>(info->profile));
    return true;
}

bool SrtpProcessor::installLocked(Direction& direction, SrtpContext context,
                                  const SrtpProfileInfo* info, const char* which) {
    const UniStr prefix = logPrefix();
    std::lock_guard<UniMutex> guard(mutex_);
    return install(direction, context, info, which, prefix);
}

bool SrtpProcessor::setEncryptContext(SrtpContext context, const SrtpProfileInfo* info) {
    return installLocked(encrypt_, context, info, "encrypt");
}

bool SrtpProcessor::setDecryptContext(SrtpContext context, const SrtpProfileInfo* info) {
    return installLocked(decrypt_, context, info, "decrypt");
}

void SrtpProcessor::setSeparateRtcp(bool on) {
    const UniStr prefix = logPrefix();
    std::lock_guard<UniMutex> guard(mutex_);
    if (separateRtcp_ == on) return;
    separateRtcp_ = on;
    if (!on) {
        for (Direction* direction : {&rtcpEncrypt_, &rtcpDecrypt_}) {
            freeSrtpContext(direction->context, &direction->info);
            direction->context = nullptr;
        }
    }
    logger_->info("%s: SRTCP keys %s.", prefix.c_str(),
                  on ? "of their own (RTCP association)" : "those of SRTP");
}

bool SrtpProcessor::isSeparateRtcp() {
    std::lock_guard<UniMutex> guard(mutex_);
    return separateRtcp_;
}

bool SrtpProcessor::setRtcpEncryptContext(SrtpContext context, const SrtpProfileInfo* info) {
    return installLocked(rtcpEncrypt_, context, info, "RTCP encrypt");
}

bool SrtpProcessor::setRtcpDecryptContext(SrtpContext context, const SrtpProfileInfo* info) {
    return installLocked(rtcpDecrypt_, context, info, "RTCP decrypt");
}

bool SrtpProcessor::setEncryptStream(const void*) {
    return true;
}

bool SrtpProcessor::setDecryptStream(const void*) {
    return true;
}

int SrtpProcessor::encryptSuite() {
    std::lock_guard<UniMutex> guard(mutex_);
    return encrypt_.context != nullptr ? cryptoSuiteFromName(encrypt_.info.suiteName) : 0;
}

int SrtpProcessor::decryptSuite() {
    std::lock_guard<UniMutex> guard(mutex_);
    return decrypt_.context != nullptr ? cryptoSuiteFromName(decrypt_.info.suiteName) : 0;
}

UniStr SrtpProcessor::describe() {
    std::lock_guard<UniMutex> guard(mutex_);
    UniStr text("SRTP Profile encrypt: ");
    describeDirection(text, encrypt_.context, encrypt_.info);
    text += " decrypt: ";
    describeDirection(text, decrypt_.context, decrypt_.info);
    return text;
}

uint16_t SrtpProcessor::getStateFlags() {
    std::lock_guard<UniMutex> guard(mutex_);
    return stateFlags_;
}

int SrtpProcessor::lastStatus(Channel channel) {
    std::lock_guard<UniMutex> guard(mutex_);
    if (channel < 0 || channel >= CHANNEL_COUNT) return 0;
    return lastStatus_[channel];
}

void SrtpProcessor::noteResult(Channel channel, int result) {
    const ChannelBits& bits = kChannelBits[channel];
    const bool success = result == CRYPTO_RES_OK || result == CRYPTO_RES_ERR_DUPLICATE;
    if (success) {
        stateFlags_ &= static_cast<uint16_t>(~bits.idle);
        if (stateFlags_ & bits.failing) {
            stateFlags_ = static_cast<uint16_t>((stateFlags_ & ~bits.failing) | bits.healed);
        }
    } else if (stateFlags_ & bits.idle) {
        stateFlags_ = static_cast<uint16_t>((stateFlags_ & ~bits.idle) | bits.failing);
    } else if ((stateFlags_ & bits.failing) == 0) {
        stateFlags_ |= bits.failedAfterSuccess;
    }
}

// ---------------------------------------------------------------- protect

int SrtpProcessor::protect(Channel channel, unsigned char* data, int* length, int capacity) {
    std::lock_guard<UniMutex> guard(mutex_);
    const bool rtcp = isRtcp(channel);
    const Direction& keys = sending(rtcp);
    int result = CRYPTO_RES_OK;
    if (keys.context == nullptr) {
        result = CRYPTO_RES_ERR_MISSING_KEYS;
    } else if (data == nullptr || length == nullptr) {
        result = CRYPTO_RES_ERR_INTERNAL;
    } else if (*length < 0 || *length > capacity) {
        result = CRYPTO_RES_ERR_BUF_OVERRUN;
    } else if (rtcp ? !rtcpHeaderFits(data, *length) : !rtpHeaderFits(data, *length)) {
        result = CRYPTO_RES_ERR_INTERNAL;
    } else {
        // libsrtp writes its trailer after the packet without knowing the
        // buffer: make sure the caller's buffer has that room first.
        const int trailer =
            rtcp ? rtcpTrailerOfProfile(keys.info.profile) : rtpTrailerOfProfile(keys.info.profile);
        if (capacity - *length < trailer) {
            result = CRYPTO_RES_ERR_BUF_OVERRUN;
        } else {
            int newLength = *length;
            const srtp_err_status_t status = rtcp
                                                 ? srtp_protect_rtcp(keys.context, data, &newLength)
                                                 : srtp_protect(keys.context, data, &newLength);
            lastStatus_[channel] = static_cast<int>(status);
            if (status != srtp_err_status_ok) {
                result = CRYPTO_RES_ERR_INTERNAL;
            } else if (newLength < 0 || newLength > capacity) {
                result = CRYPTO_RES_ERR_BUF_OVERRUN;  // cannot happen with the room checked
            } else {
                *length = newLength;
                if (statistics_ != nullptr) {
                    ++(rtcp ? statistics_->txSrtcpEncryptedCount
                            : statistics_->txSrtpEncryptedCount);
                }
            }
        }
    }
    noteResult(channel, result);
    return result;
}

int SrtpProcessor::unprotect(Channel channel, unsigned char* data, int* length, int capacity) {
    std::lock_guard<UniMutex> guard(mutex_);
    const bool rtcp = isRtcp(channel);
    const Direction& keys = receiving(rtcp);
    int result = CRYPTO_RES_OK;
    if (keys.context == nullptr) {
        result = CRYPTO_RES_ERR_MISSING_KEYS;
    } else if (data == nullptr || length == nullptr) {
        result = CRYPTO_RES_ERR_INTERNAL;
    } else if (*length < 0 || *length > capacity) {
        result = CRYPTO_RES_ERR_BUF_OVERRUN;
    } else {
        srtp_err_status_t status = srtp_err_status_bad_param;
        const int original = *length;
        int newLength = original;
        const bool fits = rtcp ? rtcpHeaderFits(data, original) : rtpHeaderFits(data, original);
        if (fits) {
            // A failed unprotect must leave the packet as it came.
            if (saved_.size() < static_cast<size_t>(original)) saved_.resize(original);
            std::memcpy(saved_.data(), data, static_cast<size_t>(original));
            status = rtcp ? srtp_unprotect_rtcp(keys.context, data, &newLength)
                          : srtp_unprotect(keys.context, data, &newLength);
        }
        lastStatus_[channel] = static_cast<int>(status);
        RtpStats* stats = statistics_;
        if (status == srtp_err_status_ok) {
            if (newLength < 0 || newLength > original) {
                result = CRYPTO_RES_ERR_BUF_OVERRUN;  // unprotect never grows a packet
                std::memcpy(data, saved_.data(), static_cast<size_t>(original));
            } else {
                *length = newLength;
                if (stats != nullptr) {
                    ++(rtcp ? stats->rxSrtcpDecryptedCount : stats->rxSrtpDecryptedCount);
                }
            }
        } else {
            if (status == srtp_err_status_replay_fail || status == srtp_err_status_replay_old) {
                result = CRYPTO_RES_ERR_DUPLICATE;
                if (stats != nullptr) {
                    ++(rtcp ? stats->rxSrtcpDuplicateCount : stats->rxSrtpDuplicateCount);
                }
            } else {
                // Nothing that fails is let through: a forged or damaged packet
                // must not reach the session. SRTCP names a failed
                // authentication as such (its caller drops the compound);
                // SRTP counts it with every other undecipherable packet.
                result = rtcp && status == srtp_err_status_auth_fail ? CRYPTO_RES_ERR_AUTH_FAILED
                                                                     : CRYPTO_RES_ERR_INTERNAL;
                if (stats != nullptr) {
                    ++(rtcp ? stats->rxSrtcpDecryptErrors : stats->rxSrtpDecryptErrors);
                }
            }
            if (fits) std::memcpy(data, saved_.data(), static_cast<size_t>(original));
        }
    }
    noteResult(channel, result);
    return result;
}

int SrtpProcessor::protectPacket(Channel channel, Packet& packet) {
    int length = packet.getLength();
    const int result = protect(channel, packet.getData(), &length, packet.getSize());
    if (result == CRYPTO_RES_OK) packet.setLength(length);
    return result;
}

int SrtpProcessor::unprotectPacket(Channel channel, Packet& packet) {
    int length = packet.getLength();
    const int result = unprotect(channel, packet.getData(), &length, packet.getSize());
    if (result == CRYPTO_RES_OK) packet.setLength(length);
    return result;
}

int SrtpProcessor::protectRtp(PacketRtp& packet) {
    return protectPacket(CHANNEL_PROTECT_RTP, packet);
}

int SrtpProcessor::protectRtcp(PacketRtcp& packet) {
    return protectPacket(CHANNEL_PROTECT_RTCP, packet);
}

int SrtpProcessor::unprotectRtp(PacketRtp& packet) {
    return unprotectPacket(CHANNEL_UNPROTECT_RTP, packet);
}

int SrtpProcessor::unprotectRtcp(PacketRtcp& packet) {
    return unprotectPacket(CHANNEL_UNPROTECT_RTCP, packet);
}

int SrtpProcessor::protectRtp(unsigned char* data, int* length, int capacity) {
    return protect(CHANNEL_PROTECT_RTP, data, length, capacity);
}

int SrtpProcessor::protectRtcp(unsigned char* data, int* length, int capacity) {
    return protect(CHANNEL_PROTECT_RTCP, data, length, capacity);
}

int SrtpProcessor::unprotectRtp(unsigned char* data, int* length, int capacity) {
    return unprotect(CHANNEL_UNPROTECT_RTP, data, length, capacity);
}

int SrtpProcessor::unprotectRtcp(unsigned char* data, int* length, int capacity) {
    return unprotect(CHANNEL_UNPROTECT_RTCP, data, length, capacity);
}
