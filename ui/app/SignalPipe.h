#pragma once

#include <QtCore/QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// A termination signal read on the main loop: the handler only writes the
// signal's number into a pipe (async-signal-safe), and the pipe's reader
// runs the action on the main thread, where the quit sequence lives. One
// object for the process; the signals' previous actions come back when it
// goes.
class SignalPipe : public QObject {
public:
    using Action = std::function<void(int signal)>;

    // Catches the given signals (SIGTERM, ...); false when the pipe cannot
    // be made or one cannot be caught.
    SignalPipe(std::initializer_list<int> caught, Action action);
    ~SignalPipe() override;
    bool installed() const { return installed_; }

private:
    void drain();

    std::vector<int> signals_;
    Action action_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
    bool ownsPipe_ = false;
};
