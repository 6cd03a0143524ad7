#pragma once

#include <QtCore/QString>

namespace fnd {
class Bundle;
}

namespace kit {

// Country names by ISO 3166-1 alpha-2 code, in the user's language, from the
// bundle's "CountriesByA2Codes" tables (keys "_country_code_" + code, made
// from iso-codes at build time). The code is looked up exactly as given; a
// code the table lacks comes back as it was. Main thread only.
class CountryCodesConverter {
public:
    static constexpr const char* TABLE = "CountriesByA2Codes";
    static constexpr const char* KEY_PREFIX = "_country_code_";

    virtual ~CountryCodesConverter() = default;

    // Through countryNameByISOAlpha2Code (a subclass's override included)
    // with the kit's bundle.
    QString localizedCountryNameByISOAlpha2Code(const QString& code) const;
    virtual QString countryNameByISOAlpha2Code(const QString& code,
                                               const fnd::Bundle& bundle) const;
};

}  // namespace kit
