#pragma once

#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <memory>
#include <vector>

namespace kit {

// Several arrays, each under a header, as one indexed sequence for a
// sectioned list: header 0, the elements of section 0, header 1, the
// elements of section 1, and so on (an empty section shows its header
// alone; index 0 is always the first header). Sections are known by
// identity: compositeIndexForIndex takes the very array, not an equal one.
//
// Indexes out of range (insertion past the end, an index before the first
// header's section, removal past the end) and headers that do not match the
// sections are refused through the assertion handler and change nothing,
// where a bare index walk would run past its arrays. Main thread only.
class FVCompositeArray {
public:
    using Section = std::shared_ptr<QVariantList>;

    // Where a composite index lies: in `array` at `index`, or, with a null
    // array, on the header of section `index`.
    struct Location {
        Section array;
        qsizetype index = 0;
    };

    const std::vector<Section>& arrays() const { return arrays_; }
    void setArrays(std::vector<Section> arrays) { arrays_ = std::move(arrays); }
    const QVariantList& headers() const { return headers_; }
    void setHeaders(QVariantList headers) { headers_ = std::move(headers); }

    qsizetype countOfItems() const;
    // The header or element at the index; null when it is out of range.
    QVariant objectInItemsAtIndex(qsizetype index) const;
    // Before the element at the index; at the header of section k, at the
    // end of section k - 1; at countOfItems, at the end of the last section.
    void insertObject(const QVariant& object, qsizetype index);
    // The element at the index; a header position changes nothing.
    void removeObjectFromItemsAtIndex(qsizetype index);

    Location arrayAtIndex(qsizetype index) const;
    // The composite index of element j of the section; -1 when the section
    // is none of ours.
    qsizetype compositeIndexForIndex(qsizetype j, const QVariantList* section) const;

private:
    std::vector<Section> arrays_;
    QVariantList headers_;
};

}  // namespace kit
