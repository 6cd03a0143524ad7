#pragma once

#include <cstdint>
#include <mutex>

#include "base/file/UniPath.h"
#include "base/text/UniStr.h"

class UniLogger;

// The core's white-label names and its two numbered tables of folders and
// files. Folder names carry the product name, so another product keeps its
// data apart; the names come from the optional "whitelabel" file of the
// resources folder (key=value: "companyName", "productName",
// "skinProductName", "skinName").
//
// Folder kinds on this platform (P the product name):
//   0, 1  $XDG_DATA_HOME/P            7   $XDG_STATE_HOME/P/report
//   2, 3  the resources folder        8   <runtime>/updates
//   4     $XDG_CONFIG_HOME/P          9   <runtime>/temp
//   5     $XDG_STATE_HOME/P/log       10  $XDG_DATA_HOME/P/history_gui
//   6     $XDG_DATA_HOME/P/rec        11  $XDG_CACHE_HOME/P
//                                     12  $XDG_CONFIG_HOME/P/sso
// <runtime> is $XDG_RUNTIME_DIR/P when that is set, else $XDG_CACHE_HOME/P:
// never a shared folder such as "/tmp". Each unset XDG variable takes its
// default under the home folder.
//
// The names are read under a mutex: the facade may re-read the white-label
// file while other threads form folder paths from them.
class CorePaths {
public:
    static constexpr const char* DEFAULT_COMPANY_NAME = "Quenbit";
    static constexpr const char* DEFAULT_PRODUCT_NAME = "Tavesh";
    static constexpr const char* DEFAULT_SKIN_NAME = "default";
    static constexpr const char* WHITE_LABEL_FILE = "whitelabel";
    // A bundle resource's path longer than this is not handed out.
    static constexpr int MAX_RESOURCE_PATH = 1024;

    // The folder kinds (the numbers callers use).
    enum PathType : int {
        PATH_USER_SETTINGS = 0,
        PATH_USER_DATA = 1,
        PATH_RESOURCES = 2,
        PATH_SHARED_RESOURCES = 3,
        PATH_CFG = 4,
        PATH_LOG = 5,
        PATH_REC = 6,
        PATH_REPORT = 7,
        PATH_UPDATES = 8,
        PATH_TEMP = 9,
        PATH_HISTORY_GUI = 10,
        PATH_CACHE = 11,
        PATH_SSO = 12,
    };
    // The file kinds.
    enum FileType : int {
        FILE_PROV = 2,
        FILE_CFG = 3,
        FILE_AEC = 4,
        FILE_GUI = 5,
        FILE_APP = 6,
        FILE_STARTING = 7,
        FILE_CONTACTS = 8,
        FILE_CALLS_LOG = 9,
        FILE_UPDATE = 10,
        FILE_COPYRIGHTS = 11,
        FILE_SSO = 13,
    };

    explicit CorePaths(UniLogger* logger);

    // Sets the four names to their defaults, then takes the non-empty values
    // of the white-label file; a skin product name the file leaves empty
    // becomes the product name. False (defaults kept) when the file is
    // missing or unreadable. The four change together: a reader sees the
    // old names or the new ones, never the defaults in between.
    bool loadWhiteLabel();

    UniStr getCompanyName() const;
    UniStr getProductName() const;
    UniStr getSkinProductName() const;
    UniStr getSkinName() const;

    // The folder of a kind (ends with '/'); the empty path, after the ERROR
    // "Unknown PATH_TYPE_%d", for any other kind. Nothing is created.
    UniPath getPath(int kind) const;
    // The file name of a kind ("contacts.db", P + ".ini" ...); empty for any
    // other kind.
    UniStr getFileName(int kind) const;
    // The full path of a file kind: its folder and name; kind 11 is the
    // resource of that name; empty for any other kind.
    UniStr getFilePath(int kind) const;

    // Creates the folders and the empty files that must exist, in a fixed
    // order: folders 0, 4, the configuration file, folder 10, the contacts
    // file, folders 5, the calls-log file, folders 6, 8, 11 and 9. Each
    // missing folder is made with its missing parents, private to the user
    // (0700), each file empty and private (0600); what cannot be made is
    // logged at FATAL and reported by its bit, and the next rows still run.
    // The configuration file adds CORE_RESULT_ERR_MISSING_MANDATORY_CFG when
    // it was missing (created now) or is empty. The CoreResult bits.
    uint64_t createPathsAndFiles() const;

    // The full path of the resources folder's file of that name when it
    // exists and the path is at most MAX_RESOURCE_PATH bytes, else empty.
    static UniStr getBundleResourcePath(const char* name);

private:
    struct CreationRow;
    uint64_t createRow(const CreationRow& row) const;
    uint64_t createConfigFile() const;

    // The folder kind a file kind lives in, -1 for none.
    static int folderOfFile(int kind);

    UniLogger* logger_;
    mutable std::mutex namesMutex_;  // the four names
    UniStr companyName_;
    UniStr productName_;
    UniStr skinProductName_;
    UniStr skinName_;
};
