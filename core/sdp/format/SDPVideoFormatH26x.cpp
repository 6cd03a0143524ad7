#include "sdp/format/SDPVideoFormatH26x.h"

#include <cmath>

#include "base/text/UniStrBuf.h"
#include "capability/Capability.h"
#include "capability/CapabilityVideo.h"
#include "capability/CapabilityVideoH261.h"
#include "capability/CapabilityVideoH263.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/detail/SdpText.h"

namespace {

constexpr const char* kSizeNames[SDPVideoFormatH26x::kSizeCount] = {"SQCIF", "QCIF", "CIF", "CIF4",
                                                                    "CIF16"};
// Video-format bits of the standard sizes, in size-index order.
constexpr int kSizeBits[SDPVideoFormatH26x::kSizeCount] = {0x1, 0x2, 0x10, 0x40, 0x10000};
constexpr double kNtscFrameRate = 29.97002997002997;
constexpr double kCustomClockBase = 1800000.0;

int letterIndex(char letter) {
    if (letter >= 'a' && letter <= 'z') return letter - 'a';
    if (letter >= 'A' && letter <= 'Z') return letter - 'A';
    return -1;
}

// The MPI written for a custom format: its standard MPI, else the one that
// its last custom picture clock gives, 1 when none does.
int customMpiOf(const SDPVideoFormatH26x::CustomFormat& format) {
    if (format.standardMPI != 0) return format.standardMPI;
    int mpi = 0;
    for (int i = 0; i < format.getNumCustomPCFs(); ++i) {
        const CapabilityVideoH263::CustomPCF& pcf = format.customPCFAt(i);
        if (pcf.clockDivisor <= 0) continue;
        const double product = static_cast<double>(pcf.clockConversionCode) * pcf.clockDivisor;
        if (product == 0) continue;
        const double x = kNtscFrameRate / (kCustomClockBase / product);
        double n = std::nearbyint(x);  // halves to even in the default rounding mode
        if (std::fabs(n - x) >= 0.1) n += 1;
        if (n >= INT32_MIN && n <= INT32_MAX) mpi = static_cast<int>(n);
    }
    return mpi == 0 ? 1 : mpi;
}

}  // namespace

const char* SDPVideoFormatH26x::sizeName(int index) {
    return (index >= 0 && index < kSizeCount) ? kSizeNames[index] : "?";
}

int SDPVideoFormatH26x::sizeIndex(const char* name) {
    if (!name) return kSizeCount;
    for (int i = 0; i < kSizeCount; ++i) {
        if (sdp_text::equalsIgnoreCase(name, kSizeNames[i])) return i;
    }
    return kSizeCount;
}

int SDPVideoFormatH26x::getMPI(int sizeIndex) const {
    return (sizeIndex >= 0 && sizeIndex < kSizeCount) ? mpi_[sizeIndex] : 0;
}

void SDPVideoFormatH26x::setMPI(int sizeIndex, int mpi) {
    if (sizeIndex >= 0 && sizeIndex < kSizeCount) mpi_[sizeIndex] = mpi;
}

void SDPVideoFormatH26x::setAnnex(char letter, bool on) {
    const int index = letterIndex(letter);
    if (index >= 0) annexes_[index] = on;
}

bool SDPVideoFormatH26x::hasAnnex(char letter) const {
    const int index = letterIndex(letter);
    return index >= 0 && annexes_[index];
}

void SDPVideoFormatH26x::setAnnexes(const UniStrAbstract& letters, bool on) {
    for (int i = 0; i < letters.length(); ++i) setAnnex(letters.charAt(i), on);
}

UniStr SDPVideoFormatH26x::annexLetters() const {
    UniStr letters;
    for (int i = 0; i < 26; ++i) {
        if (annexes_[i]) letters += static_cast<char>('A' + i);
    }
    return letters;
}

