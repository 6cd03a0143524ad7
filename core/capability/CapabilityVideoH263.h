#pragma once

#include "capability/CapabilityVideo.h"

// H.263 video (type H263) in the terms of H.245: minimum picture intervals
// (MPI) for the five standard sizes, the optional coding tools (annexes) and up
// to 16 custom picture formats with their own picture clocks and pixel aspect
// ratios. The level (1 baseline, 2 H.263+ 1998, 3 H.263++ 2000) follows the
// annexes in use and decides the encoding name. An MPI of n allows at most
// 30000 / (1001 n) frames per second; 0 means the size is not supported.
class CapabilityVideoH263 : public CapabilityVideo {
public:
    static constexpr int kMaxCustomPictureFormats = 16;
    static constexpr int kMaxCustomPCFs = 16;
    static constexpr int kMaxPixelAspectCodes = 14;
    static constexpr int kMaxExtendedPARs = 256;

    static constexpr int LEVEL_H263 = 1;       // baseline
    static constexpr int LEVEL_H263_1998 = 2;  // H.263+
    static constexpr int LEVEL_H263_2000 = 3;  // H.263++

    // The options, in the order of their JSON keys (optionJsonName) and of
    // their mask bits (optionMaskBit).
    enum H263Option : int {
        OPT_UNRESTRICTED_VECTOR,                // D
        OPT_ARITHMETIC_CODING,                  // E
        OPT_ADVANCED_PREDICTION,                // F
        OPT_PB_FRAMES,                          // G
        OPT_TEMPORAL_SPATIAL_TRADEOFF,          //
        OPT_ERROR_COMPENSATION,                 //
        OPT_ADVANCED_INTRA_CODING,              // I
        OPT_DEBLOCKING_FILTER,                  // J
        OPT_IMPROVED_PB_FRAMES,                 // M
        OPT_UNLIMITED_MOTION_VECTORS,           //
        OPT_FULL_PICTURE_FREEZE,                // L
        OPT_PARTIAL_PICTURE_FREEZE_RELEASE,     // L
        OPT_RESIZING_PART_PIC_FREEZE_RELEASE,   // L
        OPT_FULL_PICTURE_SNAPSHOT,              // L
        OPT_PARTIAL_PICTURE_SNAPSHOT,           // L
        OPT_VIDEO_SEGMENT_TAGGING,              // L
        OPT_PROGRESSIVE_REFINEMENT,             // L
        OPT_DYNAMIC_PICTURE_RESIZING_BY_FOUR,   // P
        OPT_DYNAMIC_PICTURE_RESIZING_16TH_PEL,  // P
        OPT_DYNAMIC_WARPING_HALF_PEL,           // P
        OPT_DYNAMIC_WARPING_16TH_PEL,           // P
        OPT_INDEPENDENT_SEGMENT_DECODING,       // R
        OPT_SLICES_IN_ORDER_NON_RECT,           // K
        OPT_SLICES_IN_ORDER_RECT,               // K
        OPT_SLICES_NO_ORDER_NON_RECT,           // K
        OPT_SLICES_NO_ORDER_RECT,               // K
        OPT_ALTERNATE_INTER_VLC,                // S
        OPT_MODIFIED_QUANTIZATION,              // T
        OPT_REDUCED_RESOLUTION_UPDATE,          // Q
        OPT_SEPARATE_VIDEO_BACK_CHANNEL,        //
        OPT_VIDEO_BAD_MBS,                      //
        OPT_COUNT
    };

    // 64-bit mask bits of compare64/intersect64/isUsable64 (the options' bits
    // come from optionMaskBit).
    static constexpr uint64_t MASK_MAXBITRATE = 0x100000;
    static constexpr uint64_t MASK_LEVEL = 0x200000;
    static constexpr uint64_t MASK_SQCIF = 0x400000;
    static constexpr uint64_t MASK_QCIF = 0x800000;
    static constexpr uint64_t MASK_CIF = 0x1000000;
    static constexpr uint64_t MASK_CIF4 = 0x2000000;
    static constexpr uint64_t MASK_CIF16 = 0x4000000;

    // One picture clock of a custom format: 1800000 / (clockConversionCode x
    // clockDivisor) Hz, and that divided by customMPI frames per second.
    struct CustomPCF {
        int32_t clockConversionCode = 1001;
        int32_t clockDivisor = 60;
        int32_t customMPI = 1;

        // 0 when clockDivisor or the product is not positive.
        double frameRate() const;
        bool operator==(const CustomPCF& other) const = default;
    };

