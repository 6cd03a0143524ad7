#include "composer/layout/VideoComposerLayout.h"

#include <locale.h>
#include <charconv>

#include <cstdlib>

#include "base/logging/UniLogger.h"

namespace {

constexpr const char* kLayoutBlanks = " \n\r\t";

// Layout texts are stored and exchanged: their numbers always have a point,
// whatever the process's locale says.
locale_t classicNumericLocale() {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    return c;
}

double readLayoutDecimal(const UniStr& value) {
    const locale_t c = classicNumericLocale();
    if (c == static_cast<locale_t>(0)) return 0.0;
    return strtod_l(value.c_str(), nullptr, c);
}

void appendLayoutDecimal(UniStr& text, double value) {
    // "%f": fixed, six decimals, without the locale's separator.
    char digits[400];
    const std::to_chars_result r =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) {
        text += "0.000000";
        return;
    }
    text += UniStr(digits, static_cast<int>(r.ptr - digits));
}

struct LayoutOptionKey {
    const char* key;
    uint32_t bit;
};

// The boolean options in the printer's order.
constexpr LayoutOptionKey kLayoutOptionKeys[] = {
    {"keep_aspect_ratio", VideoSourceLayoutEntry::KEEP_ASPECT_RATIO},
    {"crop_x", VideoSourceLayoutEntry::CROP_X},
    {"crop_y", VideoSourceLayoutEntry::CROP_Y},
    {"ignore_if_invalid", VideoSourceLayoutEntry::IGNORE_IF_INVALID},
    {"border", VideoSourceLayoutEntry::BORDER},
    {"mouse_selectable", VideoSourceLayoutEntry::MOUSE_SELECTABLE},
    {"mouse_move_to_top", VideoSourceLayoutEntry::MOUSE_MOVE_TO_TOP},
    {"mouse_draggable", VideoSourceLayoutEntry::MOUSE_DRAGGABLE},
    {"ignore_hconstraints", VideoSourceLayoutEntry::IGNORE_HCONSTRAINTS},
    {"ignore_vconstraints", VideoSourceLayoutEntry::IGNORE_VCONSTRAINTS},
};

struct LayoutAlignKey {
    const char* value;
    uint32_t bits;
};

constexpr LayoutAlignKey kLayoutHAlign[] = {{"left", 0},
                                            {"center", VideoSourceLayoutEntry::HALIGN_CENTER},
                                            {"right", VideoSourceLayoutEntry::HALIGN_RIGHT}};
constexpr LayoutAlignKey kLayoutVAlign[] = {{"top", 0},
                                            {"center", VideoSourceLayoutEntry::VALIGN_CENTER},
                                            {"bottom", VideoSourceLayoutEntry::VALIGN_BOTTOM}};

// Sets the alignment bits of mask from one of the three names; false for any
// other value.
template <size_t N>
bool applyLayoutAlign(VideoSourceLayoutEntry& e, const UniStr& value,
                      const LayoutAlignKey (&names)[N], uint32_t mask) {
    for (const LayoutAlignKey& name : names) {
        if (value.equals(name.value)) {
            e.flags = (e.flags & ~mask) | name.bits;
            e.given |= mask;
            return true;
        }
    }
    return false;
}

// One "key = value" piece into the working values; false when the key is not
// a layout key or the alignment is unknown.
bool applyLayoutPiece(VideoSourceLayoutEntry& e, const UniStr& key, const UniStr& value) {
    if (key.equals("enabled")) {
        e.enabled = value.toBool();
    } else if (key.equals("priority")) {
        e.priority = value.toInt();
    } else if (key.equals("x")) {
        e.x = readLayoutDecimal(value);
    } else if (key.equals("y")) {
        e.y = readLayoutDecimal(value);
    } else if (key.equals("scale")) {
        e.scale = readLayoutDecimal(value);
    } else if (key.equals("scaleY")) {
        e.scaleY = readLayoutDecimal(value);
    } else if (key.equals("halign")) {
        return applyLayoutAlign(e, value, kLayoutHAlign, VideoSourceLayoutEntry::HALIGN_MASK);
    } else if (key.equals("valign")) {
        return applyLayoutAlign(e, value, kLayoutVAlign, VideoSourceLayoutEntry::VALIGN_MASK);
    } else {
        for (const LayoutOptionKey& option : kLayoutOptionKeys) {
            if (key.equals(option.key)) {
                e.setOption(option.bit, value.equals("true"));
                e.given |= option.bit;
                return true;
            }
        }
        return false;
    }
    return true;
}

