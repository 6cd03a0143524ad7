#include "ui/bridge/hosting/CoreHosting.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringDecoder>
#include <cerrno>
#include <thread>

#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrList.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "ui/bridge/wire/ChatRecords.h"

namespace bridge {

// The core's listener: passes what the pump delivers to its hosting facade.
class JSONListenerInternal : public TaveshCoreJSONListener {
public:
    JSONListenerInternal(TaveshCoreSDK* owner, CoreDeliveryTarget* target)
        : owner_(owner), target_(target) {}
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        if (TaveshCoreSDK* owner = owner_.load())
            owner->eventReceived(*this, name.c_str(), text.c_str());
    }
    void responseReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        if (TaveshCoreSDK* owner = owner_.load()) {
            owner->responseReceived(*this, name.c_str(), text.c_str());
        }
    }
    CoreDeliveryTarget* target() const { return target_.load(); }
    void detach() {
        owner_.store(nullptr);
        target_.store(nullptr);
    }

private:
    std::atomic<TaveshCoreSDK*> owner_;
    std::atomic<CoreDeliveryTarget*> target_;
};

namespace {

UniLogger* hostingLog(const char* category) {
    return UniLogger::getLogger(category);
}

// The hosting's process-wide state; the shared pointers are read without the
// hosting mutex on every command, so each is guarded on its own.
struct HostingState {
    std::recursive_mutex mutex;
    SharedSlot<CoreJSONWrapper> wrapper;
    SharedSlot<TaveshCoreSDK> facade;
    bool logFilesPrepared = false;
    std::atomic<bool> initialised{false};
};

HostingState& hosting() {
    static HostingState* state = new HostingState;
    return *state;
}

// Shared by every channel of the process and never replaced.
ArcHandler* resourceArchive(const QString& libraryPath) {
    static ArcHandler* archive = new ArcHandlerFileSys(libraryPath.toUtf8().constData());
    return archive;
}

bool makePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path)) return false;
    return QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// "[QUENBIT]" in the core's configuration becomes "[KORVANTA]", through a
// temporary file renamed over the old one; a text that is not UTF-8 is left.
void rewriteConfiguration(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    file.close();
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError() || !text.contains(QLatin1String("[QUENBIT]"))) return;
    text.replace(QLatin1String("[QUENBIT]"), QLatin1String("[KORVANTA]"));
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray encoded = text.toUtf8();
    if (out.write(encoded) != encoded.size()) {
        out.cancelWriting();
        return;
    }
    out.commit();
}

void prepareLogFiles(const QString& base) {
    fnd::SystemLog::write(QStringLiteral("Initializing log files"));
    makePrivateFolder(base);
    const QString configuration = TaveshSDK::configurationFile();
    if (QFileInfo::exists(configuration)) {
        rewriteConfiguration(configuration);
    } else {
        makePrivateFolder(QFileInfo(configuration).path());
    }
    const QString console = base + QStringLiteral("/console.log");
    const QString previous = base + QStringLiteral("/previous.log");
    if (QFileInfo::exists(previous) && !QFile::remove(previous)) {
        fnd::SystemLog::write(
            QStringLiteral("failed to remove %1 -- %2").arg(previous, qt_error_string(errno)));
    }
    if (QFileInfo::exists(console) && !QFile::rename(console, previous)) {
        fnd::SystemLog::write(QStringLiteral("failed to move %1 to %2 -- %3")
                                  .arg(console, previous, qt_error_string(errno)));
    }
}

}  // namespace

QString TaveshSDK::processName() {
    return QString::fromLocal8Bit(program_invocation_short_name);
}

QString TaveshSDK::baseFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + '/' +
           processName();
}

QString TaveshSDK::configurationFile() {
    // The file the core's store loads (its own folders and product name),
    // so the rewrite reaches the configuration the core reads.
    CorePaths paths(hostingLog("TaveshSDK"));
    paths.loadWhiteLabel();
    return QString::fromUtf8(paths.getFilePath(CorePaths::FILE_CFG).c_str());
}

CoreJSONWrapper::CoreJSONWrapper(const QString& libraryPath)
    : logger_(hostingLog("tavios.CoreJSONWrapper")),
      coreJSON_(std::make_unique<TaveshCoreJSON>(1, "Tavesh", resourceArchive(libraryPath))) {}

CoreJSONWrapper::CoreJSONWrapper(std::unique_ptr<TaveshCoreJSON> channel)
    : logger_(hostingLog("tavios.CoreJSONWrapper")),
      coreJSON_(std::move(channel)),
      coreStarted_(coreJSON_ && coreJSON_->isStarted()) {}

CoreJSONWrapper::~CoreJSONWrapper() = default;

