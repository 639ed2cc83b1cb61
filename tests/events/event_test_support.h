// What the event tests share: a device fixture with an event-port listener
// on a loopback address of the test's own, served through ONVIF_EventServer
// for one exchange at a time, and the request bodies and reply readers of
// the event operations. Every event-port reply is checked against the schemas.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

#include "frame/onvif_server.h"
#include "sim/host.h"
#include "tests/support/event_port.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"
#include "tests/support/utc.h"

struct EventReply {
    int status = 0;     // 0 when nothing came back
    std::string raw;
};

class EventPortFixture : public EventPortListenerTest {
  protected:
    explicit EventPortFixture(const char *address) : EventPortListenerTest(address) {}

    void SetUp() override {
        EventPortListenerTest::SetUp();
        // a process zone 8 h east, which no time the library reads or sends may follow
        setenv("TZ", "CST-8", 1);
        tzset();
    }

    // One request on the event port, path as the HTTP request path.
    EventReply PostEvent(const std::string &path, const std::string &body, bool with_token = true) {
        return PostEnvelope(path, with_token ? AuthEnvelope(body) : Envelope(body));
    }
    EventReply PostEnvelope(const std::string &path, const std::string &envelope) {
        EventReply reply;
        const long start = NowMs();
        reply.raw = Exchange(Request(path, envelope));
        last_elapsed_ms = NowMs() - start;
        if (reply.raw.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(reply.raw.c_str() + 9);
        if (!reply.raw.empty()) EXPECT_TRUE(SchemaValid(reply.raw));
        return reply;
    }
    long last_elapsed_ms = 0;  // of the last PostEvent or PostEnvelope
};

// Onvif_Server on the main port with the whole request already read by the
// host; the fixture's Serve is safe to call from several threads at once.
inline std::string ServeFromThread(DeviceContext *dc, const std::string &envelope) {
    return Serve(dc, envelope).raw;
}

inline std::string TopicFilter(const std::string &dialect, const std::string &topic) {
    return "<wsnt:TopicExpression Dialect=\"" + dialect + "\">" + topic + "</wsnt:TopicExpression>";
}

const char kOnvifDialect[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char kWsTopicsDialect[] = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
const char kMotion[] = "tns1:RuleEngine/CellMotionDetector/Motion";
const char kInput[] = "tns1:Device/Trigger/DigitalInput";

// filter: the filter's children ("" leaves the filter out); itt: the
// InitialTerminationTime text ("" leaves it out).
inline std::string CreatePullPointBody(const std::string &filter = "", const std::string &itt = "") {
    std::string s = "<tev:CreatePullPointSubscription>";
    if (!filter.empty()) s += "<tev:Filter>" + filter + "</tev:Filter>";
    if (!itt.empty()) s += "<tev:InitialTerminationTime>" + itt + "</tev:InitialTerminationTime>";
    return s + "</tev:CreatePullPointSubscription>";
}

// timeout: how long the pull may wait for a change.
inline std::string PullBody(int limit, const std::string &timeout = "PT0S") {
    return "<tev:PullMessages><tev:Timeout>" + timeout + "</tev:Timeout><tev:MessageLimit>" + std::to_string(limit) +
           "</tev:MessageLimit></tev:PullMessages>";
}

// An instant as a reply carries it: the engine writes a time_t, so on the
// 32-bit target an instant beyond its range goes out as the range's end.
inline long long AsSent(long long t) {
    return std::min<long long>(std::max<long long>(t, std::numeric_limits<time_t>::min()),
                               std::numeric_limits<time_t>::max());
}
inline std::string AsSent(const std::string &text) {
    long long t = XsdTime(text);
    if (t == AsSent(t)) return text;
    return t > 0 ? "2038-01-19T03:14:07Z" : "1901-12-13T20:45:52Z";
}

// An instant the library took while serving a request that began at the
// system clock's before and ended at its after (both in seconds, plus shift):
// bounded by the request itself, however long a busy machine made it take.
inline ::testing::AssertionResult TakenDuring(long long instant, long long before, long long after,
                                              long long shift = 0) {
    if (instant >= before + shift && instant <= after + shift) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << instant << " is not within [" << before + shift << ", " << after + shift
                                         << "]";
}

// The request path of an address handed out: what follows the port.
inline std::string PathOf(const std::string &address) {
    size_t at = address.find(":60987/");
    return at == std::string::npos ? "" : address.substr(at + 6);
}

inline size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The Action element text of a reply's header, "" when there is none.
inline std::string ActionOf(const std::string &raw) { return ElementText(raw, "Action"); }
