// The harnesses' sandbox and per-input device.
#include "tests/fuzz/sandbox.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/dms_store.h"
#include "sim/host.h"
#include "tests/support/namespaces.h"
#include "tests/support/soap_request.h"

void EnterFuzzSandbox() {
    // The chain stops at the first failure, so sethostname runs only once the private host name is
    // in place; 11 is the length of "fuzz-camera" without its NUL.
    if (!EnterPrivateNetwork() || !EnterPrivateHostname() || sethostname("fuzz-camera", 11) != 0) {
        fprintf(stderr, "fuzz: no private network and host name namespaces here (needs root or user "
                        "namespaces); refusing to run against this machine's settings\n");
        abort();
    }
    // every request prints lines of its own; libFuzzer reports on stderr
    if (!freopen("/dev/null", "w", stdout)) abort();
}

void FreshDevice(DeviceContext *dc) {
    DmsStoreConfig store;
    store.account_name = kTestUser;
    store.account_password = kTestPassword;
    DmsStoreInit(store);
    HostSetClockOffset(0);
    if (HostInitDevice(dc, nullptr) != 0) abort();
}

void FreeDevice(DeviceContext *dc) { HostDestroyDevice(dc); }

void ClientExchange(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // send may take only part of the rest; MSG_NOSIGNAL makes a closed peer an error return
        // where SIGPIPE would end the process.
        ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // the library has answered and closed already
        off += (size_t)n;
    }
    // The half-close puts an end of file after the last byte, so a read for announced bytes that
    // never come can return.
    shutdown(fd, SHUT_WR);
    char buf[4096];
    // Fifteen seconds of silence also end the loop, so the harness's join is not held for good.
    for (pollfd p = {fd, POLLIN, 0}; poll(&p, 1, 15000) > 0;)
        if (recv(fd, buf, sizeof buf, 0) <= 0) break;
}
