/*
 * Maps one running index onto headers and section elements. Reads, insertions and removals check
 * the range, then let arrayAtIndex find the place; a null array in its answer marks a header.
 * Sections are shared pointers, so edits reach other holders of the same list.
 */
#include "FVCompositeArray.h"

#include "platform/foundation/AssertionHandler.h"

namespace kit {

qsizetype FVCompositeArray::countOfItems() const {
    qsizetype count = static_cast<qsizetype>(arrays_.size());
    for (const Section& section : arrays_) count += section ? section->size() : 0;
    return count;
}

// `n` is the offset into the current section and `k` the number of the next. With sections of 2
// and 3 elements, index 3 is header 1 and index 4 is element 0 of section 1. Index 7, the count,
// yields header position 2, which insertion uses to append to the last section.
FVCompositeArray::Location FVCompositeArray::arrayAtIndex(qsizetype index) const {
    if (index <= 0 || arrays_.empty()) return {nullptr, 0};
    qsizetype n = index - 1;
    size_t k = 1;
    Section current = arrays_[0];
    while (current && n >= current->size()) {
        const qsizetype count = current->size();
        if (n == count) return {nullptr, static_cast<qsizetype>(k)};
        if (k >= arrays_.size()) break;
        current = arrays_[k];
        n -= count + 1;
        ++k;
    }
    return {current, n};
}

// Inverse of arrayAtIndex for elements; `j` is not range-checked.
qsizetype FVCompositeArray::compositeIndexForIndex(qsizetype j, const QVariantList* section) const {
    qsizetype passed = 0;
    for (const Section& array : arrays_) {
        if (array.get() == section) return passed + j + 1;
        passed += (array ? array->size() : 0) + 1;
    }
    return -1;
}

QVariant FVCompositeArray::objectInItemsAtIndex(qsizetype index) const {
    if (index < 0 || index >= countOfItems()) return QVariant();
    const Location at = arrayAtIndex(index);
    if (!at.array) return at.index < headers_.size() ? headers_.at(at.index) : QVariant();
    return at.array->at(at.index);
}

void FVCompositeArray::insertObject(const QVariant& object, qsizetype index) {
    if (!FND_PARAMETER_ASSERT(index > 0 && index <= countOfItems())) return;
    const Location at = arrayAtIndex(index);
    if (at.array) {
        at.array->insert(at.index, object);
        return;
    }
    // A header: the end of the section before it.
    const Section& before = arrays_[static_cast<size_t>(at.index - 1)];
    if (before) before->append(object);
}

void FVCompositeArray::removeObjectFromItemsAtIndex(qsizetype index) {
    if (!FND_PARAMETER_ASSERT(index >= 0 && index < countOfItems())) return;
    const Location at = arrayAtIndex(index);
    if (at.array) at.array->removeAt(at.index);
}

}  // namespace kit
