#include "sip/dialog/SIPPeerCapabilities.h"

#include <string>
#include <string_view>

#include "base/text/TextScan.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/header/SIPMethods.h"
#include "sip/message/SIPExtManager.h"
#include "sip/message/SIPMessage.h"

namespace {

// The OR of the bits of the comma-separated pieces of text into set (a set
// of -1 starts from 0). bitOf gives 0 for a name it does not know.
template <typename BitOf>
void addPieces(int& set, const UniStr& text, BitOf bitOf) {
    if (set == SIPPeerCapabilities::kNone) set = 0;
    text_scan::Pieces pieces(text.view(), ", \t");
    std::string_view piece;
    while (pieces.next(piece)) set |= bitOf(piece);
}

}  // namespace

void SIPPeerCapabilities::update(SIPMessage* message) {
    if (message == nullptr) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (message->hasFieldType(SIPHeaderField::KIND_ALLOW)) {
        addPieces(allow_, message->getFieldValues(SIPHeaderField::KIND_ALLOW),
                  [](std::string_view name) {
                      return sip_method::fromName(name.data(), static_cast<int>(name.size()));
                  });
    }
    const struct {
        int kind;
        int* set;
    } tagSets[] = {{SIPHeaderField::KIND_REQUIRE, &require_},
                   {SIPHeaderField::KIND_SUPPORTED, &supported_}};
    for (const auto& entry : tagSets) {
        if (!message->hasFieldType(entry.kind)) continue;
        addPieces(*entry.set, message->getFieldValues(entry.kind), [](std::string_view name) {
            return SIPExtManager::optionTagFromName(std::string(name).c_str());
        });
    }
    if (message->hasFieldType(SIPHeaderField::KIND_ACCEPT)) {
        setAcceptedTypesLocked(message->getFieldValues(SIPHeaderField::KIND_ACCEPT));
    }
}

void SIPPeerCapabilities::setAcceptedTypes(const UniStrAbstract& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    setAcceptedTypesLocked(text);
}

void SIPPeerCapabilities::setAcceptedTypesLocked(const UniStrAbstract& text) {
    accepted_.clear();
    text_scan::Pieces pieces(text.view(), ", ");
    std::string_view piece;
    while (accepted_.size() < kMaxAcceptedTypes && pieces.next(piece)) {
        accepted_.push_back(text_scan::toUniStr(piece));
    }
}

int SIPPeerCapabilities::getAllowSet() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return allow_;
}

int SIPPeerCapabilities::getRequireSet() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return require_;
}

int SIPPeerCapabilities::getSupportedSet() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return supported_;
}

std::vector<UniStr> SIPPeerCapabilities::getAcceptedTypes() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return accepted_;
}

int SIPPeerCapabilities::isMethodAllowed(int methodBit) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (allow_ == kNone) return -1;
    return (allow_ & methodBit) != 0 ? 1 : 0;
}

int SIPPeerCapabilities::optionTagSupport(int tagBit) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (require_ == kNone && supported_ == kNone) return -1;
    if (require_ > 0 && (require_ & tagBit) != 0) return 2;
    if (supported_ > 0 && (supported_ & tagBit) != 0) return 1;
    return 0;
}

bool SIPPeerCapabilities::accepts(const char* contentType) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const UniStr& type : accepted_) {
        if (type.equalsIgnoreCase(contentType)) return true;
    }
    return false;
}
