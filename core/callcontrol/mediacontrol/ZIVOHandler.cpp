#include "callcontrol/mediacontrol/ZIVOHandler.h"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/mediacontrol/ZIVOListener.h"

namespace {

constexpr const char* RESPONSE_VERSION_LINE = "Version: 1.0\r\n";
constexpr int INITIAL_ZONE_CAPACITY = 32;
// Counting commas in a ScreenZone line stops here: this many or more means a
// line with a quoted label.
constexpr int LABEL_COMMAS = 6;
constexpr int GEOMETRY_COMMAS = 5;
constexpr int SWITCH_COMMAS = 1;

UniLogger* zivoLogger() {
    static UniLogger* logger = UniLogger::getLogger("ZIVO");
    return logger;
}

// Tabs become blanks, then leading and trailing blanks go.
std::string cleanField(std::string_view text) {
    std::string field(text);
    for (char& c : field) {
        if (c == '\t') c = ' ';
    }
    const size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return std::string();
    const size_t last = field.find_last_not_of(' ');
    return field.substr(first, last - first + 1);
}

// Pieces between tabs, blanks and commas; empty pieces skipped.
std::vector<std::string> splitArguments(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// A zone id: an optional "-" and at least one digit, nothing else, within
// the range of an int. A longer number is no id: wrapped into an int it would
// name another zone.
bool parseZoneNumber(const std::string& piece, int* id) {
    const char* const end = piece.data() + piece.size();
    const std::from_chars_result read = std::from_chars(piece.data(), end, *id);
    return read.ec == std::errc() && read.ptr == end;
}

// An absolute http or https link with something after the scheme and no
// control characters or blanks: the only links the far end may offer the user.
bool isWebLink(std::string_view link) {
    size_t schemeLength = 0;
    if (text_scan::startsWithIgnoreCase(link, "http://")) {
        schemeLength = 7;
    } else if (text_scan::startsWithIgnoreCase(link, "https://")) {
        schemeLength = 8;
    } else {
        return false;
    }
    if (link.size() <= schemeLength) return false;
    for (char c : link) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

ZIVOHandler::ZIVOHandler() {
    zones_.reserve(INITIAL_ZONE_CAPACITY);
}

ZIVOHandler::~ZIVOHandler() = default;

const char* ZIVOHandler::resultName(int result) {
    switch (result) {
        case ZIVO_OK:
            return "ZIVO_OK";
        case ZIVO_INTERNAL_ERROR:
            return "ZIVO_INTERNAL_ERROR";
        case ZIVO_SYNTAX_ERROR:
            return "ZIVO_SYNTAX_ERROR";
        case ZIVO_ZONE_NOT_FOUND:
            return "ZIVO_ZONE_NOT_FOUND";
        case ZIVO_INVALID_ZONE:
            return "ZIVO_INVALID_ZONE";
        case ZIVO_UNSUPPORTED_COMMAND:
            return "ZIVO_UNSUPPORTED_COMMAND";
        default:
            return "ZIVO_UNKNOWN_RESULT";
    }
}

UniStr ZIVOHandler::processRequest(const UniStrAbstract& request) {
    UniStrBuf response;
    response.append(RESPONSE_VERSION_LINE);
    const bool verbose = verbose_.load();
    const std::string_view text = request.view();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) {
            const UniStr line(text.data() + start, static_cast<int>(end - start));
            const int result = processLine(line);
            response.append(result);
            if (verbose) {
                response.append(' ');
                response.append(resultName(result));
            }
            response.append("\r\n");
        }
        start = end + 1;
    }
    return UniStr(response);
}

int ZIVOHandler::processLine(const UniStrAbstract& line) {
    const std::string_view text = line.view();
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return ZIVO_SYNTAX_ERROR;
    const std::string command = cleanField(text.substr(0, colon));
    const std::string arguments = cleanField(text.substr(colon + 1));
    if (text_scan::equalsIgnoreCase(command, "OpenLink")) return processOpenLink(arguments);
    if (text_scan::equalsIgnoreCase(command, "ScreenZone")) return processScreenZone(arguments);
    return ZIVO_UNSUPPORTED_COMMAND;
}

int ZIVOHandler::processOpenLink(const std::string& link) {
    if (!isWebLink(link)) {
        // The far end's text never reaches the user as a link unless it is a
        // web link: other schemes (file:, a program's own) could act locally.
        zivoLogger()->warn("Refusing OpenLink that is not an http or https link (%d bytes).",
                           static_cast<int>(link.size()));
        return ZIVO_SYNTAX_ERROR;
    }
    if (ZIVOListener* listener = getListener()) listener->onOpenLink(UniStr(link.c_str()));
    return ZIVO_OK;
}

int ZIVOHandler::processScreenZone(const std::string& arguments) {
    int commas = 0;
    for (char c : arguments) {
        if (c == ',' && ++commas == LABEL_COMMAS) break;
    }

    std::string label;
    std::string rest = arguments;
    if (commas >= LABEL_COMMAS) {
        // The label lies between the first and the last double quote, and the
        // closing quote ends the line; the label may hold commas.
        const size_t open = arguments.find('"');
        const size_t close = arguments.rfind('"');
        if (open == std::string::npos || open == close || close != arguments.size() - 1) {
            return ZIVO_SYNTAX_ERROR;
        }
        label = arguments.substr(open + 1, close - open - 1);
        rest = arguments.substr(0, open);
        const size_t lastComma = rest.rfind(',');
        if (lastComma != std::string::npos) rest.erase(lastComma);
        commas = GEOMETRY_COMMAS;
    }

    const std::vector<std::string> pieces = splitArguments(rest);
    const std::string first = pieces.empty() ? std::string() : pieces[0];
    int id = 0;
    const bool isNumber = parseZoneNumber(first, &id);

    if (commas == SWITCH_COMMAS) {
        const bool all = first == "*";
        if (!isNumber && !all) return ZIVO_SYNTAX_ERROR;
        const std::string word = pieces.size() > 1 ? pieces[1] : std::string();
        if (text_scan::equalsIgnoreCase(word, "ON") || text_scan::equalsIgnoreCase(word, "OFF")) {
            const bool on = text_scan::equalsIgnoreCase(word, "ON");
            return all ? setEnabledAll(on) : setEnabled(id, on);
        }
        if (text_scan::equalsIgnoreCase(word, "DELETE")) return all ? deleteAll() : deleteZone(id);
        return ZIVO_UNSUPPORTED_COMMAND;
    }
    if (commas == GEOMETRY_COMMAS) {
        if (!isNumber) return ZIVO_SYNTAX_ERROR;
        double geometry[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4; ++i) {
            // Text that is no number reads as 0; one beyond a double as
            // infinity, which no valid zone has.
            if (i + 1 < pieces.size()) geometry[i] = std::strtod(pieces[i + 1].c_str(), nullptr);
        }
        const std::string key = pieces.size() > 5 ? pieces[5] : std::string();
        if (key.size() > 1) return ZIVO_SYNTAX_ERROR;
        return createOrReplaceZone(id, key.empty() ? 0 : key[0], UniStr(label.c_str()), geometry[0],
                                   geometry[1], geometry[2], geometry[3]);
    }
    return ZIVO_SYNTAX_ERROR;
}

int ZIVOHandler::findIndex(int id) const {
    for (size_t i = 0; i < zones_.size(); ++i) {
        if (zones_[i]->getId() == id) return static_cast<int>(i);
    }
    return -1;
}

int ZIVOHandler::createOrReplaceZone(int id, char key, const UniStr& label, double x, double y,
                                     double w, double h) {
    int result;
    bool deleted = false;
    {
        std::lock_guard<UniMutex> guard(zonesMutex_);
        const int index = findIndex(id);
        if (index >= 0) {
            if (zones_[size_t(index)]->update(key, label.c_str(), x, y, w, h)) {
                result = ZIVO_OK;
            } else {
                zones_.erase(zones_.begin() + index);
                deleted = true;
                result = ZIVO_INVALID_ZONE;
            }
        } else {
            UniRef<ZIVOZone> zone =
                UniRef<ZIVOZone>::adopt(new ZIVOZone(id, key, label.c_str(), x, y, w, h));
            if (!zone->isValid()) return ZIVO_INVALID_ZONE;
            zones_.push_back(std::move(zone));
            result = ZIVO_OK;
        }
    }
    if (ZIVOListener* listener = getListener()) {
        if (deleted) {
            listener->onZoneDeleted(id);
        } else {
            listener->onZoneChanged(id);
        }
    }
    return result;
}

int ZIVOHandler::setEnabled(int id, bool on) {
    bool valid;
    {
        std::lock_guard<UniMutex> guard(zonesMutex_);
        const int index = findIndex(id);
        if (index < 0) return ZIVO_ZONE_NOT_FOUND;
        zones_[size_t(index)]->setEnabled(on);
        valid = zones_[size_t(index)]->isValid();
    }
    if (!valid) return ZIVO_INVALID_ZONE;
    if (ZIVOListener* listener = getListener()) listener->onZoneChanged(id);
    return ZIVO_OK;
}

int ZIVOHandler::setEnabledAll(bool on) {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    if (zones_.empty()) return ZIVO_ZONE_NOT_FOUND;
    int result = ZIVO_OK;
    // A copy: the listener may call back into the handler on this thread.
    const std::vector<UniRef<ZIVOZone>> zones = zones_;
    for (const UniRef<ZIVOZone>& zone : zones) {
        zone->setEnabled(on);
        if (!zone->isValid()) {
            result = ZIVO_INVALID_ZONE;
            continue;
        }
        if (ZIVOListener* listener = getListener()) listener->onZoneChanged(zone->getId());
    }
    return result;
}

int ZIVOHandler::deleteZone(int id) {
    int occurrences = 0;
    {
        std::lock_guard<UniMutex> guard(zonesMutex_);
        for (size_t i = 0; i < zones_.size();) {
            if (zones_[i]->getId() == id) {
                zones_.erase(zones_.begin() + long(i));
                ++occurrences;
            } else {
                ++i;
            }
        }
    }
    if (occurrences == 0) return ZIVO_ZONE_NOT_FOUND;
    if (occurrences > 1) return ZIVO_INTERNAL_ERROR;
    if (ZIVOListener* listener = getListener()) listener->onZoneDeleted(id);
    return ZIVO_OK;
}

int ZIVOHandler::deleteAll() {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    while (!zones_.empty()) {
        const int id = zones_.front()->getId();
        zones_.erase(zones_.begin());
        if (ZIVOListener* listener = getListener()) listener->onZoneDeleted(id);
    }
    return ZIVO_OK;
}

ZIVOZone* ZIVOHandler::getZoneAt(double x, double y) {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    for (const UniRef<ZIVOZone>& zone : zones_) {
        if (zone->contains(x, y)) {
            zone->addRef();
            return zone.get();
        }
    }
    return nullptr;
}

ZIVOZone* ZIVOHandler::getZone(int id) {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    const int index = findIndex(id);
    if (index < 0) return nullptr;
    ZIVOZone* zone = zones_[size_t(index)].get();
    zone->addRef();
    return zone;
}

int ZIVOHandler::getZoneCount() const {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    return static_cast<int>(zones_.size());
}

UniStr ZIVOHandler::dumpZones(int index) {
    std::lock_guard<UniMutex> guard(zonesMutex_);
    UniStrBuf text;
    const auto dumpOne = [&](int i) {
        text.appendFormat("vZones_[%4d]: ", i);
        if (i >= 0 && size_t(i) < zones_.size() && zones_[size_t(i)]) {
            text.append(zones_[size_t(i)]->toString());
            text.append('\n');
        } else {
            text.append("NULL POINTER\n");
        }
    };
    if (index < 0) {
        for (size_t i = 0; i < zones_.size(); ++i) dumpOne(static_cast<int>(i));
    } else {
        dumpOne(index);
    }
    return UniStr(text);
}
