#include "capability/CapabilityVideo.h"

#include <iterator>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "log/json/JSON_primitive.h"

namespace {

struct VideoFormatRow {
    int32_t bit;
    const char* name;
    int width;
    int height;
};

// The picture sizes, in bit order (which is the order of size).
constexpr VideoFormatRow kVideoFormats[] = {
    {CapabilityVideo::VF_SQCIF, "SQCIF", 128, 96},
    {CapabilityVideo::VF_QCIF, "QCIF", 176, 144},
    {CapabilityVideo::VF_CGA, "CGA", 320, 200},
    {CapabilityVideo::VF_QVGA, "QVGA", 320, 240},
    {CapabilityVideo::VF_CIF, "CIF", 352, 288},
    {CapabilityVideo::VF_VGA, "VGA", 640, 480},
    {CapabilityVideo::VF_CIF4, "CIF4", 704, 576},
    {CapabilityVideo::VF_NTSC, "NTSC", 720, 480},
    {CapabilityVideo::VF_PAL, "PAL", 768, 576},
    {CapabilityVideo::VF_SVGA, "SVGA", 800, 600},
    {CapabilityVideo::VF_QHD, "QHD", 960, 540},
    {CapabilityVideo::VF_XGA, "XGA", 1024, 768},
    {CapabilityVideo::VF_HD_720, "HD-720", 1280, 720},
    {CapabilityVideo::VF_WXGA_768, "WXGA-768", 1280, 768},
    {CapabilityVideo::VF_WXGA_800, "WXGA-800", 1280, 800},
    {CapabilityVideo::VF_SXGA, "SXGA", 1280, 1024},
    {CapabilityVideo::VF_CIF16, "CIF16", 1408, 1152},
    {CapabilityVideo::VF_HD_1080, "HD-1080", 1920, 1080},
    {CapabilityVideo::VF_HD_1440, "HD-1440", 2560, 1440},
    {CapabilityVideo::VF_4K_UHD, "4K-UHD", 3840, 2160},
};

const VideoFormatRow* findFormat(int format) {
    for (const VideoFormatRow& row : kVideoFormats) {
        if (row.bit == format) return &row;
    }
    return nullptr;
}

constexpr const char* kContentNames[] = {"main", "presentation", "alt"};

bool isContentSeparator(char c) {
    return c == ' ' || c == ',';
}

}  // namespace

CapabilityVideo::CapabilityVideo(int type) : Capability(type) {
    mediaClass_ = CLASS_VIDEO;
}

Capability* CapabilityVideo::clone() const {
    CapabilityVideo* copy = new CapabilityVideo(getType());
    copyTo(*copy);
    return copy;
}

JSON_object CapabilityVideo::toJSON() const {
    JSON_object json = Capability::toJSON();
    capJsonPut(json, "chosenVideoFormat", videoFormatName(chosenVideoFormat_));
    capJsonPut(json, "h239Roles", static_cast<int>(h239Roles_));
    return json;
}

bool CapabilityVideo::fromJSON(const JSON_object& json) {
    bool ok = Capability::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityVideo");
    // Written as the format's name but read only as the bit value: a name (a
    // string) is passed over without complaint, so that a written capability
    // reads back.
    const JSON_primitive* chosen = json.getPrimitive(UniStr("chosenVideoFormat"));
    if (chosen == nullptr || !chosen->isString())
        reader.readInt("chosenVideoFormat", chosenVideoFormat_);
    reader.readInt("h239Roles", h239Roles_);
    return ok && reader.ok();
}

void CapabilityVideo::copyTo(Capability& target) const {
    Capability::copyTo(target);
    if (CapabilityVideo* video = dynamic_cast<CapabilityVideo*>(&target)) {
        video->chosenVideoFormat_ = chosenVideoFormat_;
        video->h239Roles_ = h239Roles_;
    }
}

// The int forms take the mask's 32 bits as they are (no sign extension), so
// that bit 31 of an int mask stays bit 31.
int CapabilityVideo::compare(const Capability& other, int mask) const {
    return compare64(other, static_cast<uint32_t>(mask));
}

