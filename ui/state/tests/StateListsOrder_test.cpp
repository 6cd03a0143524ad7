// The contacts' order against the reference: names case-insensitively as
// QString::compare orders them, then numbers, equal keys in their order
// before (a stable sort). Names from a small mixed alphabet, so that many
// are equal and many differ only by case: ASCII, accented Latin, Greek with
// its final sigma, the German sharp s, the Turkish dotted and dotless i, a
// letter beyond the first plane in both cases, and an emoji.

#include <gtest/gtest.h>

#include <QtCore/QJsonObject>
#include <algorithm>
#include <random>

#include "support/StateFixture.h"
#include "ui/bridge/records/ContactEntry.h"

namespace {

using state::DataManager;

QString randomText(std::mt19937& random, const QStringList& alphabet, int longest) {
    std::uniform_int_distribution<int> length(0, longest);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    QString text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    return text;
}

}  // namespace

TEST(StateListsOrder, TheRebuildsOrderIsTheStableCaseInsensitiveOrder) {
    const QStringList letters = {"a",
                                 "A",
                                 "b",
                                 "B",
                                 QString::fromUtf8("é"),
                                 QString::fromUtf8("É"),
                                 "e",
                                 "E",
                                 QString::fromUtf8("Σ"),
                                 QString::fromUtf8("σ"),
                                 QString::fromUtf8("ς"),
                                 QString::fromUtf8("ß"),
                                 "ss",
                                 "SS",
                                 QString::fromUtf8("İ"),
                                 QString::fromUtf8("ı"),
                                 "i",
                                 "I",
                                 QString::fromUtf8("\U00010400"),
                                 QString::fromUtf8("\U00010428"),
                                 QString::fromUtf8("\U0001F600"),
                                 " ",
                                 "1"};
    const QStringList digits = {"1", "2", "x", "X"};
    std::mt19937 random(20261230);
    for (int round = 0; round < 20; ++round) {
        DataManager::ContactRefs list;
        for (int i = 0; i < 400; ++i) {
            list.push_back(bridge::ContactEntry::withContactDict(
                QJsonObject{{"id", QString::number(i)},
                            {"name", randomText(random, letters, 3)},
                            {"sip_id", randomText(random, digits, 2)}}));
        }
        DataManager::ContactRefs expected = list;
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            const int byName = QString::compare(a->name(), b->name(), Qt::CaseInsensitive);
            if (byName != 0) return byName < 0;
            return QString::compare(a->number(), b->number(), Qt::CaseInsensitive) < 0;
        });
        DataManager::sortContactsByName(list);
        ASSERT_EQ(list.size(), expected.size());
        for (size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(list[i].get(), expected[i].get())
                << "round " << round << ", place " << i << ": " << list[i]->name().toStdString()
                << " / " << expected[i]->name().toStdString();
        }
    }
}