void appendLayoutOption(UniStr& text, const VideoSourceLayoutEntry& e, const char* key,
                        uint32_t mask, const char* value) {
    text += (e.given & mask) != 0 ? ", " : ", #";
    text += key;
    text += "=";
    text += value;
}

}  // namespace

VideoComposerLayout::VideoComposerLayout(const VideoComposerLayout& other) : name_(other.name_) {
    for (const auto& e : other.entries_)
        entries_.push_back(std::make_unique<VideoSourceLayoutEntry>(e->valuesOnly()));
}

VideoComposerLayout& VideoComposerLayout::operator=(const VideoComposerLayout& other) {
    if (this == &other) return *this;
    name_ = other.name_;
    entries_.clear();
    for (const auto& e : other.entries_)
        entries_.push_back(std::make_unique<VideoSourceLayoutEntry>(e->valuesOnly()));
    return *this;
}

bool VideoComposerLayout::addSource(const UniStrAbstract& name) {
    return addSource(name, VideoSourceLayoutEntry());
}

bool VideoComposerLayout::addSource(const UniStrAbstract& name,
                                    const VideoSourceLayoutEntry& values) {
    if (contains(name)) return false;
    auto entry = std::make_unique<VideoSourceLayoutEntry>(values.valuesOnly());
    entry->name = name;
    entries_.push_back(std::move(entry));
    return true;
}

int VideoComposerLayout::indexOf(const UniStrAbstract& name) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i]->name.equals(name.c_str()) && entries_[i]->name.length() == name.length()) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

VideoSourceLayoutEntry* VideoComposerLayout::find(const UniStrAbstract& name) const {
    const int index = indexOf(name);
    return index < 0 ? nullptr : entries_[static_cast<size_t>(index)].get();
}

bool VideoComposerLayout::getSource(const UniStrAbstract& name, VideoSourceLayoutEntry& out) const {
    const VideoSourceLayoutEntry* e = find(name);
    if (e == nullptr) return false;
    out.copyValuesFrom(*e);
    return true;
}

bool VideoComposerLayout::getSource(int index, UniStr& nameOut, VideoSourceLayoutEntry& out) const {
    if (index < 0 || index >= getNumSources()) return false;
    const VideoSourceLayoutEntry& e = *entries_[static_cast<size_t>(index)];
    nameOut = e.name;
    out.copyValuesFrom(e);
    return true;
}

bool VideoComposerLayout::setSource(const UniStrAbstract& name,
                                    const VideoSourceLayoutEntry& values) {
    VideoSourceLayoutEntry* e = find(name);
    if (e == nullptr) return false;
    const UniStr keep = e->name;
    e->copyValuesFrom(values);
    e->name = keep;
    return true;
}

bool VideoComposerLayout::removeSource(const UniStrAbstract& name) {
    const int index = indexOf(name);
    if (index < 0) return false;
    entries_.erase(entries_.begin() + index);
    return true;
}

int VideoComposerLayout::setFromString(const char* text, UniLogger* logger) {
    return setFromString(UniStr(text != nullptr ? text : ""), logger);
}

int VideoComposerLayout::setFromString(const UniStrAbstract& text, UniLogger* logger) {
    // Cut the text into its blocks first. A block's "}" may not open the text
    // it is searched in (so "} ..." ends the list); what follows a block is
    // trimmed before the next search, the whole text is not.
    std::vector<UniStr> blocks;
    UniStr rest(text);
    for (;;) {
        const int close = rest.indexOf('}');
        if (close <= 0) break;
        blocks.push_back(rest.substring(0, close));
        rest = rest.substring(close + 1).trim(kLayoutBlanks);
        if (rest.isEmpty()) break;
    }
    // The last block first: of two blocks naming one source, the earlier one
    // is applied last and wins. Only the first block's faults are logged.
    int changed = 0;
    for (size_t i = blocks.size(); i-- > 0;) {
        if (applyBlock(blocks[i], i == 0 ? logger : nullptr)) ++changed;
    }
    return changed;
}

