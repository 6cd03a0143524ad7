#include "api/channel/TaveshCoreJSONWorker.h"

#include <cstdio>

#include "api/channel/CoreEventPumpJSON.h"
#include "api/channel/JsonCommandDispatcher.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr int kMaxTagGroup = 31;

UniLogger* channelLogger() {
    return UniLogger::getLogger("TaveshCoreJSON");
}

}  // namespace

TaveshCoreJSONWorker::TaveshCoreJSONWorker(const char* name, JsonCommandDispatcher* dispatcher,
                                           CoreEventPumpJSON* pump, int id, int tagGroup,
                                           std::unique_ptr<JsonCommandFallback> fallback)
    : CoreQueueJSON(channelLogger(), name),
      dispatcher_(dispatcher),
      fallback_(std::move(fallback)),
      pump_(pump),
      id_(id),
      tag_(1u << (tagGroup < 0 ? 0 : (tagGroup > kMaxTagGroup ? kMaxTagGroup : tagGroup))) {
    startQueue();
}

TaveshCoreJSONWorker::~TaveshCoreJSONWorker() {
    stopQueue();
    fallback_.reset();
}

UniStr TaveshCoreJSONWorker::describe() const {
    char text[96];
    std::snprintf(text, sizeof text, "<%p, id=%u tag=%08x>", static_cast<const void*>(this),
                  static_cast<unsigned int>(id_), tag_);
    return UniStr(text);
}

bool TaveshCoreJSONWorker::processItem(bool /*isEvent*/, int appID, int seqN, bool broadcast,
                                       const UniStr& text1, const UniStr& text2,
                                       const UniStr& text3) {
    JSON_object params;
    if (!params.fromString(text2)) params.clear();
    JSON_object result;
    const JsonCommandContext context{appID, seqN, broadcast, text1, params, result, text3};
    if (!dispatcher_->dispatchCommand(context, fallback_.get())) {
        logger()->error("Unknown command \"%s\".", text1.c_str());
        result.set(UniStr("error"), JSON_primitive("UnknownCommand"));
    }
    if (result.getCount() == 0) return true;
    return pump_->postResponse(appID, seqN, broadcast, text1, result, text3);
}
