// The custom picture formats of H.263 (H.245 CustomPictureFormat): size
// ranges with their own picture clocks and pixel aspect ratios.
#include <algorithm>
#include <cstdio>

#include "base/text/UniStrBuf.h"
#include "capability/CapabilityVideoH263.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/VideoJsonArrays.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_primitive.h"

namespace {

using CustomPCF = CapabilityVideoH263::CustomPCF;
using CustomPictureFormat = CapabilityVideoH263::CustomPictureFormat;

// Pixel aspect codes 1 to 5 of H.263 and their width:height.
constexpr int kPixelAspectRatios[][2] = {{1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
constexpr int kMaxPixelAspectCode = 5;
// An extended ratio is stored as width + 256 x height, both 1 to 255.
constexpr int kExtendedPARBase = 256;

// The nominal H.263 picture rate of an MPI: 30000 / (1001 n); 0 for none.
double rateOfMPI(int mpi) {
    return mpi > 0 ? 30000.0 / (1001.0 * mpi) : 0.0;
}

// Frame rates in the printed forms: up to two decimals, trailing zeros dropped.
void appendRate(UniStrBuf& out, double rate) {
    char text[64];
    int n = std::snprintf(text, sizeof(text), "%.2f", rate);
    while (n > 0 && text[n - 1] == '0') --n;
    if (n > 0 && text[n - 1] == '.') --n;
    out.append(text, n);
}

void appendRange(UniStrBuf& out, int low, int high) {
    if (low != high) {
        out.append(low);
        out.append("..");
    }
    out.append(high);
}

}  // namespace

double CapabilityVideoH263::CustomPCF::frameRate() const {
    const long long clocks = static_cast<long long>(clockConversionCode) * clockDivisor;
    if (clockDivisor <= 0 || clocks <= 0 || customMPI <= 0) return 0.0;
    return 1800000.0 / static_cast<double>(clocks) / customMPI;
}

bool CustomPictureFormat::covers(int format) const {
    if (!isValid()) return false;
    const int width = CapabilityVideo::videoFormatWidth(format);
    const int height = CapabilityVideo::videoFormatHeight(format);
    if (width == 0) return false;
    return width >= minWidth && width <= maxWidth && height >= minHeight && height <= maxHeight;
}

bool CustomPictureFormat::operator==(const CustomPictureFormat& other) const {
    return maxWidth == other.maxWidth && maxHeight == other.maxHeight &&
           minWidth == other.minWidth && minHeight == other.minHeight &&
           standardMPI == other.standardMPI && anyPixelAspectRatio == other.anyPixelAspectRatio &&
           numCustomPCFs == other.numCustomPCFs &&
           std::equal(customPCFs, customPCFs + numCustomPCFs, other.customPCFs) &&
           numPixelAspectCodes == other.numPixelAspectCodes &&
           std::equal(pixelAspectCodes, pixelAspectCodes + numPixelAspectCodes,
                      other.pixelAspectCodes) &&
           numExtendedPARs == other.numExtendedPARs &&
           std::equal(extendedPARs, extendedPARs + numExtendedPARs, other.extendedPARs);
}

bool CustomPictureFormat::getPixelAspect(int index, int& width, int& height) const {
    if (index < 0) return false;
    if (index < numPixelAspectCodes) {
        const int code = pixelAspectCodes[index];
        if (code < 1 || code > kMaxPixelAspectCode) return false;
        width = kPixelAspectRatios[code - 1][0];
        height = kPixelAspectRatios[code - 1][1];
        return true;
    }
    index -= numPixelAspectCodes;
    if (index >= numExtendedPARs) return false;
    width = extendedPARs[index] % kExtendedPARBase;
    height = extendedPARs[index] / kExtendedPARBase;
    return true;
}

bool CustomPictureFormat::addExtendedPAR(int width, int height) {
    if (numExtendedPARs >= kMaxExtendedPARs) return false;
    if (width < 1 || width > 255 || height < 1 || height > 255) return false;
    extendedPARs[numExtendedPARs++] = width + kExtendedPARBase * height;
    return true;
}

bool CustomPictureFormat::addPixelAspectCode(int code) {
    if (numPixelAspectCodes >= kMaxPixelAspectCodes) return false;
    pixelAspectCodes[numPixelAspectCodes++] = code;
    return true;
}

bool CustomPictureFormat::addCustomPCF(const CustomPCF& pcf) {
    if (numCustomPCFs >= kMaxCustomPCFs || pcf.clockDivisor <= 0) return false;
    customPCFs[numCustomPCFs++] = pcf;
    return true;
}

double CustomPictureFormat::maxFrameRate() const {
    double best = rateOfMPI(standardMPI);
    for (int i = 0; i < numCustomPCFs; ++i) {
        if (customPCFs[i].clockDivisor > 0) best = std::max(best, customPCFs[i].frameRate());
    }
    return best;
}

UniStr CustomPictureFormat::toString(bool verbose) const {
    if (!isValid()) return UniStr("[INVALID]");
    UniStrBuf out;
    appendRange(out, minWidth, maxWidth);
    out.append('x');
    appendRange(out, minHeight, maxHeight);
    if (!verbose) {
        out.append("@max");
        appendRate(out, maxFrameRate());
        return UniStr(out);
    }
    out.append('@');
    bool rateWritten = false;
    if (standardMPI > 0) {
        appendRate(out, rateOfMPI(standardMPI));
        rateWritten = true;
    }
    for (int i = 0; i < numCustomPCFs; ++i) {
        if (rateWritten) out.append(',');
        appendRate(out, customPCFs[i].frameRate());
        rateWritten = true;
    }
    if (anyPixelAspectRatio) out.append(" AR=ANY");
    for (int i = 0; i < numPixelAspectCodes + numExtendedPARs; ++i) {
        int width = 0;
        int height = 0;
        if (!getPixelAspect(i, width, height)) continue;
        out.append(" AR=");
        out.append(width);
        out.append(height);
    }
    return UniStr(out);
}

JSON_object CustomPictureFormat::toJSON() const {
    JSON_object json;
    capJsonPut(json, "f_maxCustomPictureWidth", static_cast<int>(maxWidth));
    capJsonPut(json, "f_maxCustomPictureHeight", static_cast<int>(maxHeight));
    capJsonPut(json, "f_minCustomPictureWidth", static_cast<int>(minWidth));
    capJsonPut(json, "f_minCustomPictureHeight", static_cast<int>(minHeight));
    capJsonPut(json, "f_mPI_standardMPI", static_cast<int>(standardMPI));
    capJsonPut(json, "f_pixelAspectInformation_anyPixelAspectRatio", anyPixelAspectRatio);
    capJsonPut(json, "numCustomPCFs", static_cast<int>(numCustomPCFs));
    if (numCustomPCFs > 0) {
        JSON_array pcfs;
        for (int i = 0; i < numCustomPCFs; ++i) {
            JSON_object pcf;
            capJsonPut(pcf, "f_clockConversionCode",
                       static_cast<int>(customPCFs[i].clockConversionCode));
            capJsonPut(pcf, "f_clockDivisor", static_cast<int>(customPCFs[i].clockDivisor));
            capJsonPut(pcf, "f_customMPI", static_cast<int>(customPCFs[i].customMPI));
            pcfs.add(pcf);
        }
        capJsonPut(json, "f_mPI_customPCF", pcfs);
    }
    capJsonPut(json, "numPixelAspectCodes", static_cast<int>(numPixelAspectCodes));
    if (numPixelAspectCodes != 0) {
        JSON_array codes;
        for (int i = 0; i < numPixelAspectCodes; ++i) codes.addInt(pixelAspectCodes[i]);
        capJsonPut(json, "f_pixelAspectInformation_pixelAspectCode", codes);
    }
    capJsonPut(json, "numExtendedPARs", static_cast<int>(numExtendedPARs));
    if (numExtendedPARs != 0) {
        JSON_array pars;
        for (int i = 0; i < numExtendedPARs; ++i) pars.addInt(extendedPARs[i]);
        capJsonPut(json, "f_pixelAspectInformation_extendedPAR", pars);
    }
    return json;
}

bool CustomPictureFormat::fromJSON(const JSON_object& json) {
    using capability_detail::readCount;
    using capability_detail::readIntElement;
    // Read into a copy so that a refused object leaves this entry unchanged.
    CustomPictureFormat read(*this);
    CapabilityJsonReader reader(json, "CapabilityVideoH263::CustomPictureFormat");
    reader.readInt("f_maxCustomPictureWidth", read.maxWidth);
    reader.readInt("f_maxCustomPictureHeight", read.maxHeight);
    reader.readInt("f_minCustomPictureWidth", read.minWidth);
    reader.readInt("f_minCustomPictureHeight", read.minHeight);
    reader.readInt("f_mPI_standardMPI", read.standardMPI);
    reader.readBool("f_pixelAspectInformation_anyPixelAspectRatio", read.anyPixelAspectRatio);

    int32_t count = -1;
    const JSON_array* array = nullptr;
    if (readCount(reader, "numCustomPCFs", "f_mPI_customPCF", kMaxCustomPCFs, count, array) &&
        count >= 0) {
        read.numCustomPCFs = count;
        for (int i = 0; i < count; ++i) {
            bool isObject = false;
            const JSON_object* item = array->getObject(i, &isObject);
            if (!isObject) {
                reader.fail("f_mPI_customPCF", "holds an element that is not an object");
                break;
            }
            CapabilityJsonReader pcfReader(*item, "CapabilityVideoH263::CustomPCF");
            CustomPCF& pcf = read.customPCFs[i];
            pcf = CustomPCF();
            pcfReader.readInt("f_clockConversionCode", pcf.clockConversionCode);
            pcfReader.readInt("f_clockDivisor", pcf.clockDivisor);
            pcfReader.readInt("f_customMPI", pcf.customMPI);
            reader.merge(pcfReader.ok());
        }
    }
    if (readCount(reader, "numPixelAspectCodes", "f_pixelAspectInformation_pixelAspectCode",
                  kMaxPixelAspectCodes, count, array) &&
        count >= 0) {
        read.numPixelAspectCodes = count;
        for (int i = 0; i < count; ++i) {
            if (!readIntElement(reader, "f_pixelAspectInformation_pixelAspectCode", *array, i,
                                read.pixelAspectCodes[i])) {
                break;
            }
        }
    }
    if (readCount(reader, "numExtendedPARs", "f_pixelAspectInformation_extendedPAR",
                  kMaxExtendedPARs, count, array) &&
        count >= 0) {
        read.numExtendedPARs = count;
        for (int i = 0; i < count; ++i) {
            if (!readIntElement(reader, "f_pixelAspectInformation_extendedPAR", *array, i,
                                read.extendedPARs[i])) {
                break;
            }
        }
    }
    if (!reader.ok()) return false;
    *this = read;
    return true;
}