    // A custom picture format: a range of sizes with its own intervals, picture
    // clocks and pixel aspect ratios. An entry with maxWidth 0 or less is
    // invalid.
    class CustomPictureFormat {
    public:
        CustomPictureFormat() = default;
        virtual ~CustomPictureFormat() = default;
        CustomPictureFormat(const CustomPictureFormat&) = default;
        CustomPictureFormat& operator=(const CustomPictureFormat&) = default;

        // "f_maxCustomPictureWidth", "f_maxCustomPictureHeight",
        // "f_minCustomPictureWidth", "f_minCustomPictureHeight",
        // "f_mPI_standardMPI", "f_pixelAspectInformation_anyPixelAspectRatio",
        // "numCustomPCFs" and "f_mPI_customPCF", "numPixelAspectCodes" and
        // "f_pixelAspectInformation_pixelAspectCode", "numExtendedPARs" and
        // "f_pixelAspectInformation_extendedPAR".
        virtual JSON_object toJSON() const;
        // Reads the members that are present. A count above its limit or above
        // the length of its array, or a value of the wrong kind, is refused
        // (false, logged); the entry is then left as it was.
        virtual bool fromJSON(const JSON_object& json);

        bool isValid() const { return maxWidth > 0; }
        // True when the format's size lies within the ranges (valid entries).
        bool covers(int format) const;
        // Equal sizes, standardMPI, PCF entries in use, anyPixelAspectRatio,
        // codes and extended ratios.
        bool operator==(const CustomPictureFormat& other) const;

        // Pixel aspect codes first, then extended ratios: false for an index
        // out of range or a code other than 1 to 5.
        bool getPixelAspect(int index, int& width, int& height) const;
        // Only while fewer than 256 are stored and both are 1 to 255.
        bool addExtendedPAR(int width, int height);
        // Only while fewer than 14 are stored.
        bool addPixelAspectCode(int code);
        // Only while fewer than 16 are in use and clockDivisor is above 0.
        bool addCustomPCF(const CustomPCF& pcf);
        // The highest of the standardMPI rate and the PCF rates (0 for none).
        double maxFrameRate() const;
        // "[INVALID]", or "minW..maxWxminH..maxH" (a single number when the two
        // are equal); verbose adds the frame rates and aspect ratios, the short
        // form "@max" and the highest frame rate.
        UniStr toString(bool verbose) const;

        int getNumCustomPCFs() const { return numCustomPCFs; }
        const CustomPCF& customPCFAt(int index) const { return customPCFs[index]; }
        int getNumPixelAspectCodes() const { return numPixelAspectCodes; }
        int getNumExtendedPARs() const { return numExtendedPARs; }
        int pixelAspectCodeAt(int index) const { return pixelAspectCodes[index]; }
        // width + 256 x height.
        int extendedPARAt(int index) const { return extendedPARs[index]; }

        int32_t maxWidth = -1;
        int32_t maxHeight = -1;
        int32_t minWidth = -1;
        int32_t minHeight = -1;
        int32_t standardMPI = 1;
        bool anyPixelAspectRatio = true;

    private:
        int32_t numCustomPCFs = 0;
        CustomPCF customPCFs[kMaxCustomPCFs];
        int32_t numPixelAspectCodes = 0;
        int32_t pixelAspectCodes[kMaxPixelAspectCodes] = {};
        int32_t numExtendedPARs = 0;
        int32_t extendedPARs[kMaxExtendedPARs] = {};
    };

    // Clock rate 90000, level 1, nothing supported.
    CapabilityVideoH263();

    // --- overrides ---------------------------------------------------------------
    Capability* clone() const override;
    // "H263++" for level 3, "H263+" for level 2, else "H263".
    UniStr getTypeName() const override;
    int getMaxBitRate() const override { return maxBitRate_; }
    // 160 (16 kbit/s).
    int getMinBitRate() const override;
    // 34 below level 2, else -1.
    int getDefaultPayloadType() const override;
    // Each letter (either case) sets or clears its options; a non-letter ends
    // the text. Enabling a letter after H raises level 1 to 2, after T level 2
    // to 3. True.
    bool setAnnexes(const UniStrAbstract& letters, bool enable) override;
    // The letters of the options in use, from "DEFGIJKLMPQRST".
    UniStr getAnnexes() const override;
    // "H263-2000" above level 2; "H263-1998" at level 2 or with a payload type
    // other than 34; else "H263".
    UniStr getEncodingName() const override;
    // As H.261: 5 % of the bit rate plus 2000 for kind 1.
    int getPacketizationOverhead(int kind) const override;
    // The members of CapabilityVideo, then "h263_level", the MPIs,
    // "f_maxBitRate", "f_hrd_B", "f_bppMaxKb", "annexesEnabled" (written only),
    // the options that are on, "numCustomPictureFormats" and the array
    // "f_h263Options_customPictureFormat".
    JSON_object toJSON() const override;
    // A custom-format count above 16 or above its array is refused (false).
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    // " Annex=..." when annexes are on, then " Formats=" and the standard sizes
    // ("sqcif;qcif;cif16;cif4;cif;" order), then one blank.
    UniStr getDetails() const override;
    int getVideoFormats() const override;
    double getMaxFrameRate(int format) const override;
    int compare64(const Capability& other, uint64_t mask) const override;
    void intersect64(const Capability& other, uint64_t mask) override;
    // The base rule, a level of 1 to 3 (unless MASK_LEVEL), and a format left
    // after dropping the standard sizes whose mask bits are clear.
    bool isUsable64(uint64_t mask) const override;