bool VideoComposerLayout::applyBlock(const UniStr& rawBlock, UniLogger* logger) {
    const UniStr block = rawBlock.trim(kLayoutBlanks);
    const int equals = block.indexOf('=');
    const int open = block.indexOf('{');
    if (equals <= 0 || open < 0 || open < equals) return false;
    const UniStr name = block.substring(0, equals).trim(kLayoutBlanks);
    if (name.isEmpty()) return false;
    VideoSourceLayoutEntry* entry = find(name);
    VideoSourceLayoutEntry working =
        entry != nullptr ? entry->valuesOnly() : VideoSourceLayoutEntry();

    const UniStr keys = block.substring(open + 1).trim(kLayoutBlanks);
    bool failed = false;
    int from = 0;
    while (from <= keys.length()) {
        int comma = keys.indexOf(',', from);
        if (comma < 0) comma = keys.length();
        const UniStr piece = keys.substring(from, comma - from).trim(kLayoutBlanks);
        from = comma + 1;
        if (piece.isEmpty()) continue;
        const int pieceEquals = piece.indexOf('=');
        const UniStr key =
            pieceEquals < 0 ? piece : piece.substring(0, pieceEquals).trim(kLayoutBlanks);
        const UniStr value =
            pieceEquals < 0 ? UniStr() : piece.substring(pieceEquals + 1).trim(kLayoutBlanks);
        bool good;
        if (key.isEmpty() || value.isEmpty()) {
            good = false;
        } else if (key.startsWith("#")) {
            good = true;
        } else {
            good = applyLayoutPiece(working, key, value);
        }
        if (!good) failed = true;
        // From the first bad piece on, the rest of the block is shown too.
        if (failed && logger != nullptr) {
            logger->info("VideoComposerLayout::setFromString: token name=\"%s\", value=\"%s\"",
                         key.c_str(), value.c_str());
        }
    }
    if (failed || entry == nullptr) return false;
    working.name = entry->name;
    entry->copyValuesFrom(working);
    return true;
}

UniStr VideoComposerLayout::toString() const {
    UniStr text;
    for (const auto& entry : entries_) {
        const VideoSourceLayoutEntry& e = *entry;
        text += e.name;
        text += " = { enabled=";
        text += e.enabled ? "true" : "false";
        text += ", priority=";
        text += static_cast<int>(e.priority);
        text += ", x=";
        appendLayoutDecimal(text, e.x);
        text += ", y=";
        appendLayoutDecimal(text, e.y);
        text += ", scale=";
        appendLayoutDecimal(text, e.scale);
        text += ", scaleY=";
        appendLayoutDecimal(text, e.scaleY > 0 ? e.scaleY : 0.0);
        const char* h = e.has(VideoSourceLayoutEntry::HALIGN_CENTER)  ? "center"
                        : e.has(VideoSourceLayoutEntry::HALIGN_RIGHT) ? "right"
                                                                      : "left";
        appendLayoutOption(text, e, "halign", VideoSourceLayoutEntry::HALIGN_MASK, h);
        const char* v = e.has(VideoSourceLayoutEntry::VALIGN_CENTER)   ? "center"
                        : e.has(VideoSourceLayoutEntry::VALIGN_BOTTOM) ? "bottom"
                                                                       : "top";
        appendLayoutOption(text, e, "valign", VideoSourceLayoutEntry::VALIGN_MASK, v);
        for (const LayoutOptionKey& option : kLayoutOptionKeys) {
            appendLayoutOption(text, e, option.key, option.bit,
                               e.has(option.bit) ? "true" : "false");
        }
        text += " }\n";
    }
    return text;
}
