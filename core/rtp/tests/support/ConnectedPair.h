#pragma once

// Header-only, so that benchmarks (which do not link the test support
// sources) can end their session pairs the same way the tests do.
namespace rtp_test {

// Ends two sessions whose writes reach each other: closes both first (which
// waits for the work they run), then takes the peers away, so that neither
// writes into a released session, and releases both. Closing a session that
// is already closed does nothing.
template <typename Session>
void closeConnectedPair(Session* a, Session* b) {
    a->close();
    b->close();
    a->setPeer(nullptr);
    b->setPeer(nullptr);
    a->release();
    b->release();
}

}  // namespace rtp_test
