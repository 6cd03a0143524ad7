#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/text/UniStr.h"
#include "base/thread/UniMutex.h"

// The texts the core shows, by key, in the order they were stored: a key is
// held once, storing it again replaces its text and moves it to the end, an
// empty key is refused.
//
// Threads: any; one mutex guards the list.
class CoreTranslations {
public:
    // False for an empty key.
    bool set(const UniStrAbstract& key, const UniStrAbstract& text);
    // Every key with its text, in order.
    std::vector<std::pair<UniStr, UniStr>> entries() const;
    // The key's text, empty when it is not held.
    UniStr get(const UniStrAbstract& key) const;

private:
    mutable UniMutex mutex_;
    std::vector<std::pair<std::string, UniStr>> entries_;
};
