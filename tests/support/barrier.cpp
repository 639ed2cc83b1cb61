// The blocking meeting point of tests/support/barrier.h.
#include "tests/support/barrier.h"

#include <chrono>

// Under one mutex, the last arrival resets the count, advances the meeting number and wakes the
// others, who leave once it differs from the number they saw; a timeout breaks it.
bool Barrier::Wait() {
    std::unique_lock<std::mutex> hold(mu_);
    if (broken_) return false;
    if (++waiting_ == parties_) {
        waiting_ = 0;
        meeting_++;
        all_came_.notify_all();
        return true;
    }
    const unsigned long mine = meeting_;
    if (all_came_.wait_for(hold, std::chrono::milliseconds(within_ms_),
                           [&] { return meeting_ != mine || broken_; }) &&
        meeting_ != mine)
        return true;
    broken_ = true;
    all_came_.notify_all();
    return false;
}
