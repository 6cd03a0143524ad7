// The interface's foundation against the Qt and standard-library work it
// stands on, each pair in this one program:
//   - 100,000 closures from a worker through MainQueue::async against bare
//     queued QMetaObject::invokeMethod to the application (goal <= 1.2x);
//   - a notification to ten observers against ten std::function calls (<= 2x);
//   - a set of an observed member with three observers against a Qt signal
//     with three connections (<= 1.5x);
//   - a localized lookup against QHash::value on the same table (<= 1.5x).
// The summary prints each ratio (of the medians of nine interleaved
// repetitions) with its goal.
#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "MedianReporter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyPathObserver.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"
#include "platform/foundation/StringsFile.h"

namespace {

constexpr int kClosures = 100000;

// Posts the closures from one worker while the main thread runs them.
template <class Post>
void runClosures(benchmark::State& state, Post post) {
    for (auto _ : state) {
        std::atomic<int> ran{0};
        std::thread worker([&] {
            for (int i = 0; i < kClosures; ++i)
                post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
        });
        while (ran.load(std::memory_order_relaxed) < kClosures) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * kClosures);
}

void BM_MainQueue_Ours(benchmark::State& state) {
    runClosures(state, [](std::function<void()> work) { fnd::MainQueue::async(std::move(work)); });
}
void BM_MainQueue_Qt(benchmark::State& state) {
    runClosures(state, [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work),
                                  Qt::QueuedConnection);
    });
}

void BM_Notification_Ours(benchmark::State& state) {
    // As in the interface, the name is one constant that observers and the
    // poster share.
    const QString changed = QStringLiteral("Changed");
    fnd::NotificationCenter center;
    int owners[10];
    int64_t sum = 0;
    for (int& owner : owners) {
        center.addObserver(&owner, changed, nullptr,
                           [&sum](const fnd::Notification& n) { sum += n.userInfo.size() + 1; });
    }
    const fnd::Notification notification{changed, nullptr, {}};
    for (auto _ : state) {
        center.post(notification);
        benchmark::DoNotOptimize(sum);
    }
}
void BM_Notification_Functions(benchmark::State& state) {
    std::vector<std::function<void(const fnd::Notification&)>> calls;
    int64_t sum = 0;
    for (int i = 0; i < 10; ++i) {
        calls.push_back([&sum](const fnd::Notification& n) { sum += n.userInfo.size() + 1; });
    }
    const fnd::Notification notification{QStringLiteral("Changed"), nullptr, {}};
    for (auto _ : state) {
        for (auto& call : calls) call(notification);
        benchmark::DoNotOptimize(sum);
    }
}

class Counted : public fnd::ObservableObject {
public:
    fnd::Observable<int> value{this, "value"};
};

void BM_ObservedSet_Ours(benchmark::State& state) {
    Counted counted;
    fnd::KeyPathObserver observer;
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        observer.observe(&counted, "value", [&sum](const QVariant& v) { sum += v.toInt(); });
    }
    int next = 0;
    for (auto _ : state) {
        counted.value = ++next;
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// The peer: a Qt property with its change signal, which (like our members)
// emits on every set and hands the value to the receivers.
class QtCounted : public QObject {
    Q_OBJECT
public:
    void setValue(int value) {
        value_ = value;
        emit valueChanged(QVariant(value_));
    }
signals:
    void valueChanged(const QVariant& value);

private:
    int value_ = 0;
};

namespace {

void BM_ObservedSet_QtSignal(benchmark::State& state) {
    QtCounted counted;
    int64_t sum = 0;
    for (int i = 0; i < 3; ++i) {
        QObject::connect(&counted, &QtCounted::valueChanged,
                         [&sum](const QVariant& v) { sum += v.toInt(); });
    }
    int next = 0;
    for (auto _ : state) {
        counted.setValue(++next);
        benchmark::DoNotOptimize(sum);
    }
}

constexpr int kTableSize = 500;

QString tableKey(int i) {
    return QStringLiteral("Interface text number %1 with %@").arg(i);
}

// A bundle folder with one language's table of kTableSize entries.
struct LookupTable {
    QTemporaryDir folder;
    fnd::StringsTable table;
    std::unique_ptr<fnd::Bundle> bundle;
    LookupTable() {
        for (int i = 0; i < kTableSize; ++i)
            table.insert(tableKey(i), QStringLiteral("Text %1 mit %@").arg(i));
        QDir(folder.path()).mkdir("de.lproj");
        QFile file(folder.path() + "/de.lproj/Localizable.strings");
        file.open(QIODevice::WriteOnly);
        file.write(fnd::StringsFile::print(table));
        file.close();
        bundle = std::make_unique<fnd::Bundle>(folder.path());
        bundle->setPreferredLanguages({"de"});
    }
};

void BM_Localized_Ours(benchmark::State& state) {
    LookupTable lookup;
    std::vector<QString> keys;
    for (int i = 0; i < kTableSize; i += 7) keys.push_back(tableKey(i));
    size_t at = 0;
    for (auto _ : state) {
        QString text = lookup.bundle->localizedString(keys[at]);
        benchmark::DoNotOptimize(text);
        at = (at + 1) % keys.size();
    }
}
void BM_Localized_QHash(benchmark::State& state) {
    LookupTable lookup;
    std::vector<QString> keys;
    for (int i = 0; i < kTableSize; i += 7) keys.push_back(tableKey(i));
    size_t at = 0;
    for (auto _ : state) {
        QString text = lookup.table.value(keys[at]);
        benchmark::DoNotOptimize(text);
        at = (at + 1) % keys.size();
    }
}

// Each side runs in nine repetitions, interleaved at random with the other
// benchmarks' (main), and the ratios are those of the medians: a load that
// comes and goes on a shared machine then falls on both sides of a pair.
constexpr int kRepetitions = 9;
BENCHMARK(BM_MainQueue_Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MainQueue_Qt)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Notification_Ours)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Notification_Functions)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObservedSet_Ours)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_ObservedSet_QtSignal)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Localized_Ours)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_Localized_QHash)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void printSummary(const MedianReporter& reporter) {
    struct Pair {
        const char* name;
        const char* ours;
        const char* peer;
        double goal;
        bool realTime;
    } pairs[] = {
        {"main queue, 100,000 closures", "BM_MainQueue_Ours", "BM_MainQueue_Qt", 1.2, true},
        {"notification, ten observers", "BM_Notification_Ours", "BM_Notification_Functions", 2.0,
         false},
        {"observed set, three observers", "BM_ObservedSet_Ours", "BM_ObservedSet_QtSignal", 1.5,
         false},
        {"localized lookup", "BM_Localized_Ours", "BM_Localized_QHash", 1.5, false},
    };
    std::printf("\nOurs over the peer (time per iteration; goal)\n");
    for (const Pair& pair : pairs) {
        const MedianReporter::Figure* ours = reporter.find(pair.ours);
        const MedianReporter::Figure* peer = reporter.find(pair.peer);
        if (ours == nullptr || peer == nullptr) continue;
        const double a = pair.realTime ? ours->realTime : ours->cpuTime;
        const double b = pair.realTime ? peer->realTime : peer->cpuTime;
        std::printf("%-32s %10.2f %10.2f %6.2fx (goal <= %.1fx) %s\n", pair.name, a, b, a / b,
                    pair.goal, a / b <= pair.goal ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int qtArgc = 1;
    char name[] = "ui_foundation_bench";
    char* qtArgv[] = {name, nullptr};
    QCoreApplication application(qtArgc, qtArgv);
    return runInterleavedBenchmarksWithMedians(argc, argv, printSummary);
}

#include "ui_foundation_bench.moc"
