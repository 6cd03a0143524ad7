/*
 * Describes which H.263 features, picture sizes and rates a side supports, and compares, narrows,
 * copies and serializes that description. The table kOptions ties each coding option to a JSON
 * key, an annex letter and a mask bit, and shares its index with the options_ array. Picture sizes
 * come from two sources, the five standard MPI members and the list of custom formats, which
 * getVideoFormats, mpiForFormat and getMaxFrameRate merge. The level is shared state: setAnnexes
 * can raise it, setH263Level drops the annexes above it, and the comparison and intersection loops
 * read it to decide which options count.
 */
#include "capability/CapabilityVideoH263.h"

#include <algorithm>
#include <cctype>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/VideoCapabilityRules.h"
#include "capability/detail/VideoJsonArrays.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

namespace {

using capability_detail::kVideoMinBitRate;

// One row per option. The row index is the enum value and the index into options_, so a new option
// needs its row and its enumerator at the same position; otherwise keys, letters and bits attach
// to the wrong flag.
struct OptionRow {
    // Serves as the key in toJSON and fromJSON and as the name setOptionByName looks up, so
    // changing it changes the stored format.
    const char* jsonName;
    // Several rows may share a letter: setAnnexes switches them all together, while annexInUse
    // decides which of them make the letter appear.
    char annex;  // '\0' for none
    // A bit position, not a mask. The lowest one, 27, lies just above MASK_CIF16 (0x4000000, bit
    // 26), so options and sizes do not collide. Positions above 31 are why the shifts start from
    // uint64_t{1} and not from a plain 1.
    int maskBit;
};

// In the order of CapabilityVideoH263::H263Option. The first five options
// compare under mask bits 27 to 31, error compensation under bit 34, the
// H.263+ options under bits 35 to 57, then bits 58 and 60.
constexpr OptionRow kOptions[CapabilityVideoH263::OPT_COUNT] = {
    {"f_unrestrictedVector", 'D', 27},
    {"f_arithmeticCoding", 'E', 28},
    {"f_advancedPrediction", 'F', 29},
    {"f_pbFrames", 'G', 30},
    {"f_temporalSpatialTradeOffCapability", '\0', 31},
    {"f_errorCompensation", '\0', 34},
    {"f_h263Options_advancedIntraCodingMode", 'I', 35},
    {"f_h263Options_deblockingFilterMode", 'J', 36},
    {"f_h263Options_improvedPBFramesMode", 'M', 37},
    {"f_h263Options_unlimitedMotionVectors", '\0', 38},
    {"f_h263Options_fullPictureFreeze", 'L', 39},
    {"f_h263Options_partialPictureFreezeAndRelease", 'L', 40},
    {"f_h263Options_resizingPartPicFreezeAndRelease", 'L', 41},
    {"f_h263Options_fullPictureSnapshot", 'L', 42},
    {"f_h263Options_partialPictureSnapshot", 'L', 43},
    {"f_h263Options_videoSegmentTagging", 'L', 44},
    {"f_h263Options_progressiveRefinement", 'L', 45},
    {"f_h263Options_dynamicPictureResizingByFour", 'P', 46},
    {"f_h263Options_dynamicPictureResizingSixteenthPel", 'P', 47},
    {"f_h263Options_dynamicWarpingHalfPel", 'P', 48},
    {"f_h263Options_dynamicWarpingSixteenthPel", 'P', 49},
    {"f_h263Options_independentSegmentDecoding", 'R', 50},
    {"f_h263Options_slicesInOrder_NonRect", 'K', 51},
    {"f_h263Options_slicesInOrder_Rect", 'K', 52},
    {"f_h263Options_slicesNoOrder_NonRect", 'K', 53},
    {"f_h263Options_slicesNoOrder_Rect", 'K', 54},
    {"f_h263Options_alternateInterVLCMode", 'S', 55},
    {"f_h263Options_modifiedQuantizationMode", 'T', 56},
    {"f_h263Options_reducedResolutionUpdate", 'Q', 57},
    {"f_h263Options_separateVideoBackChannel", '\0', 58},
    {"f_h263Options_videoBadMBsCap", '\0', 60},
};

// The options from here on belong to H.263+ and take part in comparison and
// intersection only above level 1.
constexpr int kFirstLevel2Option = CapabilityVideoH263::OPT_ADVANCED_INTRA_CODING;

// The annex letters that getAnnexes reports, in order.
constexpr const char kAnnexOrder[] = "DEFGIJKLMPQRST";

// The five standard sizes and their mask bits.
struct StandardSize {
    // A single CapabilityVideo::VF_ bit, so that it can be removed from a format set with one AND.
    int format;
    uint64_t maskBit;
};

// Formats missing from this table pass through h263FormatsByFlags unchanged, whatever the mask
// holds.
const StandardSize kStandardSizes[] = {
    {CapabilityVideo::VF_SQCIF, CapabilityVideoH263::MASK_SQCIF},
    {CapabilityVideo::VF_QCIF, CapabilityVideoH263::MASK_QCIF},
    {CapabilityVideo::VF_CIF, CapabilityVideoH263::MASK_CIF},
    {CapabilityVideo::VF_CIF4, CapabilityVideoH263::MASK_CIF4},
    {CapabilityVideo::VF_CIF16, CapabilityVideoH263::MASK_CIF16},
};

// The formats that take part in comparison and usability: the standard sizes
// only when their mask bits are set; other formats always.
int h263FormatsByFlags(int formats, uint64_t mask) {
    // For example, formats of QCIF and CIF with a mask holding only MASK_CIF come out as CIF
    // alone; a further non-standard format bit would survive as well.
    for (const StandardSize& size : kStandardSizes) {
        if ((mask & size.maskBit) == 0) formats &= ~size.format;
    }
    return formats;
}

}  // namespace

