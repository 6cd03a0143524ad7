#include "datastore/callslog/CallsLogger.h"

#include <algorithm>
#include <iterator>

#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "datastore/callslog/CallsLogFile.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/host/CallsLoggerListener.h"
#include "datastore/host/DataStoreHost.h"
#include "datastore/text/LineFile.h"

namespace {

using LogTableGuard = std::lock_guard<UniTable>;

constexpr int kReportedLinePrefix = 200;

}  // namespace

CallsLogger::CallsLogger(DataStoreHost& core, const UniStrAbstract& fileName)
    : core_(core), fileName_(fileName), logger_(UniLogger::getLogger(LOGGER_NAME)) {
    logger_->info("Creating CallsLogger");
    thread_ = new UniThread(this, UniThread::kDefaultPriority, THREAD_STACK_KB);
    thread_->setName(THREAD_NAME);
}

CallsLogger::~CallsLogger() {
    setStopRequested(true);
    thread_->stop(true);
    thread_->release();
}

void CallsLogger::setListener(CallsLoggerListener* listener) {
    LogTableGuard guard(*this);
    listener_.store(listener);
}

void CallsLogger::reportState(int state, void* context) {
    if (CallsLoggerListener* listener = listener_.load()) listener->onStateChanged(state, context);
}

// --- loading ----------------------------------------------------------------------------

bool CallsLogger::start(int mode, CallsLoggerListener* listener, void* context) {
    uint64_t ticket = 0;
    {
        LogTableGuard guard(*this);
        listener_.store(listener);
        mode_.store(mode);
        ticket = loads_.post(context);
    }
    if (ticket == 0) return false;
    // Started without the table mutex: the loader thread holds its thread's
    // run lock for as long as it runs and takes the table mutex for each
    // load, so starting it under the table mutex would take the two locks in
    // the opposite order.
    if (!thread_->start()) {
        loads_.withdraw(context);
        return false;
    }
    return loads_.waitServed(ticket);
}

void CallsLogger::setStopRequested(bool requested) {
    Runnable::setStopRequested(requested);
    if (requested) loads_.stop();
}

void CallsLogger::run() {
    void* context = nullptr;
    while (loads_.take(&context)) {
        loadOnce(context);
        loads_.served();
    }
}

void CallsLogger::loadOnce(void* context) {
    LogTableGuard guard(*this);
    state_.store(STATE_LOADING);
    reportState(STATE_LOADING, context);
    removeAll();
    bool loaded = false;
    const int mode = mode_.load();
    if (mode == MODE_SERVER) {
        loaded = loadFromServer();
        if (!loaded) {
            state_.store(STATE_SERVER_LOAD_FAILED);
            reportState(STATE_SERVER_LOAD_FAILED, context);
        }
    } else if (mode == MODE_LOCAL) {
        loaded = loadFromFile();
        if (!loaded) {
            state_.store(STATE_FILE_LOAD_FAILED);
            reportState(STATE_FILE_LOAD_FAILED, context);
        }
    }
    const int final = loaded ? STATE_LOADED : STATE_NOT_LOADED;
    state_.store(final);
    reportState(final, context);
}

void CallsLogger::clearEntries() {
    LogTableGuard guard(*this);
    while (getCount() > 0) {
        if (!UniTable::remove(records()[0])) break;
    }
}

bool CallsLogger::loadFromFile() {
    logger_->info("Loading calls log from file \"%s\".", fileName_.c_str());
    if (fileName_.isEmpty()) {
        logger_->error("Cannot load calls log, invalid filename \"%s\".", fileName_.c_str());
        return false;
    }
    LineFileReader reader(fileName_.c_str());
    if (!reader.isOpen()) return false;
    std::string_view line;
    while (true) {
        const LineFileReader::Status status = reader.next(line);
        if (status == LineFileReader::Status::END) return true;
        if (status == LineFileReader::Status::FAILED) return false;
        if (status == LineFileReader::Status::LINE && line.empty()) continue;
        LogLine* entry = status == LineFileReader::Status::LINE
                             ? CallsLogFile::parseLine(line, &core_)
                             : nullptr;
        if (entry == nullptr) {
            const int shown = static_cast<int>(std::min<size_t>(line.size(), kReportedLinePrefix));
            logger_->warn("Calls log file is corrupted at line %d: \"%.*s\"",
                          reader.getLineNumber(), shown, line.data());
            continue;
        }
        UniTable::add(entry);
        entry->release();
    }
}

