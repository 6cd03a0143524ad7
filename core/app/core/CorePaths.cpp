#include "app/core/CorePaths.h"

#include <cstdlib>

#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "log/config/UniConfig.h"
#include "services/host/CoreResult.h"

namespace {

// Where a product's folder goes under an XDG base.
UniPath productFolder(const char* variable, const char* homeRelative, const UniStr& product) {
    UniPath folder = UniPath::getXdgBaseFolder(variable, homeRelative);
    folder.appendText(product);
    return folder;
}

UniPath dataFolder(const UniStr& product) {
    return productFolder("XDG_DATA_HOME", ".local/share", product);
}
UniPath configFolder(const UniStr& product) {
    return productFolder("XDG_CONFIG_HOME", ".config", product);
}
UniPath stateFolder(const UniStr& product) {
    return productFolder("XDG_STATE_HOME", ".local/state", product);
}
UniPath cacheFolder(const UniStr& product) {
    return productFolder("XDG_CACHE_HOME", ".cache", product);
}

// The per-login runtime folder when the session has one (private to the
// user by the XDG rules), else the user's cache folder.
UniPath runtimeFolder(const UniStr& product) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        UniPath folder(runtime);
        folder.appendText(product);
        return folder;
    }
    return cacheFolder(product);
}

UniPath withSubfolder(UniPath folder, const char* name) {
    folder.appendCString(name);
    return folder;
}

}  // namespace

CorePaths::CorePaths(UniLogger* logger) : logger_(logger) {}

bool CorePaths::loadWhiteLabel() {
    UniStr company(DEFAULT_COMPANY_NAME);
    UniStr product(DEFAULT_PRODUCT_NAME);
    UniStr skinProduct(DEFAULT_PRODUCT_NAME);
    UniStr skin(DEFAULT_SKIN_NAME);
    bool loaded = false;
    const UniStr path = getBundleResourcePath(WHITE_LABEL_FILE);
    UniConfig file(logger_, true, 0);
    if (!path.isEmpty() && file.reloadFrom(path.c_str())) {
        loaded = true;
        const UniStr fileCompany = file.getStringC("companyName", "");
        if (!fileCompany.isEmpty()) company = fileCompany;
        const UniStr fileProduct = file.getStringC("productName", "");
        if (!fileProduct.isEmpty()) product = fileProduct;
        const UniStr fileSkinProduct = file.getStringC("skinProductName", "");
        skinProduct = fileSkinProduct.isEmpty() ? product : fileSkinProduct;
        const UniStr fileSkin = file.getStringC("skinName", "");
        if (!fileSkin.isEmpty()) skin = fileSkin;
    }
    std::lock_guard<std::mutex> guard(namesMutex_);
    companyName_ = company;
    productName_ = product;
    skinProductName_ = skinProduct;
    skinName_ = skin;
    return loaded;
}

UniStr CorePaths::getCompanyName() const {
    std::lock_guard<std::mutex> guard(namesMutex_);
    return companyName_;
}

UniStr CorePaths::getProductName() const {
    std::lock_guard<std::mutex> guard(namesMutex_);
    return productName_;
}

UniStr CorePaths::getSkinProductName() const {
    std::lock_guard<std::mutex> guard(namesMutex_);
    return skinProductName_;
}

UniStr CorePaths::getSkinName() const {
    std::lock_guard<std::mutex> guard(namesMutex_);
    return skinName_;
}

UniPath CorePaths::getPath(int kind) const {
    const UniStr product = getProductName();
    switch (kind) {
        case PATH_USER_SETTINGS:
        case PATH_USER_DATA:
            return dataFolder(product);
        case PATH_RESOURCES:
        case PATH_SHARED_RESOURCES:
            return UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
        case PATH_CFG:
            return configFolder(product);
        case PATH_LOG:
            return withSubfolder(stateFolder(product), "log");
        case PATH_REC:
            return withSubfolder(dataFolder(product), "rec");
        case PATH_REPORT:
            return withSubfolder(stateFolder(product), "report");
        case PATH_UPDATES:
            return withSubfolder(runtimeFolder(product), "updates");
        case PATH_TEMP:
            return withSubfolder(runtimeFolder(product), "temp");
        case PATH_HISTORY_GUI:
            return withSubfolder(dataFolder(product), "history_gui");
        case PATH_CACHE:
            return cacheFolder(product);
        case PATH_SSO:
            return withSubfolder(configFolder(product), "sso");
        default:
            if (logger_ != nullptr) logger_->error("Unknown PATH_TYPE_%d", kind);
            return UniPath();
    }
}

UniStr CorePaths::getFileName(int kind) const {
    switch (kind) {
        case FILE_PROV:
            return UniStr("prov.cfg");
        case FILE_CFG: {
            UniStrBuf name;
            name.append(getProductName());
            name.append(".ini");
            return UniStr(name);
        }
        case FILE_AEC:
            return UniStr("aec.ini");
        case FILE_GUI:
            return UniStr("gui.ini");
        case FILE_APP:
            return UniStr("app.ini");
        case FILE_STARTING:
            return UniStr("starting.tmp");
        case FILE_CONTACTS:
            return UniStr("contacts.db");
        case FILE_CALLS_LOG:
            return UniStr("log.db");
        case FILE_UPDATE:
            return UniStr("update.msi");
        case FILE_COPYRIGHTS:
            return UniStr("Additional Copyrights Notices.txt");
        case FILE_SSO:
            return UniStr("sso.db");
        default:
            return UniStr();
    }
}

