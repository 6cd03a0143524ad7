// The channel's table handlers: made when the start-up flow reaches
// INITIALIZED, and the channel's side of what they ask of it.

#include <mutex>

#include "api/json/TaveshCoreJSON.h"
#include "api/tables/TableCommands.h"
#include "api/tables/TableHost.h"
#include "api/tables/TaveshCoreTables.h"
#include "log/json/JSON_object.h"

namespace {

// The handlers' view of the channel: its posts, its own command entry and
// the address book's requests to the service.
class ChannelTables final : public TableChannel {
public:
    explicit ChannelTables(TaveshCoreJSON& channel) : channel_(channel) {}

    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        return channel_.postEvent(name, details);
    }
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData) override {
        return channel_.postResponse(appID, seqN, broadcast, command, result, appData);
    }
    void submitCommand(const JSON_object& command) override {
        channel_.processCommandObject(command);
    }
    void publishContactsGet(int appId, int seqN, const UniStr& lastId, int limit) override {
        channel_.publishContactsGet(appId, seqN, lastId, limit);
    }
    void publishContactSave(int appId, int seqN, const JSON_object& contact) override {
        channel_.publishContactSave(appId, seqN, contact);
    }
    void publishContactDelete(int appId, int seqN, const UniStr& id) override {
        channel_.publishContactDelete(appId, seqN, id);
    }

private:
    TaveshCoreJSON& channel_;
};

}  // namespace

void TaveshCoreJSON::createTableHandlers() {
    // Under the channel mutex (recursive: a worker's run already holds it),
    // so that a command's row never reads the slot while it is filled.
    std::lock_guard<UniMutex> guard(channelMutex_);
    if (tableHandlers_ || core_ == nullptr) return;
    tableCore_ = std::make_unique<TaveshCoreTables>(*core_);
    tableChannel_ = std::make_unique<ChannelTables>(*this);
    tableHandlers_ = std::make_unique<TableHandlers>(*tableChannel_, *tableCore_);
}
