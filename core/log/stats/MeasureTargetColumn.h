#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniMutex.h"

// How a column folds the samples of one interval into its cell.
enum MeasureKind : int {
    MEASURE_LAST = 0,     // the last value, kept across rows
    MEASURE_SUM = 1,      // the sum of the interval
    MEASURE_MAX = 2,      // the largest value of the interval
    MEASURE_MIN = 3,      // the smallest value of the interval
    MEASURE_COUNT = 4,    // the number of samples of the interval
    MEASURE_AVERAGE = 5,  // the mean of the interval, 0 without samples
    MEASURE_SEEN = 6,     // 1 when a sample arrived in the interval
    MEASURE_TEXT = 7,     // the text, in the first row after it changed
};

// One column of a measurement CSV file: it listens to the samples named by its
// key and shows its title in the header. Shared by reference between the code
// that registers it and its target. Value, text, change flag and count are
// guarded by the column's mutex; key and title are changed only under the
// owning target's mutex.
class MeasureTargetColumn : public ReferencedObject {
public:
    // Key and title both `name`.
    MeasureTargetColumn(const UniStrAbstract& name, int kind);
    MeasureTargetColumn(const UniStrAbstract& title, const UniStrAbstract& key, int kind);

    // A numeric sample, folded as the kind says; every kind counts it.
    void addValue(double x);
    // A text sample: counted; a text column marks a change when the text
    // differs from the stored one and stores it. Null counts as "".
    void setText(const char* text);
    void setText(const UniStrAbstract& text);

    void setTextChanged(bool changed);
    bool isTextChanged() const;

    // The cell value of the next row, then the reset that follows a row (the
    // count back to 0; sums, extremes, averages and flags back to 0; the last
    // value kept). 0 for the text kind and kinds outside 0..6.
    double takeValue();
    // For the text kind: when the text changed since the last row, copies it
    // into out, clears the change flag and returns true. Every call ends the
    // row for this column (the count back to 0).
    bool takeChangedText(UniStrBuf& out);

    // A copy of the text for the text kind, else empty.
    UniStr getText() const;

    const UniStr& getKey() const { return key_; }
    void setKey(const UniStrAbstract& key) { key_ = key; }
    const UniStr& getTitle() const { return title_; }
    int getKind() const { return kind_; }
    // Samples since the last row.
    uint32_t getCount() const;

private:
    ~MeasureTargetColumn() override = default;

    void storeText(const char* text, int length);

    UniStr key_;
    UniStr title_;
    int kind_;
    double value_ = 0.0;
    UniStrBuf text_;
    bool textChanged_ = false;
    uint32_t count_ = 0;
    mutable UniMutex mutex_;
};
