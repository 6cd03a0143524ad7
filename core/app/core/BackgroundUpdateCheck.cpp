#include "app/core/BackgroundUpdateCheck.h"

#include <system_error>

void BackgroundUpdateCheck::start(std::function<uint64_t()> check) {
    inlineResult_ |= take();
    try {
        pending_ = std::async(std::launch::async, check);
    } catch (const std::system_error&) {
        // No thread to be had: the start-up waits for the check, as it would
        // without a worker.
        inlineResult_ |= check();
    }
}

uint64_t BackgroundUpdateCheck::take() {
    uint64_t bits = inlineResult_;
    inlineResult_ = 0;
    if (pending_.valid()) bits |= pending_.get();
    return bits;
}
