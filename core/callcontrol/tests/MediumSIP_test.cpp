// The SIP medium: the media-control INFO bodies, the INFO requests and their
// transactions, the negotiable elements the dialog allows, and the sections
// it writes into this side's offer.

#include <gtest/gtest.h>

#include <string>

#include "capability/CapabilityAudioG711.h"
#include "capability/CapabilityVideoH264.h"
#include "support/SdpCallSupport.h"

using namespace sdp_call_test;

namespace {

// The capability comes back holding the reference it was created with, and that reference passes
// to the caller. Nothing in this helper releases it.
Capability* h264() {
    auto* cap = new CapabilityVideoH264();
    cap->setPacketizationMode(1);
    return cap;
}

// Every non-empty body starts with this prolog. The bodies are compared as whole strings, so even
// the space before the closing question mark counts.
const std::string kXml = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

}  // namespace

TEST(MediumSIPInfo, BodiesAreTheExactTexts) {
    EXPECT_EQ(std::string(TlcMediumSIP::fastUpdateInfoBody().c_str()),
              kXml +
                  "<media_control><vc_primitive><to_encoder><picture_fast_update>"
                  "</picture_fast_update></to_encoder></vc_primitive></media_control>");
    struct Case {
        int type;
        int bps;
        std::string body;
    };
    // The medium type picks the primitive element: vc_primitive for video, vcpres_primitive for
    // the presentation, ac_primitive for audio. The rate is written in plain decimal without
    // scaling, so 512000 stays 512000. H224 has no primitive and yields an empty body.
    const Case cases[] = {
        {TlcMedium::VIDEO, 512000,
         kXml + "<media_control><vc_primitive><to_encoder><change_bitrate>512000</change_bitrate>"
                "</to_encoder></vc_primitive></media_control>"},
        {TlcMedium::VIDEO_H239, 256000,
         kXml + "<media_control><vcpres_primitive><to_encoder><change_bitrate>256000"
                "</change_bitrate></to_encoder></vcpres_primitive></media_control>"},
        {TlcMedium::AUDIO, 64000,
         kXml + "<media_control><ac_primitive><to_encoder><change_bitrate>64000</change_bitrate>"
                "</to_encoder></ac_primitive></media_control>"},
        {TlcMedium::H224, 6400, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(TlcMediumSIP::changeBitrateInfoBody(c.type, c.bps).c_str()), c.body)
            << c.type;
    }
}

// The DTLS negotiator reports failures from the retransmit thread: the last
// release drops it (and leaves the RTP session) before the most derived part
// of the medium is destroyed, so no report meets a medium being torn down.
TEST(MediumSIPThreads, LastReleaseDropsTheDtlsNegotiatorBeforeAnyPartGoes) {
    // The destructor of the most derived class runs before those of its bases, so asking
    // hasDtlsNegotiator() there shows what the last release had already dropped while the object
    // was still whole.
    class WatchingMediumSIP : public ProbeMediumSIP {
    public:
        WatchingMediumSIP(SdpTestCall* call, bool& negotiatorAtDestruction)
            : ProbeMediumSIP(call, call, TlcMedium::AUDIO),
              negotiatorAtDestruction_(negotiatorAtDestruction) {}

    protected:
        ~WatchingMediumSIP() override { negotiatorAtDestruction_ = hasDtlsNegotiator(); }

    private:
        // Refers to a variable of the test, because the result has to be read after the medium is
        // gone.
        bool& negotiatorAtDestruction_;
    };

    SdpCallRig rig(TlcMediaEncryptionPolicy::REQUIRED);
    // Starts as true, so the test also fails if the destructor never runs.
    bool negotiatorAtDestruction = true;
    UniRef<WatchingMediumSIP> medium = UniRef<WatchingMediumSIP>::adopt(
        new WatchingMediumSIP(rig.call.get(), negotiatorAtDestruction));
    // Without this check the test could pass emptily: a medium that never had a negotiator would
    // also report none at its destruction.
    ASSERT_TRUE(medium->hasDtlsNegotiator());
    medium.reset();  // the last reference
    EXPECT_FALSE(negotiatorAtDestruction);
}

