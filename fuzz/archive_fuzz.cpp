// Fuzz target of the 7z resource archives (libarchive underneath): the input
// is an archive read from memory. Its index is listed and every entry looked
// up, measured, opened, read whole and extracted into a scratch folder.
// What must hold: listed names are found again under their own name; an
// opened entry has exactly the size the index gives and reads back that many
// bytes; extraction writes only inside the scratch folder (names with ".."
// or a leading "/" are refused), and an extracted file holds the entry's
// bytes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/file/ArcHandler7zC.h"
#include "base/file/ReaderRes7z.h"
#include "base/stream/ReaderMem.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

namespace {

constexpr size_t kMaxInput = 256 * 1024;
// Entries are decoded whole into memory; larger ones are only measured here.
constexpr long kMaxDecoded = 8L * 1024 * 1024;
constexpr int kMaxEntries = 64;

std::string readFile(const std::string& path) {
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return out;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) out.append(chunk, n);
    std::fclose(file);
    return out;
}

bool climbsOut(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find_first_of("/\\", at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static fuzz_support::ScratchFolder folder;
    auto* source = new ReaderMem(data, static_cast<long>(size));
    auto* archive = new ArcHandler7zC(source);
    source->release();

    UniStrList names;
    archive->listEntries(names);
    const int count = archive->getEntryCount();
    FUZZ_CHECK(count >= 0);
    if (!archive->isOpen()) FUZZ_CHECK(count == 0 && names.size() == 0);
    for (int i = 0; i < count && i < kMaxEntries; ++i) archive->getEntryName(i);
    archive->getEntryName(count);
    archive->getEntryName(-1);

    for (int i = 0; i < names.size() && i < kMaxEntries; ++i) {
        const UniStr name = names.get(i);
        const std::string text(name.c_str());
        FUZZ_CHECK(archive->exists(name.c_str()));
        const long entrySize = archive->getSize(name.c_str());
        FUZZ_CHECK(entrySize >= 0);
        FUZZ_CHECK(archive->getStoredSize(name.c_str()) == -1);
        if (entrySize > kMaxDecoded) continue;

        Reader* reader = archive->openReader(name.c_str());
        std::string bytes;
        if (reader != nullptr) {
            // The reader holds the whole entry (its own size stays unknown).
            const auto* held = dynamic_cast<ReaderRes7z*>(reader);
            FUZZ_CHECK(held != nullptr && held->getLength() == entrySize);
            std::vector<char> buffer(4096);
            int n;
            while ((n = reader->readBytes(buffer.data(), static_cast<int>(buffer.size()))) > 0) {
                bytes.append(buffer.data(), static_cast<size_t>(n));
            }
            FUZZ_CHECK(static_cast<long>(bytes.size()) == entrySize);
            reader->release();
            std::vector<char> whole(static_cast<size_t>(entrySize) + 1);
            FUZZ_CHECK(archive->readEntry(name.c_str(), whole.data()) == ArcHandler::AHR_NO_ERROR);
            FUZZ_CHECK(std::string(whole.data(), static_cast<size_t>(entrySize)) == bytes);
        }

        const int extracted = archive->extractEntry(name.c_str(), UniStr(folder.path().c_str()));
        if (climbsOut(text)) FUZZ_CHECK(extracted == ArcHandler::AHR_NOT_SUPPORTED);
        if (extracted == ArcHandler::AHR_NO_ERROR) {
            FUZZ_CHECK(reader != nullptr);
            std::string normalised = text;
            for (char& c : normalised) {
                if (c == '\\') c = '/';
            }
            FUZZ_CHECK(readFile(folder.path() + normalised) == bytes);
        }
    }
    folder.empty();
    archive->release();
    return 0;
}
