#include "datastore/contact/ClientApiVersion.h"

#include "log/json/JSON_array.h"

UniStr ClientApiVersion::getApiVersionName(int number) {
    UniStr name("v1.");
    name += (number >= 1 && number <= HIGHEST) ? number : 0;
    return name;
}

int ClientApiVersion::getApiVersionNumber(const UniStrAbstract& name) {
    for (int number = HIGHEST; number >= 1; --number) {
        if (name.equals(getApiVersionName(number).c_str())) return number;
    }
    return 0;
}

int ClientApiVersion::getMaxApiVersion(const JSON_array& names) {
    int highest = 0;
    const UniStrList texts = names.toStringList();
    for (int i = 0; i < texts.size(); ++i) {
        const int number = getApiVersionNumber(texts.get(i));
        if (number > highest) highest = number;
    }
    return highest;
}
