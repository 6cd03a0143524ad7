#include "audio/aec/AECDuravSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "log/config/UniConfigSections.h"

namespace {

// One key of the section and the field it fills; exactly one pointer is set.
struct DuravKey {
    const char* key;
    bool AECDuravSettings::*flag;
    int AECDuravSettings::*number;
    float AECDuravSettings::*decimal;
    std::string AECDuravSettings::*text;
};

constexpr DuravKey duravFlag(const char* key, bool AECDuravSettings::*field) {
    return {key, field, nullptr, nullptr, nullptr};
}
constexpr DuravKey duravInt(const char* key, int AECDuravSettings::*field) {
    return {key, nullptr, field, nullptr, nullptr};
}
constexpr DuravKey duravFloat(const char* key, float AECDuravSettings::*field) {
    return {key, nullptr, nullptr, field, nullptr};
}
constexpr DuravKey duravText(const char* key, std::string AECDuravSettings::*field) {
    return {key, nullptr, nullptr, nullptr, field};
}

// The table's order, which is the reading order.
const DuravKey kDuravKeys[] = {
    duravFlag("aecEnable", &AECDuravSettings::aecEnable),
    duravFlag("rescueEnable", &AECDuravSettings::rescueEnable),
    duravFlag("postFilterEnable", &AECDuravSettings::postFilterEnable),
    duravFlag("nrEnable", &AECDuravSettings::nrEnable),
    duravFlag("txEqEnable", &AECDuravSettings::txEqEnable),
    duravFlag("speechDetEnable", &AECDuravSettings::speechDetEnable),
    duravFlag("txAgcEnable", &AECDuravSettings::txAgcEnable),
    duravFlag("rxLimiterEnable", &AECDuravSettings::rxLimiterEnable),
    duravFlag("rxLossEnable", &AECDuravSettings::rxLossEnable),
    duravFlag("rxPeqEnable", &AECDuravSettings::rxPeqEnable),
    duravFlag("dualtoneEnable", &AECDuravSettings::dualtoneEnable),
    duravFlag("adaptDelayEnable", &AECDuravSettings::adaptDelayEnable),
    duravFlag("txMuteEnable", &AECDuravSettings::txMuteEnable),
    duravFlag("rxMuteEnable", &AECDuravSettings::rxMuteEnable),
    duravFlag("localGainControlEnable", &AECDuravSettings::localGainControlEnable),
    duravInt("aecDelayMin", &AECDuravSettings::aecDelayMin),
    duravInt("aecDelayMax", &AECDuravSettings::aecDelayMax),
    duravFloat("micGainDB", &AECDuravSettings::micGainDB),
    duravFloat("postGainDB", &AECDuravSettings::postGainDB),
    duravFloat("volumeDB", &AECDuravSettings::volumeDB),
    duravFloat("txAgcRefLvlDB", &AECDuravSettings::txAgcRefLvlDB),
    duravFloat("txAgcNoiseLimitDB", &AECDuravSettings::txAgcNoiseLimitDB),
    duravFloat("txAgcSpeechToNoiseGapDB", &AECDuravSettings::txAgcSpeechToNoiseGapDB),
    duravInt("forgetDecRatio", &AECDuravSettings::forgetDecRatio),
    duravInt("bandLimitMode", &AECDuravSettings::bandLimitMode),
    duravText("txEqGains", &AECDuravSettings::txEqGains),
    duravText("rxPeq", &AECDuravSettings::rxPeq),
    duravInt("highpass", &AECDuravSettings::highpass),
    duravFlag("initializeMicGainLevel", &AECDuravSettings::initializeMicGainLevel),
    duravFlag("enforceMicBoostLevel", &AECDuravSettings::enforceMicBoostLevel),
    duravInt("initialMicLvl", &AECDuravSettings::initialMicLvl),
    duravInt("desiredMicBoost", &AECDuravSettings::desiredMicBoost),
    duravInt("minMicLvl", &AECDuravSettings::minMicLvl),
    duravInt("maxMicLvl", &AECDuravSettings::maxMicLvl),
    duravFloat("micLvlRatio", &AECDuravSettings::micLvlRatio),
    duravFloat("micAgcGainHiThrDB", &AECDuravSettings::micAgcGainHiThrDB),
    duravFloat("micAgcGainLoThrDB", &AECDuravSettings::micAgcGainLoThrDB),
    duravFloat("micAgcPeakHiThrDB", &AECDuravSettings::micAgcPeakHiThrDB),
    duravFloat("micAgcPeakLoThrDB", &AECDuravSettings::micAgcPeakLoThrDB),
    duravFloat("micAgcPeakMuteThrDB", &AECDuravSettings::micAgcPeakMuteThrDB),
    duravFloat("txAgcGapDB", &AECDuravSettings::txAgcGapDB),
    duravFloat("txAgcMaxDB", &AECDuravSettings::txAgcMaxDB),
    duravFloat("erlHiDB", &AECDuravSettings::erlHiDB),
    duravFloat("erlLoDB", &AECDuravSettings::erlLoDB),
    duravFloat("initialErlDB", &AECDuravSettings::initialErlDB),
    duravInt("micLvlHighCountThresh", &AECDuravSettings::micLvlHighCountThresh),
    duravInt("micLvlLowCountThresh", &AECDuravSettings::micLvlLowCountThresh),
    duravInt("speechLvlHighCountThresh", &AECDuravSettings::speechLvlHighCountThresh),
    duravInt("speechLvlLowCountThresh", &AECDuravSettings::speechLvlLowCountThresh),
    duravInt("micDelayLineMax", &AECDuravSettings::micDelayLineMax),
    duravInt("spkrDelayLineMax", &AECDuravSettings::spkrDelayLineMax),
};

void duravWriteKey(UniConfigSections& file, const AECDuravSettings& s, const DuravKey& k,
                   const char* name) {
    char value[64];
    if (k.flag != nullptr) {
        file.setStringCCC(kDuravSection, name, s.*k.flag ? "1" : "0");
    } else if (k.number != nullptr) {
        std::snprintf(value, sizeof value, "%d", s.*k.number);
        file.setStringCCC(kDuravSection, name, value);
    } else if (k.decimal != nullptr) {
        std::snprintf(value, sizeof value, "%f", static_cast<double>(s.*k.decimal));
        file.setStringCCC(kDuravSection, name, value);
    } else {
        file.setStringCCC(kDuravSection, name, (s.*k.text).c_str());
    }
}

}  // namespace