CapabilityVideoH263::CapabilityVideoH263() : CapabilityVideo(TYPE_H263) {
    clockRate_ = 90000;
}

// The caller owns the new object. The work is left to copyTo, so a member that copyTo omits would
// silently keep its default in every clone.
Capability* CapabilityVideoH263::clone() const {
    CapabilityVideoH263* copy = new CapabilityVideoH263();
    copyTo(*copy);
    return copy;
}

UniStr CapabilityVideoH263::getTypeName() const {
    if (h263Level_ == LEVEL_H263_2000) return UniStr("H263++");
    if (h263Level_ == LEVEL_H263_1998) return UniStr("H263+");
    return UniStr("H263");
}

int CapabilityVideoH263::getMinBitRate() const {
    return kVideoMinBitRate;
}

// 34 is the static RTP payload type of baseline H.263. The later encodings have no static number,
// hence -1 from level 2 on.
int CapabilityVideoH263::getDefaultPayloadType() const {
    return h263Level_ < LEVEL_H263_1998 ? 34 : -1;
}

// The payload type matters only at the lower levels: level 1 with type 34 takes the base class
// name, while level 1 with type 96 already gives "H263-1998".
UniStr CapabilityVideoH263::getEncodingName() const {
    if (h263Level_ > LEVEL_H263_1998) return UniStr("H263-2000");
    if (h263Level_ == LEVEL_H263_1998 || getPayloadType() != 34) return UniStr("H263-1998");
    return CapabilityVideo::getEncodingName();
}

int CapabilityVideoH263::getPacketizationOverhead(int kind) const {
    return capability_detail::packetizationOverhead(kind, getMaxBitRate());
}

// --- options and annexes -----------------------------------------------------------

bool CapabilityVideoH263::getOption(H263Option option) const {
    // The range test is needed because OPT_COUNT is itself an enumerator and an integer can be
    // cast to the enum. Anything outside the array reads as off.
    return option >= 0 && option < OPT_COUNT && options_[option];
}

// Changes just the flag. Unlike setAnnexes it does not raise the level, so an H.263+ option set
// here at level 1 stays out of comparison and intersection until the level is raised too. An
// option out of range is ignored.
void CapabilityVideoH263::setOption(H263Option option, bool on) {
    if (option >= 0 && option < OPT_COUNT) options_[option] = on;
}

// Finds the row by a linear search for the exact key and, like setOption, leaves the level alone.
bool CapabilityVideoH263::setOptionByName(const UniStrAbstract& jsonKey, bool on) {
    for (int i = 0; i < OPT_COUNT; ++i) {
        if (jsonKey == kOptions[i].jsonName) {
            options_[i] = on;
            return true;
        }
    }
    return false;
}

const char* CapabilityVideoH263::optionJsonName(H263Option option) {
    return option >= 0 && option < OPT_COUNT ? kOptions[option].jsonName : "";
}

