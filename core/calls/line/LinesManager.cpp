#include "calls/line/LinesManager.h"

#include "base/logging/UniLogger.h"
#include "callcontrol/call/TlcCall.h"

LinesManager::LinesManager(CallCore* core, int lineCount)
    : core_(core), logger_(UniLogger::getLogger("LinesManager")) {
    logger_->debug("Creating %d line controllers.", lineCount);
    lines_.reserve(lineCount > 0 ? static_cast<size_t>(lineCount) : 0);
    for (int i = 0; i < lineCount; ++i)
        lines_.push_back(UniRef<LineController>::adopt(new LineController(this, i)));
}

LinesManager::~LinesManager() {
    // A thread still inside a search or an allocation leaves first.
    mutex_.lock();
    mutex_.unlock();
    lines_.clear();
}

UniRef<LineController> LinesManager::getLineController(int index) const {
    if (index < 0 || index >= getNumLines()) return nullptr;
    return lines_[static_cast<size_t>(index)];
}

UniRef<LineController> LinesManager::findLineController(const TlcCall* call) {
    std::lock_guard<UniMutex> guard(mutex_);
    for (const UniRef<LineController>& line : lines_)
        if (line->ownsCall(call)) return line;
    return nullptr;
}

int LinesManager::allocateLine(TlcCall* call, int requestedLine, bool force) {
    std::lock_guard<UniMutex> guard(mutex_);
    LineController* candidate = nullptr;
    for (const UniRef<LineController>& line : lines_) {
        const int index = line->getLineIndex();
        const UniRef<CallHandler> primary = line->getCallHandler();
        if (primary) {
            if (line->isPrimaryCall(call)) return index;
            if (force && index == requestedLine) {
                line->deallocate(false);
                candidate = line.get();
            }
            continue;
        }
        if (!candidate && (requestedLine == -1 || requestedLine == index)) candidate = line.get();
    }
    if (!candidate) return -1;
    return candidate->allocate(call) ? candidate->getLineIndex() : -1;
}

bool LinesManager::allocateTransferCall(TlcCall* parent, TlcCall* call) {
    const UniRef<LineController> line = findLineController(parent);
    if (!line) {
        logger_->debug("Could not find line controller for transferred call \"%s\".",
                       parent ? parent->getName().c_str() : "");
        return false;
    }
    return line->allocateTransferCall(call);
}

bool LinesManager::allocateReplacingCall(TlcCall* replaced, TlcCall* call) {
    const UniRef<LineController> line = findLineController(replaced);
    if (!line) {
        logger_->debug("Could not find line controller for replaced call \"%s\".",
                       replaced ? replaced->getName().c_str() : "");
        return false;
    }
    return line->allocateReplacingCall(call);
}

bool LinesManager::allocateRedirectedCall(TlcCall* parent, TlcCall* call) {
    const UniRef<LineController> line = findLineController(parent);
    if (!line) {
        logger_->debug("Could not find line controller for redirected call \"%s\".",
                       parent ? parent->getName().c_str() : "");
        return false;
    }
    return line->allocateRedirectedCall(call);
}

void LinesManager::setDisconnectFilter(CallDisconnectFilter* filter) {
    std::lock_guard<std::mutex> guard(filterMutex_);
    filter_ = UniRef<CallDisconnectFilter>(filter);
}

UniRef<CallDisconnectFilter> LinesManager::getDisconnectFilter() const {
    std::lock_guard<std::mutex> guard(filterMutex_);
    return filter_;
}
