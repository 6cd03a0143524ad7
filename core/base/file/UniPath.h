#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"

// A folder path value. The text always uses '/' separators and ends with '/'
// (unless the path is empty); the components are the non-empty names between
// separators, owned copies kept in step with the text. A text that starts with
// '/' or contains ':' is absolute.
//
// Folders that this class creates are private to the user (0700) unless the
// caller asks for another mode: the client's folders hold account data, logs,
// settings and recordings.
//
// Not locked: a path is a value used by one thread at a time.
class UniPath {
public:
    // Special folders (argument of getSpecialFolder). Kinds 0 to 8 are the
    // classic ones; on this platform the user's folders follow the XDG base
    // directories, each with the client's own folder (APP_FOLDER_NAME) inside.
    static constexpr int FOLDER_CURRENT = 0;         // working folder
    static constexpr int FOLDER_TEMP = 1;            // "/tmp"
    static constexpr int FOLDER_SHARED_SUPPORT = 2;  // first $XDG_DATA_DIRS entry/<app>
    static constexpr int FOLDER_APP_SUPPORT = 3;     // $XDG_DATA_HOME/<app>
    static constexpr int FOLDER_HOME = 4;            // $HOME, else the account's home
    static constexpr int FOLDER_EXECUTABLE = 5;      // folder of /proc/self/exe
    static constexpr int FOLDER_RESOURCES = 6;       // $UNI_RESOURCE_DIR or <prefix>/share/<app>
    static constexpr int FOLDER_PRIVATE_FRAMEWORKS = 7;  // <prefix>/lib/<app>
    static constexpr int FOLDER_FONTS = 8;               // "/usr/share/fonts"
    static constexpr int FOLDER_CACHES = 10;             // $XDG_CACHE_HOME/<app>
    static constexpr int FOLDER_PREFERENCES = 11;        // $XDG_CONFIG_HOME/<app>
    static constexpr int FOLDER_LOGS = 12;               // $XDG_STATE_HOME/<app>/logs

    // The client's folder inside the XDG base folders and the install prefix.
    static constexpr const char* APP_FOLDER_NAME = "korvanta";
    // Environment variable that points the resources folder elsewhere (tests,
    // runs from a build tree).
    static constexpr const char* RESOURCE_DIR_ENV = "UNI_RESOURCE_DIR";

    static constexpr unsigned PRIVATE_FOLDER_MODE = 0700;
    static constexpr unsigned SHARED_FOLDER_MODE = 0755;

    UniPath();
    UniPath(const char* text);            // NOLINT: a path is naturally made from text
    UniPath(const UniStrAbstract& text);  // NOLINT
    UniPath(const UniPath& other);
    UniPath& operator=(const UniPath& other);
    ~UniPath();

    void assign(const UniPath& other);

    // Parses a text: backslashes become '/', a '/' is appended when missing,
    // the components are rebuilt. The empty text gives '/' without components.
    void setPath(const UniStrAbstract& text);
    void setPath(const char* text);

    // Backslashes to '/', and a trailing '/' unless there is one.
    static void normalizeDirText(UniStrBuf& text);

    static bool isAbsolute(const UniStrAbstract& text);
    bool isAbsolute() const;

    // True when the text names no folder parts that climb out of it: relative,
    // and no ".." component. The test applied wherever a name from outside is
    // joined onto a folder.
    static bool isConfinedRelative(const UniStrAbstract& text);

    // True when the system reports status for the text.
    bool exists() const;

    // Appends a relative path. Refused (false, nothing changed) when this path
    // is not empty and the other is absolute or climbs out with "..".
    bool append(const UniPath& other);
    bool appendText(const UniStrAbstract& text);
    bool appendCString(const char* text);

    // Inserts a path text before the component at index (0..component count).
    // Refused: an absolute text unless index is 0 and this path is relative; a
    // relative text at index 0 of an absolute path; an index out of range; and,
    // when this path is not empty, a text with a ".." component.
    bool insertAt(const UniStrAbstract& text, int index);

    // The components from first on, count of them (0 or too many: to the last);
    // the empty path when first is outside the components. The leading slashes
    // of the path precede its first component.
    UniPath subPath(int first, int count) const;

    // The first component alone (with the leading slashes unless nameOnly).
    UniPath getRoot(bool nameOnly) const;

    // Creates every missing folder of the path, shortest first, with the mode
    // (subject to the process's umask). False at the first that can't be made.
    bool createDirectories(unsigned mode = PRIVATE_FOLDER_MODE) const;

    // With emptyOnly, removes the folder when it is empty; false otherwise.
    bool removeDirectory(bool emptyOnly) const;

    // The folder of a kind (FOLDER_*); any unknown kind gives '/'. With create,
    // a missing folder of a known kind is created (the user's folders 0700).
    static UniPath getSpecialFolder(int kind, bool create);
    // An XDG base folder (ends with '/'): the variable's value when it is an
    // absolute path, else the home folder followed by homeRelative (the XDG
    // defaults, ".local/share", ".config" ...). Never created here.
    static UniPath getXdgBaseFolder(const char* variable, const char* homeRelative);

    // Full paths of the folder's entries that are not folders, in the order
    // the system reports them, without those whose name exclude accepts (null
    // excludes nothing). With recursive, the files of each subfolder follow,
    // found the same way; symbolic links are listed, never followed. An
    // unreadable folder gives the empty list.
    static UniStrList listFiles(const UniPath& folder, bool (*exclude)(const UniStrAbstract& name),
                                bool recursive);

    // Path texts (ending with '/') of the folder's subfolders, without excluded
    // names and, unless includeDots, without "." and "..".
    static UniStrList listDirectories(const UniPath& folder,
                                      bool (*exclude)(const UniStrAbstract& name),
                                      bool includeDots);

    const UniStrBuf& getText() const { return text_; }
    const char* c_str() const;
    const UniStr& getHost() const { return host_; }
    int getComponentCount() const { return components_.size(); }
    // The component at index, or UniStr::EMPTY outside the range.
    const UniStrAbstract& getComponent(int index) const;
    // True for the path with an empty text (not for '/').
    bool isEmpty() const;

    bool operator==(const UniPath& other) const;
    bool operator!=(const UniPath& other) const { return !(*this == other); }

private:
    void clearComponents();
    void copyFrom(const UniPath& other);
    bool hasParentComponent() const;

    UniStrBuf text_;
    UniStr host_;
    TUniVector<UniStr*, false, UniStr*&> components_;
};
