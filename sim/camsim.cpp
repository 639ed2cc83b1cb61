// onvif-camsim: a simulated camera around the ONVIF library, playing the
// camera's embedded web server. Reader threads take each main-port request
// in whole and hand it to a pool of resident workers (intake.cpp,
// workers.cpp); one thread serves the event port; the notifier sends event
// notifications; standard input sets the motion and input states. The main
// thread sets everything up, then waits for a stop and cuts off requests
// that overstay their limit.
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "frame/device_record.h"
#include "frame/onvif_server.h"
#include "sim/console.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "sim/intake.h"
#include "sim/notifier.h"
#include "sim/options.h"
#include "sim/snapshot.h"
#include "sim/workers.h"

#ifndef CAMSIM_VERSION
#define CAMSIM_VERSION "unknown"
#endif

namespace {

// The port every event address the library hands out names.
const int kEventPort = ONVIF_EVENT_PORT;
// Connections held at once (being read, waiting for a worker, served or
// draining after a reply). A camera on a LAN has a handful of clients; this
// many keeps a thousand slow or idle ones from turning good requests away,
// at a few KiB each. A connection beyond it is answered 503 at once.
const int kMaxConnections = 4096;
const int kMinConnections = 16;
// Descriptors beyond the connections and the workers' three each (a wake-up
// pipe, a duplicate of the socket served): the ports, the readers' sets,
// the event port's own connections, the notifier's, state and log files.
const int kDescriptorReserve = 256;
const int kReaders = 2;
const int kSuperviseMs = 200;

std::atomic<bool> g_stop{false};
DeviceContext g_device;

// ---- checks before start ----

// The folder of the state file must take a new file (the store saves by
// renaming a temporary over it), and an existing file must be readable and
// writable: a save would otherwise fail, or overwrite what could not be read.
bool CheckStatePath(const std::string &path, std::string *error) {
    if (path.empty()) return true;
    std::string copy = path;
    std::string folder = dirname(&copy[0]);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) {
        *error = "--state " + path + ": the folder " + folder + " does not exist";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = "--state " + path + ": " + folder + " is not a folder";
        return false;
    }
    std::string probe = folder + "/.onvif-camsim-XXXXXX";
    int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        *error = "--state " + path + ": the folder " + folder + " is not writable: " + strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = "--state " + path + ": not a regular file";
            return false;
        }
        if (access(path.c_str(), R_OK | W_OK) != 0) {
            *error = "--state " + path + ": cannot be read and written: " + strerror(errno);
            return false;
        }
    }
    return true;
}

// A state file the store could not load is renamed aside, so that the
// first save of the defaults does not overwrite it.
bool KeepRejectedStateAside(const std::string &path, std::string *aside) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 100; n++) {
        *aside = path + ".rejected-" + stamp + (n > 0 ? "-" + std::to_string(n) : "");
        if (access(aside->c_str(), F_OK) == 0) continue;
        return rename(path.c_str(), aside->c_str()) == 0;
    }
    return false;
}

int OpenDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) n++;
        closedir(d);
        n -= 3;  // ".", ".." and the directory's own
    }
    return n > 0 ? n : 16;
}

// Raises the descriptor limit to what the bound needs; a lower hard limit
// lowers the bound. Returns the bound, or 0 when too few descriptors are left.
int ConnectionBound(int max_threads) {
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return kMinConnections;
    // a worker's wake-up pipe, its epoll set and its duplicate of the socket it serves
    rlim_t reserve = (rlim_t)(OpenDescriptors() + 4 * max_threads + kDescriptorReserve);
    rlim_t wanted = reserve + kMaxConnections;
    if (lim.rlim_cur < wanted) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY || lim.rlim_max >= wanted ? wanted : lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < reserve + kMinConnections) return 0;
    rlim_t bound = lim.rlim_cur - reserve;
    return bound < (rlim_t)kMaxConnections ? (int)bound : kMaxConnections;
}

int OpenListener(const Endpoint &e, bool nonblocking) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(e.port);
    inet_pton(AF_INET, e.address, &a.sin_addr);
    // a backlog that a burst of connections at the bound does not overflow
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, 1024) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// ---- event port and standard input ----

void *EventThread(void *arg) {
    int listen_fd = *static_cast<int *>(arg);
    while (!g_stop) ONVIF_EventServer(listen_fd, &g_device);
    return nullptr;
}