char CapabilityVideoH263::optionAnnexLetter(H263Option option) {
    return option >= 0 && option < OPT_COUNT ? kOptions[option].annex : '\0';
}

uint64_t CapabilityVideoH263::optionMaskBit(H263Option option) {
    // Returns the finished mask, for example 1 << 27 = 0x8000000 for OPT_UNRESTRICTED_VECTOR, and
    // 0 for an option out of range, which masks nothing when ORed in.
    return option >= 0 && option < OPT_COUNT ? uint64_t{1} << kOptions[option].maskBit : 0;
}

bool CapabilityVideoH263::setAnnexes(const UniStrAbstract& letters, bool enable) {
    for (int i = 0; i < letters.length(); ++i) {
        // The character functions of the C library are defined only for unsigned char values and
        // EOF, so a plain negative char must not reach them.
        const unsigned char c = static_cast<unsigned char>(letters.charAt(i));
        if (!std::isalpha(c)) break;
        const char letter = static_cast<char>(std::toupper(c));
        for (int k = 0; k < OPT_COUNT; ++k) {
            // There is no break because one letter can own several rows; K, for instance, switches
            // four slice options. Rows with annex '\0' never match a letter, so those options
            // cannot be changed through this method.
            if (kOptions[k].annex == letter) options_[k] = enable;
        }
        // Disabling never lowers the level, which also lets setH263Level call this method before
        // it stores its own value.
        if (!enable) continue;
        // Annexes beyond H need H.263+ (1998), beyond T H.263++ (2000).
        if (letter > 'H' && h263Level_ <= LEVEL_H263) h263Level_ = LEVEL_H263_1998;
        // Runs after the line above, so a letter such as U takes level 1 to 2 and then to 3 in the
        // same pass. A letter without a row still raises the level.
        if (letter > 'T' && h263Level_ <= LEVEL_H263_1998) h263Level_ = LEVEL_H263_2000;
    }
    return true;
}

// Decides per letter which options count as announcing it. The switch holds the exceptions; other
// letters need just one of their options to be on.
bool CapabilityVideoH263::annexInUse(char letter) const {
    switch (letter) {
        case 'L':
            // Only the freeze and full-snapshot options announce Annex L.
            return options_[OPT_FULL_PICTURE_FREEZE] ||
                   options_[OPT_PARTIAL_PICTURE_FREEZE_RELEASE] ||
                   options_[OPT_RESIZING_PART_PIC_FREEZE_RELEASE] ||
                   options_[OPT_FULL_PICTURE_SNAPSHOT];
        case 'P':
            // The other three options with letter P do not bring it up: with only half-pel warping
            // on, getAnnexes leaves P out.
            return options_[OPT_DYNAMIC_PICTURE_RESIZING_BY_FOUR];
        default:
            for (int k = 0; k < OPT_COUNT; ++k) {
                if (kOptions[k].annex == letter && options_[k]) return true;
            }
            return false;
    }
}

UniStr CapabilityVideoH263::getAnnexes() const {
    UniStrBuf out;
    // Walking the fixed string, not the table, gives alphabetical output with each letter at most
    // once, although M comes before L in the table and L has seven rows.
    for (const char* letter = kAnnexOrder; *letter != '\0'; ++letter) {
        if (annexInUse(*letter)) out.append(*letter);
    }
    return UniStr(out);
}

void CapabilityVideoH263::setH263Level(int level) {
    if (level <= LEVEL_H263_1998) setAnnexes(UniStr("UVWXYZ"), false);
    if (level < LEVEL_H263_1998) {
        setAnnexes(UniStr("IJKLMNOPQRST"), false);
        resetCustomPictureFormats();
    }
    // The value is stored without a range check; isUsable64 is where a level outside 1 to 3 is
    // rejected.
    h263Level_ = level;
}

// --- picture formats ----------------------------------------------------------------

void CapabilityVideoH263::clearPictureFormats() {
    sqcifMPI_ = qcifMPI_ = cifMPI_ = cif4MPI_ = cif16MPI_ = 0;
    resetCustomPictureFormats();
}

