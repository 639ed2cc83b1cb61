// A meeting point for a fixed number of threads that blocks while it waits:
// a thread spinning on a flag takes the processor from the very threads it
// waits for, which on a busy machine or under an emulator costs minutes.
// Reusable: the parties meet again at the next Wait. A party that never
// comes breaks the barrier after the time given, so a test fails instead of
// hanging; every later Wait then returns false at once.
#pragma once

#include <condition_variable>
#include <mutex>

class Barrier {
  public:
    explicit Barrier(int parties, int within_ms = 60000) : parties_(parties), within_ms_(within_ms) {}
    // true once every party has come to this meeting; false when it broke.
    bool Wait();

  private:
    std::mutex mu_;
    std::condition_variable all_came_;
    const int parties_, within_ms_;
    int waiting_ = 0;
    unsigned long meeting_ = 0;
    bool broken_ = false;
};
