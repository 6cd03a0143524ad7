#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/ScratchFolder.h"

// Points the XDG base folders and the resources folder of the process at
// scratch folders while it lives, and gives the old values back after.
class AppTestFolders {
public:
    explicit AppTestFolders(bool withRuntime = true) {
        set("XDG_DATA_HOME", folder("data"));
        set("XDG_CONFIG_HOME", folder("config"));
        set("XDG_STATE_HOME", folder("state"));
        set("XDG_CACHE_HOME", folder("cache"));
        set("XDG_RUNTIME_DIR", withRuntime ? folder("runtime") : std::string());
        set("UNI_RESOURCE_DIR", folder("resources"));
        // No system bus unless a test starts one: the machine's own is never
        // asked.
        setVariable("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root_.path() + "/no-system-bus");
    }
    ~AppTestFolders() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second.first) {
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
    AppTestFolders(const AppTestFolders&) = delete;
    AppTestFolders& operator=(const AppTestFolders&) = delete;

    // The scratch folder of a name ("data", "config", ...), ending with '/'.
    std::string folder(const std::string& name) const { return root_.path() + "/" + name + "/"; }

    // Writes a file of the resources folder.
    void writeResource(const std::string& name, const std::string& text) const {
        std::ofstream(folder("resources") + name) << text;
    }

private:
    void set(const char* variable, const std::string& value) {
        if (!value.empty()) mkdir(value.c_str(), 0700);
        setVariable(variable, value);
    }
    void setVariable(const char* variable, const std::string& value) {
        const char* old = std::getenv(variable);
        saved_.push_back({variable, {old != nullptr, old != nullptr ? old : ""}});
        if (value.empty()) {
            unsetenv(variable);
            return;
        }
        setenv(variable, value.c_str(), 1);
    }

    ScratchFolder root_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};
