// An event-port listener for device tests: a loopback address of the test's
// own, any free port, served through ONVIF_EventServer either for one
// exchange at a time or, between StartServing and StopServing, by a thread
// of its own as a host's loop serves it, with clients as many as a test opens.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/fixture.h"

class EventPortListenerTest : public DeviceTest {
  protected:
    explicit EventPortListenerTest(const char *address) : address(address) {}
    void SetUp() override;
    void TearDown() override;

    // An HTTP POST of body to path on this listener's address.
    std::string Request(const std::string &path, const std::string &body) const;
    // Sends raw bytes (nothing when empty) and serves the port until the
    // connection ends; returns what came back.
    std::string Exchange(const std::string &bytes);

    // The port served by a thread of its own, calling ONVIF_EventServer in a
    // loop as a host does, until StopServing or the end of the test.
    void StartServing();
    void StopServing();

    // A client's connection, its bytes sent; the reply is taken by Await.
    struct Pending {
        int fd = -1;
        long start_ms = 0;
    };
    struct Answer {
        std::string reply;  // what came back before the port closed
        long elapsed_ms = 0;  // from Begin
        bool closed = false;  // the port closed (or reset) within the time
    };
    Pending Begin(const std::string &bytes);
    Answer Await(Pending &pending, int timeout_ms = 15000);

    const char *address;
    int listen_fd = -1;
    sockaddr_in addr = {};

  private:
    std::atomic<bool> serving_{false};
    std::thread server_;
};

// Milliseconds of the monotonic clock.
long NowMs();
