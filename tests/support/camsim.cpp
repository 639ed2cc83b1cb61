// The simulated camera as a child process and raw exchanges with it. The
// child's output goes to a log in its temp folder, which tests print when
// something fails. A reset and a silent server are told apart from a close,
// since hostile-input tests expect one or the other.
#include "tests/support/camsim.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "frame/dms.h"
#include "sim/dms_store.h"

// Starts programs as child processes, watches them by polling their log, port or exit status, and
// talks to them over plain TCP sockets. Start builds the arguments and hands them to Run, which
// forks and keeps the pid and one end of a socket pair in the object; the waiting methods and the
// destructor work from those. Time limits are deadlines on the MonotonicMs clock. The account
// constants go into both the config MakeDir writes and the state WriteCamsimState saves, so the
// two agree.
const char kCamsimUser[] = "e2e-admin";
const char kCamsimPassword[] = "e2e-only-secret";

long MonotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

std::string ReadFile(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 200000) text.append(buf, n);
    fclose(f);
    return text;
}

static bool Address(const char *address, int port, struct sockaddr_in *a) {
    memset(a, 0, sizeof *a);
    a->sin_family = AF_INET;
    a->sin_port = htons((uint16_t)port);
    return inet_pton(AF_INET, address, &a->sin_addr) == 1;
}

