#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chat/xmpp/JID.h"
#include "chat/xmpp/Stanza.h"

// The last available presence of every resource of every contact, at most one
// per full JID, kept per bare JID so that a presence received finds its
// contact's resources without walking every contact's. Within a contact the
// resources keep their order of arrival, and a sequence number across all
// contacts gives back the order in which every stored presence arrived.
class StoredPresences {
public:
    struct Stored {
        uint64_t sequence;
        std::unique_ptr<xmpp::Presence> presence;
    };
    using Resources = std::vector<Stored>;

    // The resources of the JID's contact (its resource is ignored) in order
    // of arrival, or null when none is stored.
    const Resources* find(const xmpp::JID& jid) const {
        const auto found = byContact_.find(keyOf(jid));
        return found == byContact_.end() ? nullptr : &found->second;
    }

    int size() const { return count_; }

    // Drops the presence stored for exactly this full JID; false when none is.
    bool remove(const xmpp::JID& jid) {
        const auto found = byContact_.find(keyOf(jid));
        if (found == byContact_.end()) return false;
        Resources& resources = found->second;
        for (auto it = resources.begin(); it != resources.end(); ++it) {
            if (it->presence->getFrom() == jid) {
                resources.erase(it);
                --count_;
                if (resources.empty()) byContact_.erase(found);
                return true;
            }
        }
        return false;
    }

    // Stores a copy as the newest presence of its sender's contact; the
    // caller has removed an earlier one of the same full JID.
    void add(const xmpp::Presence& presence) {
        byContact_[keyOf(presence.getFrom())].push_back(
            {nextSequence_++, std::make_unique<xmpp::Presence>(presence)});
        ++count_;
    }

    // Every stored presence, taken out, in the order of arrival.
    std::vector<std::unique_ptr<xmpp::Presence>> takeAll() {
        std::vector<Stored> all;
        all.reserve(static_cast<size_t>(count_));
        for (auto& [key, resources] : byContact_) {
            for (Stored& stored : resources) all.push_back(std::move(stored));
        }
        byContact_.clear();
        count_ = 0;
        std::sort(all.begin(), all.end(),
                  [](const Stored& a, const Stored& b) { return a.sequence < b.sequence; });
        std::vector<std::unique_ptr<xmpp::Presence>> presences;
        presences.reserve(all.size());
        for (Stored& stored : all) presences.push_back(std::move(stored.presence));
        return presences;
    }

    void clear() {
        byContact_.clear();
        count_ = 0;
    }

private:
    // Node and domain (both already case-folded) compare as
    // JID::equals(WithoutResource) does; a NUL, which no XML text carries,
    // keeps the two parts apart.
    static std::string keyOf(const xmpp::JID& jid) {
        std::string key;
        key.reserve(jid.getNode().size() + 1 + jid.getDomain().size());
        key += jid.getNode();
        key += '\0';
        key += jid.getDomain();
        return key;
    }

    std::unordered_map<std::string, Resources> byContact_;
    uint64_t nextSequence_ = 0;
    int count_ = 0;
};
