// The shared fixture: a socketpair stands in for the host's connection; the
// host record holds the header and the pre-read part of the body, the rest
// goes on the socket from a writer thread, and a reader thread collects the
// reply until the library closes its end.
#include "tests/support/fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/host.h"
#include "tests/support/schema.h"

// Plays the host web server and its client around one library call, then picks the reply apart
// with plain string searches. Serve uses a socketpair and ServeOverTcp a real TCP connection; both
// pass through RunAndRelease, which prepares the connection, makes the call and releases the
// socket. That release gives the reading side its end of stream, so the reader is joined after it.
// DeviceTest supplies the store and device record the calls run against.
static void ReadAll(int fd, std::string *out) {
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return;  // a bounded wait: tests never hang
        ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) return;
        out->append(buf, (size_t)r);
    }
}

// The host's part around the call (sim/host.h): then runs after the library,
// before the socket is released. Returns whether the library closed it.
static bool RunAndRelease(HttpdConnection *conn, DeviceContext *dc, int *result,
                          const std::function<void()> &then,
                          const std::function<int(HttpdConnection *, DeviceContext *)> &entry = nullptr) {
    HostBeforeRequest(conn);
    fflush(stdout);
    *result = entry ? entry(conn, dc) : Onvif_Server(conn, dc);
    fflush(stdout);
    // Serve joins its writer thread here, while the host has not yet released the socket. If the
    // library has closed its end already, the writer's send fails and its loop ends, so the join
    // still returns.
    then();
    return HostReleaseSocket(conn);
}

// Lays out the request as a host would after reading part of it: header and preload bytes in
// host_buf, the remainder on the socket. If no socketpair can be made, the default Reply comes
// back with status 0 and an empty raw.
Reply Serve(DeviceContext *dc, const std::string &request, const ServeOptions &o) {
    Reply reply;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return reply;
    // This affects the library's end alone; sv[1] stays blocking, so the writer waits when the
    // socket buffer is full.
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);

    // With a 100-byte request and a preload of 30, host_buf gets 30 body bytes and the writer
    // sends 70; -1 puts all 100 in host_buf. The clamp matters because substr throws when its
    // start lies beyond the end of the string.
    size_t preload = o.preload < 0 ? request.size() : std::min((size_t)o.preload, request.size());
    // The announced length may differ from what is really sent, which lets a test declare a body
    // longer or shorter than the request.
    long length = o.content_length < 0 ? (long)request.size() : o.content_length;
    std::string host_buf = "POST /onvif/device_service HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    size_t body_start = host_buf.size();
    host_buf += request.substr(0, preload);

    // The buffer's address is taken after the last append, since growing the string may move its
    // storage.
    HttpdConnection conn = HostConnection(HostLoopbackPeer(), &host_buf[0], host_buf.size(), body_start, length, sv[0]);
    conn.method = o.method;
    conn.send_status_b = o.send_status_b;

    std::string rest = request.substr(preload);
    std::thread writer([&] {
        if (o.write_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.write_delay_ms));
        size_t off = 0;
        while (off < rest.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would end the whole test process. A short send is continued from off.
            ssize_t w = send(sv[1], rest.data() + off, rest.size() - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += (size_t)w;
        }
        // Closing the sending direction shows the library an end of input after the body, while
        // the reply can still be read from sv[1].
        if (o.close_after_body) shutdown(sv[1], SHUT_WR);
    });
    // With reading shut on this end, the library's writes to the pair fail, and the reader started
    // next finds end of stream instead of waiting for its timeout.
    if (o.client_stops_reading) shutdown(sv[1], SHUT_RD);
    std::thread reader([&] { ReadAll(sv[1], &reply.raw); });

    reply.closed_by_library = RunAndRelease(&conn, dc, &reply.result, [&] { writer.join(); }, o.entry);
    reader.join();
    close(sv[1]);

    reply.send_status_a = conn.send_status_a;
    reply.send_status_b = conn.send_status_b;
    reply.reset_on_send = conn.reset_on_send;
    // The prefix is nine characters long and atoi stops at the first non-digit, so "HTTP/1.1 400
    // Bad Request" gives 400. Anything else leaves status at 0.
    if (reply.raw.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(reply.raw.c_str() + 9);
    size_t end = reply.raw.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = reply.raw.substr(end + 4);
    // every answer must be valid against the ONVIF schemas
    if (!reply.body.empty()) EXPECT_TRUE(SchemaValid(reply.raw));
    return reply;
}


// The port stays 0 from the memset, so the kernel picks a free one; PortOf tells which. A failed
// bind or listen closes the socket before returning -1.
int ListenTcp(const char *address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// A hangup or socket error also counts as readable here; the read that follows then returns 0 or
// less and ends the caller's loop.
static bool WaitReadable(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 10000) > 0;  // bounded: a test never hangs
}

// The client half: posts body to address:port and collects the reply.
static void PostAndRead(const std::string &address, int port, const std::string &body, std::string *raw,
                 bool *connected) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    *connected = fd >= 0 && inet_pton(AF_INET, address.c_str(), &a.sin_addr) == 1 &&
                 connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (*connected) {
        std::string request = "POST /onvif/device_service HTTP/1.1\r\nHost: " + address +
                              "\r\nContent-Type: application/soap+xml\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        while (WaitReadable(fd)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            raw->append(buf, (size_t)n);
        }
    }
    if (fd >= 0) close(fd);
}