// Replaces the whole set of sizes, so earlier MPIs and custom entries are gone even when
// formatMask is 0.
void CapabilityVideoH263::setPictureFormats(int formatMask, int mpi) {
    clearPictureFormats();
    // Going from high bits to low fixes the order of the custom entries, and also decides which
    // sizes are left out once all 16 slots are taken: those with the lower bits.
    for (int i = 31; i >= 0; --i) {
        // The shift is done unsigned because position 31 would not fit a signed int; the result
        // goes back to int to match the case labels.
        const int bit = static_cast<int>(1u << i);
        if ((formatMask & bit) == 0) continue;
        switch (bit) {
            case VF_SQCIF:
                sqcifMPI_ = mpi;
                break;
            case VF_QCIF:
                qcifMPI_ = mpi;
                break;
            case VF_CIF:
                cifMPI_ = mpi;
                break;
            case VF_CIF4:
                cif4MPI_ = mpi;
                break;
            case VF_CIF16:
                cif16MPI_ = mpi;
                break;
            default: {
                const int width = videoFormatWidth(bit);
                // This break leaves only the switch. The loop goes on, so a standard size on a
                // lower bit still gets its MPI after the custom list is full or an unsized bit was
                // met.
                if (width == 0 || numCustomPictureFormats_ >= kMaxCustomPictureFormats) break;
                CustomPictureFormat format;
                // Equal minimum and maximum turn the range into exactly one size.
                format.minWidth = format.maxWidth = width;
                format.minHeight = format.maxHeight = videoFormatHeight(bit);
                format.standardMPI = mpi;
                customPictureFormats_[numCustomPictureFormats_++] = format;
                break;
            }
        }
    }
}

// Duplicates are accepted, which is why removeCustomPictureFormat has to look through the whole
// list. The entry is stored by value, so an object of a derived class would keep only its
// CustomPictureFormat part.
bool CapabilityVideoH263::addCustomPictureFormat(const CustomPictureFormat& format) {
    if (numCustomPictureFormats_ >= kMaxCustomPictureFormats || !format.isValid()) return false;
    customPictureFormats_[numCustomPictureFormats_++] = format;
    return true;
}

bool CapabilityVideoH263::removeCustomPictureFormat(const CustomPictureFormat& format) {
    // Index of the next slot to keep. With entries A, B, A, C and A to remove, B moves to slot 0
    // and C to slot 1, kept ends at 2, and slots 2 and 3 are reset below.
    int kept = 0;
    for (int i = 0; i < numCustomPictureFormats_; ++i) {
        if (customPictureFormats_[i] == format) continue;
        if (kept != i) customPictureFormats_[kept] = customPictureFormats_[i];
        ++kept;
    }
    const bool removed = kept != numCustomPictureFormats_;
    // Slots past the count are kept in their default state, as resetCustomPictureFormats and
    // fromJSON also leave them.
    for (int i = kept; i < numCustomPictureFormats_; ++i) {
        customPictureFormats_[i] = CustomPictureFormat();
    }
    numCustomPictureFormats_ = kept;
    return removed;
}

void CapabilityVideoH263::resetCustomPictureFormats() {
    for (CustomPictureFormat& format : customPictureFormats_) format = CustomPictureFormat();
    numCustomPictureFormats_ = 0;
}

// Returns a copy, so editing the result does not change the capability; to alter an entry, remove
// it and add the new version.
CapabilityVideoH263::CustomPictureFormat CapabilityVideoH263::customPictureFormatAt(
    int index) const {
    if (index < 0 || index >= numCustomPictureFormats_) return CustomPictureFormat();
    return customPictureFormats_[index];
}

// A size is reported when its standard MPI is positive or a valid custom range covers it. A custom
// entry can therefore bring in CIF while cifMPI_ is 0.
int CapabilityVideoH263::getVideoFormats() const {
    int formats = 0;
    if (sqcifMPI_ > 0) formats |= VF_SQCIF;
    if (qcifMPI_ > 0) formats |= VF_QCIF;
    if (cifMPI_ > 0) formats |= VF_CIF;
    if (cif4MPI_ > 0) formats |= VF_CIF4;
    if (cif16MPI_ > 0) formats |= VF_CIF16;
    for (int i = 0; i < numCustomPictureFormats_; ++i) {
        const CustomPictureFormat& custom = customPictureFormats_[i];
        if (!custom.isValid()) continue;
        for (int bit = VF_SQCIF; bit <= VF_HIGHEST; bit <<= 1) {
            if (custom.covers(bit)) formats |= bit;
        }
    }
    return formats;
}

