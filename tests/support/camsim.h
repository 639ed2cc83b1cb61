// End-to-end helpers: the onvif-camsim binary as a child process on a
// loopback address of the test's own (config, log and any state file in a
// temp folder of its own, removed afterwards), and raw HTTP exchanges with
// either of its ports. Every wait is bounded.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

extern const char kCamsimUser[];
extern const char kCamsimPassword[];

// The binary: the CAMSIM_PATH environment variable, else the CAMSIM_PATH
// compile definition of the test that includes this (hence inline).
inline std::string CamsimPath() {
    const char *env = getenv("CAMSIM_PATH");
    if (env != nullptr && *env != '\0') return env;
#ifdef CAMSIM_PATH
    return CAMSIM_PATH;
#else
    return "";
#endif
}

long MonotonicMs();
std::string ReadFile(const std::string &path);  // at most 200000 bytes; "" when unreadable

int FreePort(const char *address);              // -1 when none could be bound
int Connect(const char *address, int port);     // a connected socket or -1
// How many times part stands in text.
size_t Occurrences(const std::string &text, const std::string &part);

// The port every event address the library hands out names.
constexpr int kCamsimEventPort = 60987;

struct ExchangeOptions {
    int timeout_ms = 10000;     // for the whole exchange
    size_t first_part = std::string::npos;  // send this many bytes, pause, then the rest
    int pause_ms = 0;
    bool half_close = false;    // shut our sending side once everything is sent
};

struct Exchanged {
    std::string reply;          // what came back before the server closed (at most 256 KB)
    bool connected = false;
    bool reset = false;         // the server reset the connection
    bool timed_out = false;     // the server neither closed nor reset within the time
    long elapsed_ms = 0;
};

Exchanged ExchangeWith(const char *address, int port, const std::string &request, const ExchangeOptions &o);
// Sends the request and returns what came back until the server closed.
std::string Exchange(const char *address, int port, const std::string &request);

std::string SoapPost(const char *host, const std::string &path, const std::string &body);

// A state file for the camera (--state path) with the store's factory
// defaults for address:port, its channel count and the test account; when
// change is given it alters the store's records before they are saved. True
// when the file was written. Leaves the in-process store set up so.
bool WriteCamsimState(const std::string &path, const char *address, int port, int channels = 1,
                      void (*change)() = nullptr);
bool StartsWith(const std::string &text, const std::string &prefix);

struct Camsim {
    std::string dir, config, log;
    pid_t pid = -1;
    int status = 0;
    int input_fd = -1;  // our end of the camera's standard input
    // With verbose the library's lines reach log too (--verbose); without,
    // log holds only the camera's console, and the extra arguments say where
    // the library's lines go.
    bool verbose = true;
    long fd_limit = 0;         // when set, the camera's descriptor limit (soft and hard)
    std::string readonly_dir;  // when set, read-only for the camera (a mount namespace of its own)

    // The temp folder with the config (account kCamsimUser / kCamsimPassword);
    // Start makes it when it does not exist yet.
    bool MakeDir();
    // Starts the binary on address:port with its event port on event_port;
    // extra arguments follow the standard ones. A child that cannot set up
    // readonly_dir ends with status 125.
    bool Start(const std::string &path, const char *address, int port, int event_port,
               const std::vector<std::string> &extra = {});
    // Starts another program (args[0]) the same way: killed with the test,
    // standard input from input_fd, its output in the log.
    bool Run(std::vector<std::string> args);
    bool Running();
    bool WaitForPort(const char *address, int port);
    // One line on the camera's standard input ("motion 2", "input 0x1").
    bool Send(const std::string &line);
    // True once the camera's log holds text, within the time.
    bool WaitForLog(const std::string &text, int within_ms);
    // True when the process ended within the time; its status is then in status.
    bool Stop(int signal_number, int within_ms);
    bool WaitForExit(int within_ms);
    ~Camsim();
};

// The camera run with exactly these arguments (no config of the fixture's)
// until it exits by itself; killed when it has not within the time.
struct Finished {
    bool exited = false;
    int code = -1;  // the exit code when it exited
    std::string out, err;
};
Finished RunToExit(const std::string &path, const std::vector<std::string> &args, int within_ms);
inline Finished RunCamsimToExit(const std::vector<std::string> &args, int within_ms = 20000) {
    return RunToExit(CamsimPath(), args, within_ms);
}

// Starts the camera (CamsimPath()) on address with a free main port, left in
// *port, and the event port; true once the main port takes connections and
// the console has the start line, which the camera writes once its workers
// run, after the port has opened: a request served before it would be
// logged before the start line.
inline bool StartCamsimOn(Camsim &sim, const char *address, int *port, const std::vector<std::string> &extra = {}) {
    std::string path = CamsimPath();
    *port = path.empty() ? -1 : FreePort(address);
    return *port > 0 && sim.Start(path, address, *port, kCamsimEventPort, extra) && sim.WaitForPort(address, *port) &&
           sim.WaitForLog("onvif-camsim: serving ", 10000);
}