void CoreJSONWrapper::startCore() {
    if (!coreJSON_ || coreStarted_) return;
    char program[] = "Tavesh";
    char* argv[] = {program, nullptr};
    coreJSON_->start(0, argv);
    coreStarted_ = true;
}

void CoreJSONWrapper::stopCore() {
    if (!coreJSON_) return;
    if (coreStarted_) {
        coreJSON_->stop();
        coreStarted_ = false;
    }
    coreJSON_.reset();
}

void CoreJSONWrapper::abandonCore() {
    (void)coreJSON_.release();
    coreStarted_ = false;
}

TaveshCoreSDK::TaveshCoreSDK(std::shared_ptr<CoreJSONWrapper> wrapper)
    : logger_(hostingLog("TaveshCoreSDK")), wrapper_(std::move(wrapper)) {}

TaveshCoreSDK::~TaveshCoreSDK() {
    releaseListeners();
}

int TaveshCoreSDK::registerListener(CoreDeliveryTarget* target) {
    const auto wrapper = wrapper_.load();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) return -1;
    std::lock_guard<std::recursive_mutex> guard(dictionaryMutex_);
    releaseListeners();
    auto* listener = new JSONListenerInternal(this, target);
    const int appID = wrapper->getCoreJSON()->registerListener(listener);
    listeners_[appID] = listener;
    return appID;
}

void TaveshCoreSDK::releaseListeners() {
    std::lock_guard<std::recursive_mutex> guard(dictionaryMutex_);
    const auto wrapper = wrapper_.load();
    for (auto& [appID, listener] : listeners_) {
        logger_->debug("Unregistering listener for appID: %d", appID);
        // The pump holds its lock while it delivers: once this returns, no
        // delivery to the listener runs or will run.
        listener->detach();
        if (wrapper && wrapper->getCoreJSON() != nullptr) {
            wrapper->getCoreJSON()->unregisterListener(listener);
        }
        listener->release();
    }
    listeners_.clear();
}

void TaveshCoreSDK::unregisterListener(CoreDeliveryTarget* target) {
    if (target == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(dictionaryMutex_);
    const auto wrapper = wrapper_.load();
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        if (it->second->target() != target) continue;
        logger_->info("Unregistering intenal listener and preparing to remove wrapper");
        JSONListenerInternal* listener = it->second;
        listener->detach();
        if (wrapper && wrapper->getCoreJSON() != nullptr) {
            wrapper->getCoreJSON()->unregisterListener(listener);
        }
        listener->release();
        listeners_.erase(it);
        return;
    }
}

bool TaveshCoreSDK::start() {
    const auto wrapper = wrapper_.load();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) {
        logger_->warn("start: invalid wrapper returning false");
        return false;
    }
    if (wrapper->getCoreJSON()->isStarted()) {
        logger_->debug("start: Core already started");
        return true;
    }
    logger_->debug("start: Starting core");
    char program[] = "Tavesh";
    char* argv[] = {program, nullptr};
    return wrapper->getCoreJSON()->start(0, argv);
}

void TaveshCoreSDK::stop() {
    const auto wrapper = wrapper_.load();
    if (!wrapper || wrapper->getCoreJSON() == nullptr || !wrapper->getCoreJSON()->isStarted()) {
        return;
    }
    logger_->debug("Unregister listeners...");
    releaseListeners();
    TaveshCoreJSON* channel = wrapper->getCoreJSON();
    if (!channel->isCoreUninitialized()) {
        channel->stop();
        logger_->debug("Waiting for core to complete quit procedure...");
        const auto deadline = std::chrono::steady_clock::now() + stopWaitLimit_;
        while (!channel->isCoreUninitialized()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // A core that never finishes would hang the interface; its
                // channel, with no listener left, is given up undestroyed.
                logger_->error(
                    "Core did not complete its quit procedure within %lld ms; "
                    "abandoning its channel",
                    static_cast<long long>(stopWaitLimit_.count()));
                wrapper->abandonCore();
                break;
            }
            std::this_thread::sleep_for(
                std::min(STOP_POLL_INTERVAL, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()) +
                                                 std::chrono::milliseconds(1)));
        }
    }
    logger_->debug("Recycling core");
    wrapper_.store(TaveshSDK::recycleCore());
}

void TaveshCoreSDK::processCommand(const QByteArray& text) {
    const auto wrapper = wrapper_.load();
    if (wrapper && wrapper->getCoreJSON() != nullptr) {
        wrapper->getCoreJSON()->processCommand(
            std::string_view(text.constData(), size_t(text.size())));
    }
}

QString TaveshCoreSDK::encryptString(const QString& text) {
    const auto wrapper = wrapper_.load();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) return QString();
    return QString::fromUtf8(
        wrapper->getCoreJSON()->encryptString(UniStr(text.toUtf8().constData())).c_str());
}

