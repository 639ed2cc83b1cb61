// End to end: starts the onvif-camsim binary on a loopback address of its own
// (127.0.0.41, a free main port, the event port 60987), speaks raw HTTP to
// both ports, and stops it with SIGTERM. The binary comes from the CAMSIM_PATH
// environment variable, else from the CAMSIM_PATH compile definition.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char kAddress[] = "127.0.0.41";
const int kEventPort = 60987;

long MonotonicMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

std::string CamsimPath() {
    const char *env = getenv("CAMSIM_PATH");
    if (env != nullptr && *env != '\0') return env;
#ifdef CAMSIM_PATH
    return CAMSIM_PATH;
#else
    return "";
#endif
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    inet_pton(AF_INET, kAddress, &a.sin_addr);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, (struct sockaddr *)&a, sizeof a) == 0 &&
        getsockname(fd, (struct sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, kAddress, &a.sin_addr);
    if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads until the server closes; bounded in size and time.
std::string Exchange(int port, const std::string &request) {
    int fd = Connect(port);
    if (fd < 0) return "(connect failed)";
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += (size_t)n;
    }
    std::string reply;
    long deadline = MonotonicMs() + 10000;
    char buf[4096];
    while (reply.size() < 65536) {
        long left = deadline - MonotonicMs();
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, (size_t)n);
    }
    close(fd);
    return reply;
}

std::string SoapPost(const std::string &path, const std::string &body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + kAddress +
           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string Envelope(const std::string &namespaces, const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" " +
           namespaces + "><s:Body>" + body + "</s:Body></s:Envelope>";
}

bool StartsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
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

// The simulator as a child process, with its own config and log in a temp folder.
struct Camsim {
    std::string dir, config, log;
    pid_t pid = -1;
    int status = 0;

    bool Start(const std::string &path, int port) {
        char templ[] = "/tmp/camsim_e2e_XXXXXX";
        if (mkdtemp(templ) == nullptr) return false;
        dir = templ;
        config = dir + "/camsim.conf";
        log = dir + "/camsim.log";
        FILE *f = fopen(config.c_str(), "w");
        if (f == nullptr) return false;
        fprintf(f, "# test account only\nuser=e2e-admin\npassword=e2e-only-secret\n");
        fclose(f);

        std::string listen = std::string(kAddress) + ":" + std::to_string(port);
        std::string events = std::string(kAddress) + ":" + std::to_string(kEventPort);
        std::vector<std::string> args = {path,     "--config",       config, "--listen",
                                         listen,   "--event-listen", events, "--max-threads",
                                         "4"};
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            std::vector<char *> argv;
            for (std::string &a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        return true;
    }

    bool Running() {
        if (pid <= 0) return false;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) pid = -1;
        return r == 0;
    }

    bool WaitForPort(int port) {
        for (long end = MonotonicMs() + 10000; MonotonicMs() < end;) {
            if (!Running()) return false;
            int fd = Connect(port);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            usleep(50 * 1000);
        }
        return false;
    }

    // True when the process ended within the time; its status is then in status.
    bool Stop(int signal_number, int within_ms) {
        if (pid <= 0) return false;
        kill(pid, signal_number);
        for (long end = MonotonicMs() + within_ms; MonotonicMs() < end; usleep(20 * 1000)) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
        }
        return false;
    }

    ~Camsim() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (!dir.empty()) {
            unlink(config.c_str());
            unlink(log.c_str());
            rmdir(dir.c_str());
        }
    }
};

TEST(CamsimEndToEnd, ServesBothPortsAndStopsCleanlyOnSigterm) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty()) << "set CAMSIM_PATH to the onvif-camsim binary";
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " is not executable";
    int port = FreePort();
    ASSERT_GT(port, 0);

    Camsim sim;
    ASSERT_TRUE(sim.Start(path, port));
    ASSERT_TRUE(sim.WaitForPort(port)) << ReadFile(sim.log);

    std::string reply = Exchange(
        port, SoapPost("/onvif/device_service",
                       Envelope("xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"",
                                "<tds:GetSystemDateAndTime/>")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    EXPECT_NE(reply.find("GetSystemDateAndTimeResponse"), std::string::npos) << reply;

    reply = Exchange(port, "GET / HTTP/1.1\r\nHost: camsim\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK")) << reply;
    reply = Exchange(port, "PUT / HTTP/1.1\r\nHost: camsim\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 405")) << reply;
    reply = Exchange(port, "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 431")) << reply;

    // Every event-port operation needs credentials: refused before it runs.
    reply = Exchange(
        kEventPort,
        SoapPost("/onvif/PullPoint?Idx=1",
                 Envelope("xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\"",
                          "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout>"
                          "<tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>")));
    EXPECT_TRUE(StartsWith(reply, "HTTP/1.1 400")) << reply;
    EXPECT_NE(reply.find("Fault>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("NotAuthorized"), std::string::npos) << reply;

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << "no exit within 10 s\n" << ReadFile(sim.log);
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0)
        << "status " << sim.status << "\n" << ReadFile(sim.log);
    std::string log = ReadFile(sim.log);
    EXPECT_EQ(log.find("e2e-only-secret"), std::string::npos) << "the password reached the log";
}

}  // namespace
