#include "CountryCodesConverter.h"

#include "UIUtils.h"
#include "platform/foundation/Bundle.h"

namespace kit {

QString CountryCodesConverter::localizedCountryNameByISOAlpha2Code(const QString& code) const {
    return countryNameByISOAlpha2Code(code, UIUtils::bundle());
}

QString CountryCodesConverter::countryNameByISOAlpha2Code(const QString& code,
                                                          const fnd::Bundle& bundle) const {
    // An empty code has an empty default: the lookup then answers the key.
    return bundle.localizedString(QString::fromLatin1(KEY_PREFIX) + code, code,
                                  QString::fromLatin1(TABLE));
}

}  // namespace kit
