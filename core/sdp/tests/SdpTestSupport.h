#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/object/UniRef.h"
#include "sdp/line/SDPField.h"

namespace sdp_test {

inline std::string readData(const std::string& name) {
    std::ifstream in(std::string(UNI_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line made by the factory from a full "x=value" text, as the description
// parser makes it; null when the factory made another class.
template <typename T = SDPField>
UniRef<T> makeLine(const std::string& line, int mediaIndex = 1) {
    const std::string value = line.size() > 2 ? line.substr(2) : std::string();
    SDPField* field =
        SDPField::createField(SDPField::typeOfLetter(line[0]), mediaIndex, value.c_str());
    field->setValue(value.c_str());
    T* typed = dynamic_cast<T*>(field);
    if (!typed) {
        field->release();
        return UniRef<T>();
    }
    return UniRef<T>::adopt(typed);
}

inline std::string str(const UniStrAbstract& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

}  // namespace sdp_test
