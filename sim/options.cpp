// Option parsing of onvif-camsim. Nothing is read that the user did not
// name: without --config only the built-in defaults below apply. Messages
// name the option as it was written ("--max-threads", or "file:line: key")
// with what it accepts, and never repeat a password.
#include "sim/options.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sim/dms_store.h"

#ifndef CAMSIM_VERSION
#define CAMSIM_VERSION "unknown"
#endif

namespace {

// The kind of an option decides three things: which check ReadValue runs, which member of Value it
// fills, and the wording Accepted gives for help and errors. A new kind needs a case in both
// functions.
enum Kind { ENDPOINT, ADDRESS, NUMBER, NAME, SECRET, PATH, FLAG };

// Carries one checked value from ReadValue to the option's apply function. Just the member that
// belongs to the option's kind is filled; a FLAG fills none. The text pointer is borrowed, from
// argv or from the line buffer of ReadConfigFile that the next fgets overwrites, so apply has to
// copy the characters.
struct Value {
    long number;
    Endpoint endpoint;
    char address[INET_ADDRSTRLEN];
    const char *text;
};

// For NUMBER, min and max bound the value; for NAME and SECRET they bound its length; the other
// kinds ignore them. default_text is merely printed: the default in force is the initialiser in
// CamsimOptions, so the two have to be changed together.
struct OptionSpec {
    const char *option;  // as typed on the command line
    const char *key;     // in a config file; NULL for command-line-only options
    const char *placeholder;
    Kind kind;
    long min, max;
    const char *help;
    const char *default_text;
    void (*apply)(CamsimOptions *, const Value &);
};

// One row serves the command line, the config file and the help text. The apply functions do no
// checks of their own, as Apply calls them after ReadValue has accepted the value.
const OptionSpec kSpecs[] = {
    {"--listen", "listen", "ADDR:PORT", ENDPOINT, 0, 0, "main (HTTP/SOAP) port, the camera's own address",
     "127.0.0.1:8080", [](CamsimOptions *o, const Value &v) { o->listen = v.endpoint; }},
    {"--event-listen", "event_listen", "ADDR:PORT", ENDPOINT, 0, 0,
     "event port; the addresses handed to clients name port 60987", "the --listen address, port 60987",
     [](CamsimOptions *o, const Value &v) {
         o->event = v.endpoint;
         // Keeps ParseCamsimOptions from replacing this address with the --listen one at the end.
         o->event_given = true;
     }},
    {"--wireless", "wireless", "ADDR", ADDRESS, 0, 0, "address reported for the wireless interface (not served)",
     "192.168.1.100", [](CamsimOptions *o, const Value &v) { memcpy(o->wireless, v.address, sizeof o->wireless); }},
    {"--channels", "channels", "N", NUMBER, 1, DMS_STORE_MAX_CHANNELS, "video channels", "1",
     [](CamsimOptions *o, const Value &v) { o->channels = (int)v.number; }},
    {"--max-threads", "max_threads", "N", NUMBER, 1, kCamsimMaxThreads, "resident worker threads serving requests",
     "8", [](CamsimOptions *o, const Value &v) { o->max_threads = (int)v.number; }},
    {"--request-limit", "request_limit", "SECONDS", NUMBER, 1, kCamsimRequestLimitMax,
     "time a request has from its connection to arrive whole", "10",
     [](CamsimOptions *o, const Value &v) { o->request_limit = (int)v.number; }},
    {"--user", "user", "NAME", NAME, 1, kCamsimNameMax, "device account name", "admin",
     [](CamsimOptions *o, const Value &v) { memcpy(o->user, v.text, strlen(v.text) + 1); }},
    {"--password", "password", "PASS", SECRET, 1, kCamsimNameMax,
     "device account password (a config file keeps it out of the process list)", "none, it must be given",
     [](CamsimOptions *o, const Value &v) {
         // The copy with its terminator fits: ReadValue has held the length to kCamsimNameMax, 31,
         // and the array has 32 bytes.
         memcpy(o->password, v.text, strlen(v.text) + 1);
         o->password_given = true;
     }},
    {"--state", "state", "FILE", PATH, 0, 0, "saved device settings, kept across restarts",
     "none (settings live in memory only)", [](CamsimOptions *o, const Value &v) { o->state_path = v.text; }},
    {"--log", "log", "FILE", PATH, 0, 0, "the library's diagnostic lines, appended to FILE", "none (discarded)",
     [](CamsimOptions *o, const Value &v) { o->log_path = v.text; }},
    {"--verbose", nullptr, nullptr, FLAG, 0, 0, "the library's diagnostic lines on the console instead of --log",
     "off", [](CamsimOptions *o, const Value &) { o->verbose = true; }},
    {"--notify-any", nullptr, nullptr, FLAG, 0, 0,
     "send event notifications to consumers on any address, not only loopback ones", "off",
     [](CamsimOptions *o, const Value &) { o->notify_any = true; }},
};

const char kProgram[] = "onvif-camsim";

// What a value of this option must be, for --help and for error messages.
std::string Accepted(const OptionSpec &s) {
    char text[96];
    switch (s.kind) {
    case ENDPOINT:
        return "an IPv4 address and a port from 1 to 65535";
    case ADDRESS:
        return "an IPv4 address";
    case NUMBER:
        snprintf(text, sizeof text, "a whole number from %ld to %ld", s.min, s.max);
        return text;
    case NAME:
    case SECRET:
        snprintf(text, sizeof text, "%ld to %ld characters", s.min, s.max);
        return text;
    case PATH:
        return "a file name";
    case FLAG:
        // A flag takes no value, so the result is empty, and PrintHelp then leaves out the "; "
        // before the default.
        break;
    }
    return "";
}

// The table's options are printed from kSpecs; --config, --version and --help have no row there,
// so their lines are written out by hand.
void PrintHelp() {
    printf("usage: %s [OPTION]...\n"
           "A simulated ONVIF camera: libonvifdev answers its SOAP requests; the camera reads the\n"
           "requests, keeps the device settings, notifies event subscribers and serves a snapshot\n"
           "page. Settings come from the defaults below, then a --config file, then the command line.\n\n",
           kProgram);
    printf("  %-26s %s\n", "--config FILE",
           "read settings from FILE: one key=value a line, the keys being the option names");
    printf("  %-26s %s\n", "", "without \"--\" and with '_' for '-' (listen, max_threads, ...); default: none");
    for (const OptionSpec &s : kSpecs) {
        char name[64];
        snprintf(name, sizeof name, "%s%s%s", s.option, s.placeholder ? " " : "", s.placeholder ? s.placeholder : "");
        printf("  %-26s %s\n", name, s.help);
        std::string accepted = Accepted(s);
        printf("  %-26s %s%sdefault: %s\n", "", accepted.c_str(), accepted.empty() ? "" : "; ", s.default_text);
    }
    printf("  %-26s %s\n", "--version", "print the version and exit");
    printf("  %-26s %s\n", "--help", "print this and exit");
    printf("\nStandard input: \"motion MASK\", \"input MASK\" (bit n for channel n, decimal or 0x hex), \"quit\".\n");
}

bool ParseAddress(const char *text, char *out) {
    struct in_addr a;
    if (strlen(text) >= INET_ADDRSTRLEN || inet_pton(AF_INET, text, &a) != 1) return false;
    inet_ntop(AF_INET, &a, out, INET_ADDRSTRLEN);
    return true;
}

bool ParseEndpoint(const char *text, Endpoint *out) {
    const char *colon = strrchr(text, ':');
    if (colon == nullptr || (size_t)(colon - text) >= INET_ADDRSTRLEN) return false;
    char address[INET_ADDRSTRLEN];
    memcpy(address, text, (size_t)(colon - text));
    address[colon - text] = '\0';
    long port;
    // Filled locally, so that *out stays as it was when either half is refused.
    Endpoint e;
    if (!ParseAddress(address, e.address) || !ParseLong(colon + 1, 1, 65535, &port)) return false;
    e.port = (uint16_t)port;
    *out = e;
    return true;
}

bool ReadValue(const OptionSpec &s, const char *text, Value *v) {
    size_t n = strlen(text);
    switch (s.kind) {
    case ENDPOINT:
        return ParseEndpoint(text, &v->endpoint);
    case ADDRESS:
        return ParseAddress(text, v->address);
    case NUMBER:
        return ParseLong(text, s.min, s.max, &v->number);
    case NAME:
    case SECRET:
        v->text = text;
        // Each NAME and SECRET row has a minimum of 1, so an empty value is refused here.
        return n >= (size_t)s.min && n <= (size_t)s.max;
    case PATH:
        v->text = text;
        return n > 0;
    case FLAG:
        return true;
    }
    return false;
}

// where: "--channels" or "camsim.conf:12: channels". The value is shown
// unless it is the password.
bool Apply(CamsimOptions *o, const OptionSpec &s, const char *where, const char *text) {
    Value v = {};
    if (ReadValue(s, text, &v)) {
        // The options change at this one point, after the check, so a refused value leaves the
        // earlier setting in place.
        s.apply(o, v);
        return true;
    }
    if (s.kind == SECRET)
        fprintf(stderr, "%s: %s: expects %s\n", kProgram, where, Accepted(s).c_str());
    else
        fprintf(stderr, "%s: %s: \"%s\" is not %s\n", kProgram, where, text, Accepted(s).c_str());
    return false;
}

bool ReadConfigFile(const char *path, CamsimOptions *o) {
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        fprintf(stderr, "%s: --config %s: cannot read it: %s\n", kProgram, path, strerror(errno));
        return false;
    }
    char line[512];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, f) != nullptr) {
        number++;
        char where[600];
        // fgets stores at most 511 characters, so a full line is 510 and its newline. A buffer
        // without a newline before the end of the file holds a line that was cut, whose rest would
        // otherwise be read as a new line. A shorter last line needs no newline.
        if (strchr(line, '\n') == nullptr && !feof(f)) {
            fprintf(stderr, "%s: %s:%d: line longer than %zu characters\n", kProgram, path, number, sizeof line - 2);
            ok = false;
            break;
        }
        char *text = TrimSpace(line);
        // A '#' starts a comment just as the first visible character of a line; later in the line
        // it belongs to the value.
        if (*text == '\0' || *text == '#') continue;
        // The split is at the first '=', so a value may contain more of them: "password=a=b" gives
        // the value "a=b".
        char *eq = strchr(text, '=');
        if (eq == nullptr) {
            fprintf(stderr, "%s: %s:%d: expected key=value\n", kProgram, path, number);
            ok = false;
            break;
        }
        *eq = '\0';
        const char *key = TrimSpace(text);
        const char *value = TrimSpace(eq + 1);
        const OptionSpec *known = nullptr;
        // Flags have no key and are passed over, so a config file cannot set them. When a key
        // appears twice, the later line wins, as each is applied in turn.
        for (const OptionSpec &s : kSpecs)
            if (s.key != nullptr && strcmp(s.key, key) == 0) known = &s;
        if (known == nullptr) {
            fprintf(stderr, "%s: %s:%d: unknown setting \"%s\" (see --help for the keys)\n", kProgram, path, number,
                    key);
            ok = false;
            break;
        }
        snprintf(where, sizeof where, "%s:%d: %s", path, number, key);
        // A refused value ends the loop through its condition, so the file is still closed below.
        // Settings from earlier lines stay applied.
        ok = Apply(o, *known, where, value);
    }
    fclose(f);
    return ok;
}

