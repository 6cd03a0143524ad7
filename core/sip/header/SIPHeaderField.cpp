#include "sip/header/SIPHeaderField.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

#include "base/text/UniStrBuf.h"
#include "sip/header/SIPTextBlock.h"
#include "sip/header/SipText.h"

namespace {

struct KindName {
    const char* name;
    char compact;  // '\0' when the header has no compact form
};

// Index i holds kind i + 1.
constexpr KindName kKinds[SIPHeaderField::kKindCount] = {
    {"Accept", 0},
    {"Accept-Contact", 'a'},
    {"Accept-Encoding", 0},
    {"Accept-Language", 0},
    {"Accept-Resource-Priority", 0},
    {"Alert-Info", 0},
    {"Allow", 0},
    {"Allow-Events", 'u'},
    {"Authentication-Info", 0},
    {"Authorization", 0},
    {"Call-ID", 'i'},
    {"Call-Info", 0},
    {"Contact", 'm'},
    {"Content-Disposition", 0},
    {"Content-Encoding", 'e'},
    {"Content-Language", 0},
    {"Content-Length", 'l'},
    {"Content-Type", 'c'},
    {"CSeq", 0},
    {"Date", 0},
    {"Diversion", 0},
    {"Encryption", 0},
    {"Error-Info", 0},
    {"Event", 'o'},
    {"Expires", 0},
    {"From", 'f'},
    {"Hide", 0},
    {"History-Info", 0},
    {"Identity", 'y'},
    {"Identity-Info", 'n'},
    {"In-Reply-To", 0},
    {"Join", 0},
    {"Max-Forwards", 0},
    {"MIME-Version", 0},
    {"Min-Expires", 0},
    {"Min-SE", 0},
    {"Organization", 0},
    {"P-Access-Network-Info", 0},
    {"P-Asserted-Identity", 0},
    {"P-Associated-URI", 0},
    {"P-Called-Party-ID", 0},
    {"P-Charging-Function-Addresses", 0},
    {"P-Charging-Vector", 0},
    {"P-DCS-Trace-Party-ID", 0},
    {"P-DCS-OSPS", 0},
    {"P-DCS-Billing-Info", 0},
    {"P-DCS-LAES", 0},
    {"P-DCS-Redirect", 0},
    {"P-Media-Authorization", 0},
    {"P-Preferred-Identity", 0},
    {"P-User-Database", 0},
    {"P-Visited-Network-ID", 0},
    {"Path", 0},
    {"Priority", 0},
    {"Privacy", 0},
    {"Proxy-Authenticate", 0},
    {"Proxy-Authorization", 0},
    {"Proxy-Require", 0},
    {"RAck", 0},
    {"Reason", 0},
    {"Record-Route", 0},
    {"Refer-Sub", 0},
    {"Refer-To", 'r'},
    {"Referred-By", 'b'},
    {"Reject-Contact", 'j'},
    {"Remote-Party-ID", 0},
    {"Replaces", 0},
    {"Reply-To", 0},
    {"Request-Disposition", 'd'},
    {"Require", 0},
    {"Resource-Priority", 0},
    {"Response-Key", 0},
    {"Retry-After", 0},
    {"Route", 0},
    {"RSeq", 0},
    {"Security-Client", 0},
    {"Security-Server", 0},
    {"Security-Verify", 0},
    {"Server", 0},
    {"Service-Route", 0},
    {"Session-Expires", 'x'},
    {"SIP-ETag", 0},
    {"SIP-If-Match", 0},
    {"Subject", 's'},
    {"Subscription-State", 0},
    {"Supported", 'k'},
    {"Target-Dialog", 0},
    {"Timestamp", 0},
    {"To", 't'},
    {"Unsupported", 0},
    {"User-Agent", 0},
    {"Via", 'v'},
    {"Warning", 0},
    {"WWW-Authenticate", 0},
    {"X-Quenbit-TCS-Token", 0},
    {"X-Quenbit-TCS-Redirected", 0},
};

constexpr char kCompactNames[][2] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",
                                     "j", "k", "l", "m", "n", "o", "p", "q", "r",
                                     "s", "t", "u", "v", "w", "x", "y", "z"};

// Per lower-case first letter, the kinds whose name begins with it; built
// once, so a lookup compares against a handful of names.
struct KindIndex {
    static constexpr int kMaxPerLetter = 32;
    unsigned char kinds[26][kMaxPerLetter] = {};
    unsigned char counts[26] = {};
    unsigned char compactKind[26] = {};

    KindIndex() {
        for (int i = 0; i < SIPHeaderField::kKindCount; ++i) {
            const int letter = sip_text::lower(kKinds[i].name[0]) - 'a';
            kinds[letter][counts[letter]++] = static_cast<unsigned char>(i + 1);
            if (kKinds[i].compact)
                compactKind[kKinds[i].compact - 'a'] = static_cast<unsigned char>(i + 1);
        }
    }
};

