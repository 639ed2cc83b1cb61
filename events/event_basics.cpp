// The fixed answers of the event service (event properties, service
// capabilities) and the pieces the other event operations share. The engine
// writes back the header record it holds, so whatever the request carried
// goes out again unless an operation clears it.
#include "events/event_basics.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "frame/arena.h"
#include "frame/calendar.h"
#include "frame/device_record.h"
#include "frame/httpd_connection.h"
#include "frame/request.h"
#include "frame/response.h"
#include "soapH.h"

// Answers the two fixed queries of the event service and supplies the other event operations with
// reply headers, topic filters, ids read from paths, termination times and the local address. Both
// answers set the reply header first, then build their content in the soap arena and return
// SOAP_EOM if an allocation of that content fails. For lifetimes, ReadTerminationTime gives an end
// on the device clock and StoredEnd carries it over to a second clock.
const char kMotionTopic[] = "tns1:RuleEngine/CellMotionDetector/Motion";
// Serves two ways: GetEventProperties announces it as a supported dialect, and ParseTopicFilter
// looks for it inside each filter element. A change here alters both.
const char kMotionDialect[] = "http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet";
const char kInputTopic[] = "tns1:Device/Trigger/DigitalInput";
const char kInputDialect[] = "http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete";
const char kFaultAction[] = "http://www.w3.org/2005/08/addressing/soap/fault";

// Clients compare it byte for byte; "ReferanceToken" is what they have always seen.
static const char kTopicSet[] =
    "<tns1:RuleEngine wstop:topic=\"true\"><CellMotionDetector wstop:topic=\"true\"><Motion wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source>"
    "<tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
    "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xs:string\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/></tt:Data>"
    "</tt:MessageDescription></Motion></CellMotionDetector></tns1:RuleEngine>"
    "<tns1:Device wstop:topic=\"true\"><Trigger wstop:topic=\"true\"><DigitalInput wstop:topic=\"true\">"
    "<tt:MessageDescription IsProperty=\"true\"><tt:Source>"
    "<tt:SimpleItemDescription Name=\"InputToken\" Type=\"tt:ReferanceToken\"/></tt:Source>"
    "<tt:Data><tt:SimpleItemDescription Name=\"LogicalState\" Type=\"xs:boolean\"/></tt:Data>"
    "</tt:MessageDescription></DigitalInput></Trigger></tns1:Device>";
// Stops the build when an edit changes the length of the text, the closing NUL not counted. An
// edit that keeps the length passes unnoticed.
static_assert(sizeof kTopicSet - 1 == 929, "topic set text");

