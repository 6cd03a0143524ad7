#pragma once

#include <gtest/gtest.h>

#include "base/thread/UniThread.h"
#include "rtp/packet/PacketRtp.h"
#include "rtp/session/RtpSession.h"
#include "rtp/srtp/SrtpProcessor.h"

namespace rtp_test {

// A context for one direction of the 80-bit AES-128 suite; its 30 key bytes
// follow from the seed, so two seeds give two different keys.
inline SrtpContext makeSrtpContext(bool outbound, unsigned char seed, SrtpProfileInfo* info) {
    unsigned char key[30];
    for (int i = 0; i < 30; ++i) key[i] = static_cast<unsigned char>(seed * 31 + i);
    SrtpContext context = nullptr;
    EXPECT_TRUE(SrtpProcessor::createSrtpContext(
        SrtpProcessor::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, outbound, 0, key, 30, &context, info));
    return context;
}

// Keys through the sessions' key operations: a sends with seed 1, b with seed 2.
inline void installKeyPair(RtpSession* a, RtpSession* b) {
    SrtpProfileInfo info;
    ASSERT_TRUE(a->setKeyEncrypt(makeSrtpContext(true, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyDecrypt(makeSrtpContext(false, 1, &info), &info, true));
    ASSERT_TRUE(b->setKeyEncrypt(makeSrtpContext(true, 2, &info), &info, true));
    ASSERT_TRUE(a->setKeyDecrypt(makeSrtpContext(false, 2, &info), &info, true));
}

// sendRtpPacket; a full transmit queue (a slow sanitizer build) asks the
// producer to wait, so nothing is lost on the way.
inline int sendRtpWaitingForRoom(RtpSession* session, PacketRtp& rtp) {
    int result = session->sendRtpPacket(rtp);
    for (int tries = 0; result == RtpSession::ERROR_CANNOT_QUEUE && tries < 1000; ++tries) {
        UniThread::sleepMs(1);
        result = session->sendRtpPacket(rtp);
    }
    return result;
}

}  // namespace rtp_test