int CapabilityVideoH263::mpiForFormat(int format) const {
    int mpi = 0;
    switch (format) {
        case VF_SQCIF:
            mpi = sqcifMPI_;
            break;
        case VF_QCIF:
            mpi = qcifMPI_;
            break;
        case VF_CIF:
            mpi = cifMPI_;
            break;
        case VF_CIF4:
            mpi = cif4MPI_;
            break;
        case VF_CIF16:
            mpi = cif16MPI_;
            break;
        default:
            break;
    }
    // Custom entries can only shorten the interval: with cifMPI_ 2 and a covering entry whose
    // standardMPI is 1 the result is 1, while an entry with 3 changes nothing.
    for (int i = 0; i < numCustomPictureFormats_; ++i) {
        const CustomPictureFormat& custom = customPictureFormats_[i];
        if (custom.covers(format) && custom.standardMPI > 0 && custom.standardMPI <= mpi) {
            mpi = custom.standardMPI;
        }
    }
    return mpi;
}

double CapabilityVideoH263::getMaxFrameRate(int format) const {
    if (!isVideoFormatSupported(format)) return 0.0;
    const int mpi = mpiForFormat(format);
    // An MPI of 1 gives 30000 / 1001, about 29.97 frames per second, and 2 gives about 14.99. The
    // test for a positive MPI also avoids dividing by zero.
    double best = mpi > 0 ? 30000.0 / (1001.0 * mpi) : 0.0;
    for (int i = 0; i < numCustomPictureFormats_; ++i) {
        const CustomPictureFormat& custom = customPictureFormats_[i];
        // Adds the custom picture clocks, which mpiForFormat does not look at. For a non-standard
        // size, where the MPI is 0, the whole rate comes from here.
        if (custom.covers(format)) best = std::max(best, custom.maxFrameRate());
    }
    return best;
}

UniStr CapabilityVideoH263::customPictureFormatsToString(bool verbose) const {
    UniStrBuf out;
    for (int i = 0; i < numCustomPictureFormats_; ++i) {
        if (i > 0) out.append(", ");
        out.append("{ ");
        out.append(customPictureFormats_[i].toString(verbose));
        out.append(" }");
    }
    return UniStr(out);
}

UniStr CapabilityVideoH263::getDetails() const {
    UniStrBuf out;
    const UniStr annexes = getAnnexes();
    if (!annexes.isEmpty()) {
        out.append(" Annex=");
        out.append(annexes);
    }
    out.append(" Formats=");
    // Custom sizes outside the five standard ones do not show in this text;
    // customPictureFormatsToString lists them.
    const int formats = getVideoFormats();
    if ((formats & VF_SQCIF) != 0) out.append("sqcif;");
    if ((formats & VF_QCIF) != 0) out.append("qcif;");
    if ((formats & VF_CIF16) != 0) out.append("cif16;");
    if ((formats & VF_CIF4) != 0) out.append("cif4;");
    if ((formats & VF_CIF) != 0) out.append("cif;");
    out.append(' ');
    return UniStr(out);
}

// --- JSON and copy -------------------------------------------------------------------

JSON_object CapabilityVideoH263::toJSON() const {
    JSON_object json = CapabilityVideo::toJSON();
    capJsonPut(json, "h263_level", static_cast<int>(h263Level_));
    capJsonPut(json, "f_sqcifMPI", static_cast<int>(sqcifMPI_));
    capJsonPut(json, "f_qcifMPI", static_cast<int>(qcifMPI_));
    capJsonPut(json, "f_cifMPI", static_cast<int>(cifMPI_));
    capJsonPut(json, "f_cif4MPI", static_cast<int>(cif4MPI_));
    capJsonPut(json, "f_cif16MPI", static_cast<int>(cif16MPI_));
    capJsonPut(json, "f_maxBitRate", static_cast<int>(maxBitRate_));
    capJsonPut(json, "f_hrd_B", static_cast<int>(hrdB_));
    capJsonPut(json, "f_bppMaxKb", static_cast<int>(bppMaxKb_));
    capJsonPut(json, "annexesEnabled", getAnnexes());
    for (int i = 0; i < OPT_COUNT; ++i) {
        // Only options that are on are written, so in this output a missing key means off.
        if (options_[i]) capJsonPut(json, kOptions[i].jsonName, true);
    }
    capJsonPut(json, "numCustomPictureFormats", static_cast<int>(numCustomPictureFormats_));
    // The array is left out when there are no entries, but the count is still written as 0, which
    // tells fromJSON that the list is empty and not merely absent.
    if (numCustomPictureFormats_ > 0) {
        JSON_array formats;
        for (int i = 0; i < numCustomPictureFormats_; ++i) {
            formats.add(customPictureFormats_[i].toJSON());
        }
        capJsonPut(json, "f_h263Options_customPictureFormat", formats);
    }
    return json;
}

