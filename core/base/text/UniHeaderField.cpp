#include "base/text/UniHeaderField.h"

#include <string_view>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrBuf.h"

namespace {

UniLogger* fieldLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitbase.UniHeaderField");
    return logger;
}

// Cuts a field text at ';' outside double quotes into non-empty pieces, and
// notes for each piece whether it holds an unquoted '<' or '>'. Inside quotes
// a backslash escapes the next character, so a quoted display name or
// parameter value may hold ';', '=', '<' or '>'. Pieces are views into the
// text: nothing is allocated per piece.
class PieceReader {
public:
    explicit PieceReader(std::string_view text) : text_(text) {}

    // The next non-empty piece; false at the end of the text.
    bool next(std::string_view& piece) {
        while (offset_ < text_.size()) {
            const size_t start = offset_;
            const size_t cut = scanPiece(start);
            piece = text_.substr(start, cut - start);
            pieceStart_ = start;
            offset_ = cut < text_.size() ? cut + 1 : text_.size();
            if (!piece.empty()) return true;
        }
        return false;
    }

    // Of the piece last returned.
    bool opensAngle() const { return opens_; }
    bool closesAngle() const { return closes_; }
    size_t pieceStart() const { return pieceStart_; }

private:
    // Index of the ';' that ends the piece beginning at start, or the text's
    // size; notes the piece's unquoted angle brackets on the way.
    size_t scanPiece(size_t start) {
        opens_ = false;
        closes_ = false;
        bool quoted = false;
        for (size_t i = start; i < text_.size(); ++i) {
            const char c = text_[i];
            if (quoted) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == '<') {
                opens_ = true;
            } else if (c == '>') {
                closes_ = true;
            } else if (c == ';') {
                return i;
            }
        }
        return text_.size();
    }

    std::string_view text_;
    size_t offset_ = 0;
    size_t pieceStart_ = 0;
    bool opens_ = false;
    bool closes_ = false;
};

// Index of the first '=' outside double quotes, or npos.
size_t findUnquotedAssignment(std::string_view text) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == '=') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Up to its first NUL (as a string made of it would be), without leading
// and trailing spaces.
std::string_view trimBlanks(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void appendPiece(UniStr& part, std::string_view piece) {
    if (!part.isEmpty()) part += ';';
    part += text_scan::toUniStr(piece);
}

// The field whose text this thread is reading: its own reads and writes
// during that reading neither wait nor count as changes.
thread_local const UniHeaderField* tlResolvingField = nullptr;

}  // namespace

UniHeaderField::UniHeaderField(int type) : type_(type) {}

UniHeaderField::~UniHeaderField() = default;

// --- deferred reading ------------------------------------------------------------

void UniHeaderField::resolveSlow() const {
    uint8_t expected = kPending;
    if (lazyState_.compare_exchange_strong(expected, kResolving, std::memory_order_acq_rel)) {
        const UniHeaderField* outer = tlResolvingField;
        tlResolvingField = this;
        const_cast<UniHeaderField*>(this)->resolvePending();
        tlResolvingField = outer;
        lazyState_.store(kReady, std::memory_order_release);
        return;
    }
    if (expected != kResolving || tlResolvingField == this) return;
    while (lazyState_.load(std::memory_order_acquire) != kReady) std::this_thread::yield();
}

void UniHeaderField::markChanged() {
    if (tlResolvingField != this) changed_ = true;
}

// --- text ----------------------------------------------------------------------

UniStr UniHeaderField::getText(bool compact) const {
    UniStr text = getName(compact);
    text += ": ";
    text += getValue();
    text += getParamsText();
    return text;
}

UniStr UniHeaderField::getName(bool /*compact*/) const {
    return UniStr("?");
}

void UniHeaderField::appendText(UniStrBuf& out, bool compact) const {
    out.append(getText(compact));
}

UniStr UniHeaderField::getParamsText() const {
    resolve();
    UniStr text;
    for (const Param& param : params_) {
        if (param.name.isEmpty()) continue;
        text += ';';
        text += param.name;
        if (!param.value.isEmpty()) {
            text += '=';
            text += param.value;
        }
    }
    return text;
}

UniStr UniHeaderField::getValueWithParams() const {
    return getValue() + getParamsText();
}

// --- copies ----------------------------------------------------------------------

UniHeaderField* UniHeaderField::clone() const {
    UniHeaderField* copy = new UniHeaderField(type_);
    copyTo(copy);
    return copy;
}

void UniHeaderField::copyTo(UniHeaderField* target) const {
    if (!target || target == this) return;
    resolve();
    target->resolve();
    target->markChanged();
    target->type_ = type_;
    target->value_ = value_;
    target->params_ = params_;
}

// --- hooks -------------------------------------------------------------------------

bool UniHeaderField::parseValue(const UniStrAbstract& /*valueText*/) {
    return true;
}

bool UniHeaderField::onParamChanged(const UniStrAbstract& /*name*/,
                                    const UniStrAbstract& /*value*/) {
    return true;
}

// --- parsing -------------------------------------------------------------------------

