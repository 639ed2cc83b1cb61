// The event-port listener: the server runs on a thread of its own while the
// test's end reads the reply, with a bounded wait so a test never hangs.
#include "tests/support/event_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "frame/onvif_server.h"

// Runs a client and ONVIF_EventServer against each other inside one test process. SetUp binds a
// free port and reads it back into addr, which Exchange needs to connect. Exchange connects and
// sends before the server thread starts, and the listen backlog holds the connection until the
// server accepts it. The reply loop then reads until the connection closes, a read fails or 8
// seconds pass without data.
void EventPortListenerTest::SetUp() {
    DeviceTest::SetUp();
    listen_fd = ListenTcp(address);
    ASSERT_GE(listen_fd, 0) << "cannot listen on " << address;
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listen_fd, (sockaddr *)&addr, &len), 0);
}

void EventPortListenerTest::TearDown() {
    ONVIF_EventServerUnInit();
    if (listen_fd >= 0) close(listen_fd);
    DeviceTest::TearDown();
}

std::string EventPortListenerTest::Request(const std::string &path, const std::string &body) const {
    return "POST " + path + " HTTP/1.1\r\nHost: " + address +
           "\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

std::string EventPortListenerTest::Exchange(const std::string &bytes) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
    if (!bytes.empty()) EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) ONVIF_EventServer(listen_fd, &dc);
    });
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 8000) <= 0) break;
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        reply.append(buf, (size_t)r);
    }
    // The flag is tested between ONVIF_EventServer calls, so join waits for the call in progress
    // to return.
    done = true;
    server.join();
    close(fd);
    return reply;
}