// Does what the host web server does: accepts on listen_fd, reads the request
// header (and whatever body came with it) and hands the connection over.
Reply ServeOverTcp(DeviceContext *dc, int listen_fd, const std::string &address, int port,
                   const std::string &body) {
    Reply reply;
    bool connected = false;
    // The client can connect before accept runs because listen_fd is already listening. It writes
    // reply.raw and connected from its own thread, so neither may be read until client.join
    // returns.
    std::thread client(PostAndRead, address, port, body, &reply.raw, &connected);

    // When the client fails to connect, this wait runs out after 10 seconds, fd stays -1 and the
    // library is not called.
    int fd = WaitReadable(listen_fd) ? accept(listen_fd, nullptr, nullptr) : -1;
    if (fd >= 0) {
        std::string head;
        char buf[2048];
        // A read may bring body bytes along with the end of the header. With a 150-byte header and
        // 40 such bytes, body_start is 150 and head.size() 190, and the library has the remaining
        // body to read from fd.
        while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, (size_t)n);
        }
        size_t body_start = head.find("\r\n\r\n") + 4;
        sockaddr_in peer;
        memset(&peer, 0, sizeof peer);
        socklen_t len = sizeof peer;
        getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &len);
        HttpdConnection conn = HostConnection(peer, &head[0], head.size(), body_start, body.size(), fd);
        reply.closed_by_library = RunAndRelease(&conn, dc, &reply.result, [] {});
    }
    client.join();
    if (!connected) return reply;
    if (reply.raw.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(reply.raw.c_str() + 9);
    size_t end = reply.raw.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = reply.raw.substr(end + 4);
    if (!reply.body.empty()) EXPECT_TRUE(SchemaValid(reply.raw));
    return reply;
}


// Tests the name after each '<', with or without its prefix: "<tt:Name>" matches both "tt:Name"
// and "Name". In a closing tag the '/' comes directly after '<', which leaves an empty name that
// matches no real one. On a match, content is the offset just past the tag's '>'.
static size_t FindElement(const std::string &xml, const std::string &name, size_t *content) {
    for (size_t pos = xml.find('<'); pos != std::string::npos; pos = xml.find('<', pos + 1)) {
        size_t end = xml.find_first_of(" />", pos + 1);
        if (end == std::string::npos) return std::string::npos;
        std::string q = xml.substr(pos + 1, end - pos - 1);
        size_t colon = q.find(':');
        std::string local = colon == std::string::npos ? q : q.substr(colon + 1);
        if (q == name || local == name) {
            size_t gt = xml.find('>', end);
            if (gt == std::string::npos) return std::string::npos;
            *content = gt + 1;
            return pos;
        }
    }
    return std::string::npos;
}

bool HasElement(const std::string &xml, const std::string &name) {
    size_t content;
    return FindElement(xml, name, &content) != std::string::npos;
}

// Returns the raw characters up to the next '<', with entities left undecoded. An element that
// begins with a child gives "", the same as an absent one; HasElement tells the two apart.
std::string ElementText(const std::string &xml, const std::string &name) {
    size_t content;
    if (FindElement(xml, name, &content) == std::string::npos) return "";
    size_t stop = xml.find('<', content);
    return xml.substr(content, stop == std::string::npos ? std::string::npos : stop - content);
}

// Expects Name directly followed by Value, one space between them and double quotes around both.
// The "(none)" result keeps a missing item distinct from one whose value is empty.
std::string ItemValue(const std::string &xml, const std::string &name) {
    const std::string key = "Name=\"" + name + "\" Value=\"";
    size_t at = xml.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    return xml.substr(at, xml.find('"', at) - at);
}

// The account goes into store before DmsStoreInit receives it, and the store is set up before the
// device record. Resetting the clock offset keeps a shift made by one test out of the next.
void DeviceTest::SetUp() {
    store.account_name = kTestUser;
    store.account_password = kTestPassword;
    DmsStoreInit(store);
    HostSetClockOffset(0);
    ASSERT_EQ(HostInitDevice(&dc, nullptr), 0);
}

void DeviceTest::TearDown() { HostDestroyDevice(&dc); }

// Reads each record, changes one field and writes the whole record back, so the other settings
// survive. A failed ASSERT returns from this function alone: the calling test runs on, possibly
// with just the first switch changed.
void SetDeviceAuthentication(bool onvif_switch, bool account_switch) {
    DMS_ONVIF_CFG onvif;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
    onvif.authentication = onvif_switch;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, onvif), 0);
    DMS_USER_CFG user;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_USER_CFG, 0, &user), 0);
    user.authentication = account_switch;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_USER_CFG, 0, user), 0);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The result is a copy,
// so a test must call again to see later changes.
DMS_NETWORK_CFG Wired() {
    DMS_NETWORK_CFG rec;
    EXPECT_EQ(DmsStorePeek(DMS_NET_GET_NETWORK_CFG, 0, &rec), 0);
    return rec;
}

DMS_WIFI_CFG Wifi() {
    DMS_WIFI_CFG rec;
    EXPECT_EQ(DmsStorePeek(DMS_NET_GET_WIFI_CFG, 0, &rec), 0);
    return rec;
}
