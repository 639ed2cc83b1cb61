// What the event tests share: a device fixture with an event-port listener
// on a loopback address of the test's own, served through ONVIF_EventServer
// for one exchange at a time, and the request bodies and reply readers of
// the event operations. Every event-port reply is checked against the schemas.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/host.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

struct EventReply {
    int status = 0;     // 0 when nothing came back
    std::string raw;
};

class EventPortFixture : public DeviceTest {
  protected:
    explicit EventPortFixture(const char *address) : address_(address) {}

    void SetUp() override {
        DeviceTest::SetUp();
        setenv("TZ", "UTC0", 1);  // absolute times convert as local time
        tzset();
        listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address_, &a.sin_addr);
        ASSERT_EQ(bind(listen_fd_, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(listen_fd_, 4), 0);
        socklen_t len = sizeof addr_;
        getsockname(listen_fd_, (sockaddr *)&addr_, &len);
    }
    void TearDown() override {
        ONVIF_EventServerUnInit();
        close(listen_fd_);
        DeviceTest::TearDown();
    }

    // One request on the event port, path as the HTTP request path.
    EventReply PostEvent(const std::string &path, const std::string &body, bool with_token = true) {
        return PostEnvelope(path, with_token ? AuthEnvelope(body) : Envelope(body));
    }
    EventReply PostEnvelope(const std::string &path, const std::string &envelope) {
        std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + address_ +
                              "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                              std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(fd, (sockaddr *)&addr_, sizeof addr_), 0);
        EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
        std::atomic<bool> done{false};
        std::thread server([&] {
            while (!done) ONVIF_EventServer(listen_fd_, &dc);
        });
        EventReply reply;
        char buf[4096];
        for (;;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 8000) <= 0) break;
            ssize_t r = read(fd, buf, sizeof buf);
            if (r <= 0) break;
            reply.raw.append(buf, (size_t)r);
        }
        done = true;
        server.join();
        close(fd);
        if (reply.raw.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(reply.raw.c_str() + 9);
        if (!reply.raw.empty()) EXPECT_TRUE(SchemaValid(reply.raw));
        return reply;
    }

    const char *address_;
    int listen_fd_ = -1;
    sockaddr_in addr_ = {};
};

// Onvif_Server on a socketpair with the whole request already read by the
// host, safe to call from several threads at once: the library closes its
// end after the reply, so that descriptor is never touched again here (a
// number it freed may already belong to another thread's connection).
inline std::string ServeFromThread(DeviceContext *dc, const std::string &envelope) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "";
    std::string buf = "POST /onvif/Events HTTP/1.1\r\nContent-Length: " + std::to_string(envelope.size()) + "\r\n\r\n";
    size_t body_start = buf.size();
    buf += envelope;
    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.client_addr.sin_family = AF_INET;
    conn.client_addr.sin_addr.s_addr = htonl(0x7f000001);
    conn.read_buf = &buf[0];
    conn.read_len = (int32_t)buf.size();
    conn.body_start = (int32_t)body_start;
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = (int32_t)envelope.size();
    conn.socket_fd = sv[0];
    conn.reset_on_send = -1;
    int result = Onvif_Server(&conn, dc);
    std::string raw;
    char chunk[4096];
    for (;;) {
        pollfd p = {sv[1], POLLIN, 0};
        if (poll(&p, 1, result == 0 ? 5000 : 0) <= 0) break;
        ssize_t r = read(sv[1], chunk, sizeof chunk);
        if (r <= 0) break;
        raw.append(chunk, (size_t)r);
    }
    if (raw.empty()) close(sv[0]);  // nothing was sent, so the library left it open
    close(sv[1]);
    return raw;
}

inline std::string TopicFilter(const std::string &dialect, const std::string &topic) {
    return "<wsnt:TopicExpression Dialect=\"" + dialect + "\">" + topic + "</wsnt:TopicExpression>";
}

const char kOnvifDialect[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char kWsTopicsDialect[] = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
const char kMotion[] = "tns1:RuleEngine/CellMotionDetector/Motion";
const char kInput[] = "tns1:Device/Trigger/DigitalInput";

// filter: the filter's children ("" leaves the filter out); itt: the
// InitialTerminationTime text ("" leaves it out).
inline std::string CreatePullPointBody(const std::string &filter = "", const std::string &itt = "") {
    std::string s = "<tev:CreatePullPointSubscription>";
    if (!filter.empty()) s += "<tev:Filter>" + filter + "</tev:Filter>";
    if (!itt.empty()) s += "<tev:InitialTerminationTime>" + itt + "</tev:InitialTerminationTime>";
    return s + "</tev:CreatePullPointSubscription>";
}

inline std::string PullBody(int limit) {
    return "<tev:PullMessages><tev:Timeout>PT5S</tev:Timeout><tev:MessageLimit>" + std::to_string(limit) +
           "</tev:MessageLimit></tev:PullMessages>";
}

// "2026-12-27T10:00:00Z" as seconds since 1970; -1 when unreadable.
inline long long XsdTime(const std::string &text) {
    struct tm t = {};
    if (text.size() < 20 || !strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) return -1;
    return (long long)timegm(&t);
}

// The request path of an address handed out: what follows the port.
inline std::string PathOf(const std::string &address) {
    size_t at = address.find(":60987/");
    return at == std::string::npos ? "" : address.substr(at + 6);
}

inline size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The Action element text of a reply's header, "" when there is none.
inline std::string ActionOf(const std::string &raw) { return ElementText(raw, "Action"); }