int CorePaths::folderOfFile(int kind) {
    switch (kind) {
        case FILE_PROV:
            return PATH_RESOURCES;
        case FILE_CFG:
        case FILE_AEC:
        case FILE_GUI:
        case FILE_APP:
        case FILE_STARTING:
        case FILE_CONTACTS:
            return PATH_CFG;
        case FILE_CALLS_LOG:
            return PATH_LOG;
        case FILE_UPDATE:
            return PATH_TEMP;
        case FILE_SSO:
            return PATH_SSO;
        default:
            return -1;
    }
}

UniStr CorePaths::getFilePath(int kind) const {
    const UniStr name = getFileName(kind);
    if (kind == FILE_COPYRIGHTS) return getBundleResourcePath(name.c_str());
    const int folder = folderOfFile(kind);
    if (folder < 0) return UniStr();
    UniStrBuf path;
    path.append(getPath(folder).getText());
    path.append(name);
    return UniStr(path);
}

UniStr CorePaths::getBundleResourcePath(const char* name) {
    if (name == nullptr || name[0] == '\0') return UniStr();
    UniStrBuf path;
    path.append(UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false).getText());
    path.append(name);
    if (path.length() > MAX_RESOURCE_PATH) return UniStr();
    const UniFile file{UniStr(path)};
    if (!file.exists() || file.isDirectory()) return UniStr();
    return UniStr(path);
}

// One row of the creation table: a folder kind or a file kind, the name its
// lines give it (null: no INFO lines), its failure line and bit.
struct CorePaths::CreationRow {
    bool folder;
    int kind;
    const char* name;
    const char* failure;
    uint64_t bit;
};

namespace {

constexpr uint64_t kPathBit = CoreResult::ERR_CREATING_TAVESH_PATH;
constexpr uint64_t kFileBit = CoreResult::ERR_CREATING_TAVESH_FILE;

}  // namespace

uint64_t CorePaths::createPathsAndFiles() const {
    static const CreationRow kBefore[] = {
        {true, PATH_USER_SETTINGS, "Tavesh user settings path",
         "Cannot create Tavesh user settings path (check permissions)", kPathBit},
        {true, PATH_CFG, "Tavesh cfg path", "Cannot create Tavesh cfg path (check permissions)",
         kPathBit},
    };
    static const CreationRow kAfter[] = {
        {true, PATH_HISTORY_GUI, nullptr,
         "Cannot create Tavesh gui history path (check permissions)", kPathBit},
        {false, FILE_CONTACTS, "Tavesh addressbook file",
         "Cannot create Tavesh addressbook file (check permissions)", kFileBit},
        {true, PATH_LOG, "Tavesh calls log path",
         "Cannot create Tavesh calls log path (check permissions)", kPathBit},
        {false, FILE_CALLS_LOG, "Tavesh calls log file",
         "Cannot create Tavesh calls log file (check permissions)", kFileBit},
        {true, PATH_REC, "Tavesh default rec path",
         "Cannot create default rec callslog path (check permissions)", kPathBit},
        {true, PATH_UPDATES, "Tavesh updates path",
         "Cannot create default updates (check permissions)", kPathBit},
        {true, PATH_CACHE, "Tavesh cache path", "Cannot create default cache (check permissions)",
         kPathBit},
        {true, PATH_TEMP, "Tavesh temp path", "Cannot create default temp (check permissions)",
         kPathBit},
    };
    logger_->info("Creating Tavesh paths and files");
    uint64_t result = 0;
    for (const CreationRow& row : kBefore) result |= createRow(row);
    result |= createConfigFile();
    for (const CreationRow& row : kAfter) result |= createRow(row);
    return result;
}

uint64_t CorePaths::createRow(const CreationRow& row) const {
    const UniStr path = row.folder ? UniStr(getPath(row.kind).getText()) : getFilePath(row.kind);
    if (row.name != nullptr) logger_->info("%s: \"%s\"", row.name, path.c_str());
    bool exists = false;
    if (row.folder) {
        exists = UniPath(path).exists();
    } else {
        exists = UniFile(path).exists();
    }
    if (exists) return 0;
    if (row.name != nullptr) logger_->info("Creating %s: \"%s\"", row.name, path.c_str());
    // Folders and files of the core are the user's alone: 0700 and 0600.
    const bool made = row.folder ? UniPath(path).createDirectories(UniPath::PRIVATE_FOLDER_MODE)
                                 : UniFile(path).create(true);
    if (made) return 0;
    logger_->fatal("%s", row.failure);
    return row.bit;
}

uint64_t CorePaths::createConfigFile() const {
    const UniStr path = getFilePath(FILE_CFG);
    logger_->info("Tavesh cfg file: \"%s\"", path.c_str());
    const UniFile file(path);
    if (file.exists()) {
        if (file.getSize() != 0) return 0;
        logger_->warn("Tavesh cfg is 0 length.");
        return CoreResult::ERR_MISSING_MANDATORY_CFG;
    }
    logger_->warn("Tavesh cfg dosn't exists.");
    logger_->info("Creating Tavesh cfg file: \"%s\"", path.c_str());
    if (file.create(true)) return CoreResult::ERR_MISSING_MANDATORY_CFG;
    logger_->fatal("Cannot create Tavesh cfg file (check permissions)");
    return CoreResult::ERR_MISSING_MANDATORY_CFG | CoreResult::ERR_CREATING_TAVESH_FILE;
}
