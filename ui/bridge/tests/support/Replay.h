/*
 * Feeds message texts to a real listener and handler and records two results: the commands the
 * listener sends and the notifications that get posted. Messages enter on a short-lived thread,
 * and the main queue is drained before deliver() returns, so a test can check the results straight
 * away. Call it from the main thread, which has to run the events. The observer is not tied to one
 * sender, so Seen::aboutHandler marks the notifications that came from this object's own handler.
 */
#pragma once

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/BridgeTestApp.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/listener/TaveshCoreListener.h"

// A listener and its handler fed recorded message texts on a delivery thread
// of the test's own, as the core's pump feeds them; the notifications are
// collected on the main thread, each with what the observer read of the
// handler when it ran.
namespace bridge_test {

struct Message {
    bool isEvent;
    QString name;
    QByteArray json;
};

// {"event":name,"seqN":n,"details":details}
inline Message event(const char* name, const char* details = "{}") {
    // One counter for the whole process, so numbers go on rising from test to test. The first
    // event("x") gives {"event":"x","seqN":1,"details":{}}; name and details are pasted in
    // unescaped, so details must be valid JSON.
    static int seq = 0;
    return {true, name,
            QByteArray("{\"event\":\"") + name + "\",\"seqN\":" + QByteArray::number(++seq) +
                ",\"details\":" + details + "}"};
}

// {"appID":1,"seqN":n,"result":result}
inline Message response(const char* command, const char* result, const char* appData = nullptr) {
    // Starts at 1001, apart from the event numbers as long as fewer than 1001 events are made.
    static int seq = 1000;
    QByteArray text =
        QByteArray("{\"appID\":1,\"seqN\":") + QByteArray::number(++seq) + ",\"result\":" + result;
    // A null appData leaves the key out altogether, which differs from passing "null". Like
    // result, it is JSON text, so a string needs its own quotes.
    if (appData) text += QByteArray(",\"appData\":") + appData;
    return {false, command, text + "}"};
}

class Replay {
public:
    struct Seen {
        QString name;
        bool aboutHandler;
        QVariantMap userInfo;
        QString state;  // what the probe read when the observer ran
    };
    using Probe = std::function<QString(const bridge::CoreListenerHandler&)>;

    Replay() : handler(std::make_shared<bridge::CoreListenerHandler>()) {
        listener.setSink([this](const QByteArray& text) {
            // The sink can run on the delivery thread while the main thread calls takeSent().
            std::lock_guard<std::mutex> guard(mutex_);
            const QJsonObject command = QJsonDocument::fromJson(text).object();
            sent << command.value("command").toString();
            sentTexts.push_back(command);
        });
        listener.setDelegate(handler);
        observations.observe(QString(), nullptr, [this](const fnd::Notification& n) {
            // These two are dropped unless the test asks for them, which keeps them out of
            // names().
            if (!watchModels && (n.name == "NotificationLine" || n.name == "NotificationEndPoint"))
                return;
            // The probe runs inside the observer, so state holds what the handler said at that
            // moment, not after later messages.
            seen.push_back({n.name, n.object == handler.get(), n.userInfo,
                            probe ? probe(*handler) : QString()});
        });
        // Work still queued from the setup or an earlier test runs now and its notifications are
        // discarded, so a test starts with an empty list.
        drain();
        seen.clear();
    }

    // Delivers on a thread of its own, then lets the main queue run dry.
    void deliver(const std::vector<Message>& messages) {
        // One thread carries the whole batch in order while the main thread waits in join(), so
        // main queue work runs after the last message. Separate deliver() calls drain in between.
        std::thread pump([&] {
            for (const auto& message : messages) {
                if (message.isEvent) {
                    listener.onEvent(message.name, message.json);
                } else {
                    listener.onResponse(message.name, message.json);
                }
            }
        });
        pump.join();
        drain();
    }
    void deliver(const Message& message) { deliver(std::vector<Message>{message}); }

    static void drain() {
        bool done = false;
        // Posts a marker behind the work already queued and runs events until it has run. Work
        // that is queued by that work lands behind the marker.
        fnd::MainQueue::async([&done] { done = true; });
        runEventsUntil([&done] { return done; });
    }

    QStringList names() const {
        QStringList out;
        for (const auto& s : seen) out << s.name;
        return out;
    }
    QStringList takeSent() {
        std::lock_guard<std::mutex> guard(mutex_);
        QStringList out = sent;
        // Empties the names alone; sentTexts keeps the full commands until clear().
        sent.clear();
        return out;
    }
    void clear() {
        seen.clear();
        takeSent();
        sentTexts.clear();
    }
    QVariant payloadOf(const QString& name) const {
        for (const auto& s : seen) {
            // The first notification of that name wins. No match gives an invalid QVariant, as
            // does a match that carries no payload.
            if (s.name == name) return s.userInfo.value(bridge::PAYLOAD_KEY);
        }
        return QVariant();
    }

    bridge::TaveshCoreListener listener;
    std::shared_ptr<bridge::CoreListenerHandler> handler;
    fnd::NotificationObservations observations;
    std::vector<Seen> seen;
    Probe probe;
    bool watchModels = false;
    QStringList sent;
    std::vector<QJsonObject> sentTexts;

private:
    std::mutex mutex_;
};

}  // namespace bridge_test