static const char kGetEventPropertiesAction[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse";
// the request's own action: what clients of this device have always been answered
static const char kGetServiceCapabilitiesAction[] =
    "http://www.onvif.org/ver10/events/wsdl/EventPortType/GetServiceCapabilities";

// Reuses the request's header when there is one, so its addressing fields stay in place. The
// result is NULL when a new header cannot be allocated.
SOAP_ENV__Header *EnsureReplyHeader(struct soap *soap) {
    if (!soap->header) soap->header = ArenaNew<SOAP_ENV__Header>(soap);
    return soap->header;
}

// The bits of clear act independently, while the action is replaced whatever they are. Without a
// header record the function returns silently, and the caller gets no sign of it.
void SetReplyHeader(struct soap *soap, unsigned clear, const char *action) {
    SOAP_ENV__Header *h = EnsureReplyHeader(soap);
    if (!h) return;
    if (clear & CLEAR_REPLY_TO_AND_TO) {
        h->wsa__ReplyTo = nullptr;
        h->wsa__To = nullptr;
    }
    if (clear & CLEAR_MESSAGE_ID) h->wsa__MessageID = nullptr;
    h->wsa__Action = soap_strdup(soap, action);
}

// Does the expression that follows the first '>' after at start with topic?
static bool ExpressionStartsWith(const char *at, const char *topic) {
    // The dialect URI sits in an attribute, so the first '>' after it closes the opening tag and
    // the expression starts right behind. Only the beginning is compared: text after the topic
    // does not prevent a match.
    const char *p = strchr(at, '>');
    if (!p) return false;
    p++;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
    return strncmp(p, topic, strlen(topic)) == 0;
}

// Clears both flags, then only ever sets them, so several elements add up and their order does not
// matter. Elements with neither dialect are passed over.
void ParseTopicFilter(const wsnt__FilterType *filter, int *want_motion, int *want_input) {
    *want_motion = 0;
    *want_input = 0;
    if (!filter || !filter->__any) return;
    for (int i = 0; i < filter->__size; i++) {
        const char *element = filter->__any[i];
        if (!element) continue;
        // the ONVIF dialect's element is never tested for the input topic
        if (const char *at = strstr(element, kMotionDialect)) {
            if (ExpressionStartsWith(at, kMotionTopic)) {
                puts("enable motion alarm!");
                *want_motion = 1;
            }
        } else if (const char *at = strstr(element, kInputDialect)) {
            if (ExpressionStartsWith(at, kInputTopic)) {
                puts("enable io alarm!");
                *want_input = 1;
            }
        }
    }
}

// No filter, or one without elements, means both topics. A filter that names neither gives false
// with both flags at 0, which lets the caller tell "everything" from "nothing we offer".
bool ReadWantedTopics(const wsnt__FilterType *filter, int *want_motion, int *want_input) {
    *want_motion = 1;
    *want_input = 1;
    if (!filter || filter->__size <= 0) return true;
    ParseTopicFilter(filter, want_motion, want_input);
    return *want_motion || *want_input;
}

// True says only that the pattern was found in the path. The id stays 0 when no digits follow or
// the number is out of range, so 0 also stands for an unreadable id.
bool ReadPathId(const char *path, const char *pattern, uint32_t *id) {
    *id = 0;
    const char *p = path ? strstr(path, pattern) : nullptr;
    if (!p) return false;
    p += strlen(pattern);
    while (*p == ' ' || *p == '\t') p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    int64_t value = 0;
    // One above the largest id. Stopping as soon as value passes it keeps the next multiplication
    // by ten well inside 64 bits, however many digits the path holds.
    const int64_t limit = (int64_t)UINT32_MAX + 1;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + (*p - '0');
        if (value > limit) return true;
    }
    if (negative) value = -value;
    // Negative numbers down to INT32_MIN are accepted and wrap when converted, so "-1" becomes
    // 4294967295. The value 4294967296 gets through the loop and is stopped here.
    if (value < INT32_MIN || value > (int64_t)UINT32_MAX) return true;
    *id = (uint32_t)value;
    return true;
}

// The sum is formed in 64 bits and narrowed only afterwards, so a distant end does not wrap in
// 32-bit arithmetic first.
int32_t AddSeconds(int64_t t, int64_t seconds) { return Saturated<int32_t>(t + seconds); }

// A decimal as sscanf's %d reads it (blanks, sign, digits), refused on overflow.
static bool ReadInt(const char **text, int *out) {
    const char *p = *text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    // A sign with no digit after it is refused. The caller's text pointer moves only on success.
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    // Magnitudes up to 2147483648 pass because INT32_MIN needs that one; the check after the sign
    // is applied refuses it as a positive number.
    for (; *p >= '0' && *p <= '9'; p++)
        if ((v = v * 10 + (*p - '0')) > (int64_t)INT32_MAX + 1) return false;
    v = negative ? -v : v;
    if (v > INT32_MAX) return false;
    *out = (int)v;
    *text = p;
    return true;
}

