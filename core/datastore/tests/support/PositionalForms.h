#pragma once

#include <map>
#include <string>

// The service's positional form of a contact at a client-API version, as the
// contact APIs answer it: a JSON array whose element 0 names the version and
// whose later elements exist from a version on. Each element has a plausible
// value; overrides replace elements by index with raw JSON text.
namespace positional_form {

// Elements of the form at each version 0 ("v1.0") to 14 ("v1.14").
inline int elementCount(int version) {
    static const int counts[15] = {9, 13, 13, 15, 15, 19, 21, 24, 25, 26, 27, 28, 29, 30, 31};
    return version >= 0 && version <= 14 ? counts[version] : 0;
}

inline std::string versionName(int version) {
    return "v1." + std::to_string(version);
}

// The default JSON text of element index for a contact numbered n.
inline std::string defaultElement(int index, int n, int version) {
    const std::string id = std::to_string(n);
    switch (index) {
        case 0:
            return "\"" + versionName(version) + "\"";
        case 1:
            return "\"Name " + id + "\"";
        case 2:
            return "\"sip:" + std::to_string(10000 + n) + "@example.com\"";
        case 3:
            return "\"description " + id + "\"";
        case 4:
            return "\"group\"";
        case 5:
            return "\"category\"";
        case 6:
            return "\"AVAILABLE\"";
        case 7:
            return "true";
        case 8:
            return "false";
        case 9:
            return "false";
        case 10:
            return "\"\"";
        case 11:
            return "\"sip:" + std::to_string(10000 + n) + "@example.com;transport=tls\"";
        case 12:
            return "false";
        case 13:
            return "\"" + std::to_string(10000 + n) + "\"";
        case 14:
            return "\"user" + id + "@example.com\"";
        case 15:
            return "\"example.com\"";
        case 16:
            return "\"STANDARD\"";
        case 17:
            return "0";
        case 18:
            return "0";
        case 19:
            return "\"PERSONAL\"";
        case 20:
            return "\"+4930" + id + "\"";
        case 21:
            return "\"DEFAULT\"";
        case 22:
            return "\"\"";
        case 23:
            return "\"owner\"";
        case 24:
            return "false";
        case 25:
            return "\"\"";
        case 26:
            return "\"https://meet.example.com/" + id + "\"";
        case 27:
            return "\"\"";
        case 28:
            return "\"\"";
        case 29:
            return "false";
        case 30:
            return "\"\"";
        default:
            return "null";
    }
}

// The form of contact n at the version, with overrides by index; a count
// below the version's cuts the form short.
inline std::string form(int version, int n = 1, const std::map<int, std::string>& overrides = {},
                        int count = -1) {
    if (count < 0) count = elementCount(version);
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ",";
        auto it = overrides.find(i);
        text += it != overrides.end() ? it->second : defaultElement(i, n, version);
    }
    return text + "]";
}

// A meeting's form: contactType "MEETING" and a group-chat room from v1.14.
inline std::string meetingForm(int version, int n) {
    std::map<int, std::string> overrides = {
        {1, "\"Meeting " + std::to_string(n) + "\""}, {16, "\"MEETING\""}, {18, "25"}, {8, "true"}};
    if (version >= 14) overrides[30] = "\"room" + std::to_string(n) + "\"";
    return form(version, 100000 + n, overrides);
}

}  // namespace positional_form