int duravHardwareDefaults(const std::string& model, float& postGainDB, float& volumeDB) {
    if (model.rfind("MacBookAir", 0) == 0) {
        postGainDB = 13.0f;
        volumeDB = 6.0f;
        return 1;
    }
    if (model.rfind("MacBookPro", 0) != 0) return 0;
    const long generation = std::strtol(model.c_str() + 10, nullptr, 10);
    if (generation < 10) return 2;
    postGainDB = 13.0f;
    volumeDB = 6.0f;
    return 3;
}

AECDuravSettings AECDuravSettings::defaultsFor(const std::string& hardwareModel,
                                               UniLogger* logger) {
    AECDuravSettings s;
    static const char* const kRuleNames[] = {nullptr, "MacBookAir",
                                             "MacBookPro h/w is 2nd generation or lower",
                                             "MacBookPro h/w is 3rd generation or higher"};
    const int rule = duravHardwareDefaults(hardwareModel, s.postGainDB, s.volumeDB);
    if (rule > 0 && logger != nullptr) logger->debug("%s", kRuleNames[rule]);
    return s;
}

void AECDuravSettings::readFrom(UniConfigSections& file) {
    for (const DuravKey& k : kDuravKeys) {
        if (k.flag != nullptr) {
            this->*k.flag = file.getBoolCC(kDuravSection, k.key, this->*k.flag);
        } else if (k.number != nullptr) {
            this->*k.number = file.getIntCC(kDuravSection, k.key, this->*k.number);
        } else if (k.decimal != nullptr) {
            this->*k.decimal =
                static_cast<float>(file.getDoubleCC(kDuravSection, k.key, this->*k.decimal));
        } else {
            this->*k.text =
                file.getStringCCC(kDuravSection, k.key, (this->*k.text).c_str()).c_str();
        }
    }
}

void AECDuravSettings::writeTo(UniConfigSections& file) const {
    file.setStringCCC(kDuravSection, "cfgRevision", kDuravRevision);
    const DuravKey* localGain = nullptr;
    for (const DuravKey& k : kDuravKeys) {
        if (k.flag == &AECDuravSettings::localGainControlEnable) {
            localGain = &k;
            continue;
        }
        duravWriteKey(file, *this, k,
                      k.flag == &AECDuravSettings::txMuteEnable ? "txMuteEnable_" : k.key);
        if (k.number == &AECDuravSettings::highpass && localGain != nullptr) {
            duravWriteKey(file, *this, *localGain, localGain->key);
        }
    }
}

void AECDuravSettings::boundDelayLines(int largestMic, int largestSpkr) {
    if (micDelayLineMax > largestMic || micDelayLineMax < 1) micDelayLineMax = largestMic;
    if (spkrDelayLineMax > largestSpkr || spkrDelayLineMax < 1) spkrDelayLineMax = largestSpkr;
}