bool SDPVideoFormatH26x::addCustomFormat(int width, int height, int mpi) {
    if (customCount_ >= kMaxCustomFormats) return false;
    CustomFormat format;
    format.maxWidth = format.minWidth = width;
    format.maxHeight = format.minHeight = height;
    format.standardMPI = mpi;
    format.anyPixelAspectRatio = true;
    customFormats_[customCount_++] = format;
    return true;
}

bool SDPVideoFormatH26x::parseFmtp(const SDPFieldA_fmtp* fmtp) {
    if (!fmtp) return false;
    return parse(fmtp->getAttrValue());
}

bool SDPVideoFormatH26x::parse(const UniStrAbstract& text) {
    customCount_ = 0;
    const std::string_view value = text.view();
    const size_t blank = value.find(' ');
    if (blank == std::string_view::npos) {
        format_ = text;
        return true;
    }
    format_ = sdp_text::toUniStr(value.substr(0, blank));
    sdp_text::Pieces params(value.substr(blank + 1), "; ");
    std::string_view param;
    bool result = true;
    bool anyParam = false;
    bool sizeSeen = false;
    while (params.next(param)) {
        anyParam = true;
        const size_t equals = param.find('=');
        const std::string_view name = param.substr(0, equals);
        const bool hasValue = equals != std::string_view::npos;
        const std::string_view arg = hasValue ? param.substr(equals + 1) : std::string_view();
        if (sdp_text::equalsIgnoreCase(name, "MaxBR")) {
            maxBitRate_ = sdp_text::readInt(arg);
        } else if (sdp_text::equalsIgnoreCase(name, "bitrate")) {
            maxBitRate_ = sdp_text::readInt(arg) / 100;
        } else if (sdp_text::equalsIgnoreCase(name, "CUSTOM")) {
            sdp_text::Pieces numbers(arg, ", ");
            std::string_view width;
            std::string_view height;
            if (numbers.next(width) && numbers.next(height)) {
                const int w = sdp_text::readInt(width);
                const int h = sdp_text::readInt(height);
                if (w > 0 && h > 0) addCustomFormat(w, h, 1);
            }
        } else if (name.size() == 1 && letterIndex(name[0]) >= 0) {
            if (!hasValue) {
                setAnnex(name[0], true);
            } else if (arg.size() == 1) {
                setAnnex(name[0], arg[0] >= '1' && arg[0] <= '9');
            } else if (arg.size() > 1) {
                result = false;
            } else {
                setAnnex(name[0], false);
            }
        } else {
            const int size = sizeIndex(sdp_text::toUniStr(name).c_str());
            if (size < kSizeCount) {
                mpi_[size] = sdp_text::readInt(arg);
                sizeSeen = true;
            }
        }
    }
    if (!anyParam || !sizeSeen) {
        mpi_[SIZE_SQCIF] = 1;
        mpi_[SIZE_QCIF] = 1;
        mpi_[SIZE_CIF] = 1;
    }
    return result;
}

UniStr SDPVideoFormatH26x::paramString() const {
    UniStrBuf text;
    for (int i = 0; i < customCount_; ++i) {
        const CustomFormat& format = customFormats_[i];
        text.appendFormat("CUSTOM=%d,%d,%d;", format.maxWidth, format.maxHeight,
                          customMpiOf(format));
    }
    for (int size = SIZE_CIF16; size >= SIZE_SQCIF; --size) {
        if (mpi_[size] != 0) text.appendFormat("%s=%d;", kSizeNames[size], mpi_[size]);
    }
    for (int i = 0; i < 26; ++i) {
        if (annexes_[i]) text.appendFormat("%c=1;", 'A' + i);
    }
    if (text.endsWith(';')) text.truncate(text.length() - 1);
    return UniStr(text);
}

void SDPVideoFormatH26x::writeToFmtp(SDPFieldA_fmtp* fmtp) const {
    if (!fmtp) return;
    fmtp->setFormat(format_);
    fmtp->setParameters(paramString());
}

