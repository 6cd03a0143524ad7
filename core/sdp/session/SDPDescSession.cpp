#include "sdp/session/SDPDescSession.h"

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrBuf.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPField.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldSimple.h"

namespace {

constexpr int kInitialCapacity = 32;

UniLogger* sessionLogger() {
    static UniLogger* const logger = UniLogger::getLogger("libquenbitsdp.SDPDescSession");
    return logger;
}

// Without leading and trailing blanks (tabs stay).
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

SDPDescSession::SDPDescSession() : lines_(kInitialCapacity), logger_(sessionLogger()) {}

SDPDescSession::SDPDescSession(const UniStrAbstract& text) : SDPDescSession() {
    parse(text);
}

SDPDescSession::SDPDescSession(const char* text) : SDPDescSession() {
    parse(UniStr(text));
}

SDPDescSession::~SDPDescSession() {
    for (int i = lines_.size() - 1; i >= 0; --i) lineAt(i)->release();
}

bool SDPDescSession::parse(const char* text) {
    return parse(UniStr(text));
}

bool SDPDescSession::parse(const UniStrAbstract& text) {
    bool result = true;
    int section = 0;
    // Lines end at CR and LF; runs of them are one break and no empty line arises.
    text_scan::Pieces lines(text.view(), "\r\n");
    std::string_view line;
    bool limitLogged = false;
    while (lines.next(line)) {
        if (line.size() < 2 || line[1] != '=') {
            const UniStr shown = sdp_text::toUniStr(line);
            logger_->warn("SDPDescSession::parse(): Skipping invalid SDP description line: \"%s\"",
                          shown.c_str());
            result = false;
            continue;
        }
        const int type = SDPField::typeOfLetter(line[0]);
        if (type == 0) continue;
        if (lines_.size() >= kMaxLines) {
            if (!limitLogged) {
                logger_->warn("SDPDescSession::parse(): more than %d lines, the rest skipped",
                              kMaxLines);
                limitLogged = true;
            }
            result = false;
            continue;
        }
        if (type == SDPField::TYPE_M) ++section;
        const UniStr value = sdp_text::toUniStr(trimBlanks(line.substr(2)));
        const auto field = UniRef<SDPField>::adopt(SDPField::createField(type, section, value));
        field->setValue(value);
        if (!addField(field.get())) result = false;
    }
    if (!result && logger_->isEnabledFor(UniLogger::LEVEL_INFO)) {
        const UniStr whole(text);
        logger_->info("SESSION:\n%s", whole.c_str());
    }
    return result;
}

UniStr SDPDescSession::toString() const {
    UniStrBuf text(1024);
    for (int i = 0; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        text.append(SDPField::letterOfType(line->getType()));
        text.append('=');
        text.append(line->getValueText());
        text.append("\r\n", 2);
    }
    return UniStr(text);
}

int SDPDescSession::insertPosition(const SDPField* line) const {
    const int index = line->getMediaIndex();
    const int type = line->getType();
    const int count = lines_.size();
    if (index < 0) return -1;
    if (type == SDPField::TYPE_M) {
        for (int i = 0; i < count; ++i) {
            if (lineAt(i)->getMediaIndex() == index) return -1;
        }
        return count;
    }
    // The usual case while parsing: the line belongs to the last section, so
    // its place is found from the end.
    if (count > 0 && lineAt(count - 1)->getMediaIndex() == index) {
        int position = count;
        while (position > 0 && lineAt(position - 1)->getMediaIndex() == index &&
               lineAt(position - 1)->getType() > type) {
            --position;
        }
        return position;
    }
    int position = 0;
    if (index > 0) {
        while (position < count && lineAt(position)->getMediaIndex() != index) ++position;
        if (position == count) return -1;
    }
    while (position < count && lineAt(position)->getMediaIndex() == index &&
           lineAt(position)->getType() <= type) {
        ++position;
    }
    return position;
}

bool SDPDescSession::addField(SDPField* line) {
    if (!line) return false;
    const int position = insertPosition(line);
    if (position < 0) return false;
    if (!lines_.insertAt(line, position)) return false;
    line->addRef();
    return true;
}

bool SDPDescSession::removeFieldAt(int index) {
    SDPField* line = lineAt(index);
    if (!line) return false;
    lines_.removeAt(index);
    line->release();
    return true;
}

UniRef<SDPField> SDPDescSession::findField(int type, int mediaIndex, int start) const {
    if (start < 0) return nullptr;
    for (int i = start; i < lines_.size(); ++i) {
        SDPField* line = lineAt(i);
        if (line->getMediaIndex() > mediaIndex) return nullptr;
        if (line->getMediaIndex() == mediaIndex && line->getType() == type) {
            return UniRef<SDPField>(line);
        }
    }
    return nullptr;
}

UniRef<SDPField> SDPDescSession::getFieldAt(int index) const {
    return UniRef<SDPField>(lineAt(index));
}

int SDPDescSession::findFirstFieldOfMedia(int mediaIndex, int start) const {
    for (int i = start < 0 ? 0 : start; i < lines_.size(); ++i) {
        if (lineAt(i)->getMediaIndex() == mediaIndex) return i;
    }
    return -1;
}

int SDPDescSession::countMedia(const char* media) const {
    int count = 0;
    for (int i = 0; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getType() != SDPField::TYPE_M) continue;
        if (media && !static_cast<const SDPFieldM*>(line)->getMedia().equalsIgnoreCase(media)) {
            continue;
        }
        ++count;
    }
    return count;
}

SDPDescSession* SDPDescSession::clone() const {
    SDPDescSession* copy = new SDPDescSession();
    for (int i = 0; i < lines_.size(); ++i) {
        const auto line = UniRef<SDPField>::adopt(lineAt(i)->clone());
        copy->addField(line.get());
    }
    return copy;
}

void SDPDescSession::addMandatoryLines() {
    const auto addIfMissing = [this](int type, const UniRef<SDPField>& line) {
        if (!findField(type, 0, 0)) addField(line.get());
    };
    addIfMissing(SDPField::TYPE_V, UniRef<SDPField>::adopt(new SDPFieldV(0)));
    addIfMissing(SDPField::TYPE_S, UniRef<SDPField>::adopt(new SDPFieldS(0)));
    const auto timing = UniRef<SDPField>::adopt(new SDPFieldT(0));
    timing->setValue("0 0");
    addIfMissing(SDPField::TYPE_T, timing);
}

UniStr SDPDescSession::getSessionName() const {
    const UniRef<SDPField> line = findField(SDPField::TYPE_S, 0, 0);
    return line ? line->getValueText() : UniStr();
}

bool SDPDescSession::mediaHasFormat(int mediaIndex, const char* format) const {
    const int position = findFirstFieldOfMedia(mediaIndex, 0);
    const SDPField* line = lineAt(position);
    if (!line || line->getType() != SDPField::TYPE_M) return false;
    return static_cast<const SDPFieldM*>(line)->hasFormat(format);
}
