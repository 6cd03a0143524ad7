#include "calls/endpoint/EndpointProduct.h"

#include "base/sysinfo/UniSysInfo.h"

const char* EndpointProduct::productName(bool carrierServerMode) {
    return carrierServerMode ? "Quenbit Tavesh" : "Korvanta Softphone";
}

UniStr EndpointProduct::systemNameOf(const UniStr& description) {
    const int blank = description.indexOf(' ');
    return blank < 0 ? description : description.substring(0, blank);
}

UniStr EndpointProduct::productVersion(const UniStr& version, const UniStr& systemName) {
    UniStr text(version);
    text += " (";
    text += systemName;
    text += ")";
    return text;
}

UniStr EndpointProduct::productVersion(const UniStr& version) {
    return productVersion(version, systemNameOf(UniSysInfo::getOSDescription()));
}
