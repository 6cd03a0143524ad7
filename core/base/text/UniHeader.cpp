#include "base/text/UniHeader.h"

#include <algorithm>

#include "base/text/UniStrBuf.h"

namespace {

// Holds a synchronized vector's lock for one operation or scan.
template <typename Vector>
class VectorGuard {
public:
    explicit VectorGuard(const Vector& vector) : vector_(vector) { vector_.lock(); }
    ~VectorGuard() { vector_.unlock(); }
    VectorGuard(const VectorGuard&) = delete;
    VectorGuard& operator=(const VectorGuard&) = delete;

private:
    const Vector& vector_;
};

}  // namespace

UniHeader::UniHeader() : fields_(new SyncFields(kInitialCapacity)) {}

UniHeader::~UniHeader() {
    {
        VectorGuard guard(*fields_);
        for (void* entry : *fields_) static_cast<UniHeaderField*>(entry)->release();
        fields_->clear();
    }
    delete fields_;
}

// --- changing ----------------------------------------------------------------

bool UniHeader::addField(UniHeaderField* field) {
    if (!field) return false;
    field->addRef();
    if (fields_->add(field)) return true;
    field->release();
    return false;
}

int UniHeader::adoptFields(UniHeaderField* const* fields, int count) {
    int added = 0;
    VectorGuard guard(*fields_);
    for (int i = 0; i < count; ++i) {
        if (fields[i] == nullptr) continue;
        if (fields_->add(fields[i])) {
            ++added;
        } else {
            fields[i]->release();
        }
    }
    return added;
}

bool UniHeader::insertField(int index, UniHeaderField* field) {
    if (!field) return false;
    field->addRef();
    {
        VectorGuard guard(*fields_);
        // The vector would append for an index outside 0..count; a header refuses.
        if (index >= 0 && index <= fields_->size() && fields_->insertAt(field, index)) return true;
    }
    field->release();
    return false;
}

bool UniHeader::removeAtIndex(int index) {
    UniHeaderField* field = fieldAt(index);
    if (!field || !fields_->removeAt(index)) return false;
    field->release();
    return true;
}

bool UniHeader::removeFieldByType(int type, int from) {
    VectorGuard guard(*fields_);
    return removeAtIndex(findType(type, from));
}

int UniHeader::removeFieldsOfType(int type) {
    VectorGuard guard(*fields_);
    int removed = 0;
    for (int i = findType(type, 0); i >= 0; i = findType(type, i)) {
        if (!removeAtIndex(i)) break;
        ++removed;
    }
    return removed;
}

bool UniHeader::removeField(UniHeaderField* field) {
    if (!field) return false;
    VectorGuard guard(*fields_);
    return removeAtIndex(fields_->indexOf(field));
}

// --- reading -----------------------------------------------------------------------

int UniHeader::findType(int type, int from) const {
    const int count = fields_->size();
    for (int i = std::max(from, 0); i < count; ++i) {
        if (fieldAt(i)->getType() == type) return i;
    }
    return -1;
}

UniHeaderField* UniHeader::getFieldByType(int type, int from) {
    VectorGuard guard(*fields_);
    UniHeaderField* field = fieldAt(findType(type, from));
    // The reference is taken under the lock: a concurrent removal cannot free
    // the field between the lookup and the caller's reference.
    if (field) field->addRef();
    return field;
}

UniHeader::Fields* UniHeader::getFieldsByType(int type) {
    Fields* result = new Fields(4);
    VectorGuard guard(*fields_);
    for (void* entry : *fields_) {
        UniHeaderField* field = static_cast<UniHeaderField*>(entry);
        if (type != 0 && field->getType() != type) continue;
        if (!result->add(field)) break;
        field->addRef();
    }
    return result;
}

int UniHeader::getFieldCount() {
    return fields_->size();
}

UniHeaderField* UniHeader::getFieldAt(int index) {
    VectorGuard guard(*fields_);
    UniHeaderField* field = fieldAt(index);
    if (field) field->addRef();
    return field;
}

int UniHeader::indexOfType(int type, int from) {
    VectorGuard guard(*fields_);
    return findType(type, from);
}

bool UniHeader::hasFieldType(int type) {
    return indexOfType(type, 0) >= 0;
}

int UniHeader::countFieldsOfType(int type) {
    VectorGuard guard(*fields_);
    int count = 0;
    for (void* entry : *fields_) {
        if (static_cast<UniHeaderField*>(entry)->getType() == type) ++count;
    }
    return count;
}

UniStr UniHeader::toString(bool compact) {
    UniStrBuf text;
    appendText(text, compact);
    return UniStr(text);
}

void UniHeader::appendText(UniStrBuf& out, bool compact) {
    VectorGuard guard(*fields_);
    for (void* entry : *fields_) {
        static_cast<UniHeaderField*>(entry)->appendText(out, compact);
        out.append("\r\n", 2);
    }
}