static bool TwoDigits(const char *p, int *out) {
    // The tests run left to right and stop at the first non-digit, so p[1] is not read when p[0]
    // is the closing NUL.
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    *out = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

// The zone of an xs:dateTime and what may follow it: "Z", "+hh:mm" or
// "-hh:mm" up to 14:00, or nothing, then blanks only. Seconds east of UTC.
static bool ReadZone(const char *p, int64_t *east) {
    *east = 0;
    int h, m;
    if (*p == 'Z') {
        p++;
    } else if ((*p == '+' || *p == '-') && TwoDigits(p + 1, &h) && p[3] == ':' &&
               TwoDigits(p + 4, &m)) {
        // "+05:30" gives 19800 seconds and "+14:00" is the last offset accepted; "+14:01" makes
        // 841 minutes and is refused.
        if (m > 59 || h * 60 + m > 14 * 60) return false;
        *east = (*p == '-' ? -1 : 1) * (3600LL * h + 60LL * m);
        p += 6;
    }
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    // An incomplete zone such as "+5" was not consumed above, so it is still here and fails this
    // test.
    return *p == '\0';
}

// Separates text that may still be a duration from text whose six fields were read but whose
// fraction or zone is wrong. ReadTerminationTime tries only the first kind again.
enum DateTimeRead { NOT_A_DATE_TIME, DATE_TIME_UNREADABLE, DATE_TIME_READ };

// "%d-%d-%dT%d:%d:%d" as sscanf reads it, then an optional fraction and the
// zone, as seconds since 1970 UTC. A year up to 1900 counts as 1900, a month
// up to 1 as January; other fields out of range carry into their neighbours.
static DateTimeRead ReadDateTime(const char *text, int64_t *t) {
    // The separator is consumed before the next number is read; otherwise ReadInt would take the
    // '-' of "2024-05" as a sign and read -5. No separator is expected after the seconds.
    static const char kSeparators[] = "--T::";
    int f[6];
    const char *p = text;
    for (int i = 0; i < 6; i++) {
        if (!ReadInt(&p, &f[i])) return NOT_A_DATE_TIME;
        if (i < 5 && *p++ != kSeparators[i]) return NOT_A_DATE_TIME;
    }
    if (*p == '.') {
        // A dot needs at least one digit after it. The digits are skipped, so "10.9" counts as
        // second 10.
        if (*++p < '0' || *p > '9') return DATE_TIME_UNREADABLE;
        while (*p >= '0' && *p <= '9') p++;  // within the second
    }
    int64_t east = 0;
    if (!ReadZone(p, &east)) return DATE_TIME_UNREADABLE;
    // The fields are local time at the stated offset, so subtracting east gives UTC:
    // 12:00:00+02:00 loses 7200 seconds and becomes 10:00:00. Without a zone the fields are taken
    // as UTC.
    CivilTime c = {f[0] > 1900 ? f[0] : 1900, f[1] > 1 ? f[1] : 1, f[2], f[3], f[4], f[5]};
    *t = SecondsFromCivil(c) - east;
    return DATE_TIME_READ;
}

bool ReadTerminationTime(const char *text, int64_t device_now, int64_t *end) {
    enum { DEFAULT_LIFETIME = 10 };
    if (!text) {
        *end = device_now + DEFAULT_LIFETIME;
        return true;
    }
    int64_t t = 0;
    switch (ReadDateTime(text, &t)) {
    case DATE_TIME_READ: *end = t; return true;
    case DATE_TIME_UNREADABLE: return false;
    case NOT_A_DATE_TIME: break;
    }
    int32_t seconds = 0;
    if (!ReadDurationSeconds(text, &seconds)) return false;
    *end = device_now + seconds;
    return true;
}

// Carries over the time remaining, not the time of day: with end 1060, device_now 1000 and now 500
// the result is 560. Both clocks should be read at about the same moment, or the gap between the
// readings shifts the end.
int32_t StoredEnd(int64_t end, int64_t now, int64_t device_now) { return AddSeconds(now, end - device_now); }

time_t SentTime(int64_t t) { return Saturated<time_t>(t); }

// Gives the IPv4 address the client connected to, or an empty string when there is no open
// connection or the socket is of another family.
void GetLocalAddress(struct soap *soap, char out[LOCAL_ADDRESS_TEXT]) {
    out[0] = '\0';
    const HttpdConnection *conn = RequestHostConnection(soap);
    if (!conn || conn->socket_fd < 0) return;
    // Large enough for an address of any family; the family is checked before the cast to
    // sockaddr_in.
    sockaddr_storage local;
    socklen_t len = sizeof local;
    memset(&local, 0, sizeof local);
    if (getsockname(conn->socket_fd, (sockaddr *)&local, &len) != 0 || local.ss_family != AF_INET) return;
    if (!inet_ntop(AF_INET, &((const sockaddr_in *)&local)->sin_addr, out, LOCAL_ADDRESS_TEXT)) out[0] = '\0';
}

// Arena copies of fixed texts as a list of n entries.
static char **TextList(struct soap *soap, const char *const *texts, int n) {
    char **list = ArenaArray<char *>(soap, (size_t)n);
    // A failed list allocation skips the loop and is returned as NULL. A failed copy also returns
    // NULL, so no caller receives a partly filled list.
    for (int i = 0; list && i < n; i++)
        if (!(list[i] = ArenaStrdup(soap, texts[i]))) return nullptr;
    return list;
}

int __ns3__GetEventProperties(struct soap *soap, struct _tev__GetEventProperties *,
                              struct _tev__GetEventPropertiesResponse *resp) {
    static const char *const kLocations[] = {"http://www.onvif.org/onvif/ver10/topics/topicns.xml"};
    static const char *const kDialects[] = {kMotionDialect, kInputDialect};
    static const char *const kContentFilters[] = {"http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"};
    static const char *const kSchemas[] = {"http://www.onvif.org/ver10/schema/onvif.xsd"};
    static const char *const kTopics[] = {kTopicSet};

    // Keeps the request's message id and addresses in the reply; only the action changes.
    SetReplyHeader(soap, CLEAR_NOTHING, kGetEventPropertiesAction);
    wstop__TopicSetType *set = ArenaNew<wstop__TopicSetType>(soap);
    if (!set || !(set->documentation = ArenaNew<wstop__Documentation>(soap))) return SOAP_EOM;
    if (!(set->__any = TextList(soap, kTopics, 1))) return SOAP_EOM;
    set->__size = 1;
    resp->wstop__TopicSet = set;
    resp->wsnt__FixedTopicSet = xsd__boolean__true_;
    resp->TopicNamespaceLocation = TextList(soap, kLocations, 1);
    resp->wsnt__TopicExpressionDialect = TextList(soap, kDialects, 2);
    resp->MessageContentFilterDialect = TextList(soap, kContentFilters, 1);
    resp->MessageContentSchemaLocation = TextList(soap, kSchemas, 1);
    // The four lists are tested together, and their counts are set only afterwards. Each count
    // must match the number passed to TextList, which is 2 for the dialects.
    if (!resp->TopicNamespaceLocation || !resp->wsnt__TopicExpressionDialect || !resp->MessageContentFilterDialect ||
        !resp->MessageContentSchemaLocation)
        return SOAP_EOM;
    resp->__sizeTopicNamespaceLocation = 1;
    resp->__sizeTopicExpressionDialect = 2;
    resp->__sizeMessageContentFilterDialect = 1;
    resp->__sizeMessageContentSchemaLocation = 1;
    return SOAP_OK;
}

int __ns3__GetServiceCapabilities(struct soap *soap, struct _tev__GetServiceCapabilities *,
                                  struct _tev__GetServiceCapabilitiesResponse *resp) {
    SetReplyHeader(soap, CLEAR_NOTHING, kGetServiceCapabilitiesAction);
    tev__Capabilities *c = ArenaNew<tev__Capabilities>(soap);
    if (!c) return SOAP_EOM;
    // The schema's Capabilities carries no WSPullPointSupport attribute, so
    // pull-point support shows through MaxPullPoints alone.
    c->WSSubscriptionPolicySupport = ArenaBool(soap, true);
    c->WSPausableSubscriptionManagerInterfaceSupport = ArenaBool(soap, false);
    // Both limits are the one slot count, TABLE_SLOTS, so resizing the table changes what clients
    // are told.
    c->MaxNotificationProducers = ArenaValue<int>(soap, TABLE_SLOTS);
    c->MaxPullPoints = ArenaValue<int>(soap, TABLE_SLOTS);
    // These attributes are optional and held by pointer, and a NULL one would simply be left out
    // of the reply. The test turns that into SOAP_EOM instead of an incomplete answer.
    if (!c->WSSubscriptionPolicySupport || !c->WSPausableSubscriptionManagerInterfaceSupport ||
        !c->MaxNotificationProducers || !c->MaxPullPoints)
        return SOAP_EOM;
    resp->Capabilities = c;
    return SOAP_OK;
}
