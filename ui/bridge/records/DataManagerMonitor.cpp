/*
 * A function-local static builds the mutex once, on first use, thread-safely.
 */
#include "ui/bridge/records/DataManagerMonitor.h"

namespace bridge {

std::recursive_mutex& DataManagerMonitor::mutex() {
    static std::recursive_mutex monitor;
    return monitor;
}

}  // namespace bridge
