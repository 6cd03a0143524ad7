#pragma once

#include <cstdint>

#include "capability/Capability.h"

// Creating video capabilities: every video class has a default constructor
// (CapabilityVideoH261(), CapabilityVideoH263(), CapabilityVideoH264(),
// CapabilityVideoVP8(), CapabilityVideoRtVideo()) that Capability::createByType
// uses; Capability::createFromJSON then calls the object's fromJSON, which the
// video classes override. No separate video factory exists.
//
// Masks: the video classes compare, intersect and test usability under 64-bit
// masks (compare64, intersect64, isUsable64). The int forms of the base forward
// to them with the int's 32 bits zero-extended, so a caller that needs a flag
// above bit 31 (H.263 options, H.264 additional modes and packetization mode)
// calls the 64-bit form.
//
// Common base of the video capabilities: the picture-size vocabulary of the
// whole system (video-format bits with their names and sizes), the one format a
// call finally uses, and the H.239 roles that mark the presentation stream.
class CapabilityVideo : public Capability {
public:
    // Video-format bits (`VideoFormatBit`), in the order of size that every
    // comparison of format values uses (NTSC counts as bigger than CIF4).
    enum VideoFormatBit : int32_t {
        VF_NONE = 0,
        VF_SQCIF = 0x1,        // 128x96
        VF_QCIF = 0x2,         // 176x144
        VF_CGA = 0x4,          // 320x200
        VF_QVGA = 0x8,         // 320x240
        VF_CIF = 0x10,         // 352x288
        VF_VGA = 0x20,         // 640x480
        VF_CIF4 = 0x40,        // 704x576
        VF_NTSC = 0x80,        // 720x480
        VF_PAL = 0x100,        // 768x576
        VF_SVGA = 0x200,       // 800x600
        VF_QHD = 0x400,        // 960x540
        VF_XGA = 0x800,        // 1024x768
        VF_HD_720 = 0x1000,    // 1280x720
        VF_WXGA_768 = 0x2000,  // 1280x768
        VF_WXGA_800 = 0x4000,  // 1280x800
        VF_SXGA = 0x8000,      // 1280x1024
        VF_CIF16 = 0x10000,    // 1408x1152
        VF_HD_1080 = 0x20000,  // 1920x1080
        VF_HD_1440 = 0x40000,  // 2560x1440
        VF_4K_UHD = 0x80000,   // 3840x2160
    };
    // Every format bit that has a size.
    static constexpr int32_t VF_ALL = 0xFFFFF;
    static constexpr int32_t VF_HIGHEST = VF_4K_UHD;

    // H.239 roles: -1 no H.239 stream, else a bit set (0 an H.239 stream
    // without a known role).
    static constexpr int32_t H239_ROLES_NONE = -1;
    static constexpr int32_t H239_ROLE_PRESENTATION = 1;  // "presentation" / "slides"
    static constexpr int32_t H239_ROLE_LIVE = 2;          // "alt"

    // Mask bit of compare/intersect: leave the H.239 roles out.
    static constexpr uint64_t MASK_H239_ROLES = 0x10000;

    // Content-token indexes of contentIndex/contentName.
    static constexpr int CONTENT_MAIN = 0;
    static constexpr int CONTENT_PRESENTATION = 1;
    static constexpr int CONTENT_ALT = 2;

    // Sets the media class to VIDEO, no chosen format and roles -1. The clock
    // rate is left to the codec classes.
    explicit CapabilityVideo(int type);
    ~CapabilityVideo() override = default;

    // --- overrides of Capability ----------------------------------------------
    Capability* clone() const override;
    // The base members, then "chosenVideoFormat" (the format's name, "?" when
    // none is chosen) and "h239Roles".
    JSON_object toJSON() const override;
    // The base members, then "chosenVideoFormat" taken only as an integer (a
    // name there leaves the field unchanged) and "h239Roles".
    bool fromJSON(const JSON_object& json) override;
    void copyTo(Capability& target) const override;
    // The int-mask forms forward to the 64-bit ones (mask zero-extended).
    int compare(const Capability& other, int mask) const final;
    void intersect(const Capability& other, int mask) final;
    bool isUsable(int mask) const final;

