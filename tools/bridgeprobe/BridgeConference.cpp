#include "BridgeConference.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <algorithm>
#include <mutex>
#include <sstream>

#include "ProbeEvents.h"
#include "api/json/TaveshCoreJSON.h"
#include "devices/files/FileMediaDevices.h"
#include "platform/foundation/NotificationCenter.h"
#include "ui/bridge/dispatch/CoreListenerHandler.h"
#include "ui/bridge/hosting/CoreHosting.h"
#include "ui/bridge/records/BridgeRoles.h"
#include "ui/bridge/sync/CoreRequestHandler.h"

namespace bridgeprobe {

namespace {

// The certificate's DER bytes as base64: the PEM's body on one line, as the
// deployment's setting holds it.
std::string pemBody(const std::string& pem) {
    std::istringstream lines(pem);
    std::string line, body;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '-') body += line;
    }
    return body;
}

bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// "c1* room-c1: s1 CONNECTED (self), a Ann CONNECTED" of the cached
// conference ("*": the current one); "c1: none" before it is cached.
std::string describe(const bridge::CoreListenerHandler& handler, const QString& id) {
    const auto conference = handler.getConferenceByID(id);
    if (!conference) return id.toStdString() + ": none";
    const auto current = handler.getCurrentConference();
    const auto data = conference->data();
    std::string text = id.toStdString() + (current && current->ID() == id ? "*" : "") + " " +
                       data->Name.toStdString() + ":";
    bool first = true;
    for (const auto& participant : data->Participants) {
        const auto p = participant->data();
        text += std::string(first ? " " : ", ") + p->ID.toStdString() + " " +
                participant->displayableName().toStdString() + " " +
                participant->displayableState().toStdString() + " (" + std::to_string(p->State) +
                ")" + (p->IsSelf ? " self" : "");
        first = false;
    }
    return text;
}

// Passes every message on to the handler; after each conference event,
// on the delivery thread, keeps what that event left in the records (the
// main thread's observers may run after later events already changed them).
class ConferenceRecorder : public bridge::TaveshCoreListenerDelegate {
public:
    ConferenceRecorder(std::shared_ptr<bridge::CoreListenerHandler> handler, QString id)
        : handler_(std::move(handler)), id_(std::move(id)) {}
    void didReceiveEvent(bridge::TaveshCoreListener& listener,
                         std::shared_ptr<const bridge::JSONEvent> event) override {
        const QString name = event->stringRepresentation();
        handler_->didReceiveEvent(listener, std::move(event));
        if (!name.startsWith("conference")) return;
        const std::string line = name.toStdString() + ": " + describe(*handler_, id_);
        std::vector<std::string> others;
        if (const auto conference = handler_->getConferenceByID(id_)) {
            for (const auto& participant : conference->data()->Participants) {
                if (!participant->data()->IsSelf)
                    others.push_back(participant->data()->ID.toStdString());
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
        pending_.push_back(line);
        others_ = std::move(others);
    }
    // The other participants as the last conference event left them.
    std::vector<std::string> others() {
        std::lock_guard<std::mutex> guard(mutex_);
        return others_;
    }
    void didReceiveResponse(bridge::TaveshCoreListener& listener,
                            std::shared_ptr<const bridge::JSONResponse> response) override {
        handler_->didReceiveResponse(listener, std::move(response));
    }
    std::vector<std::string> takePending() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        out.swap(pending_);
        return out;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }

private:
    const std::shared_ptr<bridge::CoreListenerHandler> handler_;
    const QString id_;
    std::mutex mutex_;
    std::vector<std::string> lines_, pending_, others_;
};

}  // namespace

