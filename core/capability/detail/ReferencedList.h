#pragma once

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_array.h"

class Capability;

// The capability set, the descriptor and the descriptor list are each an
// ordered list of reference-counted elements that holds one reference per
// element. The list operations they share live here once, so that the three
// cannot drift apart in how they count references or check indexes.
namespace uni_detail {

// --- one list of referenced elements ------------------------------------------

// Borrowed; null outside [0, size).
template <typename T, bool S, typename R>
T* peekReferenced(const TUniVector<T*, S, R>& list, int index) {
    if (index < 0 || index >= list.size()) return nullptr;
    return list.get(index);
}

// With a reference added for the caller; null outside [0, size).
template <typename T, bool S, typename R>
T* getReferenced(const TUniVector<T*, S, R>& list, int index) {
    T* item = peekReferenced(list, index);
    if (item) item->addRef();
    return item;
}

// Appends with a reference added; false for null or when the list cannot grow.
template <typename T, bool S, typename R>
bool addReferenced(TUniVector<T*, S, R>& list, T* item) {
    if (!item) return false;
    if (!list.add(item)) return false;
    item->addRef();
    return true;
}

// Inserts before index (the size appends) with a reference added; false for
// null, an index outside [0, size] or when the list cannot grow.
template <typename T, bool S, typename R>
bool insertReferenced(TUniVector<T*, S, R>& list, T* item, int index) {
    if (!item || index < 0 || index > list.size()) return false;
    if (!list.insertAt(item, index)) return false;
    item->addRef();
    return true;
}

// Removes and releases, keeping the order of the rest; false outside [0, size).
template <typename T, bool S, typename R>
bool removeReferenced(TUniVector<T*, S, R>& list, int index) {
    T* item = peekReferenced(list, index);
    if (!item) return false;
    list.removeAt(index);
    item->release();
    return true;
}

// Releases every element, last first, and empties the list.
template <typename T, bool S, typename R>
void releaseAll(TUniVector<T*, S, R>& list) {
    for (int i = list.size() - 1; i >= 0; --i) {
        T* item = list.get(i);
        if (item) item->release();
    }
    list.clear();
}

// --- a list whose elements are lists themselves ------------------------------
// Parent answers getCount(), peekAt(i) and removeAt(i); its elements answer
// getCount() and the operation asked of them.

// Runs remove on every element, dropping (and releasing) the elements it leaves
// empty; the total that remove answered.
template <typename Parent, typename Remove>
int removeDroppingEmpty(Parent& parent, Remove remove) {
    int removed = 0;
    for (int i = 0; i < parent.getCount();) {
        auto* child = parent.peekAt(i);
        removed += remove(*child);
        if (child->getCount() == 0) {
            parent.removeAt(i);
        } else {
            ++i;
        }
    }
    return removed;
}

// The OR of ask(element) over the elements; 0 without elements.
template <typename Parent, typename Ask>
int orOverElements(const Parent& parent, Ask ask) {
    int bits = 0;
    for (int i = 0; i < parent.getCount(); ++i) bits |= ask(*parent.peekAt(i));
    return bits;
}

// The first capability, over the elements in order, with that payload type
// (reference added by the element), or null.
template <typename Parent>
Capability* firstWithPayloadType(const Parent& parent, int payloadType) {
    for (int i = 0; i < parent.getCount(); ++i) {
        Capability* cap = parent.peekAt(i)->findByPayloadType(payloadType);
        if (cap) return cap;
    }
    return nullptr;
}

// The elements' short forms, each in "{ " and " }", separated by ", ".
template <typename Parent>
void appendShortForms(const Parent& parent, UniStr& text) {
    for (int i = 0; i < parent.getCount(); ++i) {
        if (i > 0) text += ", ";
        text += "{ ";
        text += parent.peekAt(i)->toString(false, 0);
        text += " }";
    }
}

// A JSON array of the elements' JSON arrays.
template <typename Parent>
JSON_array elementsToJSON(const Parent& parent) {
    JSON_array array;
    for (int i = 0; i < parent.getCount(); ++i) array.add(parent.peekAt(i)->toJSON());
    return array;
}

// True for the same object; false for null or a different count; else
// same(theirs, mine) holds for every pair of elements at the same index.
template <typename Parent, typename Same>
bool elementsEqual(const Parent& mine, const Parent* other, Same same) {
    if (other == &mine) return true;
    if (!other || other->getCount() != mine.getCount()) return false;
    for (int i = 0; i < mine.getCount(); ++i) {
        if (!same(*other->peekAt(i), *mine.peekAt(i))) return false;
    }
    return true;
}

}  // namespace uni_detail
