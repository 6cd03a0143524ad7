#pragma once

// A call and its media as offer/answer sees them: every value the SDP code
// reads is a plain member a test sets, every write is recorded. The call also
// plays call control's part around the SDP code: it lays out the sections of
// a local description and remembers the remote m= lines.

#include <map>
#include <string>
#include <vector>

#include "base/object/UniRef.h"
#include "capability/CapSet.h"
#include "net/socket/DSocketAddr.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/offeranswer/SDPCallHandler.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

namespace sdp_test {

class FakeMedium : public SDPMediumHandler {
public:
    struct Resolution {
        int accepted;
        int rejected;
        int rejectedFinal;
    };
    struct Addresses {
        bool set = false;
        DSocketAddr rtp;
        DSocketAddr rtcp;
        int rtcpPort = -1;
        bool sendEmpty = false;
    };

    explicit FakeMedium(int type) : type(type), capsIn(UniRef<CapSet>::adopt(new CapSet())) {}

    // Appends a capability (the set takes its own reference; the caller's
    // first reference is released).
    Capability* add(Capability* cap) {
        capsIn->add(cap);
        cap->release();
        return cap;
    }

    // --- settings a test changes ------------------------------------------
    int type;
    UniRef<CapSet> capsIn;
    int negotiableDirection = DIR_NOT_SET;
    int direction = DIR_RXTX;
    int policy = POLICY_DISABLED;
    int options = 0;
    int transport = SDPTransportProtocol::RTP_AVP;
    std::string label;
    int localPort = -1;
    bool reducedSize = false;
    bool remoteHold = false;
    int heldDirection = 0;
    bool sdesAllowed = false;
    // The negotiator's setup role once it exists, and the local fingerprint.
    int setupRole = SETUP_ACTPASS;
    std::string fingerprint;
    bool negotiator = false;
    // What the RFC 4568 step answers; on success in a local description it
    // writes one crypto attribute.
    bool cryptoResult = false;

    // --- stored and recorded values -----------------------------------------
    int sectionIndex = -1;
    int result = RESULT_NOT_OFFERED;
    int remotePort = -1;
    int remoteDirection = -1;
    std::string pendingAnswer;
    int remoteFeedback = 0;
    std::vector<Resolution> resolutions;
    std::vector<std::string> dtlsEvents;
    int remoteSetup = -1;
    int remoteHash = -1;
    std::string remoteFingerprint;
    bool remoteUpdate = false;
    int resumed = 0;
    int cryptoCalls = 0;
    int cryptoState[3] = {-1, -1, -1};
    UniRef<CapSet> output;
    int outputCapabilityCleared = 0;
    std::map<bool, std::pair<int, int>> bandwidths;  // remote? -> (TIAS, AS)
    int rtpOptionsApplied = 0;
    std::map<bool, Addresses> addresses;  // remote? -> addresses
    std::vector<std::string> vrfo;        // "start", "pt=96:1", "achieve", "invalidate"

    // Sum of the accepted, rejected and finally rejected masks.
    int acceptedMask() const { return fold(&Resolution::accepted); }
    int rejectedMask() const { return fold(&Resolution::rejected); }
    int rejectedFinalMask() const { return fold(&Resolution::rejectedFinal); }