ConferenceResult runConference(const ConferenceOptions& options) {
    ConferenceResult result;
    auto say = [&](const std::string& line) {
        if (options.print) options.print(line);
    };
    std::shared_ptr<ConferenceRecorder> recorder;
    auto flush = [&] {
        if (recorder)
            for (const std::string& line : recorder->takePending()) say(line);
    };
    auto waitUntil = [&](const std::function<bool()>& done, double seconds) {
        return turnEventsUntil(done, seconds, flush);
    };
    auto bar = [&](const std::string& name, const std::string& figure, const std::string& wanted,
                   bool held) {
        result.bars.push_back({name, figure, wanted, held});
        return held;
    };

    // The deployment names the carrier and trusts its CA; the white label
    // makes the hosting's renamed configuration section the one the core
    // reads; the configuration names the file devices.
    const QString resources = QString::fromStdString(options.resources);
    QFile::remove(resources + "/whitelabel");
    if (!QFile::copy(QString::fromStdString(options.whiteLabel), resources + "/whitelabel") ||
        !writeFile(resources + "/deployment.ini",
                   QByteArray("carrierProvisioning=1\nserverList=*127.0.0.2\ntcsCertificate=") +
                       pemBody(options.carrierCaPem).c_str() + "\n") ||
        !writeFile(bridge::TaveshSDK::configurationFile(),
                   QByteArray("[QUENBIT]\nenableAEC=0\nautostart=0\nmicDevice=") +
                       FileMediaDevices::kMicrophone +
                       "\nspeakerDevice=" + FileMediaDevices::kLoudspeaker + "\ncameraDevice=" +
                       FileMediaDevices::kCamera + "\nringNotifications=[]\n")) {
        result.failure = "cannot write the deployment into " + options.resources;
        return result;
    }
    FileMediaDevices devices;
    std::string why;
    QDir().mkpath(QString::fromStdString(options.devices));
    if (!devices.open(options.devices + "/", &why)) {
        result.failure = "no file devices: " + why;
        return result;
    }

    auto handler = std::make_shared<bridge::CoreListenerHandler>();
    const QString id = QString::fromStdString(options.conferenceId);
    recorder = std::make_shared<ConferenceRecorder>(handler, id);
    bridge::TaveshCoreListener listener;
    listener.setDelegate(recorder);
    bridge::CoreRequestHandler requests(listener, handler);
    int joined = 0, left = 0;
    fnd::NotificationObservations observations;
    for (const char* name : {"NotificationConfParticipantChanged", "NotificationAuthentication",
                             "NotificationEndPoint"}) {
        observations.observe(name, nullptr, [&](const fnd::Notification& n) {
            std::string line;
            if (n.name == "NotificationConfParticipantChanged") {
                const auto participant =
                    n.userInfo.value("participantEntry").value<bridge::ParticipantEntry::Ref>();
                const QString type = n.userInfo.value("type").toString();
                if (type == "joined") ++joined;
                if (type == "left") ++left;
                line = "participant " + type.toStdString() + " " +
                       (participant ? participant->data()->ID.toStdString() + " " +
                                          participant->displayableName().toStdString()
                                    : std::string("none"));
            } else if (n.name == "NotificationAuthentication") {
                say("NOTE " + n.name.toStdString() + ": auth status " +
                    std::to_string(handler->getAuthStatus()));
                return;
            } else {
                say("NOTE " + n.name.toStdString() + ": status " +
                    std::to_string(handler->getEndPointStatus()));
                return;
            }
            result.participantLines.push_back(line);
            say("NOTE " + n.name.toStdString() + ": " + line);
        });
    }

    auto finish = [&](const std::string& failure) {
        if (auto facade = bridge::TaveshSDK::getTaveshCoreSDK()) {
            if (facade->wrapper() && facade->wrapper()->getCoreJSON() &&
                facade->wrapper()->getCoreJSON()->isStarted()) {
                listener.quit();
                TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
                waitUntil([&] { return channel->isCoreUninitialized(); }, 30);
            }
            facade->stop();
        }
        bridge::TaveshSDK::uninitSDK();
        devices.close();
        // The process's next core starts without the carrier.
        QFile::remove(resources + "/deployment.ini");
        QFile::remove(resources + "/whitelabel");
        result.failure = failure;
        result.pass = failure.empty() && std::all_of(result.bars.begin(), result.bars.end(),
                                                     [](const Bar& b) { return b.held; });
        if (failure.empty() && !result.pass) {
            for (const Bar& b : result.bars) {
                if (!b.held) {
                    result.failure = b.name + ": " + b.figure;
                    break;
                }
            }
        }
        return result;
    };

    if (!bridge::TaveshSDK::initSDK()) return finish("the hosting did not start");
    const auto facade = bridge::TaveshSDK::getTaveshCoreSDK();
    if (!facade) return finish("no hosting facade");
    listener.setAppID(facade->registerListener(&listener));
    if (!facade->start()) return finish("the hosted core did not start");
    TaveshCoreJSON* channel = facade->wrapper()->getCoreJSON();
    // The user settings are the request handler's answer; then the carrier
    // asks for the account's credentials.
    if (!waitUntil(
            [&] { return channel->getState() == TaveshCoreJSONState::WAITING_TCS_CREDENTIALS; },
            60))
        return finish(std::string("the core did not ask for the credentials: ") +
                      TaveshCoreJSON::getStateName(channel->getState()));
    say("# signing in as " + options.username);
    listener.processCommand("performAuthentication",
                            QJsonObject{{"username", QString::fromStdString(options.username)},
                                        {"password", QString::fromStdString(options.password)},
                                        {"authType", "TCS"}});
    const bool registered = waitUntil([&] { return handler->getEndPointStatus() == 2; }, 60);
    bar("signed in", "auth status " + std::to_string(handler->getAuthStatus()), "9 (authenticated)",
        handler->getAuthStatus() == bridge::CoreListenerHandler::AUTHENTICATED);
    if (!bar("registered at the service",
             "endpoint " + std::to_string(handler->getEndPointStatus()), "2 (registered)",
             registered))
        return finish("the endpoint did not register at the service");
    say("# registered; conferencing version " +
        std::to_string(handler->settings()->pdsApiVersionConferencing));

    // The script's conference: wait for the last event to leave its last
    // state, and for the service's end.
    auto others = [&] { return recorder->others(); };
    const bool settled = waitUntil(
        [&] {
            return others() == options.finalOthers && joined >= options.joins &&
                   left >= options.leaves && (!options.serviceDone || options.serviceDone());
        },
        30);
    result.lines = recorder->lines();
    const auto conference = handler->getConferenceByID(id);
    const auto current = handler->getCurrentConference();
    if (conference) {
        for (const auto& participant : conference->data()->Participants) {
            result.participants.push_back(participant->data()->ID.toStdString() + ":" +
                                          std::to_string(participant->data()->State));
        }
    }
    say("# the conference as the records read it: " + describe(*handler, id));
    bar("conference cached and current",
        conference ? (current && current->ID() == id ? "current" : "cached, not current")
                   : "not cached",
        "current", conference && current && current->ID() == id);
    bar("participants joined", std::to_string(joined), std::to_string(options.joins),
        joined == options.joins);
    bar("participants left", std::to_string(left), std::to_string(options.leaves),
        left == options.leaves);
    std::string finalText;
    for (const std::string& other : others()) finalText += (finalText.empty() ? "" : " ") + other;
    std::string wanted;
    for (const std::string& other : options.finalOthers)
        wanted += (wanted.empty() ? "" : " ") + other;
    bar("the others at the end", finalText.empty() ? "none" : finalText, wanted,
        others() == options.finalOthers);
    bar("the service ran its script", settled ? "done" : "not done", "done",
        !options.serviceDone || options.serviceDone());
    return finish(settled ? std::string() : "the conference did not reach the script's end");
}

}  // namespace bridgeprobe