QString TaveshCoreSDK::decryptString(const QString& text) {
    const auto wrapper = wrapper_.load();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) return QString();
    return QString::fromUtf8(
        wrapper->getCoreJSON()->decryptString(UniStr(text.toUtf8().constData())).c_str());
}

void TaveshCoreSDK::notifyIdle(bool idle, unsigned idleMillis) {
    const auto wrapper = TaveshSDK::sharedCore();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) return;
    wrapper->getCoreJSON()->notifyIdle(idle, static_cast<int>(idleMillis));
    wrapper->getCoreJSON()->setPublishBlocked(idle);
}

void TaveshCoreSDK::eventReceived(JSONListenerInternal& listener, const char* name,
                                  const char* json) {
    logger_->debug("eventReceived: called");
    if (name == nullptr || json == nullptr) {
        logger_->warn("Invalid parameters in eventReceived");
        return;
    }
    CoreDeliveryTarget* target = listener.target();
    if (target == nullptr) {
        logger_->warn("Wrapper TaveshCoreSDKListener in eventReceived is null for appID: %d",
                      listener.getAppID());
        return;
    }
    target->onEvent(QString::fromUtf8(name), QByteArray(json));
}

void TaveshCoreSDK::responseReceived(JSONListenerInternal& listener, const char* name,
                                     const char* json) {
    logger_->debug("responseReceived: called");
    if (name == nullptr || json == nullptr) {
        logger_->warn("Invalid parameters in responseReceived");
        return;
    }
    CoreDeliveryTarget* target = listener.target();
    if (target == nullptr) {
        logger_->warn("Wrapper TaveshCoreSDKListener in responseReceived is null for appID: %d",
                      listener.getAppID());
        return;
    }
    target->onResponse(QString::fromUtf8(name), QByteArray(json));
}

std::shared_ptr<CoreJSONWrapper> TaveshSDK::sharedCore() {
    HostingState& state = hosting();
    if (auto wrapper = state.wrapper.load()) return wrapper;
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    if (auto wrapper = state.wrapper.load()) return wrapper;
    const QString base = baseFolder();
    if (!state.logFilesPrepared) {
        prepareLogFiles(base);
        state.logFilesPrepared = true;
    }
    const QString resources = fnd::Bundle::main().resourcePath();
    if (!state.initialised.load()) {
        UniLogger::setLogRoot(UniPath(base.toUtf8().constData()));
        UniStrList candidates;
        candidates.addCString((resources + QStringLiteral("/unilog.cfg")).toUtf8().constData());
        UniLogger::initFromFiles(candidates);
    }
    hostingLog("TaveshSDK")->debug("Creating CoreJSONWrapper");
    auto wrapper = std::make_shared<CoreJSONWrapper>(resources);
    state.wrapper.store(wrapper);
    return wrapper;
}

std::shared_ptr<TaveshCoreSDK> TaveshSDK::sharedCoreSDK() {
    HostingState& state = hosting();
    if (auto facade = state.facade.load()) return facade;
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    if (auto facade = state.facade.load()) return facade;
    auto wrapper = sharedCore();
    if (!wrapper || wrapper->getCoreJSON() == nullptr) return nullptr;
    auto facade = std::make_shared<TaveshCoreSDK>(wrapper);
    state.facade.store(facade);
    return facade;
}

std::shared_ptr<CoreJSONWrapper> TaveshSDK::recycleCore() {
    HostingState& state = hosting();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    state.wrapper.store(nullptr);
    return sharedCore();
}

bool TaveshSDK::initSDK() {
    if (!sharedCore()) return false;
    hostingLog("TaveshSDK")->info("TaveshSDK initialization complete");
    hosting().initialised.store(true);
    ChatCipher::install([](const QString& text) {
        const auto facade = TaveshSDK::getTaveshCoreSDK();
        return facade ? facade->decryptString(text) : text;
    });
    return true;
}

bool TaveshSDK::uninitSDK() {
    HostingState& state = hosting();
    if (auto facade = state.facade.load()) facade->stop();
    if (auto wrapper = state.wrapper.load()) wrapper->stopCore();
    std::lock_guard<std::recursive_mutex> guard(state.mutex);
    state.initialised.store(false);
    state.wrapper.store(nullptr);
    state.facade.store(nullptr);
    return true;
}

std::shared_ptr<TaveshCoreSDK> TaveshSDK::getTaveshCoreSDK() {
    if (!hosting().initialised.load()) {
        hostingLog("TaveshSDK")->warn("Core not valid");
        return nullptr;
    }
    return sharedCoreSDK();
}

}  // namespace bridge