    // --- SDPMediumHandler --------------------------------------------------------
    UniStr getName() override { return UniStr("fake-medium-") + type; }
    int getMediumType() override { return type; }
    CapSet* getNegotiableCapSetIn() override {
        if (capsIn) capsIn->addRef();
        return capsIn.get();
    }
    int getNegotiableDirection() override { return negotiableDirection; }
    int getDirection() override { return direction; }
    void setDirection(int value) override { direction = value; }
    int getEncryptionPolicy() override { return policy; }
    int getTransportOptions() override { return options; }
    int getTransportProtocol() override { return transport; }
    void setTransportProtocol(int value) override { transport = value; }
    UniStr getLabel() override { return UniStr(label.c_str()); }
    int getLocalRtpPort() override { return localPort; }
    bool isReducedSizeRtcpEnabled() override { return reducedSize; }
    bool isRemoteHoldOn() override { return remoteHold; }
    bool areSdesKeysAllowed() override { return sdesAllowed; }
    int getHeldDirection() override { return heldDirection; }
    void setHeldDirection(int value) override { heldDirection = value; }
    int getSectionIndex() override { return sectionIndex; }
    void setSectionIndex(int index) override { sectionIndex = index; }
    int getNegotiationResult() override { return result; }
    void setNegotiationResult(int value) override { result = value; }
    int getRemotePort() override { return remotePort; }
    void setRemotePort(int port) override { remotePort = port; }
    int getRemoteDirection() override { return remoteDirection; }
    void setRemoteDirection(int code) override { remoteDirection = code; }
    UniStr getPendingCapabilityAnswer() override { return UniStr(pendingAnswer.c_str()); }
    void setPendingCapabilityAnswer(const UniStrAbstract& text) override {
        pendingAnswer = text.c_str();
    }
    int getRemoteFeedbackFlags() override { return remoteFeedback; }
    void setRemoteFeedbackFlags(int flags) override { remoteFeedback = flags; }
    void resolveNegotiable(int accepted, int rejected, int rejectedFinal) override {
        resolutions.push_back({accepted, rejected, rejectedFinal});
    }
    bool hasDtlsNegotiator() override { return negotiator; }
    bool initDtlsNegotiator(const char* reason) override {
        if (negotiator || (policy != POLICY_ENABLED && policy != POLICY_REQUIRED)) return false;
        negotiator = true;
        dtlsEvents.push_back(std::string("init:") + reason);
        return true;
    }
    void destroyDtlsNegotiator(const char* reason) override {
        if (negotiator) dtlsEvents.push_back(std::string("destroy:") + reason);
        negotiator = false;
    }
    int getLocalSetupRole() override { return negotiator ? setupRole : SETUP_NONE; }
    UniStr getLocalFingerprint() override { return UniStr(fingerprint.c_str()); }
    void setRemoteDtlsParams(int role, int hash, const UniStrAbstract& text, bool update) override {
        remoteSetup = role;
        remoteHash = hash;
        remoteFingerprint = text.c_str();
        remoteUpdate = update;
    }
    void resumeDelayedHandshake() override { ++resumed; }
    bool applyRemoteCryptoAnswer(SDPDescSession* description, int mediaIndex, int flags) override {
        ++cryptoCalls;
        if (cryptoResult && (flags & SDPDescSession::FLAG_LOCAL)) {
            SDPField* crypto = SDPField::createField(SDPField::TYPE_A, mediaIndex, "crypto");
            crypto->setValue(
                "crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz");
            description->addField(crypto);
            crypto->release();
        }
        return cryptoResult;
    }
    void setCryptoState(int receiveState, int sendState, int code) override {
        cryptoState[0] = receiveState;
        cryptoState[1] = sendState;
        cryptoState[2] = code;
    }
    CapSet* getOutputCapSet() override {
        if (output) output->addRef();
        return output.get();
    }
    void setOutputCapSet(const CapSet* set) override {
        output = set ? UniRef<CapSet>::adopt(set->clone()) : UniRef<CapSet>();
    }
    void clearOutputCapability() override { ++outputCapabilityCleared; }
    void setBandwidths(bool remote, int tias, int bandwidth) override {
        bandwidths[remote] = {tias, bandwidth};
    }
    void applyRtpOptions() override { ++rtpOptionsApplied; }
    void setTransportAddresses(bool remote, const DSocketAddr& rtp, const DSocketAddr& rtcp,
                               int rtcpPort, bool sendEmpty) override {
        addresses[remote] = {true, rtp, rtcp, rtcpPort, sendEmpty};
    }
    void clearTransportAddresses(bool remote) override { addresses[remote] = Addresses(); }
    void startVideoFormatDiscovery() override { vrfo.push_back("start"); }
    void setVideoFormatSupported(int payloadType, bool supported) override {
        vrfo.push_back("pt=" + std::to_string(payloadType) + ":" + (supported ? "1" : "0"));
    }
    void achieveVideoFormatDiscovery() override { vrfo.push_back("achieve"); }
    void invalidateVideoFormatDiscovery() override { vrfo.push_back("invalidate"); }

private:
    int fold(int Resolution::*member) const {
        int mask = 0;
        for (const Resolution& r : resolutions) mask |= r.*member;
        return mask;
    }
};

class FakeCall : public SDPCallHandler {
public:
    FakeCall() {
        for (int type = 0; type < SDPMediumHandler::MEDIUM_COUNT; ++type) {
            media[type] = nullptr;
        }
    }

