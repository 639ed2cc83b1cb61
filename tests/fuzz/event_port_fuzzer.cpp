// ONVIF_EventServer on a loopback listener of the sandbox's own network:
// the input is the whole HTTP request a client sends to the event port. A
// live pull point and a live subscription, both numbered 1, wait in the
// tables, so that Renew, Unsubscribe, SetSynchronizationPoint and
// PullMessages reach real entries; the engine context and the port's
// connections persist between inputs, as they do between a host's calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "frame/onvif_server.h"
#include "tests/fuzz/sandbox.h"

namespace {

DeviceContext g_device;
int g_listen_fd = -1;
sockaddr_in g_address;

void AddLiveEntries(DeviceContext *dc) {
    const int32_t end = (int32_t)time(nullptr) + 600;
    pthread_mutex_lock(&dc->pull_points_lock);
    PullPointEntry &p = dc->pull_points[0];
    p.id = 1;
    p.end_time = end;
    p.want_motion = p.want_input = 1;
    dc->last_pull_point_id = 1;
    pthread_mutex_unlock(&dc->pull_points_lock);
    pthread_mutex_lock(&dc->subscriptions_lock);
    SubscriptionEntry &s = dc->subscriptions[0];
    s.id = 1;
    s.end_time = end;
    s.want_motion = s.want_input = 1;
    s.consumer_address = strdup("http://127.0.0.9:8080/notify");
    dc->subscription_count = 1;
    dc->last_subscription_id = 1;
    pthread_mutex_unlock(&dc->subscriptions_lock);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    EnterFuzzSandbox();
    g_listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    memset(&g_address, 0, sizeof g_address);
    g_address.sin_family = AF_INET;
    g_address.sin_port = htons(60987);
    g_address.sin_addr.s_addr = htonl(0x7f000001);
    int one = 1;
    setsockopt(g_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(g_listen_fd, (sockaddr *)&g_address, sizeof g_address) != 0 || listen(g_listen_fd, 4) != 0) abort();
    return 0;
}

namespace {

// A client socket from the next of many loopback addresses: a thousand
// connections a second would otherwise come back to the four-tuple of one
// still in TIME_WAIT within a minute, and such a connection can stall.
int ClientSocket() {
    static unsigned next;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in from;
    memset(&from, 0, sizeof from);
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f010000 + 1 + next++ % 4000);  // 127.1.0.1 on
    if (bind(fd, (sockaddr *)&from, sizeof from) != 0 || connect(fd, (sockaddr *)&g_address, sizeof g_address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FreshDevice(&g_device);
    AddLiveEntries(&g_device);
    int fd = ClientSocket();
    if (fd >= 0) {
        // As a host's loop does, call the port again and again while the
        // client waits for its answer (bounded, so that it cannot hang).
        std::atomic<bool> answered{false};
        std::thread client([&] {
            ClientExchange(fd, std::string(reinterpret_cast<const char *>(data), size));
            answered = true;
        });
        for (int calls = 0; !answered && calls < 2000; calls++) ONVIF_EventServer(g_listen_fd, &g_device);
        client.join();
        ONVIF_EventServer(g_listen_fd, &g_device);  // closes what lingers after the reply
    }
    if (fd >= 0) close(fd);
    FreeDevice(&g_device);
    return 0;
}
