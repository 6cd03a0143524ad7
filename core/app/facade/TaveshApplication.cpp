#include "app/facade/TaveshApplication.h"

#include <unistd.h>

#include <cstdlib>

#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "base/event/EvEvent.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/time/UniTimer.h"

TaveshApplication::TaveshApplication(const UniStr& name)
    : logger_(UniLogger::getLogger(kLoggerName)), name_(name) {
    core_ = std::make_unique<TaveshCore>(this);
    fifoPath_ = buildFifoPath();
}

TaveshApplication::~TaveshApplication() {
    logger_->info("Destroying.");
    core_.reset();
    logger_->info("Application terminated.");
}

UniStr TaveshApplication::buildFifoPath() const {
    UniStrBuf path;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        path.append(runtime);
        if (path.length() > 0 && path.c_str()[path.length() - 1] != '/') path.append('/');
    } else {
        path.append("/tmp/");
    }
    path.append(FIFO_PREFIX);
    path.append(core_->getProductName());
    path.append(FIFO_INFIX);
    path.appendFormat("%u", static_cast<unsigned>(getuid()));
    return UniStr(path);
}

UniStr TaveshApplication::getBundleResourcePath(const char* name) {
    return CorePaths::getBundleResourcePath(name);
}

void TaveshApplication::onEvent(EvEvent* event) {
    if (event == nullptr || event->getDescriptor() == nullptr) return;
    if (event->getDescriptor()->getId() != UniTimerEvDesc::kId) return;
    onTimer(static_cast<UniTimer*>(event->getSource()));
}