const KindIndex& kindIndex() {
    static const KindIndex index;
    return index;
}

// Each object gets a header in front that names the text block holding it
// (null for the heap).
constexpr size_t kObjectHeader = alignof(std::max_align_t);

void* placeObject(char* memory, SIPTextBlock* block) {
    *reinterpret_cast<SIPTextBlock**>(memory) = block;
    return memory + kObjectHeader;
}

}  // namespace

SIPHeaderField::SIPHeaderField(int kind) : UniHeaderField(kind) {}

SIPHeaderField::~SIPHeaderField() {
    if (block_) block_->release();
}

// --- memory ------------------------------------------------------------------------

// Out of line, so that the compiler pairs every new with this class's delete
// instead of seeing the offset global allocation inside.
[[gnu::noinline]] void* SIPHeaderField::operator new(size_t size) {
    void* memory = ::operator new(size + kObjectHeader);
    return placeObject(static_cast<char*>(memory), nullptr);
}

[[gnu::noinline]] void* SIPHeaderField::operator new(size_t size, SIPTextBlock* block) {
    if (block != nullptr) {
        if (void* memory = block->allocate(size + kObjectHeader)) {
            return placeObject(static_cast<char*>(memory), block);
        }
    }
    return operator new(size);
}

[[gnu::noinline]] void SIPHeaderField::operator delete(void* memory) {
    if (memory == nullptr) return;
    char* start = static_cast<char*>(memory) - kObjectHeader;
    SIPTextBlock* block = *reinterpret_cast<SIPTextBlock**>(start);
    if (block != nullptr) {
        block->release();
    } else {
        ::operator delete(start);
    }
}

void SIPHeaderField::operator delete(void* memory, SIPTextBlock* /*block*/) {
    operator delete(memory);
}

// --- received text -----------------------------------------------------------------

void SIPHeaderField::keepReceived(std::string_view text, SIPTextBlock* block) {
    block->addRef();
    if (block_) block_->release();
    block_ = block;
    received_ = text;
    changed_ = false;
    markPending();
}

void SIPHeaderField::resolvePending() {
    if (block_) wellFormed_ = readFieldText(sip_text::toUniStr(received_));
}

bool SIPHeaderField::shareUnread(SIPHeaderField* copy) const {
    // The received text never changes once kept, so it may be shared even
    // while another thread begins to read this field.
    if (block_ == nullptr || !isPending()) return false;
    copy->keepReceived(received_, block_);
    return true;
}

bool SIPHeaderField::isWellFormed() const {
    resolve();
    return wellFormed_;
}

UniStr SIPHeaderField::getText(bool compact) const {
    if (!printsReceived()) return UniHeaderField::getText(compact);
    UniStrBuf text;
    appendText(text, compact);
    return UniStr(text);
}

void SIPHeaderField::appendText(UniStrBuf& out, bool compact) const {
    if (!printsReceived()) {
        UniHeaderField::appendText(out, compact);
        return;
    }
    if (type_ == KIND_UNKNOWN) {
        out.append(getName(compact));
    } else {
        out.append(nameOfKind(type_, compact));
    }
    out.append(": ", 2);
    out.append(received_.data(), static_cast<int>(received_.size()));
}

void SIPHeaderField::copyTo(UniHeaderField* target) const {
    UniHeaderField::copyTo(target);
    auto* field = dynamic_cast<SIPHeaderField*>(target);
    if (field == nullptr || field == this) return;
    field->wellFormed_ = wellFormed_;
    if (printsReceived() && field->type_ == type_) {
        block_->addRef();
        if (field->block_) field->block_->release();
        field->block_ = block_;
        field->received_ = received_;
        field->changed_ = false;
    }
}

UniStr SIPHeaderField::getName(bool compact) const {
    return UniStr(nameOfKind(type_, compact));
}

UniHeaderField* SIPHeaderField::clone() const {
    SIPHeaderField* copy = new SIPHeaderField(type_);
    // Members are filled by copyTo, or by the copy's own first read.
    if (!shareUnread(copy)) copyTo(copy);
    return copy;
}

int SIPHeaderField::kindFromName(const char* name, int length) {
    if (!name || length <= 0) return 0;
    const char first = sip_text::lower(name[0]);
    if (first < 'a' || first > 'y') return 0;
    const KindIndex& index = kindIndex();
    const int letter = first - 'a';
    if (length == 1) return index.compactKind[letter];
    const std::string_view wanted(name, static_cast<size_t>(length));
    for (int i = 0; i < index.counts[letter]; ++i) {
        const int kind = index.kinds[letter][i];
        if (sip_text::equalsIgnoreCase(wanted, kKinds[kind - 1].name)) return kind;
    }
    return 0;
}

const char* SIPHeaderField::nameOfKind(int kind, bool compact) {
    if (kind < 1 || kind > kKindCount) return "?";
    const KindName& entry = kKinds[kind - 1];
    if (compact && entry.compact) return kCompactNames[entry.compact - 'a'];
    return entry.name;
}
