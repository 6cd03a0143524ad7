/*
 * Fills just the three fields that every conference operation shares. The text, participant and
 * muted flag that some kinds need keep their defaults until set on the returned request, which the
 * receiver of the pointer owns alone.
 */
#include "conference/ConferenceRequest.h"

#include <utility>

#include "conference/Conference.h"
#include "conference/Participant.h"

ConferenceRequest::ConferenceRequest() = default;

ConferenceRequest::~ConferenceRequest() = default;

std::unique_ptr<ConferenceRequest> ConferenceRequest::command(ConferenceRequestKind kind,
                                                              Conference* conference,
                                                              ConferenceCallerContextPtr context) {
    auto request = std::make_unique<ConferenceRequest>();
    request->kind = kind;
    request->conference = UniRef<Conference>(conference);
    request->callerContext = std::move(context);
    return request;
}
