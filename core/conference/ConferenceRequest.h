#pragma once

#include <cstdint>
#include <memory>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "conference/ConferenceCallerContext.h"
#include "conference/ConferenceResult.h"
#include "log/json/JSON_object.h"

class Conference;
class Participant;

// One unit of work of the conference manager's thread. Kinds 1 to 9 carry a
// received message (and, for responses, its "seqn", "resCode" and the id of
// the conference that sent the command); kinds 10 to 18 a conference
// operation with its conference, its arguments and the caller's context.
// Whoever holds the request owns all of it; destroying it frees the message,
// releases the references and frees a context nobody took.
struct ConferenceRequest {
    // Made and destroyed where the conference and the participant are
    // complete types (the references release them); Conference.h includes
    // this header.
    ConferenceRequest();
    ~ConferenceRequest();
    ConferenceRequest(const ConferenceRequest&) = delete;
    ConferenceRequest& operator=(const ConferenceRequest&) = delete;

    ConferenceRequestKind kind = ConferenceRequestKind::None;
    ConferenceCallerContextPtr callerContext;
    uint32_t seqn = 0;
    UniStr conferenceId;
    int resCode = 0;
    // Kinds 1 to 9.
    std::unique_ptr<JSON_object> message;
    // Kinds 10 to 18.
    UniRef<Conference> conference;
    // Kind 10: the dial string; kind 16: the layout name.
    UniStr text;
    // Kinds 11, 16, 17.
    UniRef<Participant> participant;
    // Kinds 17, 18.
    bool muted = false;

    static std::unique_ptr<ConferenceRequest> command(ConferenceRequestKind kind,
                                                      Conference* conference,
                                                      ConferenceCallerContextPtr context);
};

using ConferenceRequestPtr = std::unique_ptr<ConferenceRequest>;
