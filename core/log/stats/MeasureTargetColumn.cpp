#include "log/stats/MeasureTargetColumn.h"

#include <cstring>
#include <mutex>

MeasureTargetColumn::MeasureTargetColumn(const UniStrAbstract& name, int kind)
    : key_(name), title_(name), kind_(kind) {}

MeasureTargetColumn::MeasureTargetColumn(const UniStrAbstract& title, const UniStrAbstract& key,
                                         int kind)
    : key_(key), title_(title), kind_(kind) {}

void MeasureTargetColumn::addValue(double x) {
    std::lock_guard<UniMutex> guard(mutex_);
    switch (kind_) {
        case MEASURE_LAST:
            value_ = x;
            break;
        case MEASURE_SUM:
        case MEASURE_AVERAGE:
            value_ += x;
            break;
        case MEASURE_MAX:
            if (count_ == 0 || x > value_) value_ = x;
            break;
        case MEASURE_MIN:
            if (count_ == 0 || x < value_) value_ = x;
            break;
        case MEASURE_SEEN:
            value_ = 1.0;
            break;
        default:  // counts, texts and unknown kinds only count
            break;
    }
    ++count_;
}

void MeasureTargetColumn::setText(const char* text) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    storeText(text, length > 0x7FFFFFFEu ? 0x7FFFFFFE : static_cast<int>(length));
}

void MeasureTargetColumn::setText(const UniStrAbstract& text) {
    storeText(text.c_str(), text.length());
}

void MeasureTargetColumn::storeText(const char* text, int length) {
    std::lock_guard<UniMutex> guard(mutex_);
    ++count_;
    if (kind_ != MEASURE_TEXT) return;
    const bool same = text_.length() == length &&
                      std::memcmp(text_.c_str(), text, static_cast<size_t>(length)) == 0;
    if (same) return;
    textChanged_ = true;
    text_.clear();
    text_.append(text, length);
}

void MeasureTargetColumn::setTextChanged(bool changed) {
    std::lock_guard<UniMutex> guard(mutex_);
    textChanged_ = changed;
}

bool MeasureTargetColumn::isTextChanged() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return textChanged_;
}

double MeasureTargetColumn::takeValue() {
    std::lock_guard<UniMutex> guard(mutex_);
    double cell = 0.0;
    switch (kind_) {
        case MEASURE_LAST:
            cell = value_;  // kept for the next rows
            break;
        case MEASURE_SUM:
        case MEASURE_MAX:
        case MEASURE_MIN:
        case MEASURE_SEEN:
            cell = value_;
            value_ = 0.0;
            break;
        case MEASURE_COUNT:
            cell = static_cast<double>(count_);
            break;
        case MEASURE_AVERAGE:
            cell = count_ > 0 ? value_ / count_ : 0.0;
            value_ = 0.0;
            break;
        default:
            break;
    }
    count_ = 0;
    return cell;
}

bool MeasureTargetColumn::takeChangedText(UniStrBuf& out) {
    std::lock_guard<UniMutex> guard(mutex_);
    count_ = 0;
    if (kind_ != MEASURE_TEXT || !textChanged_) return false;
    textChanged_ = false;
    out = text_;
    return true;
}

UniStr MeasureTargetColumn::getText() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return kind_ == MEASURE_TEXT ? UniStr(text_) : UniStr();
}

uint32_t MeasureTargetColumn::getCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return count_;
}
