// Where the simulated camera's output goes. The library prints its
// diagnostic lines to standard output and the engine its accept failures to
// standard error; both descriptors go to the log file (or nowhere), unless
// the console is asked for. The console keeps the camera's own lines: the
// start line, one line per request, and errors.
#pragma once

#include <netinet/in.h>

#include <string>

// Keeps the console's two descriptors, then points 1 and 2 at log_path
// (appended; "" for /dev/null), or leaves them on the console when verbose.
// False with the reason in *error when the log cannot be opened.
bool ConsoleRoute(const std::string &log_path, bool verbose, std::string *error);

// Writes out what the library has printed to its log so far; the camera
// calls it a few times a second and at exit.
void ConsoleFlushLog();

// A line of the camera's own on the console (a line feed is added).
void ConsoleLine(const char *format, ...) __attribute__((format(printf, 1, 2)));
// An error on the console's standard error, "onvif-camsim: " in front.
void ConsoleError(const char *format, ...) __attribute__((format(printf, 1, 2)));

struct RequestRecord {
    sockaddr_in peer;
    const char *method;     // NULL when the request line was never read whole
    const char *target;     // the request target as sent; a pwd= value is masked
    const char *operation;  // the SOAP request element, NULL for none
    int status;             // 0 when the library sent nothing
    long long started_us;   // monotonic, when the connection came in
};

// One line a request: local time, peer, method and target, operation,
// status and the time since the connection came in.
void ConsoleRequest(const RequestRecord &r);

long MonotonicMs();
long long MonotonicUs();
