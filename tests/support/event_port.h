// An event-port listener for device tests: a loopback address of the test's
// own, any free port, and one exchange at a time served through
// ONVIF_EventServer.
#pragma once

#include <netinet/in.h>

#include <string>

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

    const char *address;
    int listen_fd = -1;
    sockaddr_in addr = {};
};