// Overlapping matches count, as the search resumes one character after each hit: "aa" stands twice
// in "aaa". An empty part gives 0 instead of matching at each position.
size_t Occurrences(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back; the socket
// is closed again so that the camera can bind that number.
int FreePort(const char *address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    int port = -1;
    if (Address(address, 0, &a) && bind(fd, (struct sockaddr *)&a, sizeof a) == 0 &&
        getsockname(fd, (struct sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int Connect(const char *address, int port) {
    struct sockaddr_in a;
    if (!Address(address, port, &a)) return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Sends data[from, to) before the deadline; false when the peer stopped taking it.
static bool SendPart(int fd, const std::string &data, size_t from, size_t to, long deadline) {
    while (from < to) {
        long left = deadline - MonotonicMs();
        struct pollfd p = {fd, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) return false;
        // MSG_DONTWAIT makes send take only what fits in the socket buffer, so a large request
        // can't block past the deadline; MSG_NOSIGNAL turns a closed peer into an error instead of
        // SIGPIPE.
        ssize_t n = send(fd, data.data() + from, to - from, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        from += (size_t)n;
    }
    return true;
}

Exchanged ExchangeWith(const char *address, int port, const std::string &request, const ExchangeOptions &o) {
    Exchanged r;
    long start = MonotonicMs(), deadline = start + o.timeout_ms;
    int fd = Connect(address, port);
    if (fd < 0) {
        r.connect_error = errno;
        return r;
    }
    r.connected = true;
    // With first_part 10 a 100-byte request goes out as 10 bytes, the pause, then 90; the default
    // npos is cut to the request size, so all goes at once.
    size_t first = o.first_part < request.size() ? o.first_part : request.size();
    bool sent = SendPart(fd, request, 0, first, deadline);
    if (sent && first < request.size()) {
        usleep((useconds_t)o.pause_ms * 1000);
        sent = SendPart(fd, request, first, request.size(), deadline);
    }
    if (sent && o.half_close) shutdown(fd, SHUT_WR);

    char buf[4096];
    // Reading goes on even after a failed send, since the server may have answered before it
    // stopped taking data. The deadline is the one sending used, so the pause counts against it
    // too.
    for (;;) {
        long left = deadline - MonotonicMs();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
            r.timed_out = true;
            break;
        }
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) r.reset = errno == ECONNRESET;
        if (n <= 0) break;
        // Past the cap data is still read and dropped, so that the server's close or reset is
        // still seen.
        if (r.reply.size() < 262144) r.reply.append(buf, (size_t)n);
    }
    close(fd);
    r.elapsed_ms = MonotonicMs() - start;
    return r;
}

std::string Exchange(const char *address, int port, const std::string &request) {
    Exchanged r = ExchangeWith(address, port, request, ExchangeOptions());
    return r.connected ? r.reply : std::string("(connect failed: ") + strerror(r.connect_error) + ")";
}

std::string SoapPost(const char *host, const std::string &path, const std::string &body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

bool WriteCamsimState(const std::string &path, const char *address, int port, int channels, void (*change)()) {
    DmsStoreConfig store;
    store.channel_count = channels;
    store.wired_address = address;
    store.http_port = (uint16_t)port;
    store.account_name = kCamsimUser;
    store.account_password = kCamsimPassword;
    store.state_path = path;
    DmsStoreInit(store);
    if (DmsStoreFactoryDefault(true) != 0) return false;
    if (change) {
        change();
        if (dms_sysnetapi_ioctrl(DMS_CALL_TYPE, DMS_NET_CMD_SAVE_PARAM, 0, nullptr, 0) != 0) return false;
    }
    return !ReadFile(path).empty();
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Camsim::MakeDir() {
    // Start and Run both call this; a set dir makes the second call return at once, keeping the
    // folder and config.
    if (!dir.empty()) return true;
    char templ[] = "/tmp/camsim_e2e_XXXXXX";
    if (mkdtemp(templ) == nullptr) return false;
    dir = templ;
    config = dir + "/camsim.conf";
    log = dir + "/camsim.log";
    FILE *f = fopen(config.c_str(), "w");
    if (f == nullptr) return false;
    fprintf(f, "# test account only\nuser=%s\npassword=%s\n", kCamsimUser, kCamsimPassword);
    return fclose(f) == 0;
}

bool Camsim::Start(const std::string &path, const char *address, int port, int event_port,
                   const std::vector<std::string> &extra) {
    if (!MakeDir()) return false;
    std::string listen = std::string(address) + ":" + std::to_string(port);
    std::string events = std::string(address) + ":" + std::to_string(event_port);
    std::vector<std::string> args = {path,   "--config",       config, "--listen",      listen,
                                     "--event-listen", events, "--max-threads", "4"};
    if (verbose) args.push_back("--verbose");
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
}

// Returns true once the fork worked, not once the program runs: a failed exec shows up later as
// exit status 127. args is taken by value because execv wants writable strings.
bool Camsim::Run(std::vector<std::string> args) {
    if (!MakeDir() || args.empty()) return false;
    const std::string path = args[0];
    // a socket, so that a camera gone away fails a write instead of raising SIGPIPE
    int input[2];
    // Both ends close on exec, while the dup2 copy on standard input stays open. Were the child to
    // keep input[1], it would hold its own peer open and never read end of file after the test
    // closes input_fd.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return false;
    pid = fork();
    if (pid < 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    if (pid == 0) {
        // a test killed by its time-out must not leave the camera running
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = input[0];
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (fd_limit > 0) {
            struct rlimit lim = {(rlim_t)fd_limit, (rlim_t)fd_limit};
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
        }
        // Order matters: a namespace of its own, then private propagation so that no mount reaches
        // the host, then a bind of the folder onto itself to make it a mount point, which a
        // remount then turns read-only. The log is already open by then, so output still gets
        // through.
        if (!readonly_dir.empty() &&
            (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount(readonly_dir.c_str(), readonly_dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
             mount(nullptr, readonly_dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0))
            _exit(125);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    close(input[0]);
    input_fd = input[1];
    return true;
}

bool Camsim::Send(const std::string &line) {
    std::string text = line + "\n";
    return input_fd >= 0 && send(input_fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size();
}

bool Camsim::WaitForLog(const std::string &text, int within_ms) {
    for (long end = MonotonicMs() + within_ms;; usleep(20 * 1000)) {
        if (ReadFile(log).find(text) != std::string::npos) return true;
        if (MonotonicMs() >= end) return false;
    }
}

// waitpid gives 0 while the child lives. Once it has ended, this call reaps it, keeps its status
// and sets pid to -1, so no later kill can hit a reused pid; Stop and WaitForExit then return
// false.
bool Camsim::Running() {
    if (pid <= 0) return false;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) pid = -1;
    return r == 0;
}

bool Camsim::WaitForPort(const char *address, int port) {
    for (long end = MonotonicMs() + 10000; MonotonicMs() < end;) {
        if (!Running()) return false;
        int fd = Connect(address, port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        usleep(50 * 1000);
    }
    return false;
}

bool Camsim::WaitUntilServing(int within_ms) {
    for (long end = MonotonicMs() + within_ms;; usleep(20 * 1000)) {
        // The line stays in the log after a crash, so the process is checked too.
        if (ReadFile(log).find("onvif-camsim: serving ") != std::string::npos) return Running();
        if (!Running() || MonotonicMs() >= end) return false;
    }
}

// On a timeout pid stays set, so the destructor still kills and reaps the child.
bool Camsim::Stop(int signal_number, int within_ms) {
    if (pid <= 0) return false;
    kill(pid, signal_number);
    return WaitForExit(within_ms);
}

bool Camsim::WaitForExit(int within_ms) {
    if (pid <= 0) return false;
    for (long end = MonotonicMs() + within_ms; MonotonicMs() < end; usleep(20 * 1000)) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return true;
        }
    }
    return false;
}

// Collects both outputs until end of file, then the exit status. When a pipe or the fork fails,
// exited stays false and code -1.
Finished RunToExit(const std::string &path, const std::vector<std::string> &args, int within_ms) {
    Finished f;
    int out[2], err[2];
    if (path.empty() || pipe2(out, O_CLOEXEC) != 0) return f;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return f;
    }
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int none = open("/dev/null", O_RDONLY);
        dup2(none, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        std::vector<std::string> all = {path};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held these write ends, the reads would never see end of file.
    close(out[1]);
    close(err[1]);
    struct pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *text[2] = {&f.out, &f.err};
    int open_pipes = pid > 0 ? 2 : 0;
    for (long end = MonotonicMs() + within_ms; open_pipes > 0 && MonotonicMs() < end;) {
        if (poll(p, 2, (int)(end - MonotonicMs())) <= 0) break;
        for (int i = 0; i < 2; i++) {
            // revents is tested whole because a closed writer may raise POLLHUP without POLLIN;
            // read then returns 0. poll itself skips entries whose fd is -1.
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            // Draining goes on past the cap, or a full pipe would block the child.
            if (n > 0 && text[i]->size() < 200000) text[i]->append(buf, (size_t)n);
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
                open_pipes--;
            }
        }
    }
    for (struct pollfd &q : p)
        if (q.fd >= 0) close(q.fd);
    if (pid <= 0) return f;
    int status = 0;
    // A pipe still open means the loop gave up before end of file. exit(3) in the program gives
    // exited true and code 3; death by a signal leaves exited false and code -1.
    if (open_pipes > 0) kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    f.exited = open_pipes == 0 && WIFEXITED(status);
    if (f.exited) f.code = WEXITSTATUS(status);
    return f;
}

Camsim::~Camsim() {
    if (input_fd >= 0) close(input_fd);
    // The child is killed and reaped before the folder is emptied, so it can't add files
    // meanwhile; rmdir needs an empty folder.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (dir.empty()) return;
    // only the files of our own mkdtemp folder
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((dir + "/" + e->d_name).c_str());
        closedir(d);
    }
    rmdir(dir.c_str());
}
