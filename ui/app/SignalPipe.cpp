#include "ui/app/SignalPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QSocketNotifier>
#include <map>

namespace {

int gPipe[2] = {-1, -1};
std::map<int, struct sigaction> gPreviousActions;

void writeSignal(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    // A full pipe already holds a request: nothing is lost by dropping this.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::initializer_list<int> caught, Action action)
    : signals_(caught), action_(std::move(action)) {
    if (gPipe[0] >= 0 || ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ownsPipe_ = true;
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    struct sigaction handler = {};
    handler.sa_handler = writeSignal;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    installed_ = true;
    for (const int sig : signals_) {
        struct sigaction previous = {};
        if (::sigaction(sig, &handler, &previous) != 0) {
            installed_ = false;
            continue;
        }
        gPreviousActions[sig] = previous;
    }
}

SignalPipe::~SignalPipe() {
    if (!ownsPipe_) return;
    for (const auto& [sig, previous] : gPreviousActions) ::sigaction(sig, &previous, nullptr);
    gPreviousActions.clear();
    notifier_.reset();
    for (int& fd : gPipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

void SignalPipe::drain() {
    unsigned char numbers[16];
    for (;;) {
        const ssize_t n = ::read(gPipe[0], numbers, sizeof(numbers));
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (action_) action_(numbers[i]);
        }
    }
}
