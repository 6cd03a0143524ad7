// Fuzz target of the key=value and INI configuration readers. Bit 0 of the
// first byte picks case-sensitive lookups, bit 1 also takes the text through
// a file in a scratch folder (saved, then read back); the rest is the file's
// text, read from memory into a UniConfig and into a UniConfigSections.
// What must hold: stored keys are non-empty, trimmed and free of line ends,
// keys hold no '=' and key=value values none either; what a configuration
// prints reads back into the same entries, and printing that gives the same
// text (keys that begin with a comment character excepted, as the file format
// cannot carry them); a saved file reads back into the same configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/stream/ReaderMem.h"
#include "base/text/UniStr.h"
#include "log/config/UniConfig.h"
#include "log/config/UniConfigSections.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

bool sameText(const UniStr& a, const UniStr& b) {
    return a.view() == b.view();
}

void checkEntries(const UniConfig& config, bool valuesWithoutEquals) {
    for (int i = 0; i < config.getCount(); ++i) {
        UniStr key;
        UniStr value;
        config.getEntryAt(i, key, value);
        const std::string_view k = key.view();
        const std::string_view v = value.view();
        FUZZ_CHECK(!k.empty());
        FUZZ_CHECK(k.find_first_of("\r\n=") == std::string_view::npos);
        FUZZ_CHECK(v.find_first_of("\r\n") == std::string_view::npos);
        if (valuesWithoutEquals) FUZZ_CHECK(v.find('=') == std::string_view::npos);
        FUZZ_CHECK(k.front() != ' ' && k.back() != ' ');
        FUZZ_CHECK(config.findKey(key));
        config.getInt(key, 0);
        config.getBool(key, false);
        config.getDouble(key, 0.0);
    }
}

// b read back what a printed: the same pairs in the same order, except those
// whose key begins with a comment character ('=!k' parses to the key "!k"),
// which a printed file cannot carry.
void sameEntries(const UniConfig& a, const UniConfig& b) {
    int j = 0;
    for (int i = 0; i < a.getCount(); ++i) {
        UniStr ka, va, kb, vb;
        a.getEntryAt(i, ka, va);
        if (ka.charAt(0) == '!' || ka.charAt(0) == '#' || ka.charAt(0) == ';') continue;
        FUZZ_CHECK(j < b.getCount());
        b.getEntryAt(j++, kb, vb);
        FUZZ_CHECK(sameText(ka, kb) && sameText(va, vb));
    }
    FUZZ_CHECK(j == b.getCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const bool caseSensitive = (data[0] & 1) != 0;
    const bool throughFile = (data[0] & 2) != 0;
    UniStr text;
    text.assign(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));

    UniConfig config(nullptr, caseSensitive, data[0] >> 7);
    config.parse(text);
    checkEntries(config, true);
    const UniStr printed = config.toString();
    UniConfig again(nullptr, caseSensitive, data[0] >> 7);
    again.parse(printed);
    sameEntries(config, again);
    // Printing what was read back is stable.
    UniConfig third(nullptr, caseSensitive, data[0] >> 7);
    third.parse(again.toString());
    FUZZ_CHECK(sameText(third.toString(), again.toString()));

    UniConfigSections sections(false, nullptr, caseSensitive, 0);
    ReaderMem* reader = new ReaderMem(data + 1, static_cast<long>(size - 1));
    sections.readFrom(reader);
    reader->release();
    const UniStr sectionsText = sections.toString();
    UniConfigSections reread(false, nullptr, caseSensitive, 0);
    ReaderMem* printedReader =
        new ReaderMem(sectionsText.c_str(), static_cast<long>(sectionsText.length()));
    reread.readFrom(printedReader);
    printedReader->release();
    FUZZ_CHECK(sameText(reread.toString(), sectionsText));

    if (throughFile) {
        static fuzz_support::ScratchFolder folder;
        const std::string path = folder.path() + "settings.cfg";
        config.setFileName(path.c_str());
        FUZZ_CHECK(config.save());
        UniConfig loaded(UniStr(path.c_str()), nullptr, caseSensitive, data[0] >> 7);
        sameEntries(config, loaded);

        const std::string iniPath = folder.path() + "settings.ini";
        UniConfigSections saved(false, UniStr(iniPath.c_str()), nullptr, caseSensitive, 0);
        ReaderMem* source = new ReaderMem(data + 1, static_cast<long>(size - 1));
        saved.readFrom(source);
        source->release();
        saved.save();
        UniConfigSections loadedSections(false, UniStr(iniPath.c_str()), nullptr, caseSensitive, 0);
        FUZZ_CHECK(sameText(loadedSections.toString(), sectionsText));
        folder.empty();
    }
    return 0;
}