// The first piece begins the value; later pieces stay with it while an
// angle-bracketed address is open, so the value ends at the first piece that
// falls outside one.
size_t UniHeaderField::readValuePart(std::string_view text, UniStr& value) {
    PieceReader pieces(text);
    std::string_view piece;
    bool insideAngle = false;
    // The value's pieces as one span while no empty piece lies between them
    // (the common case: one piece); joined piece by piece otherwise.
    size_t spanStart = std::string_view::npos;
    size_t spanEnd = 0;
    bool joined = false;
    size_t paramsStart = text.size();
    while (pieces.next(piece)) {
        const size_t start = pieces.pieceStart();
        if (spanStart != std::string_view::npos && !insideAngle) {
            paramsStart = start;
            break;
        }
        if (spanStart == std::string_view::npos) {
            spanStart = start;
        } else if (start != spanEnd + 1) {
            joined = true;
        }
        spanEnd = start + piece.size();
        if (pieces.closesAngle()) {
            insideAngle = false;
        } else if (pieces.opensAngle()) {
            insideAngle = true;
        }
    }
    if (spanStart == std::string_view::npos) return paramsStart;
    if (!joined) {
        value = text_scan::toUniStr(text.substr(spanStart, spanEnd - spanStart));
        return paramsStart;
    }
    PieceReader valuePieces(text.substr(spanStart, spanEnd - spanStart));
    while (valuePieces.next(piece)) appendPiece(value, piece);
    return paramsStart;
}

UniStr UniHeaderField::splitFieldText(const UniStrAbstract& text, bool valuePart) {
    UniStr value;
    const size_t paramsStart = readValuePart(text.view(), value);
    if (valuePart) return value;
    UniStr params;
    PieceReader pieces(text.view().substr(paramsStart));
    std::string_view piece;
    while (pieces.next(piece)) appendPiece(params, piece);
    return params;
}

bool UniHeaderField::parseText(const UniStrAbstract& text) {
    if (text.length() > kMaxFieldTextLength) {
        fieldLogger()->warn("parseText: field text of %d bytes refused (limit %d)", text.length(),
                            kMaxFieldTextLength);
        return false;
    }
    resolve();
    markChanged();
    // The text may be this field's own value, which changes below.
    UniStr ownCopy;
    std::string_view all = text.view();
    if (&text == &value_) {
        ownCopy = text;
        all = ownCopy.view();
    }
    UniStr value;
    const size_t paramsStart = readValuePart(all, value);
    value_ = value;
    bool result = parseValue(value_);

    PieceReader pieces(all.substr(paramsStart));
    std::string_view piece;
    while (pieces.next(piece)) {
        UniStr name;
        UniStr value;
        const size_t assignment = findUnquotedAssignment(piece);
        if (assignment == std::string_view::npos) {
            name = text_scan::toUniStr(piece);
        } else {
            name = text_scan::toUniStr(trimBlanks(piece.substr(0, assignment)));
            value = text_scan::toUniStr(trimBlanks(piece.substr(assignment + 1)));
        }
        if (findParam(name.view()) < 0 && getParamCount() >= kMaxParsedParams) {
            fieldLogger()->warn("parseText: more than %d parameters, the rest ignored",
                                kMaxParsedParams);
            result = false;
            break;
        }
        setParam(name.c_str(), value);
    }
    return result;
}

bool UniHeaderField::setValueText(const UniStrAbstract& valueText) {
    resolve();
    markChanged();
    value_ = valueText;
    return parseValue(valueText);
}

// --- parameters ------------------------------------------------------------------------

int UniHeaderField::findParam(std::string_view name) const {
    for (size_t i = 0; i < params_.size(); ++i) {
        if (params_[i].name.view() == name) return static_cast<int>(i);
    }
    return -1;
}

int UniHeaderField::findParam(const char* name) const {
    resolve();
    return name ? findParam(std::string_view(name)) : -1;
}

bool UniHeaderField::setParam(const char* name, const UniStrAbstract& value) {
    if (!name) return false;
    resolve();
    markChanged();
    const int index = findParam(name);
    if (index >= 0) {
        params_[static_cast<size_t>(index)].value = value;
    } else {
        params_.push_back(Param{UniStr(name), UniStr(value)});
    }
    return onParamChanged(UniStr(name), value);
}

const UniStr& UniHeaderField::getParam(const char* name) const {
    const int index = findParam(name);
    return index >= 0 ? params_[static_cast<size_t>(index)].value : UniStr::EMPTY;
}

const UniStr& UniHeaderField::getParamNameAt(int index) const {
    resolve();
    if (index < 0 || index >= getParamCount()) return UniStr::EMPTY;
    return params_[static_cast<size_t>(index)].name;
}

const UniStr& UniHeaderField::getParamValueAt(int index) const {
    resolve();
    if (index < 0 || index >= getParamCount()) return UniStr::EMPTY;
    return params_[static_cast<size_t>(index)].value;
}

bool UniHeaderField::removeParam(const char* name) {
    const int index = findParam(name);
    if (index < 0) return false;
    markChanged();
    // The hook gets the name after the parameter is gone, so keep a copy.
    const UniStr removedName(name);
    params_.erase(params_.begin() + index);
    onParamChanged(removedName, UniStr::EMPTY);
    return true;
}

void UniHeaderField::clearParams() {
    resolve();
    markChanged();
    params_.clear();
}
