// The event-port listener: the server runs on a thread of its own while the
// test's end reads the reply, with a bounded wait so a test never hangs.
#include "tests/support/event_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "frame/onvif_server.h"

// Gives a device test a TCP listener and plays both ends of a connection to it. SetUp opens the
// socket and stores its bound address in addr, which Begin connects to; Await then collects the
// reply. Exchange does both in one call, running a temporary serving loop unless the StartServing
// thread is already at work. Both loops use the same listen_fd and dc.
long NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void EventPortListenerTest::SetUp() {
    DeviceTest::SetUp();
    listen_fd = ListenTcp(address);
    ASSERT_GE(listen_fd, 0) << "cannot listen on " << address;
    listen(listen_fd, 256);  // room for the many clients of a test at once
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listen_fd, (sockaddr *)&addr, &len), 0);
}

void EventPortListenerTest::TearDown() {
    // The serving thread uses listen_fd and dc, so it is joined before the event server, the
    // socket and the base fixture go.
    StopServing();
    ONVIF_EventServerUnInit();
    if (listen_fd >= 0) close(listen_fd);
    DeviceTest::TearDown();
}

std::string EventPortListenerTest::Request(const std::string &path, const std::string &body) const {
    return "POST " + path + " HTTP/1.1\r\nHost: " + address +
           "\r\nContent-Type: application/soap+xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

void EventPortListenerTest::StartServing() {
    if (serving_) return;
    // Set before the thread starts: a loop that read false first would end without serving.
    serving_ = true;
    server_ = std::thread([this] {
        while (serving_) ONVIF_EventServer(listen_fd, &dc);
    });
}

void EventPortListenerTest::StopServing() {
    if (!serving_) return;
    serving_ = false;
    // The flag is read between calls, so this waits until the current ONVIF_EventServer call
    // returns.
    server_.join();
}

EventPortListenerTest::Pending EventPortListenerTest::Begin(const std::string &bytes) {
    Pending p;
    p.start_ms = NowMs();
    p.fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(p.fd, (sockaddr *)&addr, sizeof addr), 0);
    if (!bytes.empty()) EXPECT_EQ(send(p.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    return p;
}

EventPortListenerTest::Answer EventPortListenerTest::Await(Pending &p, int timeout_ms) {
    Answer a;
    char buf[4096];
    // The deadline runs from Begin: with 15000 ms allowed and 2000 already gone, 13000 remain
    // here.
    for (long until = p.start_ms + timeout_ms;;) {
        long left = until - NowMs();
        pollfd q = {p.fd, POLLIN, 0};
        if (left <= 0 || poll(&q, 1, (int)left) <= 0) break;
        ssize_t r = read(p.fd, buf, sizeof buf);
        // End of stream and a read error both count as closed; a timeout leaves closed false.
        if (r <= 0) {
            a.closed = true;
            break;
        }
        a.reply.append(buf, (size_t)r);
    }
    a.elapsed_ms = NowMs() - p.start_ms;
    close(p.fd);
    p.fd = -1;
    return a;
}

std::string EventPortListenerTest::Exchange(const std::string &bytes) {
    if (serving_) {
        Pending p = Begin(bytes);
        return Await(p, 8000).reply;
    }
    Pending p = Begin(bytes);
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) ONVIF_EventServer(listen_fd, &dc);
    });
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd q = {p.fd, POLLIN, 0};
        // The 8000 ms apply to each wait anew, not to the whole exchange.
        if (poll(&q, 1, 8000) <= 0) break;
        ssize_t r = read(p.fd, buf, sizeof buf);
        if (r <= 0) break;
        reply.append(buf, (size_t)r);
    }
    done = true;
    server.join();
    close(p.fd);
    return reply;
}