    // --- video operations, in slot order ---------------------------------------
    // Stores the bit when isVideoFormatSupported holds for it; else false and
    // nothing changes.
    virtual bool setChosenVideoFormat(int format);
    // The chosen format; with none chosen, the only format when exactly one is
    // supported; else 0.
    virtual int getChosenVideoFormat() const;
    // The highest bit of getVideoFormats(), 0 when none.
    virtual int getMaxVideoFormat() const;
    // The video-format mask that the capability can carry (0 in this base).
    virtual int getVideoFormats() const;
    virtual UniStr getVideoFormatsString() const;
    virtual int getVideoFormatCount() const;
    virtual bool isVideoFormatSupported(int format) const;
    // getMaxVideoFormat() >= format, as signed integers.
    virtual bool isMaxVideoFormatAtLeast(int format) const;
    // Highest frame rate in frames per second for the format (0.0 here).
    virtual double getMaxFrameRate(int format) const;
    virtual void setH239Roles(int roles) { h239Roles_ = roles; }
    virtual int getH239Roles() const { return h239Roles_; }

    // --- 64-bit mask forms --------------------------------------------------------
    // Base fields (Capability::compare with the mask's low 32 bits), then the
    // roles unless MASK_H239_ROLES; a capability that is not video gives -2.
    virtual int compare64(const Capability& other, uint64_t mask) const;
    // Base fields, then the roles unless MASK_H239_ROLES (-1 when either side
    // is -1, else the AND). The chosen format is left as it is.
    virtual void intersect64(const Capability& other, uint64_t mask);
    // The base rule (Capability::isUsable).
    virtual bool isUsable64(uint64_t mask) const;

    // --- format and content tables ---------------------------------------------
    // "?" and 0 for 0, several bits or a bit above VF_HIGHEST.
    static const char* videoFormatName(int format);
    static int videoFormatWidth(int format);
    static int videoFormatHeight(int format);
    // The names of the set bits from 0x1 up, one blank apart ("?" for bits above
    // VF_HIGHEST); "" for 0.
    static UniStr videoFormatsToString(int mask);
    // The highest set bit from VF_HIGHEST down, else 0.
    static int highestVideoFormat(int mask);
    // Roles of an SDP content attribute value (RFC 4796): tokens split at blanks
    // and commas; "main" gives -1 at once, "presentation"/"slides" bit 1, "alt"
    // bit 2, others nothing; no token gives 0.
    static int h239RolesFromContent(const UniStrAbstract& text);
    // "" or "main" 0, "presentation" or "slides" 1, "alt" 2, else -1.
    static int contentIndex(const UniStrAbstract& token);
    // "main", "presentation", "alt"; "" for any other index.
    static const char* contentName(int index);
    // The H.245 field name of a standard size's minimum picture interval:
    // "sqcifMPI", "qcifMPI", "cifMPI", "cif4MPI", "cif16MPI", else "?".
    static const char* mpiFieldName(int format);
    // Macroblocks of a format: ceil(width/16) x ceil(height/16); 0 without size.
    static int videoFormatMacroblocks(int format);

    int getChosenVideoFormatValue() const { return chosenVideoFormat_; }

protected:
    // The shared first steps of compare64: the base fields and the roles. False
    // means "not comparable" (-2); otherwise the marks are updated.
    bool compareVideoFields(const CapabilityVideo& other, uint64_t mask, bool& plus,
                            bool& minus) const;
    // The shared first step of intersect64: base fields and roles.
    void intersectVideoFields(const CapabilityVideo& other, uint64_t mask);
    // Picks the other side as this class (null when it is not one).
    template <typename T>
    static const T* sameClass(const Capability& other) {
        return dynamic_cast<const T*>(&other);
    }
    // Fields of a subclass: the side with the smaller value counts toward 1.
    static void markSmaller(long long mine, long long theirs, bool& plus, bool& minus);
    // The maximum-bit-rate rule: a negative value (none given) against a value
    // counts toward 1 for the negative side; two values, the smaller toward 1.
    static void markLimit(long long mine, long long theirs, bool& plus, bool& minus);
    // Bit sets where a subset counts toward -1 (profiles, additional modes):
    // false when neither contains the other.
    static bool markSubsetTowardMinus(uint32_t mine, uint32_t theirs, bool& plus, bool& minus);
    // Bit sets where a subset counts toward 1: false when neither contains the
    // other.
    static bool markSubsetTowardPlus(uint32_t mine, uint32_t theirs, bool& plus, bool& minus);

    int32_t chosenVideoFormat_ = 0;
    int32_t h239Roles_ = H239_ROLES_NONE;
};
