#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

// The listener names of each table by the table's name (compared exactly,
// case-sensitive). Every operation holds the map's own mutex throughout.
class TableListeners {
public:
    // A copy of the table's listener names; empty for an unknown table.
    UniStrList get(const UniStrAbstract& table) const;
    // Adds the name unless the table lists it already.
    void add(const UniStrAbstract& table, const UniStrAbstract& listener);
    // Removes the name; true when the table's list became empty and the table
    // was dropped with it.
    bool remove(const UniStrAbstract& table, const UniStrAbstract& listener);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> tables_;
};
