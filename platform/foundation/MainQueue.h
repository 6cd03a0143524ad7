#pragma once

#include <functional>

namespace fnd {

// The main thread's queue of work: the closures run one at a time on the
// thread that runs the application's event loop (the thread that made the
// QCoreApplication; before there is one, the thread that started the
// process).
//
// Threads: async and postOnMain from any thread. Closures run in the order
// they were queued (so each thread's in the order it posted them); each pass
// of the loop runs those queued before it began.
// Posting never blocks and never runs the closure inside the caller's stack,
// except postOnMain on the main thread, which runs it at once.
//
// Without an application object a posted closure cannot run: it is dropped
// with a log line.
class MainQueue {
public:
    using Work = std::function<void()>;

    static bool isMainThread();
    // Queues the closure for a later pass of the main thread's event loop,
    // also when called on the main thread.
    static void async(Work work);
    // On the main thread: runs the closure at once. Elsewhere: as async.
    static void postOnMain(Work work);
};

}  // namespace fnd