bool CapabilityVideoH263::fromJSON(const JSON_object& json) {
    // A failure in the base class does not stop the reading here; it is kept and combined with the
    // reader's state in the return value.
    const bool ok = CapabilityVideo::fromJSON(json);
    CapabilityJsonReader reader(json, "CapabilityVideoH263");
    reader.readInt("h263_level", h263Level_);
    reader.readInt("f_sqcifMPI", sqcifMPI_);
    reader.readInt("f_qcifMPI", qcifMPI_);
    reader.readInt("f_cifMPI", cifMPI_);
    reader.readInt("f_cif4MPI", cif4MPI_);
    reader.readInt("f_cif16MPI", cif16MPI_);
    reader.readInt("f_maxBitRate", maxBitRate_);
    reader.readInt("f_hrd_B", hrdB_);
    reader.readInt("f_bppMaxKb", bppMaxKb_);
    for (int i = 0; i < OPT_COUNT; ++i) reader.readBool(kOptions[i].jsonName, options_[i]);

    // Starts at -1 so that a count which was never filled in differs from an explicit 0. Only a
    // count of 0 or more replaces the current list.
    int32_t count = -1;
    const JSON_array* array = nullptr;
    if (capability_detail::readCount(reader, "numCustomPictureFormats",
                                     "f_h263Options_customPictureFormat", kMaxCustomPictureFormats,
                                     count, array) &&
        count >= 0) {
        // Entries are parsed into this local array first, so one bad element leaves the previous
        // list and count untouched. Each entry holds 256 extended ratios, which makes the array
        // take over 20 KB of stack.
        CustomPictureFormat read[kMaxCustomPictureFormats];
        for (int i = 0; i < count && reader.ok(); ++i) {
            bool isObject = false;
            const JSON_object* item = array->getObject(i, &isObject);
            if (!isObject) {
                reader.fail("f_h263Options_customPictureFormat",
                            "holds an element that is not an object");
            } else {
                reader.merge(read[i].fromJSON(*item));
            }
        }
        if (reader.ok()) {
            // Copies all 16 slots, not just count, so that old entries beyond the new count are
            // overwritten with defaults.
            std::copy(read, read + kMaxCustomPictureFormats, customPictureFormats_);
            numCustomPictureFormats_ = count;
        }
    }
    return ok && reader.ok();
}

// A new data member has to be added here as well as in toJSON and fromJSON, or clones and stored
// copies lose it.
void CapabilityVideoH263::copyTo(Capability& target) const {
    CapabilityVideo::copyTo(target);
    CapabilityVideoH263* h263 = dynamic_cast<CapabilityVideoH263*>(&target);
    // A target of another class receives only the CapabilityVideo part. Copying onto itself stops
    // here too.
    if (h263 == nullptr || h263 == this) return;
    h263->maxBitRate_ = maxBitRate_;
    h263->h263Level_ = h263Level_;
    h263->sqcifMPI_ = sqcifMPI_;
    h263->qcifMPI_ = qcifMPI_;
    h263->cifMPI_ = cifMPI_;
    h263->cif4MPI_ = cif4MPI_;
    h263->cif16MPI_ = cif16MPI_;
    h263->hrdB_ = hrdB_;
    h263->bppMaxKb_ = bppMaxKb_;
    std::copy(options_, options_ + OPT_COUNT, h263->options_);
    h263->numCustomPictureFormats_ = numCustomPictureFormats_;
    std::copy(customPictureFormats_, customPictureFormats_ + kMaxCustomPictureFormats,
              h263->customPictureFormats_);
}

// --- compare, intersect, usability ------------------------------------------------------

