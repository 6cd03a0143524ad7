#include "base/text/UniHeaderField.h"

#include <cstring>
#include <string_view>

#include "base/logging/UniLogger.h"

namespace {

UniLogger* fieldLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitbase.UniHeaderField");
    return logger;
}

constexpr int kInitialParamCapacity = 32;

// Index of the first character outside double quotes for which found(c) is
// true, or npos. Inside quotes a backslash escapes the next character, so a quoted
// display name or parameter value may hold ';', '=', '<' or '>'.
template <typename Found>
size_t findUnquoted(std::string_view text, Found found) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && found(c)) {
            return i;
        }
    }
    return std::string_view::npos;
}

size_t findUnquoted(std::string_view text, char wanted) {
    return findUnquoted(text, [wanted](char c) { return c == wanted; });
}

// Cuts a field text at unquoted ';' into non-empty pieces. Pieces are views
// into the text: nothing is allocated per piece.
class PieceReader {
public:
    explicit PieceReader(std::string_view text) : text_(text) {}

    // The next non-empty piece; false at the end of the text.
    bool next(std::string_view& piece) {
        while (!text_.empty()) {
            const size_t cut = findUnquoted(text_, ';');
            piece = text_.substr(0, cut);
            text_ = cut == std::string_view::npos ? std::string_view() : text_.substr(cut + 1);
            if (!piece.empty()) return true;
        }
        return false;
    }

private:
    std::string_view text_;
};

// What a piece says about an angle-bracketed address, from its unquoted
// characters.
struct AngleMarks {
    bool closes = false;
    bool opens = false;
};

AngleMarks angleMarksOf(std::string_view piece) {
    AngleMarks marks;
    findUnquoted(piece, [&marks](char c) {
        if (c == '>') marks.closes = true;
        if (c == '<') marks.opens = true;
        return false;
    });
    return marks;
}

UniStr toUniStr(std::string_view text) {
    return UniStr(text.data(), static_cast<int>(text.size()));
}

void appendPiece(UniStr& part, std::string_view piece) {
    if (!part.isEmpty()) part += ';';
    part += toUniStr(piece);
}

}  // namespace

UniHeaderField::UniHeaderField(int type)
    : type_(type), paramNames_(kInitialParamCapacity), paramValues_(kInitialParamCapacity) {}

UniHeaderField::~UniHeaderField() {
    clearParams();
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

UniStr UniHeaderField::getParamsText() const {
    UniStr text;
    for (int i = 0; i < paramNames_.size(); ++i) {
        const UniStr& name = *paramNames_[i];
        if (name.isEmpty()) continue;
        text += ';';
        text += name;
        const UniStr& value = *paramValues_[i];
        if (!value.isEmpty()) {
            text += '=';
            text += value;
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
    target->clearParams();
    target->type_ = type_;
    target->value_ = value_;
    for (int i = 0; i < paramNames_.size(); ++i) {
        target->paramNames_.add(new UniStr(*paramNames_[i]));
        target->paramValues_.add(new UniStr(*paramValues_[i]));
    }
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

UniStr UniHeaderField::splitFieldText(const UniStrAbstract& text, bool valuePart) {
    UniStr part;
    PieceReader pieces(text.view());
    std::string_view piece;
    bool inValue = true;
    bool insideAngle = false;
    bool first = true;
    while (pieces.next(piece)) {
        // Once a piece falls outside an open address, the value has ended.
        if (!first && !insideAngle) inValue = false;
        first = false;
        if (inValue == valuePart) appendPiece(part, piece);
        const AngleMarks marks = angleMarksOf(piece);
        if (marks.closes) {
            insideAngle = false;
        } else if (marks.opens) {
            insideAngle = true;
        }
    }
    return part;
}

bool UniHeaderField::parseText(const UniStrAbstract& text) {
    if (text.length() > kMaxFieldTextLength) {
        fieldLogger()->warn("parseText: field text of %d bytes refused (limit %d)", text.length(),
                            kMaxFieldTextLength);
        return false;
    }
    value_ = splitFieldText(text, true);
    bool result = parseValue(value_);

    const UniStr params = splitFieldText(text, false);
    PieceReader pieces(params.view());
    std::string_view piece;
    while (pieces.next(piece)) {
        UniStr name;
        UniStr value;
        const size_t assignment = findUnquoted(piece, '=');
        if (assignment == std::string_view::npos) {
            name = toUniStr(piece);
        } else {
            name = toUniStr(piece.substr(0, assignment)).trim();
            value = toUniStr(piece.substr(assignment + 1)).trim();
        }
        if (findParam(name.c_str()) < 0 && getParamCount() >= kMaxParsedParams) {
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
    value_ = valueText;
    return parseValue(valueText);
}

// --- parameters ------------------------------------------------------------------------

int UniHeaderField::findParam(const char* name) const {
    if (!name) return -1;
    const size_t length = std::strlen(name);
    for (int i = 0; i < paramNames_.size(); ++i) {
        const UniStr& candidate = *paramNames_[i];
        if (static_cast<size_t>(candidate.length()) == length &&
            std::memcmp(candidate.c_str(), name, length) == 0) {
            return i;
        }
    }
    return -1;
}

bool UniHeaderField::setParam(const char* name, const UniStrAbstract& value) {
    if (!name) return false;
    const int index = findParam(name);
    if (index >= 0) {
        *paramValues_[index] = value;
    } else {
        UniStr* newName = new UniStr(name);
        UniStr* newValue = new UniStr(value);
        if (!paramNames_.add(newName)) {
            delete newName;
            delete newValue;
            return false;
        }
        if (!paramValues_.add(newValue)) {
            // Keeps the two lists in step.
            paramNames_.removeAt(paramNames_.size() - 1);
            delete newName;
            delete newValue;
            return false;
        }
    }
    return onParamChanged(UniStr(name), value);
}

const UniStr& UniHeaderField::getParam(const char* name) const {
    const int index = findParam(name);
    return index >= 0 ? *paramValues_[index] : UniStr::EMPTY;
}

const UniStr& UniHeaderField::getParamNameAt(int index) const {
    UniStr* name = paramNames_.get(index);
    return name ? *name : UniStr::EMPTY;
}

const UniStr& UniHeaderField::getParamValueAt(int index) const {
    UniStr* value = paramValues_.get(index);
    return value ? *value : UniStr::EMPTY;
}

bool UniHeaderField::removeParam(const char* name) {
    const int index = findParam(name);
    if (index < 0) return false;
    // The hook gets the name after the parameter is gone, so keep a copy.
    const UniStr removedName(name);
    delete paramNames_[index];
    delete paramValues_[index];
    paramNames_.removeAt(index);
    paramValues_.removeAt(index);
    onParamChanged(removedName, UniStr::EMPTY);
    return true;
}

void UniHeaderField::clearParams() {
    for (UniStr* name : paramNames_) delete name;
    for (UniStr* value : paramValues_) delete value;
    paramNames_.clear();
    paramValues_.clear();
}
