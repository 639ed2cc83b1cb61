// Hostile input end to end: malformed and hostile requests to each port of
// the simulated camera (a camera of its own per port, so that the two run in
// parallel). Each gets a fault or a close, or, where the frame reads past the
// damage, the answer a correct request gets, within its time. After each the
// camera answers correct requests on both ports as before, and its saved
// device state (a state file of factory defaults written before it starts)
// is unchanged. Every SOAP reply must be valid against the ONVIF schemas.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/camsim.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

const char kMainPath[] = "/onvif/device_service";
const char kEventPath[] = "/onvif/PullPoint?Idx=1";
// the camera cuts off a request still reading after this (--request-limit)
const int kRequestLimitSec = 2;

std::string Env(const std::string &body, const std::string &header = "",
                const std::string &ns = "http://www.w3.org/2003/05/soap-envelope") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"" + ns +
           "\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
           " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\">" +
           (header.empty() ? "" : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
           "</s:Body></s:Envelope>";
}

// A POST whose Content-Length is the body's unless one is given.
std::string Post(const char *address, const char *path, const std::string &body, long length = -1) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + address +
           "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(length < 0 ? (long)body.size() : length) + "\r\n\r\n" + body;
}

// A UsernameToken the camera's account accepts.
std::string Credentials() {
    TokenOptions t;
    t.user = kCamsimUser;
    t.password = kCamsimPassword;
    return SecurityHeader(t);
}

const char kDate[] = "<tds:GetSystemDateAndTime/>";
const char kPull[] =
    "<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit></tev:PullMessages>";

std::string Half(const std::string &text) { return text.substr(0, text.size() / 2); }

// An external entity and an expanding one; a reply must show neither.
std::string WithDoctype(const std::string &body) {
    std::string env = Env(body);
    return "<?xml version=\"1.0\"?><!DOCTYPE s:Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">"
           "<!ENTITY y \"&x;&x;&x;&x;&x;&x;&x;&x;\"><!ENTITY z \"&y;&y;&y;&y;&y;&y;&y;&y;\">]>" +
           env.substr(env.find("?>") + 2);
}

std::string Nested(int depth) {
    std::string open, close;
    for (int i = 0; i < depth; i++) open += "<n:a>", close += "</n:a>";
    return "<n:Deep xmlns:n=\"urn:test:nesting\">" + open + close + "</n:Deep>";
}

std::string Padding(size_t bytes) {
    return "<p:Pad xmlns:p=\"urn:test:pad\">" + std::string(bytes, 'A') + "</p:Pad>";
}

// Control characters, bytes above 0x7f and, at 145, a zero byte.
std::string Binary() {
    std::string s;
    for (int i = 0; i < 600; i++) s += (char)((i * 37 + 11) & 0xff);
    return s;
}

// The qualified name of the Body's first element, "" when there is none.
std::string BodyElement(const std::string &reply) {
    size_t body = reply.find(":Body>");
    if (body == std::string::npos || reply.compare(body + 6, 1, "<") != 0) return "";
    size_t start = body + 7, end = reply.find_first_of(" />", start);
    return end == std::string::npos ? "" : reply.substr(start, end - start);
}

