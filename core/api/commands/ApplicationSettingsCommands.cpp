/*
 * Answers three interface commands: reading a settings object from a file, replacing that file,
 * and describing the running application. Reading and saving meet only in the file and in
 * kMaxFileBytes, which both check; no settings are kept in memory between commands, so a read sees
 * what the last successful save left. readSettings turns a missing, unreadable or unparsable file
 * into an empty object, while replaceFile reports trouble as false, which the interface sees as
 * "returnValue".
 */
#include "api/commands/ApplicationSettingsCommands.h"

#include <string>

#include "api/commands/CommandChannel.h"
#include "api/commands/CommandContext.h"
#include "api/commands/ParamReader.h"
#include "app/core/TaveshCore.h"
#include "base/file/ReaderFile.h"
#include "base/file/UniFile.h"
#include "base/file/WriterFile.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniCmdLineOptions.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace ApplicationSettingsCommands {

namespace {

// Appended to the whole path, so the temporary file lies in the target's own folder and the rename
// stays within it.
constexpr const char* kTemporarySuffix = ".tmp";

UniLogger* settingsLogger() {
    return UniLogger::getLogger(ParamReader::kLoggerName);
}

// The settings object of the file, or {} (logged) when there is none.
JSON_object readSettings(const UniStr& path) {
    // Stays empty until the parse below succeeds, so the early returns answer {}.
    JSON_object settings;
    const UniFile file(path);
    if (path.isEmpty() || !file.exists()) {
        settingsLogger()->info("\"getApplicationSettings\": cfg file does not exist");
        return settings;
    }
    ReaderFile* reader = file.openReader();
    if (reader == nullptr) {
        settingsLogger()->error("\"getApplicationSettings\": could not create reader for file [%s]",
                                path.c_str());
        return settings;
    }
    const long size = reader->getFileSize();
    std::string text;
    // Sizes from 1 to kMaxFileBytes are read: 1048576 bytes pass, 1048577 are refused. The bound
    // also keeps the cast to int exact.
    if (size > 0 && static_cast<unsigned long>(size) <= kMaxFileBytes) {
        text.resize(static_cast<size_t>(size));
        const int read = reader->readBytes(text.data(), static_cast<int>(size));
        // A short read cuts the text to the bytes that arrived and a failed one empties it, so the
        // parser never sees the zero bytes resize() put there.
        text.resize(read > 0 ? static_cast<size_t>(read) : 0);
    } else if (size > 0) {
        settingsLogger()->error(
            "\"getApplicationSettings\": file [%s] of %ld bytes is above %zu bytes", path.c_str(),
            size, kMaxFileBytes);
    }
    reader->release();
    if (!settings.fromText(text.data(), static_cast<int>(text.size()))) {
        settingsLogger()->info(
            "\"getApplicationSettings\": saved settings could not be parsed as a valid JSON "
            "structure");
        // Drops whatever a failed parse may have left, so the caller gets a whole object or an
        // empty one.
        settings.clear();
    }
    return settings;
}

// The text into a temporary file beside path, renamed over it.
bool replaceFile(const UniStr& path, const UniStr& text) {
    const UniStr temporaryPath = path + kTemporarySuffix;
    const UniFile temporary(temporaryPath);
    // Clears a leftover of an earlier, interrupted save before the writer opens.
    temporary.remove();
    WriterFile* writer = temporary.openWriter();
    if (writer == nullptr) {
        settingsLogger()->error("\"setApplicationSettings\": could not create writer for file [%s]",
                                temporaryPath.c_str());
        return false;
    }
    const int written = writer->writeBytes(text.c_str(), text.length());
    // Kept for the test below: a write can be accepted in full and still fail when its buffer goes
    // out.
    const bool flushed = writer->flush();
    if (written != text.length()) {
        settingsLogger()->error(
            "\"setApplicationSettings\": writeBytes() returned unexpected value [writer = %s; "
            "bytesToWrite = %d; writtenBytes = %d].",
            writer->getDescription().c_str(), text.length(), written);
    }
    writer->close();
    writer->release();
    // Evaluated left to right, so the move is tried only after a complete and flushed write, with
    // the writer already closed. On failure only the temporary file is removed.
    if (written != text.length() || !flushed || !temporary.moveTo(UniFile(path), true)) {
        temporary.remove();
        return false;
    }
    return true;
}

}  // namespace

bool getApplicationSettings(CommandContext& context, const UniStr& path) {
    context.result.set(UniStr("applicationSettings"), readSettings(path));
    return true;
}

bool setApplicationSettings(CommandContext& context, const UniStr& path) {
    ParamReader reader(context);
    const JSON_object* settings = nullptr;
    reader.read(
        {.name = "applicationSettings", .type = ParamType::OBJECT, .mode = ParamMode::LENIENT},
        settings);
    // settings is still null after a failed read; it may be dereferenced only below this return.
    if (reader.failed()) return true;
    const UniStr text = settings->toString();
    // The limit is the one readSettings applies, so a text that was saved is short enough to be
    // read back. An empty path or an oversized text is turned down before any file is touched.
    const bool saved = !path.isEmpty() && static_cast<size_t>(text.length()) <= kMaxFileBytes &&
                       replaceFile(path, text);
    context.result.set(UniStr("returnValue"), JSON_primitive(saved));
    if (saved) {
        JSON_object details;
        details.set(UniStr("notification"), JSON_primitive("updated"));
        context.channel.postEvent(UniStr("applicationSettingsNotification"), details);
    }
    return true;
}

// Works without a core (the name is then empty) and without options ("commandLine" is then []). A
// positional option holding the program path, "a" and "b" gives ["a", "b"]; an option named "x"
// with the value "1" gives {"x": ["1"]}.
bool getAppInfo(CommandContext& context, TaveshCore* core, const UniCmdLineOptions* options) {
    context.result.set(UniStr("name"),
                       JSON_primitive(core != nullptr ? core->getProductName() : UniStr()));
    context.result.set(UniStr("version"), JSON_primitive(TaveshCore::getVersion()));
    context.result.set(UniStr("buildNumber"), JSON_primitive(TaveshCore::getBuildNumber()));
    JSON_array commandLine;
    for (int i = 0; options != nullptr && i < options->getCount(); ++i) {
        const UniCmdLineOption* option = options->getOptionAt(i);
        if (option == nullptr || !option->present) continue;
        // The positional option's first value is the program's own path,
        // which is no option the user gave.
        const int first = option->name.isEmpty() ? 1 : 0;
        // With the program path as its only value the positional option would add an empty array.
        // A named option without values is kept, as {name: []}.
        if (option->name.isEmpty() && option->valueCount() <= first) continue;
        JSON_array values;
        for (int v = first; v < option->valueCount(); ++v)
            values.add(JSON_primitive(option->getValue(v)));
        if (option->name.isEmpty()) {
            commandLine.add(values);
        } else {
            JSON_object named;
            named.set(option->name, values);
            commandLine.add(named);
        }
    }
    context.result.set(UniStr("commandLine"), commandLine);
    return true;
}

}  // namespace ApplicationSettingsCommands