bool CallsLogger::saveToFile() {
    if (mode_.load() != MODE_LOCAL) return true;
    logger_->info("Saving calls log to file \"%s\".", fileName_.c_str());
    if (fileName_.isEmpty()) {
        logger_->error("Cannot save calls log, invalid filename \"%s\".", fileName_.c_str());
        return false;
    }
    LineFileWriter writer(fileName_.c_str());
    if (writer.isOpen()) {
        LogTableGuard guard(*this);
        const Records& entries = records();
        for (int i = 0; i < entries.size(); ++i) {
            CallsLogFile::appendLine(writer.text(), *static_cast<const LogLine*>(entries[i]));
            writer.written();
        }
    }
    if (!writer.commit()) {
        logger_->error("Error writing to file \"%s\".", fileName_.c_str());
        return false;
    }
    return true;
}

bool CallsLogger::loadFromServer() {
    clearEntries();
    UniStr error;
    if (loadAllFromServer(error)) {
        if (CallsLoggerListener* listener = listener_.load()) {
            const int count = getCount();
            listener->onSynced(count, count);
        }
        return true;
    }
    logger_->info("Cannot get load all log lines via the client API: %s", error.c_str());
    clearEntries();
    return false;
}

// --- changes ------------------------------------------------------------------------------

bool CallsLogger::add(UniRecord* record) {
    LogLine* entry = dynamic_cast<LogLine*>(record);
    if (entry == nullptr) return false;
    LogTableGuard guard(*this);
    if (state_.load() != STATE_LOADED) return false;
    const int mode = mode_.load();
    if (mode == MODE_SERVER) {
        if (!entry->getServerIndex().isEmpty()) return false;
        entry->setServerIndex(UniStr(NEW_INDEX));
        UniStr index(NEW_INDEX);
        UniStr error;
        if (!saveOnServer(entry, index, error)) {
            logger_->error("Cannot save log line \"%s\" to server: %s.",
                           entry->getServerIndex().c_str(), error.c_str());
            entry->setServerIndex(UniStr());
            return false;
        }
        entry->setServerIndex(index);
        const long long key = index.toInt64(10);
        if (key != 0) entry->setKey(key);
    } else if (mode != MODE_LOCAL) {
        return false;
    }
    if (!UniTable::add(entry)) return false;
    if (getCount() > maxEntries_) {
        // The oldest entry goes, on the service too in mode 2.
        UniRecord* oldest = getAt(0);
        remove(oldest);
        oldest->release();
    }
    if (CallsLoggerListener* listener = listener_.load()) listener->onEntryCreated(entry);
    return saveToFile();
}

bool CallsLogger::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    LogLine* oldEntry = dynamic_cast<LogLine*>(oldRecord);
    LogLine* newEntry = dynamic_cast<LogLine*>(newRecord);
    if (oldEntry == nullptr || newEntry == nullptr) return false;
    LogTableGuard guard(*this);
    if (state_.load() != STATE_LOADED || mode_.load() != MODE_SERVER) return false;
    newEntry->setServerIndex(oldEntry->getServerIndex());
    UniStr index = newEntry->getServerIndex();
    if (index.isEmpty()) return false;
    UniStr error;
    // The local entry changes only when the service took the update.
    if (!saveOnServer(newEntry, index, error)) return false;
    newEntry->setKey(oldEntry->key());
    if (!UniTable::replace(oldEntry, newEntry)) return false;
    if (CallsLoggerListener* listener = listener_.load()) listener->onEntryUpdated(newEntry);
    saveToFile();
    return true;
}

