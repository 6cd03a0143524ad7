/*
 * Binds each probe index to a name on its first record, then sends its values to a file or into
 * running statistics, depending on the chosen format. SetProbeFormat() allocates the slots and has
 * to precede recording; until then record() returns at once. Prefix and root are read when a file
 * is opened, so they too belong before the first record. A failed open closes every file and
 * latches the probes off for the life of the object.
 */
#include "echocanceller/tools/Probe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "echocanceller/tools/Rozer.h"

namespace {

const char* probeTypeWord(Probe::Kind kind, bool scaled) {
    // Scaled values are written as float whatever their source type, so the type word has to say
    // so.
    if (scaled) return "flt";
    switch (kind) {
        case Probe::Kind::Chr:
        case Probe::Kind::Flag:
            return "chr";
        case Probe::Kind::Shr:
            return "shr";
        case Probe::Kind::Int:
            return "int";
        case Probe::Kind::Flt:
            return "flt";
    }
    return "flt";
}

size_t probeElementSize(Probe::Kind kind) {
    switch (kind) {
        case Probe::Kind::Chr:
        case Probe::Kind::Flag:
            return 1;
        case Probe::Kind::Shr:
            return 2;
        case Probe::Kind::Int:
        case Probe::Kind::Flt:
            return 4;
    }
    return 4;
}

float probeElementValue(Probe::Kind kind, const void* start, int position) {
    switch (kind) {
        case Probe::Kind::Chr:
            return static_cast<const int8_t*>(start)[position];
        case Probe::Kind::Flag:
            // Flags count as 0 or 100, which makes the console mean a percentage: set in 3 of 4
            // records, a flag averages 75.
            return static_cast<const uint8_t*>(start)[position] != 0 ? 100.0f : 0.0f;
        case Probe::Kind::Shr:
            return static_cast<const int16_t*>(start)[position];
        case Probe::Kind::Int:
            return static_cast<float>(static_cast<const int32_t*>(start)[position]);
        case Probe::Kind::Flt:
            return static_cast<const float*>(start)[position];
    }
    return 0.0f;
}

bool probePrefixIsSafe(const std::string& prefix) {
    if (!prefix.empty() && prefix[0] == '/') return false;
    size_t start = 0;
    // Compares whole components between slashes, so "a..b/" passes and "logs/../x" is refused. The
    // <= also visits the empty component after a trailing slash, and the loop ends because start
    // then moves past the size.
    while (start <= prefix.size()) {
        size_t end = prefix.find('/', start);
        if (end == std::string::npos) end = prefix.size();
        if (prefix.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

Probe::Probe() = default;

Probe::~Probe() {
    closeAll();
    delete[] slots_;
}

int Probe::FormatFromName(const char* name) {
    if (name == nullptr) return kFormatOff;
    if (std::strcmp(name, "txt") == 0) return kFormatTxt;
    if (std::strcmp(name, "bin") == 0) return kFormatBin;
    if (std::strcmp(name, "pkb") == 0) return kFormatPkb;
    if (std::strcmp(name, "con") == 0) return kFormatCon;
    return kFormatOff;
}

void Probe::SetProbeFormat(int format) {
    // The format returns to off only through switchOff(), which also sets failed_. Past this test
    // slots_ is therefore still null, and the allocation below cannot leak an earlier array. An
    // invalid format changes nothing, so a valid one may still follow.
    if (format_ != kFormatOff || failed_) return;
    if (format < kFormatTxt || format > kFormatCon) {
        PrintWarning("Invalid Probe Format: probe disabled");
        return;
    }
    format_ = format;
    slots_ = new Slot[kMaxProbeNum];
    counter_ = 0;
}

bool Probe::SetProbeDir(const char* prefix) {
    const std::string text = prefix != nullptr ? prefix : "";
    if (text.size() > kMaxPrefix) {
        PrintWarning("Probe prefix longer than %d characters refused", kMaxPrefix);
        return false;
    }
    if (!probePrefixIsSafe(text)) {
        PrintWarning("Probe prefix must be a relative path without \"..\": %s", text.c_str());
        return false;
    }
    // The prefix is joined to the probe name as it stands: "run1_" gives "run1_level.txt". A
    // folder needs its own trailing slash and must already exist, since fopen creates no folders.
    prefix_ = text;
    return true;
}

std::FILE* Probe::openFile(const std::string& fileName, const char* mode) {
    // The limit covers prefix, base name and extension, but not the root. An accepted prefix can
    // still fail here: 250 characters plus "level.txt" make 259.
    if (fileName.size() > kMaxFileName) {
        PrintWarning("Probe file name longer than %d characters: probe disabled", kMaxFileName);
        return nullptr;
    }
    const std::string path = root_.empty() ? fileName : root_ + "/" + fileName;
    return std::fopen(path.c_str(), mode);
}

// The slot array stays allocated, because bind() and record() still hold a reference into it when
// this runs.
void Probe::switchOff() {
    closeAll();
    failed_ = true;
    format_ = kFormatOff;
}

void Probe::closeAll() {
    if (slots_ != nullptr)
        for (int i = 0; i < kMaxProbeNum; ++i)
            if (slots_[i].file != nullptr) {
                std::fclose(slots_[i].file);
                slots_[i].file = nullptr;
            }
    if (packedText_ != nullptr) std::fclose(packedText_);
    if (packedBinary_ != nullptr) std::fclose(packedBinary_);
    // Nulling the handles lets closeAll() run again from the destructor after switchOff() without
    // closing a file twice.
    packedText_ = packedBinary_ = nullptr;
}

bool Probe::bind(Slot& slot, const char* name, Kind kind, bool scaled, int count) {
    char base[kMaxBaseName + 1];
    // Names longer than 31 characters are cut here, before the extension is looked for.
    std::snprintf(base, sizeof base, "%s", name != nullptr ? name : "");
    char* dot = std::strrchr(base, '.');
    const char* extension = "";
    char full[kMaxBaseName + 1];
    std::snprintf(full, sizeof full, "%s", base);
    if (dot != nullptr) {
        // The extension points into the second copy because base is cut at the dot. "level.dB1"
        // leaves base "level" and extension ".dB1", which only the console format uses.
        extension = full + (dot - base);
        *dot = '\0';
    }
    const char* typeWord = probeTypeWord(kind, scaled);
    switch (format_) {
        case kFormatTxt:
        case kFormatBin: {
            const std::string fileName =
                prefix_ + base + "." + (format_ == kFormatTxt ? "txt" : typeWord);
            slot.file = openFile(fileName, format_ == kFormatTxt ? "w" : "wb");
            if (slot.file == nullptr) {
                PrintWarning("Can't open Output file %s: probe disabled", fileName.c_str());
                switchOff();
                return false;
            }
            break;
        }
        case kFormatPkb:
            // The first probe to bind opens the file pair that all slots share.
            if (packedText_ == nullptr) {
                const std::string textName = prefix_ + "ProbePacked.txt";
                const std::string binaryName = prefix_ + "ProbePacked.bin";
                packedText_ = openFile(textName, "w");
                packedBinary_ = packedText_ != nullptr ? openFile(binaryName, "wb") : nullptr;
                if (packedBinary_ == nullptr) {
                    // The warning must precede switchOff(), which nulls packedText_ and would make
                    // the message name the text file every time.
                    PrintWarning("Can't open %s: probe disabled",
                                 packedText_ == nullptr ? textName.c_str() : binaryName.c_str());
                    switchOff();
                    return false;
                }
            }
            // One layout line is written per probe, at binding, with the count of its first
            // record. The binary file carries no markers, so the layout describes it only while
            // probes keep their order and counts.
            std::fprintf(packedText_, "%s.%s %d\n", base, typeWord, count);
            break;
        case kFormatCon:
            // An empty array leaves the slot unbound, so a later record with values can still bind
            // it.
            if (count < 1) return false;
            slot.dbMode = std::strcmp(extension, ".dB1") == 0   ? 1
                          : std::strcmp(extension, ".dB2") == 0 ? 2
                                                                : 0;
            slot.count = 0;
            slot.sum = 0.0f;
            break;
        default:
            return false;
    }
    std::memcpy(slot.name, base, sizeof slot.name);
    slot.bound = true;
    return true;
}

void Probe::record(int index, Kind kind, const void* start, int count, int stride, const char* name,
                   bool scaled, float scale) {
    if (format_ == kFormatOff) return;
    RozerCheck(index >= 0 && index < kMaxProbeNum, "index >=0 && index < MaxProbeNum", "Probe",
               "./Probe", __LINE__);
    Slot& slot = slots_[index];
    if (!slot.bound && !bind(slot, name, kind, scaled, count)) return;
    // Tested after binding, so in the file formats an empty first record still creates the probe's
    // file or layout line.
    if (count < 1) return;
    writeValues(slot, kind, start, count, stride, scaled, scale);
}

void Probe::writeValues(Slot& slot, Kind kind, const void* start, int count, int stride,
                        bool scaled, float scale) {
    const size_t size = probeElementSize(kind);
    const auto* bytes = static_cast<const unsigned char*>(start);
    for (int i = 0; i < count; ++i) {
        // The stride counts elements, not bytes: count 2 with stride 3 reads elements 0 and 3.
        const int position = i * stride;
        switch (format_) {
            case kFormatTxt:
                if (scaled)
                    std::fprintf(slot.file, "%f\n",
                                 probeElementValue(kind, start, position) * scale);
                else if (kind == Kind::Flt)
                    std::fprintf(slot.file, "%f\n", static_cast<const float*>(start)[position]);
                else if (kind == Kind::Flag)
                    std::fprintf(slot.file, "%d\n", static_cast<const uint8_t*>(start)[position]);
                else
                    std::fprintf(slot.file, "%d\n",
                                 static_cast<int>(probeElementValue(kind, start, position)));
                break;
            case kFormatBin:
            case kFormatPkb: {
                std::FILE* file = format_ == kFormatBin ? slot.file : packedBinary_;
                if (scaled) {
                    const float value = probeElementValue(kind, start, position) * scale;
                    std::fwrite(&value, sizeof value, 1, file);
                } else {
                    std::fwrite(bytes + static_cast<size_t>(position) * size, size, 1, file);
                }
                break;
            }
            case kFormatCon: {
                float value = probeElementValue(kind, start, position);
                if (scaled) value *= scale;
                // The first value after a reset seeds both extremes; starting from 0 would give a
                // wrong minimum for all-positive data.
                if (slot.count == 0) slot.maximum = slot.minimum = value;
                slot.maximum = std::max(slot.maximum, value);
                slot.minimum = std::min(slot.minimum, value);
                slot.sum += value;
                ++slot.count;
                break;
            }
            default:
                return;
        }
    }
}

// In console format every slot is unbound, so the next pass may bind new names. With files open
// nothing happens, as overwriting a slot would lose its handle. After switchOff() the handles are
// already closed and the slots can be cleared.
void Probe::ResetProbes() {
    if (format_ == kFormatCon) {
        for (int i = 0; i < kMaxProbeNum; ++i) slots_[i] = Slot{};
        counter_ = 0;
    } else if (format_ == kFormatOff && slots_ != nullptr) {
        for (int i = 0; i < kMaxProbeNum; ++i) slots_[i] = Slot{};
    }
}

void Probe::ResetCounts() {
    if (format_ != kFormatCon) return;
    for (int i = 0; i < kMaxProbeNum; ++i) {
        // The extremes may stay, since a count of 0 makes the next value replace them. Names and
        // bindings are kept.
        slots_[i].sum = 0.0f;
        slots_[i].count = 0;
    }
}

int Probe::GetCounter(int index) const {
    RozerCheck(index >= 0 && index < kMaxProbeNum, "index >=0 && index < MaxProbeNum", "GetCounter",
               "./Probe", __LINE__);
    // slots_ is null until a format is chosen, so the format test also guards this access.
    return format_ == kFormatCon ? slots_[index].count : 0;
}

void Probe::PrintReport(int index) const {
    RozerCheck(index >= 0 && index < kMaxProbeNum, "index >=0 && index < MaxProbeNum",
               "PrintReport", "./Probe", __LINE__);
    if (format_ != kFormatCon) return;
    const Slot& slot = slots_[index];
    const float mean = slot.count > 0 ? slot.sum / static_cast<float>(slot.count) : 0.0f;
    if (slot.dbMode == 0) {
        PrintMessage("%s = [%3.1f %3.1f %3.1f]\n", slot.name, slot.minimum, mean, slot.maximum);
    } else if (slot.dbMode == 1) {
        // The mean is taken over the linear values and converted afterwards; it is not a mean of
        // dB values.
        PrintMessage("%s [dB] = [%3.1f %3.1f %3.1f]\n", slot.name, AmplitudeToDb(slot.minimum),
                     AmplitudeToDb(mean), AmplitudeToDb(slot.maximum));
    } else {
        PrintMessage("%s [dB] = [%3.1f %3.1f %3.1f]\n", slot.name, PowerToDb(slot.minimum),
                     PowerToDb(mean), PowerToDb(slot.maximum));
    }
}

const char* Probe::GetProbeName(int index) const {
    // Unlike GetCounter(), this accepts any index and answers "" when out of range.
    if (slots_ == nullptr || index < 0 || index >= kMaxProbeNum || !slots_[index].bound) return "";
    return slots_[index].name;
}