void CapabilityVideo::intersect(const Capability& other, int mask) {
    intersect64(other, static_cast<uint32_t>(mask));
}

bool CapabilityVideo::isUsable(int mask) const {
    return isUsable64(static_cast<uint32_t>(mask));
}

bool CapabilityVideo::setChosenVideoFormat(int format) {
    if (!isVideoFormatSupported(format)) return false;
    chosenVideoFormat_ = format;
    return true;
}

int CapabilityVideo::getChosenVideoFormat() const {
    if (chosenVideoFormat_ != 0) return chosenVideoFormat_;
    return getVideoFormatCount() == 1 ? getVideoFormats() : 0;
}

int CapabilityVideo::getMaxVideoFormat() const {
    return highestVideoFormat(getVideoFormats());
}

int CapabilityVideo::getVideoFormats() const {
    return 0;
}

UniStr CapabilityVideo::getVideoFormatsString() const {
    return videoFormatsToString(getVideoFormats());
}

int CapabilityVideo::getVideoFormatCount() const {
    return __builtin_popcount(static_cast<uint32_t>(getVideoFormats()));
}

bool CapabilityVideo::isVideoFormatSupported(int format) const {
    return (getVideoFormats() & format) != 0;
}

bool CapabilityVideo::isMaxVideoFormatAtLeast(int format) const {
    return getMaxVideoFormat() >= format;
}

double CapabilityVideo::getMaxFrameRate(int /*format*/) const {
    return 0.0;
}

int CapabilityVideo::compare64(const Capability& other, uint64_t mask) const {
    const CapabilityVideo* video = sameClass<CapabilityVideo>(other);
    if (video == nullptr) return COMPARE_INCOMPARABLE;
    bool plus = false;
    bool minus = false;
    if (!compareVideoFields(*video, mask, plus, minus)) return COMPARE_INCOMPARABLE;
    return resultOfMarks(plus, minus);
}

void CapabilityVideo::intersect64(const Capability& other, uint64_t mask) {
    if (const CapabilityVideo* video = sameClass<CapabilityVideo>(other)) {
        intersectVideoFields(*video, mask);
    } else {
        Capability::intersect(other, static_cast<int>(static_cast<uint32_t>(mask)));
    }
}

bool CapabilityVideo::isUsable64(uint64_t mask) const {
    return Capability::isUsable(static_cast<int>(static_cast<uint32_t>(mask)));
}

bool CapabilityVideo::compareVideoFields(const CapabilityVideo& other, uint64_t mask, bool& plus,
                                         bool& minus) const {
    const int base = Capability::compare(other, static_cast<int>(static_cast<uint32_t>(mask)));
    if (!takeMarks(base, plus, minus)) return false;
    if ((mask & MASK_H239_ROLES) == 0) {
        const int mine = h239Roles_;
        const int theirs = other.h239Roles_;
        if (mine != theirs && (mine == H239_ROLES_NONE || theirs == H239_ROLES_NONE)) return false;
        // Equal roles add no mark, so that identical capabilities compare as
        // equal (set equality and duplicate removal rely on it); only a
        // proper subset orders the two.
        if (mine == theirs) return true;
        if ((mine & theirs) == mine) {
            plus = true;
        } else if ((mine & theirs) == theirs) {
            minus = true;
        }
    }
    return true;
}

void CapabilityVideo::intersectVideoFields(const CapabilityVideo& other, uint64_t mask) {
    Capability::intersect(other, static_cast<int>(static_cast<uint32_t>(mask)));
    if ((mask & MASK_H239_ROLES) == 0) {
        if (h239Roles_ == H239_ROLES_NONE || other.h239Roles_ == H239_ROLES_NONE) {
            h239Roles_ = H239_ROLES_NONE;
        } else {
            h239Roles_ &= other.h239Roles_;
        }
    }
}

void CapabilityVideo::markSmaller(long long mine, long long theirs, bool& plus, bool& minus) {
    if (mine < theirs) {
        plus = true;
    } else if (mine > theirs) {
        minus = true;
    }
}