// "0x..." is hexadecimal, anything else decimal.
bool ParseMask(const char *text, uint32_t *out) {
    if (text == nullptr || !isdigit((unsigned char)*text)) return false;
    int base = (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
    const char *digits = base == 16 ? text + 2 : text;
    if (!isxdigit((unsigned char)*digits)) return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(digits, &end, base);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *out = (uint32_t)v;
    return true;
}

void HandleCommand(char *line) {
    char *text = TrimSpace(line);
    if (*text == '\0') return;
    if (strcmp(text, "quit") == 0) {
        g_stop = true;
        return;
    }
    char *arg = text;
    while (*arg != '\0' && !isspace((unsigned char)*arg)) arg++;
    if (*arg != '\0') *arg++ = '\0';
    arg = TrimSpace(arg);
    uint32_t mask;
    bool motion = strcmp(text, "motion") == 0;
    if ((motion || strcmp(text, "input") == 0) && ParseMask(arg, &mask)) {
        // Single aligned words that the library reads without a lock.
        __atomic_store_n(motion ? &g_device.motion_state : &g_device.input_state, mask, __ATOMIC_RELEASE);
        printf("host: %s_state 0x%08x\n", motion ? "motion" : "input", mask);
        NotifierWake();
        return;
    }
    ConsoleError("commands are \"motion MASK\", \"input MASK\" (decimal or 0x hex) and \"quit\"");
}

// End of input leaves the camera running: CI starts it without standard input.
void *StdinThread(void *) {
    char line[256];
    size_t len = 0;
    bool overlong = false;
    while (!g_stop) {
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, kSuperviseMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (p.revents & POLLNVAL)) break;
        if (r == 0) continue;
        char chunk[256];
        ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] == '\n') {
                line[len] = '\0';
                if (!overlong) HandleCommand(line);
                len = 0;
                overlong = false;
            } else if (len < sizeof line - 1) {
                line[len++] = chunk[i];
            } else {
                overlong = true;
            }
        }
    }
    return nullptr;
}

// Waits for SIGINT, SIGTERM or "quit", cutting off overdue requests and
// writing out the library's log meanwhile.
void Supervise() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    struct timespec step = {0, kSuperviseMs * 1000000L};
    while (!g_stop) {
        if (sigtimedwait(&stops, nullptr, &step) > 0) g_stop = true;
        WorkersCutOffOverdue();
        ConsoleFlushLog();
    }
}

const char *LoadText(DmsStoreLoad load) {
    switch (load) {
    case DMS_STORE_LOADED: return "the state file";
    case DMS_STORE_DEFAULTS_NO_FILE: return "the defaults (no state file yet)";
    case DMS_STORE_DEFAULTS_REJECTED: return "the defaults (state file kept aside)";
    case DMS_STORE_FRESH: return "the defaults, kept in memory only";
    }
    return "?";
}