TEST(MediumSIPThreads, InfoRequestsFollowThePeerAndTheirTransactions) {
    SdpCallRig rig;
    SdpTestCall& call = *rig.call;
    // The test call records an INFO as its content type, a bar and then the body, joined into one
    // string.
    const std::string type = "application/media_control+xml|";
    call.runOnCallThread([&] {
        // Audio never asks for a fast update by INFO.
        EXPECT_FALSE(call.probe(TlcMedium::AUDIO)->fastUpdateByInfo());
        EXPECT_TRUE(call.infos.empty());
        // No Allow header from the far end counts as allowed.
        ProbeMediumSIP& video = *call.probe(TlcMedium::VIDEO);
        EXPECT_TRUE(video.fastUpdateByInfo());
        // An ASSERT inside the lambda leaves just the lambda. It still keeps the index access
        // below from reading an empty vector.
        ASSERT_EQ(call.infos.size(), 1u);
        EXPECT_EQ(call.infos[0], type + TlcMediumSIP::fastUpdateInfoBody().c_str());
        // The first INFO is unanswered: the second waits.
        EXPECT_FALSE(video.fastUpdateByInfo());
        EXPECT_EQ(call.infos.size(), 1u);
        // A bit-rate request has its own transaction.
        EXPECT_EQ(call.probe(TlcMedium::VIDEO_H239)->bitrateByInfo(256000), 256000);
        ASSERT_EQ(call.infos.size(), 2u);
        EXPECT_NE(call.infos[1].find("<vcpres_primitive>"), std::string::npos);
        // Emptying the running transactions plays the part of the far end's answers. The video
        // medium may then ask again, and the total goes from 2 to 3, since infos itself is not
        // cleared.
        call.running.clear();
        EXPECT_TRUE(video.fastUpdateByInfo());
        EXPECT_EQ(call.infos.size(), 3u);
        // Cleared once more so that the refusals below come from the missing permission and not
        // from a transaction still waiting.
        call.running.clear();
        // A far end whose Allow lacks INFO gets none.
        call.infoAllowed.store(0);
        EXPECT_FALSE(video.fastUpdateByInfo());
        // bitrateByInfo() returns the rate it sent, as with 256000 above, or -1 when no INFO goes
        // out.
        EXPECT_EQ(video.bitrateByInfo(512000), -1);
        EXPECT_EQ(call.probe(TlcMedium::H224)->bitrateByInfo(6400), -1);
        EXPECT_EQ(call.infos.size(), 3u);
    });
}

