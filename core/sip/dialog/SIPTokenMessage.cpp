#include "sip/dialog/SIPTokenMessage.h"

#include <algorithm>

bool SIPTokenMessage::setParameter(int number, int value) {
    auto it = std::find_if(parameters_.begin(), parameters_.end(),
                           [number](const std::pair<int, int>& p) { return p.first == number; });
    if (it != parameters_.end()) {
        parameters_.erase(it);
    } else if (static_cast<int>(parameters_.size()) >= kMaxParameters) {
        return false;
    }
    parameters_.emplace_back(number, value);
    return true;
}

bool SIPTokenMessage::hasParameter(int number) const {
    return std::any_of(parameters_.begin(), parameters_.end(),
                       [number](const std::pair<int, int>& p) { return p.first == number; });
}

int SIPTokenMessage::getParameter(int number, int fallback) const {
    for (const auto& parameter : parameters_) {
        if (parameter.first == number) return parameter.second;
    }
    return fallback;
}
