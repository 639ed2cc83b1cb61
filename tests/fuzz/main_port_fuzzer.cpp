// Onvif_Server over a socketpair: after two control bytes the input is the
// request body as a client sends it. The first control byte puts an
// envelope head with a valid UsernameToken in front of it (bit 0), so that
// the protected operations are reached, and chooses the Content-Length the
// host saw (bits 1-2: the body's, none, 100 more, half); the second is the
// share of the body the host has read already, the rest arriving on the
// socket. The host's duties after the call run as in the simulated camera.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/host.h"
#include "tests/fuzz/sandbox.h"
#include "tests/support/soap_request.h"

namespace {

DeviceContext g_device;
std::string g_token_head;  // an envelope head whose Header holds a valid token

long AnnouncedLength(unsigned choice, size_t size) {
    switch (choice) {
        case 1: return 0;
        case 2: return (long)size + 100;
        case 3: return (long)size / 2;
        default: return (long)size;
    }
}

}  // namespace

// The library's timed pauses, a select on no descriptor (2 s after the reply
// to SetNetworkInterfaces, the intake's waits for more body), wait for the
// camera or the client's next bytes, never for a decision: here they end at
// once, or a few such inputs would fill a short run. A select on sockets
// goes to the C library's.
extern "C" int select(int nfds, fd_set *read_fds, fd_set *write_fds, fd_set *error_fds, struct timeval *timeout) {
    using Select = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
    static Select next = reinterpret_cast<Select>(dlsym(RTLD_NEXT, "select"));
    if (nfds == 0) return 0;
    return next(nfds, read_fds, write_fds, error_fds, timeout);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    EnterFuzzSandbox();
    std::string env = Envelope("", SecurityHeader());
    g_token_head = env.substr(0, env.find("<s:Body>"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0], share = data[1];
    std::string body = (flags & 1) ? g_token_head : "";
    body.append(reinterpret_cast<const char *>(data) + 2, size - 2);
    const size_t preload = body.size() * share / 255;
    const long announced = AnnouncedLength((flags >> 1) & 3, body.size());

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);  // as the host leaves it
    std::string host_buf = "POST /onvif/device_service HTTP/1.1\r\nContent-Length: " + std::to_string(announced) +
                           "\r\n\r\n";
    const size_t body_start = host_buf.size();
    host_buf.append(body, 0, preload);

    FreshDevice(&g_device);
    HttpdConnection conn = HostConnection(HostLoopbackPeer(), &host_buf[0], host_buf.size(), body_start, announced, sv[0]);
    std::thread client(ClientExchange, sv[1], body.substr(preload));
    HostBeforeRequest(&conn);
    Onvif_Server(&conn, &g_device);
    HostActAfterRequest(&g_device);
    HostReleaseSocket(&conn);
    client.join();
    close(sv[1]);
    FreeDevice(&g_device);
    return 0;
}