TEST(MediumSIPThreads, NegotiableElementsFollowTheDialog) {
    struct Case {
        const char* label;
        bool incoming;
        bool connected;
        bool ack;
        bool outputCaps;
        int mask;
    };
    // An outgoing call needs just the connection, while an incoming one needs the ACK too. The
    // last row matches the third except for its output set: that alone moves the mask from 0 to 4,
    // the bit of the output capability.
    const Case cases[] = {
        {"outgoing, not connected", false, false, false, false, 0},
        {"outgoing, connected", false, true, false, false, 3},
        {"incoming, connected, no ACK yet", true, true, false, false, 0},
        {"incoming, connected, ACK received", true, true, true, false, 3},
        {"output set known", true, true, false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SdpCallRig rig(TlcMediaEncryptionPolicy::DISABLED, c.incoming);
        // Stored before the call is reported as connected, so the handling of that change already
        // sees the row's ACK value.
        rig.call->ackReceived.store(c.ack);
        if (c.connected) {
            rig.call->handleStateChanged(TlcCallState::CONNECTED, TlcCallStateMode::CONNECTED_CALL,
                                         UniStr());
        }
        ProbeMediumSIP& audio = *rig.call->probe(TlcMedium::AUDIO);
        if (c.outputCaps) {
            auto set = UniRef<CapSet>::adopt(new CapSet());
            Capability* cap = new CapabilityAudioG711U();
            // The set keeps a reference of its own, so the creation reference is given up right
            // after the capability is added.
            set->add(cap);
            cap->release();
            // The qualified name calls the base class version directly, past any override in a
            // derived class.
            audio.TlcMedium::setOutputCapSet(set.get());
        }
        // The empty task gives work already handed to the call thread its turn before the mask is
        // read.
        rig.call->runOnCallThread([] {});
        EXPECT_EQ(audio.getNegotiableElementsMask(), c.mask);
    }
}

TEST(MediumSIPThreads, OfferSectionsFollowCapabilitiesAndThePresentationMode) {
    struct Case {
        int mode;
        const char* media;
        bool slides;
    };
    // The mode decides how the presentation is offered: as a video section marked with the content
    // value slides, or as a control section without that mark.
    const Case cases[] = {
        {TlcSipMediumSignalling::H239_MODE_RFC_4796, "m=video ", true},
        {TlcSipMediumSignalling::H239_MODE_TOKEN_CONTROL, "m=control ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        SdpCallRig rig;
        rig.call->h239Mode.store(c.mode);
        rig.setCaps(TlcMedium::AUDIO, {new CapabilityAudioG711U()});
        rig.setCaps(TlcMedium::VIDEO_H239, {h264()});
        const std::string offer = rig.local(true);
        // Audio first, the presentation second; the data medium has no
        // capabilities and no section.
        EXPECT_EQ(rig.call->probe(TlcMedium::AUDIO)->getSectionIndex(), 1);
        // Section indexes count from 1, and -1 means the medium has no section in the offer.
        EXPECT_EQ(rig.call->probe(TlcMedium::VIDEO_H239)->getSectionIndex(), 2);
        EXPECT_EQ(rig.call->probe(TlcMedium::H224)->getSectionIndex(), -1);
        EXPECT_EQ(offer.find("m=application"), std::string::npos) << offer;
        // The presentation holds section 2 right behind audio, so in the first row the video line
        // found here is the presentation's and not that of the ordinary video medium.
        const size_t section = offer.find(c.media);
        ASSERT_NE(section, std::string::npos) << offer;
        EXPECT_GT(section, offer.find("m=audio "));
        // Compares two truth values: without slides expected, a missing attribute passes as well
        // as one with another value.
        EXPECT_EQ(attribute(offer, "content") == "slides", c.slides) << offer;
    }
}

TEST(MediumSIPThreads, PresentationFollowsTheTokenWithRfc4796Content) {
    struct Case {
        const char* label;
        int mode;
        int token;
        int direction;  // the presentation medium's current direction
        int negotiable;
    };
    // With RFC 4796 content, taking the token (1) turns a receiving medium to TX, and giving it up
    // (0) turns RXTX back to RX. With token messages the direction is left out of the negotiation
    // and stays unset.
    const Case cases[] = {
        {"start presenting", TlcSipMediumSignalling::H239_MODE_RFC_4796, 1, TlcMedium::DIR_RX,
         TlcMedium::DIR_TX},
        {"stop presenting", TlcSipMediumSignalling::H239_MODE_RFC_4796, 0, TlcMedium::DIR_RXTX,
         TlcMedium::DIR_RX},
        {"token messages", TlcSipMediumSignalling::H239_MODE_TOKEN_CONTROL, 1, TlcMedium::DIR_RX,
         TlcNegotiableState::DIRECTION_UNSET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SdpCallRig rig;
        rig.call->h239Mode.store(c.mode);
        ProbeMediumSIP& presentation = *rig.call->probe(TlcMedium::VIDEO_H239);
        presentation.setDirection(c.direction);
        // The token is the one value that differs between rows. The proposal has to be in place
        // before negotiateProposed() can turn it into a direction for the presentation medium.
        rig.call->proposeNegotiableState(TlcCallNegotiableState(-1, -1, c.token));
        rig.call->negotiateProposed();
        rig.call->runOnCallThread([] {});
        EXPECT_EQ(presentation.getNegotiableDirection(), c.negotiable);
    }
}
