// Fuzz target of a recording's metadata files. The first byte picks the
// form: even, the rest is a ".rec" key = value file; odd, a legacy binary
// ".dat" file. Each is read through RecordedCall::loadMetadata.
// What must hold: a ".dat" is accepted exactly when it has its 28 bytes and
// both texts in full (each length cut to 255); what is read, written and
// read again is the same recording (texts byte for byte, start and end, the
// ".dat" duration to the millisecond), and writing it once more gives the
// same bytes.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "datastore/recording/RecordedCall.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

std::string bytesOf(const UniStr& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

UniRef<RecordedCall> recordingAt(const std::string& path) {
    UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
    recording->setMetadataPath(UniStr(path.c_str()));
    return recording;
}

uint32_t le32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Whether a ".dat" of these bytes holds its fixed part and both texts.
bool legacyWhole(const std::string& bytes) {
    if (bytes.size() < 28) return false;
    size_t at = 20;
    for (int text = 0; text < 2; ++text) {
        if (at + 4 > bytes.size()) return false;
        const auto length = static_cast<int32_t>(le32At(bytes, at));
        at += 4 + (length < 1 ? 0 : static_cast<size_t>(length > 255 ? 255 : length));
        if (at > bytes.size()) return false;
    }
    return true;
}

// A date with every field and a four-digit year prints and reads back in
// the numeric layout; a date the text gave only in part (or with a shorter
// year) prints up to its first missing field and reads back otherwise.
bool carriesDate(const UniDate& date) {
    return date.getYear() >= 1000 && date.getYear() <= 9999 && date.getMonth() >= 1 &&
           date.getDay() >= 1 && date.getHour() >= 0 && date.getMinute() >= 0 &&
           date.getSecond() >= 0 && date.getMillisecond() >= 0;
}

void checkSame(const RecordedCall& a, const RecordedCall& b, bool legacy) {
    FUZZ_CHECK(bytesOf(a.getName()) == bytesOf(b.getName()));
    FUZZ_CHECK(bytesOf(a.getDescription()) == bytesOf(b.getDescription()));
    if (legacy) {
        FUZZ_CHECK(a.getStartDate().compare(b.getStartDate()) == 0);
        FUZZ_CHECK(a.getStartDate().getDayOfWeek() == b.getStartDate().getDayOfWeek());
        FUZZ_CHECK(a.getEndDate().compare(b.getEndDate()) == 0);
        return;
    }
    FUZZ_CHECK(bytesOf(a.getLocalParty()) == bytesOf(b.getLocalParty()));
    FUZZ_CHECK(bytesOf(a.getRemoteParty()) == bytesOf(b.getRemoteParty()));
    FUZZ_CHECK(bytesOf(a.getRemoteEndpoint()) == bytesOf(b.getRemoteEndpoint()));
    for (auto date : {&RecordedCall::getStartDate, &RecordedCall::getEndDate}) {
        if (carriesDate((a.*date)())) FUZZ_CHECK((a.*date)().compare((b.*date)()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder* folder = new fuzz_support::ScratchFolder();
    const bool legacy = data[0] % 2 == 1;
    const std::string bytes = fuzz_support::asText(data + 1, size - 1);
    // What UniStr carries of a text value ends at a NUL.
    if (!legacy && bytes.find('\0') != std::string::npos) return 0;
    const char* extension = legacy ? ".dat" : ".rec";
    const std::string input = folder->path() + "in" + extension;
    const std::string copy = folder->path() + "copy" + extension;
    writeFile(input, bytes);

    UniRef<RecordedCall> read = recordingAt(input);
    const bool accepted = read->loadMetadata();
    if (legacy) FUZZ_CHECK(accepted == legacyWhole(bytes));
    if (!legacy) FUZZ_CHECK(accepted == !bytes.empty());
    if (accepted) {
        read->setMetadataPath(UniStr(copy.c_str()));
        FUZZ_CHECK(read->saveMetadata());
        const std::string written = fileBytes(copy);
        UniRef<RecordedCall> again = recordingAt(copy);
        FUZZ_CHECK(again->loadMetadata());
        checkSame(*read, *again, legacy);
        FUZZ_CHECK(again->saveMetadata());
        auto stable = [](const UniDate& date) { return carriesDate(date) || date.getMonth() == 0; };
        if (legacy || (stable(read->getStartDate()) && stable(read->getEndDate()))) {
            FUZZ_CHECK(fileBytes(copy) == written);
        }
    }
    folder->empty();
    return 0;
}
