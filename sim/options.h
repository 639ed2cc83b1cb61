// The simulated camera's settings: built-in defaults, then a --config file
// if one is named, then the command line. One table holds every option, its
// config-file key, its range and its default, and --help is printed from it.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <string>

enum { kCamsimNameMax = 31, kCamsimMaxThreads = 256, kCamsimRequestLimitMax = 3600 };

struct Endpoint {
    char address[INET_ADDRSTRLEN];
    uint16_t port;
};

struct CamsimOptions {
    Endpoint listen = {"127.0.0.1", 8080};
    Endpoint event = {"127.0.0.1", 60987};
    bool event_given = false;  // else the event port listens on the --listen address
    char wireless[INET_ADDRSTRLEN] = "192.168.1.100";
    int channels = 1;
    int max_threads = 8;
    int request_limit = 10;
    char user[kCamsimNameMax + 1] = "admin";
    char password[kCamsimNameMax + 1] = "";
    bool password_given = false;
    std::string state_path;  // "" keeps the device settings in memory only
    std::string log_path;    // "" discards the library's diagnostic lines
    bool verbose = false;    // the library's lines on the console instead
    bool notify_any = false; // notify consumers on any address, not only loopback
};

enum OptionsOutcome { OPTIONS_RUN, OPTIONS_DONE, OPTIONS_ERROR };

// OPTIONS_DONE after --help or --version (printed to standard output);
// OPTIONS_ERROR after a message on standard error that names the option as
// the user wrote it and what it accepts. A password is never repeated.
OptionsOutcome ParseCamsimOptions(int argc, char **argv, CamsimOptions *o);

// Strict decimal within [min, max]: no blanks, no sign other than '-', no trailing text.
bool ParseLong(const char *text, long min, long max, long *out);
// Drops white space at both ends, in place; returns the first kept character.
char *TrimSpace(char *s);
