#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "datastore/callslog/LogLine.h"
#include "datastore/contact/Contact.h"
#include "datastore/host/AddressBookListener.h"
#include "datastore/host/CallsLoggerListener.h"
#include "log/json/JSON_array.h"

// An address-book listener that records every call as a short text:
// "state 1", "loaded 3/3", "added <id>", "replaced <old>-><new>",
// "changed <n>", "removed <id>", "block 2 <last id>", "finished".
class RecordingAddressBookListener : public AddressBookListener {
public:
    void syncStateChanged(int state, void* context) override {
        note("state " + std::to_string(state));
        lastContext = context;
    }
    void contactsLoaded(int synced, int total) override {
        note("loaded " + std::to_string(synced) + "/" + std::to_string(total));
    }
    void contactAdded(Contact* contact) override { note("added " + id(contact)); }
    void contactReplaced(Contact* oldContact, Contact* newContact) override {
        note("replaced " + id(oldContact) + "->" + id(newContact));
        sameObject = oldContact == newContact;
    }
    void contactsChanged(const JSON_array& contacts) override {
        note("changed " + std::to_string(contacts.getCount()));
        std::lock_guard<std::mutex> guard(mutex_);
        lastChanged = contacts;
    }
    void contactRemoved(Contact* contact) override { note("removed " + id(contact)); }
    void contactsBlockLoaded(int count, const UniStr& lastId) override {
        note("block " + std::to_string(count) + " " + lastId.c_str());
    }
    void syncFinished(void* context) override {
        note("finished");
        finishedContext = context;
    }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    // The recorded calls that start with prefix.
    std::vector<std::string> callsStarting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& call : calls()) {
            if (call.rfind(prefix, 0) == 0) out.push_back(call);
        }
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
    }

    void* lastContext = nullptr;
    void* finishedContext = nullptr;
    bool sameObject = false;
    JSON_array lastChanged;

private:
    static std::string id(Contact* contact) { return contact ? contact->key().c_str() : "<null>"; }
    void note(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(text);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A calls-log listener that records every call as a short text: "state 1",
// "synced 3/3", "created <key>", "updated <key>", "deleted <key>",
// "all deleted".
class RecordingCallsLoggerListener : public CallsLoggerListener {
public:
    void onStateChanged(int state, void* context) override {
        note("state " + std::to_string(state));
        std::lock_guard<std::mutex> guard(mutex_);
        contexts_.push_back(context);
    }
    void onSynced(int synced, int total) override {
        note("synced " + std::to_string(synced) + "/" + std::to_string(total));
    }
    void onEntryCreated(LogLine* entry) override { note("created " + key(entry)); }
    void onEntryUpdated(LogLine* entry) override { note("updated " + key(entry)); }
    void onEntryDeleted(LogLine* entry) override { note("deleted " + key(entry)); }
    void onAllDeleted() override { note("all deleted"); }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }
    std::vector<void*> contexts() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return contexts_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.clear();
        contexts_.clear();
    }

private:
    static std::string key(LogLine* entry) {
        return entry ? std::to_string(entry->key()) : std::string("<null>");
    }
    void note(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        calls_.push_back(text);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<void*> contexts_;
};
