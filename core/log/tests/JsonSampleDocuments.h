#pragma once

// Documents of the shapes that the core's JSON channel carries, generated
// deterministically (a fixed seed and our own generator, so that every build
// and every library version makes the same bytes): commands and events of a
// few hundred bytes, and contact directories of any size. The JSON benchmark
// measures with them and the round-trip test pins their printed form.
//
// Some texts carry white space (as a server that indents its replies sends
// them), strings carry escapes, non-ASCII text and "\/" in URLs, numbers come
// as integers, 64-bit times, decimals and exponents.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace json_samples {

// splitmix64: small, fast and the same everywhere.
class SampleRandom {
public:
    explicit SampleRandom(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int pick(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    template <size_t N>
    const char* from(const char* const (&words)[N]) {
        return words[pick(static_cast<int>(N))];
    }

private:
    uint64_t state_;
};

inline const char* const kFirstNames[] = {
    "Anna",  "Beat", "Chlo\u00e9", "David", "Elif",  "Fran\u00e7ois", "Greta", "Hiro",
    "Ines",  "Jan",  "Kai",        "Lena",  "Mateo", "Nora",          "Olga",  "Pia",
    "Quinn", "Rui",  "S\u00f8ren", "Tariq", "Ula",   "Vera",          "Wen",   "Yusuf"};
inline const char* const kLastNames[] = {
    "M\u00fcller", "Meier",       "Schmid", "Keller",   "Weber",  "Huber",   "Schneider",
    "Nguyen",      "Garc\u00eda", "Rossi",  "Kowalski", "Tanaka", "O'Brien", "Dubois",
    "Jensen",      "Petrov",      "Silva",  "Fischer",  "Baumann"};
inline const char* const kCities[] = {"Z\u00fcrich",  "Bern",  "Gen\u00e8ve", "Basel",
                                      "Lausanne",     "Chur",  "Lugano",      "Berlin",
                                      "M\u00fcnchen", "Paris", "Wien",        "Milano"};
inline const char* const kCompanies[] = {
    "Acme AG", "Globex GmbH",         "Initech SA",         "Umbrella & Co.",
    "Hooli",   "Vandelay Industries", "Stark \\\"Labs\\\"", "Wayne Enterprises"};
inline const char* const kTitles[] = {"Engineer", "Director", "Sales", "Support",
                                      "CEO",      "Designer", "Nurse", "Teacher"};
inline const char* const kPresence[] = {"available", "busy", "away", "offline", "dnd"};
inline const char* const kGroups[] = {"Team",      "Favorites", "Family",
                                      "Customers", "Suppliers", "Board"};
inline const char* const kNotes[] = {"Prefers video calls.",
                                     "Call after 14:00\\nnot on Fridays",
                                     "Ask for \\\"the blue room\\\" at the front desk",
                                     "Assistant: +41 44 555 01 02\\tExt. 12",
                                     "Met at the conference in Gen\\u00e8ve",
                                     "\\u2603 likes snow",
                                     "Path: C:\\\\Users\\\\shared"};

inline void appendNumber(std::string& out, uint64_t value) {
    out += std::to_string(value);
}

// One contact: a dozen string and number members, a phone list, an address
// with coordinates, group names.
inline void appendContact(std::string& out, SampleRandom& r, int index, bool spaced) {
    const char* colon = spaced ? "\": " : "\":";
    const char* comma = spaced ? ", " : ",";
    auto key = [&](const char* name, bool first = false) {
        if (!first) out += comma;
        out += '"';
        out += name;
        out += colon;
    };
    auto str = [&](const std::string& value) {
        out += '"';
        out += value;
        out += '"';
    };
    const std::string first = r.from(kFirstNames);
    const std::string last = r.from(kLastNames);
    std::string login = first + "." + last;
    for (char& c : login) {
        if (c == ' ' || c == '\'') c = '_';
    }
    out += '{';
    key("id", true);
    appendNumber(out, 100000 + static_cast<uint64_t>(index));
    key("uid");
    str("c-" + std::to_string(r.next() % 100000000) + "-" + std::to_string(r.pick(65536)));
    key("displayName");
    str(first + " " + last);
    key("firstName");
    str(first);
    key("lastName");
    str(last);
    key("company");
    str(r.from(kCompanies));
    key("title");
    str(r.from(kTitles));
    key("email");
    str(login + "@example.com");
    key("sipUri");
    str("sip:" + login + "@voip.example.com");
    key("photo");
    if (r.pick(3) == 0) {
        out += "null";
    } else {
        str("https:\\/\\/cdn.example.com\\/p\\/" + std::to_string(r.next() % 1000000) + ".jpg");
    }
    key("favorite");
    out += r.pick(4) == 0 ? "true" : "false";
    key("presence");
    str(r.from(kPresence));
    key("lastSeen");
    appendNumber(out, 1700000000000ULL + r.next() % 100000000000ULL);
    key("rating");
    out += std::to_string(r.pick(5)) + "." + std::to_string(r.pick(10));
    key("callCount");
    appendNumber(out, static_cast<uint64_t>(r.pick(5000)));
    key("phones");
    out += '[';
    for (int p = 0, phones = 1 + r.pick(3); p < phones; ++p) {
        if (p > 0) out += comma;
        out += '{';
        key("type", true);
        str(p == 0 ? "work" : (p == 1 ? "mobile" : "home"));
        key("number");
        str("+41 " + std::to_string(44 + r.pick(40)) + " " + std::to_string(100 + r.pick(900)) +
            " " + std::to_string(10 + r.pick(90)) + " " + std::to_string(10 + r.pick(90)));
        key("primary");
        out += p == 0 ? "true" : "false";
        out += '}';
    }
    out += ']';
    key("address");
    out += '{';
    key("street", true);
    str("Bahnhofstrasse " + std::to_string(1 + r.pick(200)));
    key("city");
    str(r.from(kCities));
    key("zip");
    str(std::to_string(1000 + r.pick(9000)));
    key("country");
    str("CH");
    key("geo");
    out += '[';
    out += std::to_string(45 + r.pick(4)) + "." + std::to_string(100000 + r.pick(900000));
    out += comma;
    out += std::to_string(6 + r.pick(4)) + "." + std::to_string(100000 + r.pick(900000));
    out += ']';
    out += '}';
    key("groups");
    out += '[';
    for (int g = 0, groups = r.pick(4); g < groups; ++g) {
        if (g > 0) out += comma;
        str(r.from(kGroups));
    }
    out += ']';
    if (r.pick(3) == 0) {
        key("note");
        str(r.from(kNotes));
    }
    if (r.pick(8) == 0) {
        key("quota");
        out += std::to_string(1 + r.pick(9)) + "e" + std::to_string(3 + r.pick(6));
    }
    out += '}';
}

// A contact directory of at least targetBytes: a header object and the
// contacts, one per line.
inline std::string contactDirectory(size_t targetBytes, uint64_t seed = 20261217) {
    SampleRandom r(seed);
    std::string out;
    out.reserve(targetBytes + 4096);
    out +=
        "{\"directory\":{\"version\":3,\"source\":\"ldap:\\/\\/dir.example.com\","
        "\"updated\":\"2026-12-17T06:00:00Z\",\"complete\":true},\"contacts\":[";
    int index = 0;
    while (out.size() < targetBytes) {
        if (index > 0) out += ',';
        out += "\n  ";
        appendContact(out, r, index, index % 5 == 4);
        ++index;
    }
    out += "\n],\"count\":" + std::to_string(index) + "}";
    return out;
}

inline const char* const kCommands[] = {"call.start", "call.hangup",  "call.hold",
                                        "audio.mute", "video.layout", "contacts.search",
                                        "chat.send",  "presence.set", "settings.get"};
inline const char* const kEvents[] = {"call.state",   "call.stats",       "media.changed",
                                      "chat.message", "presence.changed", "registration"};

// One command or event of the text channel (a few hundred bytes); every
// fourth one has blanks after its colons and commas.
inline std::string channelMessage(SampleRandom& r, int index) {
    const bool spaced = index % 4 == 3;
    const char* colon = spaced ? "\": " : "\":";
    const char* comma = spaced ? ", " : ",";
    std::string out;
    auto key = [&](const char* name, bool first = false) {
        if (!first) out += comma;
        out += '"';
        out += name;
        out += colon;
    };
    auto str = [&](const std::string& value) {
        out += '"';
        out += value;
        out += '"';
    };
    const std::string peer = std::string(r.from(kFirstNames)) + "." + r.from(kLastNames);
    out += '{';
    if (r.pick(2) == 0) {
        key("command", true);
        str(r.from(kCommands));
        key("id");
        appendNumber(out, static_cast<uint64_t>(index) + 1);
        key("params");
        out += '{';
        key("uri", true);
        str("sip:" + peer + "@voip.example.com;transport=tls");
        key("video");
        out += r.pick(2) == 0 ? "true" : "false";
        key("bandwidth");
        appendNumber(out, 256 + static_cast<uint64_t>(r.pick(4)) * 512);
        key("codecs");
        out += "[\"opus\",\"G722\",\"PCMU\"]";
        key("layout");
        out += "{\"mode\":\"grid\",\"tiles\":" + std::to_string(1 + r.pick(9)) + "}";
        key("subject");
        str("Weekly sync \\u2013 " + std::string(r.from(kCities)));
        out += '}';
    } else {
        key("event", true);
        str(r.from(kEvents));
        key("callId");
        str(std::to_string(r.next() % 1000000000) + "@voip.example.com");
        key("time");
        appendNumber(out, 1765951200000ULL + static_cast<uint64_t>(index) * 37);
        key("state");
        str(r.from(kPresence));
        key("media");
        out += '{';
        key("audio", true);
        out += "{\"codec\":\"opus\",\"rate\":48000,\"jitter\":" + std::to_string(r.pick(80)) + "." +
               std::to_string(r.pick(10)) + ",\"loss\":0." + std::to_string(r.pick(100)) + "}";
        key("video");
        out += "{\"codec\":\"H264\",\"width\":1280,\"height\":720,\"fps\":" +
               std::to_string(15 + r.pick(16)) + ",\"active\":true}";
        out += '}';
        key("reason");
        out += r.pick(3) == 0 ? "null" : "\"Normal call clearing\"";
    }
    out += '}';
    return out;
}

// A directory listing as an array of small flat records (an id, a few short
// strings, a flag and a decimal), one per line, of at least targetBytes.
inline std::string directoryRecords(size_t targetBytes, uint64_t seed = 20261218) {
    SampleRandom r(seed);
    std::string out;
    out.reserve(targetBytes + 512);
    out += '[';
    for (int index = 0; out.size() < targetBytes; ++index) {
        if (index > 0) out += ",\n";
        // One draw per statement, so that every compiler makes the same bytes.
        const std::string first = r.from(kFirstNames);
        const std::string last = r.from(kLastNames);
        out += "{\"id\":" + std::to_string(1 + index);
        out += ",\"name\":\"";
        out += first;
        out += ' ';
        out += last;
        out += "\",\"ext\":\"" + std::to_string(1000 + r.pick(9000));
        out += std::string("\",\"dept\":\"") + r.from(kTitles);
        out += std::string("\",\"city\":\"") + r.from(kCities);
        out += r.pick(2) == 0 ? "\",\"online\":true" : "\",\"online\":false";
        out += ",\"score\":" + std::to_string(r.pick(100));
        out += '.';
        out += std::to_string(r.pick(10));
        out += '}';
    }
    out += ']';
    return out;
}

inline std::vector<std::string> channelMessages(int count, uint64_t seed = 17122026) {
    SampleRandom r(seed);
    std::vector<std::string> messages;
    messages.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) messages.push_back(channelMessage(r, i));
    return messages;
}

// FNV-1a, 64 bits: pins printed forms without keeping their bytes.
inline uint64_t fnv1a(const char* data, size_t size, uint64_t hash = 0xCBF29CE484222325ULL) {
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace json_samples