void CapabilityVideo::markLimit(long long mine, long long theirs, bool& plus, bool& minus) {
    if (mine == theirs) return;
    if (mine < 0 && theirs < 0) return;
    if (mine < 0) {
        plus = true;
    } else if (theirs < 0) {
        minus = true;
    } else {
        markSmaller(mine, theirs, plus, minus);
    }
}

bool CapabilityVideo::markSubsetTowardMinus(uint32_t mine, uint32_t theirs, bool& plus,
                                            bool& minus) {
    if (mine == theirs) return true;
    if ((mine & theirs) == mine) {
        minus = true;
    } else if ((mine & theirs) == theirs) {
        plus = true;
    } else {
        return false;
    }
    return true;
}

bool CapabilityVideo::markSubsetTowardPlus(uint32_t mine, uint32_t theirs, bool& plus,
                                           bool& minus) {
    return markSubsetTowardMinus(mine, theirs, minus, plus);
}

// --- tables ----------------------------------------------------------------------

const char* CapabilityVideo::videoFormatName(int format) {
    const VideoFormatRow* row = findFormat(format);
    return row != nullptr ? row->name : "?";
}

int CapabilityVideo::videoFormatWidth(int format) {
    const VideoFormatRow* row = findFormat(format);
    return row != nullptr ? row->width : 0;
}

int CapabilityVideo::videoFormatHeight(int format) {
    const VideoFormatRow* row = findFormat(format);
    return row != nullptr ? row->height : 0;
}

int CapabilityVideo::videoFormatMacroblocks(int format) {
    const VideoFormatRow* row = findFormat(format);
    if (row == nullptr) return 0;
    return ((row->width + 15) / 16) * ((row->height + 15) / 16);
}

UniStr CapabilityVideo::videoFormatsToString(int mask) {
    UniStrBuf out;
    for (int i = 0; i < 32; ++i) {
        const uint32_t bit = 1u << i;
        if ((static_cast<uint32_t>(mask) & bit) == 0) continue;
        if (!out.isEmpty()) out.append(' ');
        out.append(videoFormatName(static_cast<int>(bit)));
    }
    return UniStr(out);
}

int CapabilityVideo::highestVideoFormat(int mask) {
    for (int bit = VF_HIGHEST; bit != 0; bit >>= 1) {
        if ((mask & bit) != 0) return bit;
    }
    return 0;
}

int CapabilityVideo::h239RolesFromContent(const UniStrAbstract& text) {
    int roles = 0;
    const int length = text.length();
    int pos = 0;
    while (pos < length) {
        while (pos < length && isContentSeparator(text.charAt(pos))) ++pos;
        const int start = pos;
        while (pos < length && !isContentSeparator(text.charAt(pos))) ++pos;
        if (pos == start) break;
        const std::string_view token = text.view().substr(start, pos - start);
        if (token == "main") return H239_ROLES_NONE;
        if (token == "presentation" || token == "slides") roles |= H239_ROLE_PRESENTATION;
        if (token == "alt") roles |= H239_ROLE_LIVE;
    }
    return roles;
}

int CapabilityVideo::contentIndex(const UniStrAbstract& token) {
    const std::string_view text = token.view();
    if (text.empty() || text == "main") return CONTENT_MAIN;
    if (text == "presentation" || text == "slides") return CONTENT_PRESENTATION;
    if (text == "alt") return CONTENT_ALT;
    return -1;
}

const char* CapabilityVideo::contentName(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kContentNames))) return "";
    return kContentNames[index];
}

const char* CapabilityVideo::mpiFieldName(int format) {
    switch (format) {
        case VF_SQCIF:
            return "sqcifMPI";
        case VF_QCIF:
            return "qcifMPI";
        case VF_CIF:
            return "cifMPI";
        case VF_CIF4:
            return "cif4MPI";
        case VF_CIF16:
            return "cif16MPI";
        default:
            return "?";
    }
}
