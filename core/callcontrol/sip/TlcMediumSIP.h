#pragma once

#include <concepts>

#include "base/object/UniRef.h"
#include "base/thread/UniMutex.h"
#include "callcontrol/sdp/TlcMediumSDP.h"

#include "callcontrol/sip/TlcSipMediumSignalling.h"

class Capability;

// The medium of a SIP call. It writes its m= section into this side's
// descriptions, decides which negotiable elements the dialog's state lets it
// negotiate, keeps the output capability the negotiation suggested, lets the
// presentation medium follow the token when the call emulates H.239 with
// RFC 4796 content, and asks the far end for fast updates and bit rates by
// INFO ("application/media_control+xml") when RTCP feedback is not used.
//
// SIP media have no channel objects.
//
// Threads: everything runs on the call thread; the INFO mutex guards the two
// INFO transactions and the sending.
class TlcMediumSIP : public TlcMediumSDP {
public:
    static constexpr const char* kMediaControlType = "application/media_control+xml";

    // Made by its call, which is both the SDP call and the signalling the
    // medium uses: the signalling side is kept typed from here on.
    template <class Call>
    requires std::derived_from<Call, TlcCallSDP> && std::derived_from<Call, TlcSipMediumSignalling>
    TlcMediumSIP(Call* call, int mediumType, TlcRetryTimerFactory* timers = nullptr)
        : TlcMediumSIP(call, call, mediumType, timers) {}
    TlcMediumSIP(TlcCallSDP* call, TlcSipMediumSignalling* signalling, int mediumType,
                 TlcRetryTimerFactory* timers = nullptr);

    // The INFO bodies: RFC 5168 picture fast update, and the bit-rate request
    // of a medium type ("" for a type without one).
    static UniStr fastUpdateInfoBody();
    static UniStr changeBitrateInfoBody(int mediumType, int bps);
    // "ac_primitive", "vc_primitive", "vcpres_primitive", null otherwise.
    static const char* primitiveName(int mediumType);

    // TlcMedium.
    int getNegotiableElementsMask() const override;
    Capability* getSuggestedCapabilityOut() const override;
    Capability* getCurrentRxCapability() const override;
    void setSuggestedCapabilityOut(const Capability* capability) override;
    int getSecurityMask() const override { return SECURITY_RTP | SECURITY_SRTP; }
    void onNegotiationApplied() override;
    // TlcMediumSDP.
    void writeLocalSDP(SDPDescSession* description, int flags) override;

protected:
    ~TlcMediumSIP() override;
    TlcInChannel* createInChannel(const Capability*) override { return nullptr; }
    TlcOutChannel* createOutChannel(const Capability*) override { return nullptr; }
    bool requestFastUpdateImpl() override;
    int requestChangeBitrateImpl(int bps) override;

private:
    // The call's signalling side, or null once the medium lost its call.
    TlcSipMediumSignalling* signalling() const;
    // The signalling side of call (held by the caller), or null without one.
    TlcSipMediumSignalling* signallingOf(const UniRef<TlcCallSDP>& call) const {
        return call ? signalling_ : nullptr;
    }
    void writePresentationForm(SDPDescSession& description, int section);

    TlcSipMediumSignalling* const signalling_;  // the call's; lives as long as it
    mutable UniMutex infoMutex_;
    int fastUpdateTransaction_ = 0;    // 0: none (infoMutex_)
    int bitrateTransaction_ = 0;       // 0: none (infoMutex_)
    UniRef<Capability> suggestedOut_;  // data mutex
};
