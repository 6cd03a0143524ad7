#pragma once

#include "base/text/UniStr.h"
#include "capability/CapabilityVideoH263.h"

class CapabilityVideo;
class SDPFieldA_fmtp;

// The fmtp parameters of an H.261 (RFC 4587) or H.263 (RFC 4629) payload:
//
//   a=fmtp:<pt> [CUSTOM=<w>,<h>,<mpi>;]... [CIF16=n;CIF4=n;CIF=n;QCIF=n;SQCIF=n;]
//               [MaxBR=<100 bit/s>;] [<annex letter>[=1];]...
//
// A short-lived converter between an fmtp line and a video capability.
class SDPVideoFormatH26x {
public:
    static constexpr int SIZE_SQCIF = 0;
    static constexpr int SIZE_QCIF = 1;
    static constexpr int SIZE_CIF = 2;
    static constexpr int SIZE_CIF4 = 3;
    static constexpr int SIZE_CIF16 = 4;
    static constexpr int kSizeCount = 5;
    static constexpr int kMaxCustomFormats = 8;

    using CustomFormat = CapabilityVideoH263::CustomPictureFormat;

    SDPVideoFormatH26x() = default;
    virtual ~SDPVideoFormatH26x() = default;

    // parse() of the line's format and parameters.
    virtual bool parseFmtp(const SDPFieldA_fmtp* fmtp);
    virtual bool fromCapability(const CapabilityVideo* capability);
    // Sizes from picture-format bits; false for a type neither H.261 nor H.263.
    virtual bool setFromPictureFlags(int capabilityType, int formatBits, int mpi);
    // A format, a blank and parameters; false only for an annex value longer
    // than one character.
    virtual bool parse(const UniStrAbstract& text);
    // 1 when the format is a number and became the payload type, else 0.
    virtual int toCapability(CapabilityVideo* capability) const;
    virtual void writeToFmtp(SDPFieldA_fmtp* fmtp) const;
    virtual UniStr getFormat() const { return format_; }
    virtual void setFormat(const UniStrAbstract& format) { format_ = format; }
    virtual void setFormat(const char* format) { format_ = format; }

    UniStr paramString() const;

    void setAnnex(char letter, bool on);
    bool hasAnnex(char letter) const;
    void setAnnexes(const UniStrAbstract& letters, bool on);
    UniStr annexLetters() const;

    int getMPI(int sizeIndex) const;
    void setMPI(int sizeIndex, int mpi);
    int getMaxBitRate() const { return maxBitRate_; }
    int getCustomFormatCount() const { return customCount_; }
    const CustomFormat& getCustomFormat(int index) const { return customFormats_[index]; }

    static const char* sizeName(int index);
    static int sizeIndex(const char* name);

private:
    bool addCustomFormat(int width, int height, int mpi);

    UniStr format_;
    int maxBitRate_ = -1;
    int mpi_[kSizeCount] = {0, 0, 0, 0, 0};
    CustomFormat customFormats_[kMaxCustomFormats];
    int customCount_ = 0;
    bool annexes_[26] = {};
};