void CapabilityVideoH263::compareOptions(const CapabilityVideoH263& other, uint64_t mask,
                                         bool& plus, bool& minus) const {
    for (int i = 0; i < OPT_COUNT; ++i) {
        // A set bit takes the option out of the comparison.
        if ((mask & (uint64_t{1} << kOptions[i].maskBit)) != 0) continue;
        if (i >= kFirstLevel2Option && h263Level_ <= LEVEL_H263) continue;
        if (i == OPT_ERROR_COMPENSATION) {
            // The one option where having it counts toward 1.
            markSmaller(other.options_[i], options_[i], plus, minus);
        } else {
            markSmaller(options_[i], other.options_[i], plus, minus);
        }
    }
}

int CapabilityVideoH263::compare64(const Capability& other, uint64_t mask) const {
    const CapabilityVideoH263* h263 = sameClass<CapabilityVideoH263>(other);
    if (h263 == nullptr) return COMPARE_INCOMPARABLE;
    // The two marks collect over all the steps below, and resultOfMarks turns them into one answer
    // only at the end. A step must therefore add to them and never reset them.
    bool plus = false;
    bool minus = false;
    if (!compareVideoFields(*h263, mask, plus, minus)) return COMPARE_INCOMPARABLE;
    // Uses markLimit and not markSmaller because -1 stands for no limit and must not be ranked as
    // the smallest number.
    if ((mask & MASK_MAXBITRATE) == 0) markLimit(maxBitRate_, h263->maxBitRate_, plus, minus);
    if ((mask & MASK_LEVEL) == 0) markSmaller(h263Level_, h263->h263Level_, plus, minus);
    capability_detail::compareFormats(*this, h263FormatsByFlags(getVideoFormats(), mask), *h263,
                                      h263FormatsByFlags(h263->getVideoFormats(), mask), plus,
                                      minus);
    compareOptions(*h263, mask, plus, minus);
    return resultOfMarks(plus, minus);
}

// Narrows this object in place and leaves the other one unchanged. A field whose mask bit is set
// keeps its present value.
void CapabilityVideoH263::intersect64(const Capability& other, uint64_t mask) {
    const CapabilityVideoH263* h263 = sameClass<CapabilityVideoH263>(other);
    if (h263 == nullptr) {
        CapabilityVideo::intersect64(other, mask);
        return;
    }
    intersectVideoFields(*h263, mask);
    if ((mask & MASK_MAXBITRATE) == 0) {
        // A plain std::min would be wrong here: between -1, meaning no limit, and 3840 it would
        // choose -1 and lose the limit.
        maxBitRate_ = capability_detail::intersectLimit(maxBitRate_, h263->maxBitRate_);
    }
    // Has to come before the option loop, which tests the level as lowered here and not the one
    // this object started with.
    if ((mask & MASK_LEVEL) == 0) h263Level_ = std::min(h263Level_, h263->h263Level_);
    if ((mask & MASK_SQCIF) == 0) sqcifMPI_ = std::max(sqcifMPI_, h263->sqcifMPI_);
    if ((mask & MASK_QCIF) == 0) qcifMPI_ = std::max(qcifMPI_, h263->qcifMPI_);
    if ((mask & MASK_CIF) == 0) cifMPI_ = std::max(cifMPI_, h263->cifMPI_);
    if ((mask & MASK_CIF4) == 0) cif4MPI_ = std::max(cif4MPI_, h263->cif4MPI_);
    if ((mask & MASK_CIF16) == 0) cif16MPI_ = std::max(cif16MPI_, h263->cif16MPI_);
    for (int i = 0; i < OPT_COUNT; ++i) {
        if ((mask & (uint64_t{1} << kOptions[i].maskBit)) != 0) continue;
        if (i >= kFirstLevel2Option && h263Level_ <= LEVEL_H263) continue;
        // An option stays on only when both sides have it.
        options_[i] = options_[i] && h263->options_[i];
    }
}

bool CapabilityVideoH263::isUsable64(uint64_t mask) const {
    if (!CapabilityVideo::isUsable64(mask)) return false;
    // With MASK_LEVEL set the level is not looked at, so even a value outside 1 to 3 gets past
    // this test.
    if ((mask & MASK_LEVEL) == 0 && (h263Level_ < LEVEL_H263 || h263Level_ > LEVEL_H263_2000)) {
        return false;
    }
    return h263FormatsByFlags(getVideoFormats(), mask) != 0;
}
