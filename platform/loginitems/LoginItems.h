#pragma once

#include <string>
#include <vector>

// The application as a login item of the user's desktop session, kept as an
// XDG autostart entry: "<product>.desktop" in $XDG_CONFIG_HOME/autostart
// (~/.config/autostart when the variable is unset or not absolute), whose
// Exec starts the program the running process was started from
// (/proc/self/exe's target).
//
// Our entries carry the program's path in the key PATH_KEY, as it stands, so
// that they are told apart from every other entry of the folder by that key
// alone. Enabling removes every entry of ours for the path and writes one;
// disabling removes every entry of ours for the path and touches nothing
// else. Entries are written whole through a temporary file renamed into
// place (0600; the folder is made 0700 when missing).
//
// One thread at a time per folder.
class LoginItems {
public:
    static constexpr const char* PATH_KEY = "X-Login-Item-Path";
    static constexpr const char* AUTOSTART_FOLDER = "autostart";
    static constexpr const char* ENTRY_EXTENSION = ".desktop";

    // What the entry is for and where it goes.
    struct Target {
        std::string productName;
        // The program; empty: /proc/self/exe's target.
        std::string executable;
        // The autostart folder; empty: the XDG one above.
        std::string folder;
        // Arguments the program is started with, each quoted into Exec after
        // the program ("hidden" asks the program to start without showing a
        // window; the entry itself stays enabled).
        std::vector<std::string> arguments;
    };

    // Adds (enable) or removes the login item; false, with the reason in
    // error when given, when the program or the folder cannot be found or an
    // entry cannot be written or removed.
    static bool setLoginItem(const Target& target, bool enable, std::string* error = nullptr);
    static bool setLoginItem(const std::string& productName, bool enable,
                             std::string* error = nullptr);
    // True when an entry of ours for the target's program is in its folder.
    static bool hasLoginItem(const Target& target);

    // The folder the entries go into, as described above.
    static std::string autostartFolder();
    // The running program's path; empty when it cannot be read.
    static std::string executablePath();
    // The Exec value that starts exactly that program: the path quoted with
    // the Desktop Entry rules (double quotes, with '"', '`', '$' and '\'
    // escaped inside them, '%' doubled), then written as a string value
    // ('\' escaped again). False for a path that holds a control character,
    // which no Exec value can carry.
    static bool execValueFor(const std::string& path, std::string& value);
};