int Fail(int code, const std::string &message) {
    ConsoleError("%s", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    CamsimOptions opt;
    OptionsOutcome parsed = ParseCamsimOptions(argc, argv, &opt);
    if (parsed != OPTIONS_RUN) return parsed == OPTIONS_DONE ? 0 : 2;
    if (opt.verbose && !opt.log_path.empty()) return Fail(2, "--log and --verbose exclude each other");
    if (!opt.password_given)
        return Fail(2, "the device account needs a password: give --password PASS, or password=PASS in a "
                       "--config FILE (make run uses sim/camsim.conf, whose demo password is for loopback use)");
    if (strcmp(opt.listen.address, "0.0.0.0") == 0)
        // The store hands this address to clients in every service address.
        return Fail(2, "--listen needs the camera's own address, not 0.0.0.0");
    std::string error;
    if (!CheckStatePath(opt.state_path, &error)) return Fail(2, error);

    // The stop signals are taken by the main thread alone, with sigtimedwait:
    // every thread started from here on inherits the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int max_connections = ConnectionBound(opt.max_threads);
    if (max_connections == 0) return Fail(1, "too few file descriptors (ulimit -n) for the connections and workers");
    if (!ConsoleRoute(opt.log_path, opt.verbose, &error)) return Fail(2, error);
    if (!SnapshotInit(opt.channels)) return Fail(1, "cannot encode the snapshot pictures");
    if (opt.event.port != kEventPort)
        ConsoleError("warning: event addresses handed to clients name port %d, not %d", kEventPort, opt.event.port);

    DmsStoreConfig store;
    store.channel_count = opt.channels;
    store.wired_address = opt.listen.address;
    store.http_port = opt.listen.port;
    store.wireless_address = opt.wireless;
    store.account_name = opt.user;
    store.account_password = opt.password;
    store.state_path = opt.state_path;
    DmsStoreLoad load = DmsStoreInit(store);
    store.account_password.assign(store.account_password.size(), '\0');
    memset(opt.password, 0, sizeof opt.password);
    if (load == DMS_STORE_DEFAULTS_REJECTED) {
        std::string aside;
        if (!KeepRejectedStateAside(opt.state_path, &aside))
            return Fail(1, "--state " + opt.state_path + ": could not be loaded, nor renamed aside: " +
                               strerror(errno));
        printf("host: state file %s could not be loaded: kept as %s; the defaults apply\n", opt.state_path.c_str(),
               aside.c_str());
        ConsoleError("warning: state file %s could not be loaded: kept as %s; starting from the defaults",
                     opt.state_path.c_str(), aside.c_str());
    }

    HostConfig host;
    host.channel_count = opt.channels;
    if (HostInitDevice(&g_device, &host) != 0) return Fail(1, "cannot set up the device record");

    // The event port first: once the main port answers, both are ready.
    int event_fd = OpenListener(opt.event, false);
    if (event_fd < 0)
        return Fail(1, std::string("cannot listen on ") + opt.event.address + ":" + std::to_string(opt.event.port) +
                           ": " + strerror(errno));
    int main_fd = OpenListener(opt.listen, true);
    if (main_fd < 0)
        return Fail(1, std::string("cannot listen on ") + opt.listen.address + ":" + std::to_string(opt.listen.port) +
                           ": " + strerror(errno));

    NotifierConfig notifier;
    notifier.dc = &g_device;
    notifier.any_address = opt.notify_any;
    notifier.manager_host = opt.event.address;
    notifier.manager_port = kEventPort;
    IntakeConfig intake;
    intake.listen_fd = main_fd;
    intake.readers = kReaders;
    intake.max_connections = max_connections;
    intake.request_limit_s = opt.request_limit;
    if (!NotifierStart(notifier, &error) || !WorkersStart(opt.max_threads, &g_device, &error)) {
        g_stop = true;
        return Fail(1, error);
    }

    // The start line comes before any request's line: nothing is served
    // until the event thread and the readers start, after it. Connections
    // that come in meanwhile wait in the listeners' backlogs.
    std::string log = opt.verbose ? "on the console (--verbose)"
                      : opt.log_path.empty() ? "discarded (no --log)" : opt.log_path;
    ConsoleLine("onvif-camsim: serving %s:%d, events %s:%d; version %s, %d channel(s), user %s, settings from %s, "
                "%d workers, up to %d connections at once; library log %s",
                opt.listen.address, opt.listen.port, opt.event.address, opt.event.port, CAMSIM_VERSION, opt.channels,
                opt.user, LoadText(load), opt.max_threads, max_connections, log.c_str());

    pthread_t event_thread, stdin_thread;
    bool event_started = pthread_create(&event_thread, nullptr, EventThread, &event_fd) == 0;
    bool stdin_started = pthread_create(&stdin_thread, nullptr, StdinThread, nullptr) == 0;
    if (!event_started) {
        g_stop = true;
        return Fail(1, "cannot start the event port's thread");
    }
    if (!IntakeStart(intake, &error)) {
        g_stop = true;
        return Fail(1, error);
    }

    Supervise();

    IntakeStop();
    close(main_fd);
    bool workers_done = WorkersStop(10000);
    NotifierStop();
    pthread_join(event_thread, nullptr);
    if (stdin_started) pthread_join(stdin_thread, nullptr);
    ONVIF_EventServerUnInit();
    close(event_fd);
    fflush(stdout);
    // A worker still running holds the device record: it stays then.
    if (workers_done) HostDestroyDevice(&g_device);
    else ConsoleError("requests still running at exit");
    ConsoleLine("onvif-camsim: stopped");
    return 0;
}
