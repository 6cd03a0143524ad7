#pragma once

#include <memory>

#include "api/channel/CoreQueueJSON.h"

class CoreEventPumpJSON;
class JsonCommandDispatcher;
class JsonCommandFallback;

// A queue that runs commands: each item goes through the dispatcher (the
// command table, then the worker's fallback, under the channel mutex); a name
// neither takes is answered {"error":"UnknownCommand"}; a response is posted
// on the pump only when the result holds a member. Thread "JSONWorker[i]".
class TaveshCoreJSONWorker : public CoreQueueJSON {
public:
    // The tag group is clamped to 31; the tag is 1 << group.
    TaveshCoreJSONWorker(const char* name, JsonCommandDispatcher* dispatcher,
                         CoreEventPumpJSON* pump, int id, int tagGroup,
                         std::unique_ptr<JsonCommandFallback> fallback = nullptr);
    // Stops and joins the thread (unprocessed items are discarded), then
    // destroys the fallback.
    ~TaveshCoreJSONWorker() override;

    int id() const { return id_; }
    unsigned int tag() const { return tag_; }

    // "<%p, id=%u tag=%08x>"
    UniStr describe() const;

protected:
    bool processItem(bool isEvent, int appID, int seqN, bool broadcast, const UniStr& text1,
                     const UniStr& text2, const UniStr& text3) override;

private:
    JsonCommandDispatcher* dispatcher_;
    std::unique_ptr<JsonCommandFallback> fallback_;
    CoreEventPumpJSON* pump_;
    int id_;
    unsigned int tag_;
};
