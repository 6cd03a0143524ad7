// Fuzz target of the conference JSON: participants and conferences updated
// from the service's objects. The input is one or more JSON texts separated
// by newlines; each that reads as an object is applied in order to one
// conference (joins, departures, the sweep, the self participant, layouts)
// and to one participant, with events delivered after every update.
// What must hold: every outcome is one of the four, a conference whose
// update found no self participant is not active here, one that never read
// an object lists nobody, and both print.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/Conference.h"
#include "conference/ConferenceHost.h"
#include "conference/Participant.h"
#include "log/json/JSON_object.h"

namespace {

constexpr size_t kMaxConferenceJsonInput = 64 * 1024;

// A host that sends nothing: updates never post or send.
class QuietConferenceHost : public ConferenceHost {
public:
    UniLogger* getLogger() override { return nullptr; }
    void postRequest(ConferenceRequestPtr) override {}
    uint32_t sendCommand(JSON_object&) override { return 0; }
    UniRef<Conference> getActiveConference() override { return UniRef<Conference>(); }
    uint32_t nowMs() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxConferenceJsonInput) return 0;
    static QuietConferenceHost host;
    const std::string input = fuzz_support::asText(data, size);

    UniRef<Conference> conference = UniRef<Conference>::adopt(new Conference(&host, UniStr("fz")));
    UniRef<Participant> participant =
        UniRef<Participant>::adopt(new Participant(conference.get(), UniStr("p"), nullptr));
    size_t start = 0;
    size_t objects = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        UniStr text;
        text.assign(input.data() + start, static_cast<int>(end - start));
        start = end + 1;
        JSON_object object;
        if (!object.fromString(text)) continue;
        ++objects;
        const int outcome = conference->updateFromNotification(object);
        FUZZ_CHECK(outcome >= Conference::OUTCOME_SELF_NEW &&
                   outcome <= Conference::OUTCOME_NO_SELF_CHAINED);
        if (outcome == Conference::OUTCOME_NO_SELF ||
            outcome == Conference::OUTCOME_NO_SELF_CHAINED) {
            FUZZ_CHECK(!conference->getIsActive());
        }
        conference->notifyListener(true);
        participant->updateFromJSON(object);
        FUZZ_CHECK(conference->getParticipantCount() >= 0);
        FUZZ_CHECK(conference->toString(true).length() > 0);
        FUZZ_CHECK(participant->toString().length() > 0);
    }
    if (objects == 0) FUZZ_CHECK(conference->getParticipantCount() == 0);
    participant->detachFromConference();
    return 0;
}
