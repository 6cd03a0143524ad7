#pragma once

#include <cstddef>
#include <utility>
#include <vector>

// A presentation-token control message as the SIP stack parses it from (and
// prints it into) an INFO body: a kind and at most kMaxParameters numbered
// integer parameters, kept in the order they were last set. Call control turns
// it into its own token message.
class SIPTokenMessage {
public:
    static constexpr int KIND_NONE = -1;
    static constexpr int KIND_REQUEST = 3;
    static constexpr int KIND_RESPONSE = 4;
    static constexpr int KIND_RELEASE = 5;
    static constexpr int KIND_OWNER = 6;

    static constexpr int PARAM_SYMMETRY_BREAKING = 43;
    static constexpr int PARAM_RESPONSE_TRUE = 126;
    static constexpr int PARAM_RESPONSE_FALSE = 127;

    static constexpr int kMaxParameters = 32;

    SIPTokenMessage() = default;
    explicit SIPTokenMessage(int kind) : kind_(kind) {}

    int getKind() const { return kind_; }
    void setKind(int kind) { kind_ = kind; }

    // Setting a number already present moves it to the end with the new
    // value; a new number beyond kMaxParameters is refused (false).
    bool setParameter(int number, int value);
    bool hasParameter(int number) const;
    // The value of a number, fallback when absent.
    int getParameter(int number, int fallback) const;
    int getParameterCount() const { return static_cast<int>(parameters_.size()); }
    int getParameterNumber(int index) const {
        return parameters_[static_cast<size_t>(index)].first;
    }
    int getParameterValue(int index) const {
        return parameters_[static_cast<size_t>(index)].second;
    }

private:
    int kind_ = KIND_NONE;
    std::vector<std::pair<int, int>> parameters_;
};