bool SDPVideoFormatH26x::fromCapability(const CapabilityVideo* capability) {
    if (!capability) return false;
    format_ = UniStr() + capability->getPayloadType();
    maxBitRate_ = capability->getMaxBitRate();
    if (capability->getType() == Capability::TYPE_H263) {
        const auto* h263 = static_cast<const CapabilityVideoH263*>(capability);
        mpi_[SIZE_SQCIF] = h263->getSqcifMPI();
        mpi_[SIZE_QCIF] = h263->getQcifMPI();
        mpi_[SIZE_CIF] = h263->getCifMPI();
        mpi_[SIZE_CIF4] = h263->getCif4MPI();
        mpi_[SIZE_CIF16] = h263->getCif16MPI();
        customCount_ = 0;
        for (int i = 0; i < h263->getNumCustomPictureFormats() && customCount_ < kMaxCustomFormats;
             ++i) {
            customFormats_[customCount_++] = h263->customPictureFormatAt(i);
        }
    } else if (capability->getType() == Capability::TYPE_H261) {
        const auto* h261 = static_cast<const CapabilityVideoH261*>(capability);
        mpi_[SIZE_QCIF] = h261->getQcifMPI();
        mpi_[SIZE_CIF] = h261->getCifMPI();
    }
    setAnnexes(capability->getAnnexes(), true);
    return true;
}

bool SDPVideoFormatH26x::setFromPictureFlags(int capabilityType, int formatBits, int mpi) {
    for (int& value : mpi_) value = 0;
    customCount_ = 0;
    if (capabilityType == Capability::TYPE_H261) {
        if (formatBits & 0x2) mpi_[SIZE_QCIF] = mpi;
        if (formatBits & 0x10) mpi_[SIZE_CIF] = mpi;
        return true;
    }
    if (capabilityType != Capability::TYPE_H263) return false;
    for (int size = 0; size < kSizeCount; ++size) {
        if (formatBits & kSizeBits[size]) mpi_[size] = mpi;
    }
    for (int bit = 31; bit >= 0 && customCount_ < kMaxCustomFormats; --bit) {
        const int format = static_cast<int>(1u << bit);
        if (!(formatBits & format)) continue;
        addCustomFormat(CapabilityVideo::videoFormatWidth(format),
                        CapabilityVideo::videoFormatHeight(format), mpi);
    }
    return true;
}

int SDPVideoFormatH26x::toCapability(CapabilityVideo* capability) const {
    if (!capability) return 0;
    if (capability->getType() == Capability::TYPE_H261) {
        auto* h261 = static_cast<CapabilityVideoH261*>(capability);
        if (maxBitRate_ != -1) h261->setMaxBitRate(maxBitRate_);
        h261->setQcifMPI(mpi_[SIZE_QCIF]);
        h261->setCifMPI(mpi_[SIZE_CIF]);
    } else if (capability->getType() == Capability::TYPE_H263) {
        auto* h263 = static_cast<CapabilityVideoH263*>(capability);
        h263->resetCustomPictureFormats();
        if (maxBitRate_ != -1) h263->setMaxBitRate(maxBitRate_);
        h263->setSqcifMPI(mpi_[SIZE_SQCIF]);
        h263->setQcifMPI(mpi_[SIZE_QCIF]);
        h263->setCifMPI(mpi_[SIZE_CIF]);
        h263->setCif4MPI(mpi_[SIZE_CIF4]);
        h263->setCif16MPI(mpi_[SIZE_CIF16]);
        for (int i = 0; i < customCount_; ++i) h263->addCustomPictureFormat(customFormats_[i]);
    }
    const UniStr letters = annexLetters();
    if (!letters.isEmpty()) capability->setAnnexes(letters, true);
    const int payloadType = sdp_text::readInt(format_.view());
    if (payloadType == 0) return 0;
    capability->setPayloadType(payloadType);
    return 1;
}
