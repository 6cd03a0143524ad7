/*
 * Keeps the texts in a vector searched from the front, so a lookup or a store takes longer as more
 * keys are held. Callers get copies made under the lock, not references into the list.
 */
#include "app/core/CoreTranslations.h"

#include <algorithm>
#include <mutex>

bool CoreTranslations::set(const UniStrAbstract& key, const UniStrAbstract& text) {
    if (key.isEmpty()) return false;
    const std::string name(key.c_str(), static_cast<size_t>(key.length()));
    std::lock_guard<UniMutex> guard(mutex_);
    const auto held = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const auto& entry) { return entry.first == name; });
    // Erased and appended, not overwritten in place: after storing a, b and then a again,
    // entries() gives b, a.
    if (held != entries_.end()) entries_.erase(held);
    entries_.emplace_back(name, UniStr(text));
    return true;
}

std::vector<std::pair<UniStr, UniStr>> CoreTranslations::entries() const {
    std::lock_guard<UniMutex> guard(mutex_);
    std::vector<std::pair<UniStr, UniStr>> all;
    all.reserve(entries_.size());
    for (const auto& [name, text] : entries_)
        all.emplace_back(UniStr(name.data(), static_cast<int>(name.size())), text);
    return all;
}

UniStr CoreTranslations::get(const UniStrAbstract& key) const {
    const std::string name(key.c_str(), static_cast<size_t>(key.length()));
    std::lock_guard<UniMutex> guard(mutex_);
    for (const auto& [held, text] : entries_) {
        // Comparison is exact, so keys differing only in case are separate entries.
        if (held == name) return text;
    }
    return UniStr();
}