    // --- H.263 operations ------------------------------------------------------------
    int getH263Level() const { return h263Level_; }
    // Level 2 or below clears annexes "UVWXYZ"; below 2 also "IJKLMNOPQRST"
    // and every custom format; then stores the level.
    void setH263Level(int level);
    // Units of 100 bit/s; -1 none.
    void setMaxBitRate(int maxBitRate) { maxBitRate_ = maxBitRate; }

    int getSqcifMPI() const { return sqcifMPI_; }
    int getQcifMPI() const { return qcifMPI_; }
    int getCifMPI() const { return cifMPI_; }
    int getCif4MPI() const { return cif4MPI_; }
    int getCif16MPI() const { return cif16MPI_; }
    void setSqcifMPI(int mpi) { sqcifMPI_ = mpi; }
    void setQcifMPI(int mpi) { qcifMPI_ = mpi; }
    void setCifMPI(int mpi) { cifMPI_ = mpi; }
    void setCif4MPI(int mpi) { cif4MPI_ = mpi; }
    void setCif16MPI(int mpi) { cif16MPI_ = mpi; }
    int getHrdB() const { return hrdB_; }
    int getBppMaxKb() const { return bppMaxKb_; }
    void setHrdB(int value) { hrdB_ = value; }
    void setBppMaxKb(int value) { bppMaxKb_ = value; }

    bool getOption(H263Option option) const;
    void setOption(H263Option option, bool on);
    // By JSON key ("f_unrestrictedVector", ...): false for an unknown key.
    bool setOptionByName(const UniStrAbstract& jsonKey, bool on);
    // The option's JSON key, its annex letter ('\0' for none) and its mask bit.
    static const char* optionJsonName(H263Option option);
    static char optionAnnexLetter(H263Option option);
    static uint64_t optionMaskBit(H263Option option);

    // The five standard MPIs 0 and no custom format.
    void clearPictureFormats();
    // Clears, then from the highest bit down: the standard sizes set their MPI,
    // any other sized bit adds a custom format of exactly its size with
    // standardMPI = mpi (while fewer than 16).
    void setPictureFormats(int formatMask, int mpi);
    // Appends a copy of a valid entry while fewer than 16 are in use.
    bool addCustomPictureFormat(const CustomPictureFormat& format);
    // Removes every equal entry and closes the gaps; true when one was removed.
    bool removeCustomPictureFormat(const CustomPictureFormat& format);
    void resetCustomPictureFormats();
    int getNumCustomPictureFormats() const { return numCustomPictureFormats_; }
    // A copy of the entry, or a default entry for an index not in use.
    CustomPictureFormat customPictureFormatAt(int index) const;
    // The standard MPI of a standard size (0 otherwise), lowered to the
    // standardMPI of a valid custom format covering the format when that is
    // positive and not above it (a result of 0 stays 0).
    int mpiForFormat(int format) const;
    // Each entry in use as "{ text }", joined by ", ".
    UniStr customPictureFormatsToString(bool verbose) const;

private:
    // Whether any option of the letter is on, for getAnnexes.
    bool annexInUse(char letter) const;
    // The option part of compare64 (marks), by the level rules.
    void compareOptions(const CapabilityVideoH263& other, uint64_t mask, bool& plus,
                        bool& minus) const;

    int32_t maxBitRate_ = -1;
    int32_t h263Level_ = LEVEL_H263;
    int32_t sqcifMPI_ = 0;
    int32_t qcifMPI_ = 0;
    int32_t cifMPI_ = 0;
    int32_t cif4MPI_ = 0;
    int32_t cif16MPI_ = 0;
    int32_t hrdB_ = 0;
    int32_t bppMaxKb_ = 0;
    bool options_[OPT_COUNT] = {};
    int32_t numCustomPictureFormats_ = 0;
    CustomPictureFormat customPictureFormats_[kMaxCustomPictureFormats];
};
