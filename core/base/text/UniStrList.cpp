#include "base/text/UniStrList.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace {

unsigned char foldCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// Byte order, or byte order of ASCII-folded letters: negative, 0 or positive.
int compareTexts(std::string_view a, std::string_view b, bool caseSensitive) {
    if (caseSensitive) return a.compare(b);
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int x = foldCase(static_cast<unsigned char>(a[i]));
        const int y = foldCase(static_cast<unsigned char>(b[i]));
        if (x != y) return x - y;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool sameText(std::string_view a, std::string_view b, bool caseSensitive) {
    return a.size() == b.size() && compareTexts(a, b, caseSensitive) == 0;
}

bool isSeparator(char c, const char* separators) {
    return c != '\0' && std::strchr(separators, c) != nullptr;
}

std::string_view viewOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

}  // namespace

UniStrList::UniStrList(const UniStrAbstract& text, const char* separators, bool skipEmpty) {
    split(text, separators, skipEmpty);
}

UniStrList::UniStrList(const UniStrAbstract& text, char separator, bool skipEmpty) {
    const char separators[2] = {separator, '\0'};
    split(text, separators, skipEmpty);
}

UniStrList::UniStrList(const Strings& strings) {
    for (const UniStr* s : strings) {
        if (s) {
            insertCopy(s->c_str(), s->length(), -1);
        } else {
            insertCopy("", 0, -1);
        }
    }
}

UniStrList::UniStrList(const UniStrList& other) {
    appendAll(other);
}

UniStrList& UniStrList::operator=(const UniStrList& other) {
    if (&other != this) {
        clear();
        appendAll(other);
    }
    return *this;
}

UniStrList::~UniStrList() {
    clear();
}

void UniStrList::split(const UniStrAbstract& text, const char* separators, bool skipEmpty) {
    clear();
    if (!separators) separators = "";
    const char* data = text.c_str();
    const int length = text.length();
    if (length == 0) return;
    int position = 0;
    while (true) {
        if (skipEmpty) {
            while (position < length && isSeparator(data[position], separators)) ++position;
            if (position >= length) return;
        }
        int end = position;
        while (end < length && !isSeparator(data[end], separators)) ++end;
        insertCopy(data + position, end - position, -1);
        if (end >= length) return;
        position = end + 1;  // a separator ending the text leaves an empty last part
    }
}

const UniStr& UniStrList::get(int index) const {
    const UniStr* s = strings_.get(index);
    return s ? *s : UniStr::EMPTY;
}

bool UniStrList::insertCopy(const char* text, int length, int index) {
    auto* copy = new UniStr();
    copy->assign(text, length);
    if (strings_.insertAt(copy, index)) return true;
    delete copy;
    return false;
}

bool UniStrList::add(const UniStrAbstract& text, int index) {
    return insertCopy(text.c_str(), text.length(), index);
}

bool UniStrList::addCString(const char* text, int index) {
    const std::string_view view = viewOf(text);
    return insertCopy(view.data() ? view.data() : "", static_cast<int>(view.size()), index);
}

int UniStrList::addAll(const UniStrList& other, int index) {
    if (&other == this) {
        const UniStrList snapshot(other);
        return addAll(snapshot, index);
    }
    if (index < 0 || index >= size()) index = size();
    int added = 0;
    for (int i = 0; i < other.size(); ++i) {
        const UniStr& s = other.get(i);
        if (insertCopy(s.c_str(), s.length(), index + added)) ++added;
    }
    return added;
}

bool UniStrList::setAt(const UniStrAbstract& text, int index) {
    if (index < 0 || index >= size()) return false;
    UniStr*& slot = strings_[index];
    if (!slot) slot = new UniStr();
    return slot->assign(text.c_str(), text.length());
}

bool UniStrList::setAtCString(const char* text, int index) {
    const UniStr copy(text);
    return setAt(copy, index);
}

bool UniStrList::removeAt(int index) {
    UniStr* s = strings_.get(index);
    if (!strings_.removeAt(index)) return false;
    delete s;
    return true;
}

void UniStrList::clear() {
    for (int i = strings_.size() - 1; i >= 0; --i) delete strings_[i];
    strings_.clear();
}

int UniStrList::indexOf(const UniStrAbstract& text) const {
    for (int i = 0; i < size(); ++i) {
        if (sameText(get(i).view(), text.view(), true)) return i;
    }
    return -1;
}

int UniStrList::indexOfCString(const char* text) const {
    if (!text) return -1;
    for (int i = 0; i < size(); ++i) {
        if (sameText(get(i).view(), text, true)) return i;
    }
    return -1;
}

int UniStrList::indexOfNoCase(const UniStrAbstract& text) const {
    for (int i = 0; i < size(); ++i) {
        if (sameText(get(i).view(), text.view(), false)) return i;
    }
    return -1;
}

int UniStrList::indexOfNoCaseCString(const char* text) const {
    if (!text) return -1;
    for (int i = 0; i < size(); ++i) {
        if (sameText(get(i).view(), text, false)) return i;
    }
    return -1;
}

bool UniStrList::sort(bool caseSensitive) {
    return sortStrings(caseSensitive, false);
}

bool UniStrList::sortDescending(bool caseSensitive) {
    return sortStrings(caseSensitive, true);
}

bool UniStrList::sortStrings(bool caseSensitive, bool descending) {
    for (const UniStr* s : strings_) {
        if (!s) return false;
    }
    quickSort(0, size() - 1, caseSensitive, descending);
    return true;
}

// The middle string's text is the pivot for the whole pass. The scans stop at
// strings not ordered before (left) or after (right) the pivot and swap them
// until they cross. The smaller part recurses and the larger one loops, so the
// depth stays logarithmic whatever the input.
void UniStrList::quickSort(int low, int high, bool caseSensitive, bool descending) {
    while (low < high) {
        const UniStr pivot(*strings_[low + (high - low) / 2]);
        auto before = [&](const UniStr* a, const UniStr& b) {
            const int order = compareTexts(a->view(), b.view(), caseSensitive);
            return descending ? order > 0 : order < 0;
        };
        auto after = [&](const UniStr* a, const UniStr& b) {
            const int order = compareTexts(a->view(), b.view(), caseSensitive);
            return descending ? order < 0 : order > 0;
        };
        int i = low;
        int j = high;
        while (i <= j) {
            while (before(strings_[i], pivot)) ++i;
            while (after(strings_[j], pivot)) --j;
            if (i <= j) {
                std::swap(strings_[i], strings_[j]);
                ++i;
                --j;
            }
        }
        if (j - low < high - i) {
            quickSort(low, j, caseSensitive, descending);
            low = i;
        } else {
            quickSort(i, high, caseSensitive, descending);
            high = j;
        }
    }
}

UniStr UniStrList::join(const char* separator, const char* quote) const {
    UniStr out;
    for (int i = 0; i < size(); ++i) {
        if (i > 0) out += separator;
        out += quote;
        out += get(i);
        out += quote;
    }
    return out;
}