std::string StatusLine(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

// The status line and the Body, for failure messages: the namespace
// declarations before the Body fill some 3 KB.
std::string Shown(const std::string &reply) {
    size_t body = reply.find(":Body>");
    if (body == std::string::npos) return reply.substr(0, 2000);
    return StatusLine(reply) + "\n..." + reply.substr(reply.rfind('<', body), 2000);
}

enum Expect {
    FAULT,   // a SOAP fault with the status, whose reply holds the text
    CLOSE,   // no byte back: the connection is closed
    ANSWER,  // what the correct request (GetSystemDateAndTime) gets
    HOST,    // the host's own plain reply with the status
};

struct HostileCase {
    const char *name;
    std::string request;
    Expect expect;
    int status;
    const char *text;
    long max_ms;  // the reply or the close comes within this
    ExchangeOptions send;
};

ExchangeOptions Plain() { return ExchangeOptions(); }

ExchangeOptions HalfClose() {
    ExchangeOptions o;
    o.half_close = true;
    return o;
}

// The body a moment after the header: the host has read only the header,
// and the library takes the whole body from the socket itself.
ExchangeOptions BodyLater(const std::string &request) {
    ExchangeOptions o;
    o.first_part = request.find("\r\n\r\n") + 4;
    o.pause_ms = 200;
    return o;
}

// On the main port the host reads the whole body up to Content-Length before
// the library sees it; a client that sends no more is cut off at the request
// limit, and one that closes its sending side is served with what it sent.
// The library refuses at once a body over 64 KiB.
std::vector<HostileCase> MainPortCases(const char *a) {
    const std::string date = Env(kDate);
    const std::string big = Post(a, kMainPath, Env(kDate, Padding(6000)));
    const std::string deep = Post(a, kMainPath, Env(kDate, Nested(5000)));
    const std::string deeper = Post(a, kMainPath, Env(kDate, Nested(20000)));
    const long limit_ms = kRequestLimitSec * 1000;
    const char *eof = "End of file or no input: Operation interrupted or timed out";
    return {
        {"truncated XML, then the client's side closed", Post(a, kMainPath, Half(date)), FAULT, 400, eof, 1000,
         HalfClose()},
        {"truncated XML, then nothing more", Post(a, kMainPath, Half(date)), FAULT, 400, eof, limit_ms + 1500,
         Plain()},
        // the host reads a body whole before the library sees it, or cuts it off
        {"half the announced body, then nothing more", Post(a, kMainPath, Half(date), (long)date.size()), HOST, 408,
         "", limit_ms + 1500, Plain()},
        {"unbalanced XML (an end tag missing)",
         Post(a, kMainPath, Env("<tds:GetSystemDateAndTime><tds:Extra></tds:GetSystemDateAndTime>")), FAULT, 400,
         eof, 1000, HalfClose()},
        // the body is never URL-decoded: escaped markup is text, not a request element
        {"escaped markup in the Body", Post(a, kMainPath, Env("%3Ctds:GetSystemDateAndTime/%3E")), FAULT, 400,
         "ter:NotAuthorized", 1000, Plain()},
        {"body over 5119 bytes, all read by the host", big, ANSWER, 0, "", 1000, Plain()},
        {"body over 5119 bytes, read by the library", big, ANSWER, 0, "", 1500, BodyLater(big)},
        {"Content-Length larger than the body", Post(a, kMainPath, date, (long)date.size() + 100), ANSWER, 0, "",
         1000, Plain()},
        // the library takes every body byte the host has read, whatever the length says
        {"Content-Length smaller than the body", Post(a, kMainPath, date, 60), ANSWER, 0, "", 1000, Plain()},
        // the engine skips the declarations and expands no entity
        {"entity declarations",
         Post(a, kMainPath, WithDoctype("<tds:GetSystemDateAndTime>&z;</tds:GetSystemDateAndTime>")), ANSWER, 0, "",
         1000, Plain()},
        {"5000 nested elements", deep, ANSWER, 0, "", 3000, BodyLater(deep)},
        {"20000 nested elements, over 64 KiB", deeper, FAULT, 400, "The request body is too large", 1000,
         BodyLater(deeper)},
        {"100 KB element name", Post(a, kMainPath, Env("<tds:" + std::string(100 * 1024, 'N') + "/>")), FAULT, 400,
         "The request body is too large", 1000, Plain()},
        {"binary bytes", Post(a, kMainPath, Binary()), FAULT, 400, "SOAP message expected", 1000, HalfClose()},
        {"SOAP 1.1 envelope", Post(a, kMainPath, Env(kDate, "", "http://schemas.xmlsoap.org/soap/envelope/")), FAULT,
         500, "SOAP-ENV:VersionMismatch", 1000, Plain()},
        {"undeclared prefix", Post(a, kMainPath, Env("<foo:GetSystemDateAndTime/>")), FAULT, 400,
         "ter:NotAuthorized", 1000, Plain()},
        {"undeclared prefix, with credentials",
         Post(a, kMainPath, Env("<foo:GetSystemDateAndTime/>", Credentials())), FAULT, 400,
         "Method 'foo:GetSystemDateAndTime' not implemented", 1000, Plain()},
        // the host drops a client that sends nothing within its request limit
        {"connection that sends nothing", "", CLOSE, 0, "", kRequestLimitSec * 1000 + 1500, Plain()},
    };
}

// The event port reads the whole HTTP request itself, up to 16 KiB, within
// 3 s of the connection, and dispatches (digest check first) before it reads
// the request element's content.
std::vector<HostileCase> EventPortCases(const char *a) {
    const std::string pull = Env(kPull);
    const std::string deep = Post(a, kEventPath, Env(kPull, Nested(20000)));
    return {
        {"truncated XML", Post(a, kEventPath, Half(pull)), CLOSE, 0, "", 4500, Plain()},
        {"unbalanced XML (an end tag missing)",
         Post(a, kEventPath,
              Env("<tev:PullMessages><tev:Timeout>PT1S</tev:Timeout><tev:MessageLimit>1</tev:MessageLimit>",
                  Credentials())),
         CLOSE, 0, "", 4500, Plain()},
        {"body over 5119 bytes", Post(a, kEventPath, Env(kPull, Padding(6000))), FAULT, 400, "ter:NotAuthorized",
         1000, Plain()},
        // never whole: cut at its 3 s
        {"Content-Length larger than the body", Post(a, kEventPath, pull, (long)pull.size() + 100), CLOSE, 0, "",
         4500, Plain()},
        // the engine parses on past the length when the bytes are there
        {"Content-Length smaller than the body", Post(a, kEventPath, pull, 60), FAULT, 400, "ter:NotAuthorized",
         1000, Plain()},
        {"entity declarations", Post(a, kEventPath, WithDoctype(kPull)), FAULT, 400, "ter:NotAuthorized", 1000,
         Plain()},
        {"20000 nested elements", deep, FAULT, 400, "The request body is too large", 1000, Plain()},
        {"100 KB element name", Post(a, kEventPath, Env("<tev:" + std::string(100 * 1024, 'N') + "/>")), FAULT, 400,
         "The request body is too large", 1000, Plain()},
        {"20 KB header line", "POST " + std::string(kEventPath) + " HTTP/1.1\r\nX-Big: " + std::string(20000, 'x') +
         "\r\n\r\n", FAULT, 400, "The request body is too large", 1000, Plain()},
        {"binary bytes", Post(a, kEventPath, Binary()), FAULT, 400, "", 1000, Plain()},
        {"SOAP 1.1 envelope", Post(a, kEventPath, Env(kPull, "", "http://schemas.xmlsoap.org/soap/envelope/")), FAULT,
         500, "SOAP-ENV:VersionMismatch", 1000, Plain()},
        {"undeclared prefix", Post(a, kEventPath, Env("<foo:PullMessages/>")), FAULT, 400,
         "Method 'foo:PullMessages' not implemented", 1000, Plain()},
        {"connection that sends nothing", "", CLOSE, 0, "", 4500, Plain()},
    };
}

void CheckReply(const HostileCase &c, const Exchanged &r, const std::string &answer) {
    EXPECT_FALSE(r.timed_out) << "neither a reply nor a close within " << c.send.timeout_ms << " ms";
    EXPECT_LE(r.elapsed_ms, c.max_ms);
    EXPECT_EQ(r.reply.find("root:"), std::string::npos) << "a local file reached the reply";
    std::string shown = Shown(r.reply);
    if (c.expect == CLOSE) {
        EXPECT_EQ(r.reply, "");
        return;
    }
    if (r.reply.empty()) {
        ADD_FAILURE() << "closed without a reply";
        return;
    }
    if (c.expect == HOST) {
        EXPECT_TRUE(StartsWith(r.reply, "HTTP/1.1 " + std::to_string(c.status) + " ")) << shown;
        return;
    }
    if (c.expect == FAULT) {
        EXPECT_TRUE(StartsWith(r.reply, "HTTP/1.1 " + std::to_string(c.status) + " ")) << shown;
        EXPECT_EQ(BodyElement(r.reply), "SOAP-ENV:Fault") << shown;
        EXPECT_NE(r.reply.find(c.text), std::string::npos) << shown;
    } else {
        EXPECT_EQ(StatusLine(r.reply), StatusLine(answer)) << shown;
        EXPECT_EQ(BodyElement(r.reply), BodyElement(answer)) << shown;
    }
    EXPECT_TRUE(SchemaValid(r.reply));
}

void RunCases(const char *address, bool event_port) {
    std::string path = CamsimPath();
    ASSERT_FALSE(path.empty()) << "set CAMSIM_PATH to the onvif-camsim binary";
    ASSERT_EQ(access(path.c_str(), X_OK), 0) << path << " is not executable";
    // free ports rather than the usual 60987: runs from other build folders
    // may share the machine
    int port = FreePort(address), event = FreePort(address);
    for (int i = 0; i < 5 && event == port; i++) event = FreePort(address);
    ASSERT_GT(port, 0);
    ASSERT_GT(event, 0);
    ASSERT_NE(event, port);
    Camsim sim;
    ASSERT_TRUE(sim.MakeDir());
    const std::string state = sim.dir + "/state.bin";
    // the factory defaults, so that any saved change shows as a different file
    ASSERT_TRUE(WriteCamsimState(state, address, port));
    const std::string saved = ReadFile(state);
    ASSERT_TRUE(sim.Start(path, address, port, event,
                          {"--state", state, "--request-limit", std::to_string(kRequestLimitSec)}));
    ASSERT_TRUE(sim.WaitUntilServing()) << ReadFile(sim.log);

    // The correct requests, and what they get before any harm is tried.
    const std::string good_main = Post(address, kMainPath, Env(kDate));
    const std::string good_event = Post(address, kEventPath, Env(kPull, Credentials()));
    const std::string main_before = Exchange(address, port, good_main);
    const std::string event_before = Exchange(address, event, good_event);
    ASSERT_TRUE(SchemaValid(main_before));
    ASSERT_TRUE(SchemaValid(event_before));

    for (const HostileCase &c : event_port ? EventPortCases(address) : MainPortCases(address)) {
        SCOPED_TRACE(c.name);
        Exchanged r = ExchangeWith(address, event_port ? event : port, c.request, c.send);
        ASSERT_TRUE(r.connected);
        CheckReply(c, r, main_before);

        ASSERT_TRUE(sim.Running()) << "the camera ended\n" << ReadFile(sim.log).substr(0, 20000);
        std::string main_after = Exchange(address, port, good_main);
        EXPECT_EQ(StatusLine(main_after), StatusLine(main_before)) << Shown(main_after);
        EXPECT_EQ(BodyElement(main_after), BodyElement(main_before)) << Shown(main_after);
        std::string event_after = Exchange(address, event, good_event);
        EXPECT_EQ(StatusLine(event_after), StatusLine(event_before)) << Shown(event_after);
        EXPECT_EQ(BodyElement(event_after), BodyElement(event_before)) << Shown(event_after);
        EXPECT_TRUE(ReadFile(state) == saved) << "the saved device state changed";
    }

    ASSERT_TRUE(sim.Stop(SIGTERM, 10000)) << "no exit within 10 s\n" << ReadFile(sim.log).substr(0, 20000);
    EXPECT_TRUE(WIFEXITED(sim.status) && WEXITSTATUS(sim.status) == 0) << "status " << sim.status;
}

TEST(HostileInput, MainPortFaultsOrClosesOnHostileInputAndHarmsNothing) { RunCases("127.0.0.61", false); }

TEST(HostileInput, EventPortFaultsOrClosesOnHostileInputAndHarmsNothing) { RunCases("127.0.0.62", true); }

}  // namespace
