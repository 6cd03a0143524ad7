#pragma once

#include <utility>

#include "capability/Capability.h"
#include "log/json/JSON_object.h"

// Holds the creator's reference of a capability for the video tests.
template <typename T>
class CapRef {
public:
    explicit CapRef(T* cap) : cap_(cap) {}
    CapRef(const CapRef&) = delete;
    CapRef& operator=(const CapRef&) = delete;
    CapRef(CapRef&& other) noexcept : cap_(std::exchange(other.cap_, nullptr)) {}
    ~CapRef() {
        if (cap_ != nullptr) cap_->release();
    }
    T* get() const { return cap_; }
    T* operator->() const { return cap_; }
    T& operator*() const { return *cap_; }
    explicit operator bool() const { return cap_ != nullptr; }

private:
    T* cap_;
};

// A new capability of the same kind read back from the JSON text of cap
// (through the factory), or null when the factory refuses it.
inline Capability* readBackThroughText(const Capability& cap) {
    JSON_object parsed;
    if (!parsed.fromString(cap.toJSON().toString())) return nullptr;
    return Capability::createFromJSON(parsed);
}

// A JSON object parsed from text (empty when the text is refused).
inline JSON_object jsonOf(const char* text) {
    JSON_object json;
    json.fromString(UniStr(text));
    return json;
}
