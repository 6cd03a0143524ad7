#include "app/facade/TableListeners.h"

#include <algorithm>

UniStrList TableListeners::get(const UniStrAbstract& table) const {
    UniStrList names;
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = tables_.find(table.c_str());
    if (found == tables_.end()) return names;
    for (const std::string& name : found->second) names.addCString(name.c_str());
    return names;
}

void TableListeners::add(const UniStrAbstract& table, const UniStrAbstract& listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string>& names = tables_[table.c_str()];
    if (std::find(names.begin(), names.end(), listener.c_str()) == names.end()) {
        names.emplace_back(listener.c_str());
    }
}

bool TableListeners::remove(const UniStrAbstract& table, const UniStrAbstract& listener) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto found = tables_.find(table.c_str());
    if (found == tables_.end()) return false;
    std::vector<std::string>& names = found->second;
    names.erase(std::remove(names.begin(), names.end(), listener.c_str()), names.end());
    if (!names.empty()) return false;
    tables_.erase(found);
    return true;
}

void TableListeners::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    tables_.clear();
}
