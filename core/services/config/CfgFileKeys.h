#pragma once

#include "base/text/UniStr.h"

class ProtectedValues;
class UniConfigSections;
class UniLogger;
struct CfgField;
struct CfgParams;

// What decides which keys load reads and save writes, besides the record.
struct CfgFileContext {
    bool carrierProvisioning = false;
    bool pellamorService = false;
    bool highEndVideo = false;
};

// Values of the store's section that live outside the record.
struct CfgStoreKeys {
    // The store's access password ("cfg_access_password").
    UniStr accessPassword;
};

// The store's section of the configuration file read into a record and
// written from one, key by key as the field table says (CfgFieldTable.h),
// with the rules that join several keys: the conference-camera switches, the
// forced echo canceller, the denoise level, the local address, the SIP
// switches that load sets itself, the debug text and the access password.
// Secrets go through ProtectedValues. Works on a file already read; the
// caller serialises access (CfgFile).
class CfgFileKeys {
public:
    // Keys of the section that are no record field.
    static constexpr const char* KEY_DISABLE_PTZ = "disable_CC3000e_ptz";
    static constexpr const char* KEY_DISABLE_CONFERENCE_CAM = "disable_ConferenceCam";
    static constexpr const char* KEY_ACCESS_PASSWORD = "cfg_access_password";
    static constexpr const char* KEY_CAMERA_DEVICE = "cameraDevice";
    // What curIPlocal holds while the interface is chosen automatically.
    static constexpr const char* LOCAL_ADDRESS_AUTO = "auto";
    static constexpr const char* FORCED_SUFFIX = "-forced";
    static constexpr const char* DEFAULT_AEC = "durav";

    CfgFileKeys(ProtectedValues& secrets, UniLogger* logger);

    // Reads the section into the record and the store keys, and sets the
    // process-wide conference-camera switches. Leaves normalisation and the
    // local address choice to the caller.
    void load(UniConfigSections& file, const UniStr& section, const CfgFileContext& context,
              CfgParams& values, CfgStoreKeys& store);
    // Writes the record and the store keys into the section. False when a
    // secret could not be protected: its key is then left as the file held
    // it, and every other key is written.
    bool save(UniConfigSections& file, const UniStr& section, const CfgFileContext& context,
              const CfgParams& values, const CfgStoreKeys& store);

    // Whether load reads a row in this record and deployment.
    static bool conditionsHold(uint32_t need, const CfgParams& values,
                               const CfgFileContext& context);

private:
    void logNumberTaken(const CfgField& row, const UniStr& text, const CfgParams& values);
    static bool isPortRow(const CfgField& row);
    static bool isPortText(const UniStr& text);
    void loadRow(UniConfigSections& file, const UniStr& section, const CfgField& row,
                 CfgParams& values);
    void loadFamily(UniConfigSections& file, const UniStr& section, const CfgField& row,
                    CfgParams& values);
    void loadCameraControls(UniConfigSections& file, const UniStr& section);
    void loadLocalAddress(UniConfigSections& file, const UniStr& section, CfgParams& values);
    bool saveRow(UniConfigSections& file, const UniStr& section, const CfgField& row,
                 const CfgFileContext& context, const CfgParams& values);
    void saveFamily(UniConfigSections& file, const UniStr& section, const CfgField& row,
                    const CfgFileContext& context, const CfgParams& values);
    bool saveSecret(UniConfigSections& file, const UniStr& section, const char* key,
                    const UniStrAbstract& value, bool removeWhenEmpty);

    ProtectedValues& secrets_;
    UniLogger* logger_;
};