    // The media the call has (null: none of that type); owned by the test.
    FakeMedium* media[SDPMediumHandler::MEDIUM_COUNT];
    bool sendEmpty = false;
    // "video" with content "slides", or "control".
    bool presentationAsVideo = true;
    std::map<bool, std::pair<int, int>> sessionBandwidths;  // remote? -> (TIAS, AS)
    std::vector<std::pair<int, int>> presentationChanges;   // (new, old)
    int localDescriptions = 0;
    int remoteDescriptions = 0;

    SDPMediumHandler* getMedium(int type) override {
        return type >= 0 && type < SDPMediumHandler::MEDIUM_COUNT ? media[type] : nullptr;
    }
    bool sendsEmptyPacketsToNewAddress() override { return sendEmpty; }
    void setSessionBandwidths(bool remote, int tias, int bandwidth) override {
        sessionBandwidths[remote] = {tias, bandwidth};
    }
    void onPresentationDirectionChanged(int newDirection, int oldDirection) override {
        presentationChanges.push_back({newDirection, oldDirection});
    }

    // Call control's part of a local description: session lines, the
    // remembered remote m= lines with port 0, then each medium's section in
    // the order audio, video, presentation, data. The merge results land in
    // mergeResults.
    UniRef<SDPDescSession> createLocalDescription(int flags) {
        auto description = UniRef<SDPDescSession>::adopt(new SDPDescSession(
            "v=0\r\no=- 1000 1000 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"));
        description->removeAllMedia();
        for (const UniRef<SDPField>& line : remoteMediaLines_) {
            SDPField* copy = line->clone();
            description->addField(copy);
            copy->release();
        }
        mergeResults.clear();
        const bool firstOffer = (flags & 0x14) == 0x14;
        for (FakeMedium* medium : media) {
            if (!medium) continue;
            const bool hasCaps = medium->capsIn && medium->capsIn->getCount() > 0;
            int section = medium->sectionIndex;
            if (firstOffer || ((flags & SDPDescSession::FLAG_OFFER) && section < 0)) {
                section = -1;
                if (!firstOffer && hasCaps) {
                    section = description->findMediaByMediumType(medium->type, 0);
                }
                if (section < 0 && hasCaps) section = appendSection(*description, *medium);
            }
            if (section < 0 || !description->hasMediaIndex(section)) {
                medium->resolveNegotiable(0, 0, 255);
                continue;
            }
            medium->sectionIndex = section;
            description->resetMedia(section, hasCaps ? 0 : SDPDescSession::RESET_KEEP_FORMATS);
            mergeResults.push_back(
                description->mergeMediaFromCapDescriptors(medium, false, section, flags));
            if (medium->type == SDPMediumHandler::MEDIUM_VIDEO_H239) {
                writePresentationForm(*description, section);
            }
        }
        ++localDescriptions;
        return description;
    }

    // Call control's part of a remote description: remember its m= lines
    // with port 0, then apply it.
    void onRemoteDescription(SDPDescSession& description, int flags) {
        remoteMediaLines_.clear();
        for (int i = 0; i < description.getFieldCount(); ++i) {
            UniRef<SDPField> line = description.getFieldAt(i);
            if (line->getType() != SDPField::TYPE_M) continue;
            UniRef<SDPField> copy = UniRef<SDPField>::adopt(line->clone());
            static_cast<SDPFieldM*>(copy.get())->setPort(0, 1);
            remoteMediaLines_.push_back(copy);
        }
        description.processRemoteDescription(this, flags);
        ++remoteDescriptions;
    }

    std::vector<bool> mergeResults;

private:
    static int appendSection(SDPDescSession& description, FakeMedium& medium) {
        const int section = description.countMedia() + 1;
        SDPFieldM* m = new SDPFieldM(section);
        m->setMedia(SDPDescSession::mediumTypeSdpName(medium.type));
        m->setPort(0, 1);
        m->setProtocol(SDPTransportProtocol::toSDP(medium.transport));
        const bool added = description.addField(m);
        m->release();
        return added ? section : -1;
    }

    void writePresentationForm(SDPDescSession& description, int section) {
        if (!presentationAsVideo) {
            description.setMediaName(section, "control");
            return;
        }
        description.setMediaName(section, "video");
        if (const UniRef<SDPFieldA> content = description.findAttribute(section, "content")) {
            content->setAttrValue("slides");
            return;
        }
        const auto content =
            UniRef<SDPFieldA>::adopt(new SDPFieldA(SDPFieldA::KIND_GENERIC, section));
        content->setName("content");
        content->setAttrValue("slides");
        description.addField(content.get());
    }

    std::vector<UniRef<SDPField>> remoteMediaLines_;
};

}  // namespace sdp_test