bool CallsLogger::remove(UniRecord* record) {
    LogLine* entry = dynamic_cast<LogLine*>(record);
    if (entry == nullptr) return false;
    LogTableGuard guard(*this);
    if (state_.load() != STATE_LOADED) return false;
    const int mode = mode_.load();
    if (mode == MODE_SERVER) {
        const UniStr index = entry->getServerIndex();
        if (index.isEmpty()) return false;
        UniStr error;
        if (!deleteOnServer(index, error)) {
            logger_->error("Failed to delete LogLine %s. TCS Error: %s.", index.c_str(),
                           error.c_str());
            return false;
        }
    } else if (mode != MODE_LOCAL) {
        return false;
    }
    entry->addRef();
    bool result = false;
    if (UniTable::remove(entry)) {
        if (CallsLoggerListener* listener = listener_.load()) listener->onEntryDeleted(entry);
        result = saveToFile();
    }
    entry->release();
    return result;
}

bool CallsLogger::removeAll() {
    bool deletedAll = false;
    if (state_.load() == STATE_LOADED && mode_.load() == MODE_SERVER) {
        UniStr error;
        deletedAll = deleteAllOnServer(error);
        if (!deletedAll) {
            logger_->info(
                "Cannot remove all log lines via the client API: %s; falling back to "
                "single remove API",
                error.c_str());
        }
    }
    LogTableGuard guard(*this);
    const int state = state_.load();
    if (state == STATE_NOT_LOADED) return false;
    bool serviceRefused = false;
    while (getCount() > 0) {
        LogLine* entry = static_cast<LogLine*>(records()[0]);
        if (!deletedAll && state_.load() == STATE_LOADED && mode_.load() == MODE_SERVER &&
            !entry->getServerIndex().isEmpty()) {
            UniStr error;
            if (!deleteOnServer(entry->getServerIndex(), error)) {
                logger_->error(
                    "Failed to delete call log line from server, error returned by "
                    "server \"%s\".",
                    error.c_str());
                serviceRefused = true;
                break;
            }
        }
        if (!UniTable::remove(entry)) break;
    }
    bool saved = true;
    if (state != STATE_LOADING) {
        if (CallsLoggerListener* listener = listener_.load()) listener->onAllDeleted();
        saved = saveToFile();
    }
    return !serviceRefused && saved;
}

// --- changes the service announced -------------------------------------------------------

bool CallsLogger::addNotified(LogLine* entry) {
    if (entry == nullptr) return false;
    LogTableGuard guard(*this);
    if (state_.load() != STATE_LOADED) return false;
    if (!UniTable::add(entry)) return false;
    if (CallsLoggerListener* listener = listener_.load()) listener->onEntryCreated(entry);
    return saveToFile();
}

bool CallsLogger::replaceNotified(LogLine* stored, LogLine* entry) {
    if (stored == nullptr || entry == nullptr) return false;
    LogTableGuard guard(*this);
    if (state_.load() != STATE_LOADED) return false;
    entry->setKey(stored->key());
    if (!UniTable::replace(stored, entry)) return false;
    if (CallsLoggerListener* listener = listener_.load()) listener->onEntryUpdated(entry);
    return saveToFile();
}

bool CallsLogger::removeNotified(LogLine* entry) {
    if (entry == nullptr) return false;
    LogTableGuard guard(*this);
    const int state = state_.load();
    if (state != STATE_LOADING && state != STATE_LOADED) return false;
    const int64_t key = entry->key();
    LogLine* stored = static_cast<LogLine*>(find(&key));
    bool removed = stored != nullptr && UniTable::remove(stored);
    if (state == STATE_LOADING) {
        removed = true;
    } else if (removed) {
        if (CallsLoggerListener* listener = listener_.load()) listener->onEntryDeleted(stored);
        removed = saveToFile();
    }
    if (stored != nullptr) stored->release();
    return removed;
}
