#include "platform/coreaudio/PulseBackend.h"

#include "platform/coreaudio/pulse/PulseBackendImpl.h"
#include "platform/coreaudio/pulse/PulseConnection.h"
#include "platform/coreaudio/pulse/PulseOtherPlayback.h"

// The classes behind these entry points live in pulse/, one to a file, in
// coreaudio::detail: nothing outside this folder names them.
namespace coreaudio {

std::unique_ptr<Backend> createPulseBackend() {
    return std::make_unique<detail::PulseBackendImpl>();
}

std::unique_ptr<OtherPlayback> createPulseOtherPlayback() {
    return std::make_unique<detail::PulseOtherPlayback>();
}

bool pulseServerReachable(int timeoutMs) {
    (void)timeoutMs;
    detail::PulseConnection connection;
    return connection.ensure();
}

}  // namespace coreaudio
