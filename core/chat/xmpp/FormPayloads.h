#pragma once

#include <string>
#include <vector>

#include "chat/xmpp/Payload.h"

namespace xmpp {

// A data form (XEP-0004, "jabber:x:data"). A field's type is kept as its text
// and written only when set, so that forms whose fields carry no type
// attribute go out as they were built.
class FormField {
public:
    FormField() = default;
    FormField(std::string name, std::string value) : name_(std::move(name)) {
        values_.push_back(std::move(value));
    }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& getType() const { return type_; }
    void setType(const std::string& type) { type_ = type; }
    const std::vector<std::string>& getValues() const { return values_; }
    void addValue(const std::string& value) { values_.push_back(value); }
    // The first value, empty without one.
    std::string getValue() const { return values_.empty() ? std::string() : values_.front(); }

private:
    std::string name_;
    std::string type_;
    std::vector<std::string> values_;
};

class Form : public Payload {
public:
    enum Type { FormType, SubmitType, CancelType, ResultType };

    explicit Form(Type type = FormType) : type_(type) {}
    Type getType() const { return type_; }
    void setType(Type type) { type_ = type; }
    const std::vector<FormField>& getFields() const { return fields_; }
    void addField(const FormField& field) { fields_.push_back(field); }
    // The field of that name, or null.
    const FormField* getField(const std::string& name) const {
        for (const FormField& field : fields_) {
            if (field.getName() == name) return &field;
        }
        return nullptr;
    }

private:
    Type type_;
    std::vector<FormField> fields_;
};

}  // namespace xmpp