// "--opt=value" or "--opt value"; *i moves past what was used. A following
// argument that is itself an option counts as a missing value.
bool OptionValue(int argc, char **argv, int *i, const char *option, const char **value, bool *matched) {
    const char *arg = argv[*i];
    // The character after the name must be '=' or the end, so "--username" does not match
    // "--user".
    size_t n = strlen(option);
    *matched = strncmp(arg, option, n) == 0 && (arg[n] == '=' || arg[n] == '\0');
    // There are two ways to return false: *matched false means another option, *matched true means
    // this option without a value. Callers have to look at both.
    if (!*matched) return false;
    // "--opt=" yields an empty value and counts as given; whether that will do is left to the
    // value's check. This form also lets a value begin with "--", as in "--password=--x".
    if (arg[n] == '=') {
        *value = arg + n + 1;
        return true;
    }
    if (*i + 1 >= argc || strncmp(argv[*i + 1], "--", 2) == 0) return false;
    *value = argv[++*i];
    return true;
}

}  // namespace

// The result may point past s, so a caller that owns the memory has to keep the original pointer.
// A blank string comes back empty.
char *TrimSpace(char *s) {
    while (isspace((unsigned char)*s)) s++;
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

bool ParseLong(const char *text, long min, long max, long *out) {
    // strtol would skip leading blanks and take a '+', so the first characters are checked
    // beforehand: " 8", "+8" and "" are refused here, "8x" by the end test below.
    if (text == nullptr || !(isdigit((unsigned char)*text) || (*text == '-' && isdigit((unsigned char)text[1]))))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an older error would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

OptionsOutcome ParseCamsimOptions(int argc, char **argv, CamsimOptions *o) {
    // --help and --version win over everything; the config file comes
    // before the other options so that those override it.
    const char *config = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            PrintHelp();
            return OPTIONS_DONE;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s %s\n", kProgram, CAMSIM_VERSION);
            return OPTIONS_DONE;
        }
    }
    // This pass picks out --config alone; the last one given wins.
    for (int i = 1; i < argc; i++) {
        const char *value = nullptr;
        bool matched;
        if (OptionValue(argc, argv, &i, "--config", &value, &matched)) config = value;
        else if (matched) {
            fprintf(stderr, "%s: --config needs a file name\n", kProgram);
            return OPTIONS_ERROR;
        }
    }
    if (config != nullptr && !ReadConfigFile(config, o)) return OPTIONS_ERROR;

    for (int i = 1; i < argc; i++) {
        const char *value = nullptr;
        bool matched;
        // OptionValue has already moved i to the file name when that is a separate argument, so it
        // is not taken for an option.
        if (OptionValue(argc, argv, &i, "--config", &value, &matched) || matched) continue;
        const OptionSpec *known = nullptr;
        for (const OptionSpec &s : kSpecs) {
            // A flag must match whole, so "--verbose=1" ends as an unknown option.
            if (s.kind == FLAG) {
                if (strcmp(argv[i], s.option) == 0) known = &s;
                continue;
            }
            if (OptionValue(argc, argv, &i, s.option, &value, &matched)) {
                known = &s;
                break;
            }
            if (matched) {
                fprintf(stderr, "%s: %s needs a value: %s\n", kProgram, s.option, Accepted(s).c_str());
                return OPTIONS_ERROR;
            }
        }
        if (known == nullptr) {
            fprintf(stderr, "%s: unknown option \"%s\" (see --help)\n", kProgram, argv[i]);
            return OPTIONS_ERROR;
        }
        if (!Apply(o, *known, known->option, known->kind == FLAG ? "" : value)) return OPTIONS_ERROR;
    }
    if (!o->event_given) memcpy(o->event.address, o->listen.address, sizeof o->event.address);
    return OPTIONS_RUN;
}
