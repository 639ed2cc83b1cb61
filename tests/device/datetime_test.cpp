// Date, time and time zones: zone texts to zone index and back, UTC and local
// time across day, month, year and leap-day boundaries, and requests that are
// refused or meet an unreadable record changing nothing on the device.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "device/datetime.h"
#include "frame/arena.h"
#include "frame/dms.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "tests/support/fixture.h"

namespace {

// Checks the operations that set and get the device's date and time by sending whole SOAP requests
// and comparing three things: the reply, the store's working records, and the log of commands the
// request caused. Tests first put a known zone and NTP switch into the store through poke, which
// is not logged, so whatever the log shows comes from the request. The set helper empties that log
// before each request, so the counting helpers describe the latest set only. Two tests call the
// zone text parser directly, without the fixture. Calendar values travel as plain field groups, so
// impossible dates can be sent as well as real ones.
struct Civil {
    int year, month, day, hour, minute, second;
};

bool operator==(const Civil &a, const Civil &b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

// Lets a failed expectation print a readable time instead of raw bytes. It must stay in the same
// namespace as Civil, because the test framework finds it by argument-dependent lookup.
std::ostream &operator<<(std::ostream &os, const Civil &c) {
    return os << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

// The value is written unchecked, so -1 or 13 reaches the device exactly as a test gives it.
std::string Tag(const char *name, long value) {
    return std::string("<tt:") + name + ">" + std::to_string(value) + "</tt:" + name + ">";
}

// Does no range check or normalising: 31 February goes out as day 31, month 2, which the refusal
// cases depend on.
std::string Utc(const Civil &c) {
    return "<tds:UTCDateTime><tt:Time>" + Tag("Hour", c.hour) + Tag("Minute", c.minute) + Tag("Second", c.second) +
           "</tt:Time><tt:Date>" + Tag("Year", c.year) + Tag("Month", c.month) + Tag("Day", c.day) +
           "</tt:Date></tds:UTCDateTime>";
}

// The defaults describe a Manual request with the daylight flag off and neither zone nor date; a
// test sets only the parts it is about.
struct SetRequest {
    const char *type = "Manual";
    bool daylight = false;
    const char *tz = nullptr;        // TimeZone with this TZ
    bool zone_without_tz = false;    // TimeZone without its TZ
    std::string utc;                 // the UTCDateTime element, "" for none
};

std::string SetBody(const SetRequest &r) {
    std::string body = std::string("<tds:SetSystemDateAndTime><tds:DateTimeType>") + r.type +
                       "</tds:DateTimeType><tds:DaylightSavings>" + (r.daylight ? "true" : "false") +
                       "</tds:DaylightSavings>";
    if (r.zone_without_tz) body += "<tds:TimeZone></tds:TimeZone>";
    // The pointer is tested, not the text, so "" still sends an empty TZ element. That is a
    // different request from zone_without_tz, which sends no TZ element, and the two draw
    // different fault reasons.
    if (r.tz) body += std::string("<tds:TimeZone><tt:TZ>") + r.tz + "</tt:TZ></tds:TimeZone>";
    return body + r.utc + "</tds:SetSystemDateAndTime>";
}

// Builds one unbroken piece of the fault, from the code to the end of the reason text. Searching a
// reply for it therefore checks the nesting, both subcodes and the reason together; extra white
// space between the elements would make the search fail.
std::string FaultChain(const char *code, const char *sub, const char *subsub, const char *reason) {
    return std::string("<SOAP-ENV:Code><SOAP-ENV:Value>") + code + "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" +
           sub + "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" + subsub +
           "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>"
           "<SOAP-ENV:Text xml:lang=\"en\">" + reason + "</SOAP-ENV:Text>";
}

const std::string kDateFault = FaultChain("SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDateTime",
                                          "An invalid date or time was specified.");
const std::string kZoneFault = FaultChain("SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone",
                                          "the matching rule specified is not supported");
const std::string kMissingZoneFault =
    FaultChain("SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone", "time zone null");

// Zone indices of the device and their offsets from the stand-in host.
enum { ZONE_GMT12 = 0, ZONE_PST8 = 4, ZONE_VET = 8, ZONE_GMT0 = 14, ZONE_NPT = 23, ZONE_CST8 = 27, ZONE_TOT = 33 };

class DateTimeTest : public DeviceTest {
  protected:
    // Reads the record, changes two fields and writes it back, so the other fields keep their
    // values. The index is not checked here, which lets a test store one beyond the table. A
    // failed ASSERT leaves only this helper, and the calling test runs on.
    void SetZone(uint32_t index, uint32_t daylight = 0) {
        DMS_ZONE_CFG zone;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ZONE_CFG, 0, &zone), 0);
        zone.zone = index;
        zone.daylight_saving = daylight;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ZONE_CFG, 0, zone), 0);
    }
    // 1 makes the device answer "NTP" as its date-time type, 0 "Manual".
    void SetNtpSwitch(uint8_t on) {
        DMS_NTP_CFG ntp;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
        ntp.time_source = on;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NTP_CFG, 0, ntp), 0);
    }
    DMS_ZONE_CFG Zone() {
        // Zeroed first, so a failed read gives defined values. ASSERT cannot be used in a function
        // that returns a value, hence EXPECT.
        DMS_ZONE_CFG zone{};
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ZONE_CFG, 0, &zone), 0);
        return zone;
    }
    DMS_NTP_CFG Ntp() {
        DMS_NTP_CFG ntp{};
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
        return ntp;
    }
    // Clearing the log first is what lets SentClock, Calls and Writes speak of this request alone.
    // A bare Call does not clear it.
    Reply Set(const SetRequest &r) {
        DmsStoreClearCalls();
        return Call(AuthEnvelope(SetBody(r)));
    }
    // Every local time the operation sent to the device.
    std::vector<Civil> SentClock() {
        std::vector<Civil> sent;
        for (const DmsStoreCall &c : DmsStoreCalls()) {
            if (c.command != DMS_NET_CMD_SET_SYSTIME) continue;
            DMS_SYSTIME t;
            EXPECT_EQ(c.sent.size(), sizeof t);
            memcpy(&t, c.sent.data(), sizeof t);
            // The weekday is expected as 0 whatever the date: 2 March 2024 is a Saturday, yet 0 is
            // what must be sent.
            EXPECT_EQ(t.day_of_week, 0);
            EXPECT_EQ(t.millisecond, 0);
            sent.push_back({t.year, t.month, t.day, t.hour, t.minute, t.second});
        }
        return sent;
    }
    // Counts attempts, whatever result the store returned, since failed calls are logged too.
    int Calls(uint32_t command) {
        int n = 0;
        for (const DmsStoreCall &c : DmsStoreCalls()) n += c.command == command;
        return n;
    }
    // Zero means that the request did not even try to change or save anything, which is stronger
    // than finding the records unchanged: writing back the same value would still count.
    int Writes() {
        return Calls(DMS_NET_SET_ZONE_CFG) + Calls(DMS_NET_SET_NTP_CFG) + Calls(DMS_NET_CMD_SET_SYSTIME) +
               Calls(DMS_NET_CMD_SAVE_PARAM);
    }
};

Civil DateTimeIn(const std::string &body, const char *element) {
    // When the element is missing, find gives npos; the min turns that into the body's length, so
    // substr yields an empty text instead of throwing. The slice runs to the end of the body, so a
    // second date-time element may follow in it, and the fields wanted are the first ones.
    std::string part = body.substr(std::min(body.size(), body.find(element)));
    auto field = [&](const char *name) { return atoi(ElementText(part, name).c_str()); };
    return {field("Year"), field("Month"), field("Day"), field("Hour"), field("Minute"), field("Second")};
}

// timegm reads the fields as UTC and ignores the process zone, so subtracting two results gives
// the plain distance between two readings. 04:30 on 2 March minus 20:30 on 1 March is 28800
// seconds, the offset of CST-8.
long long EpochOf(const Civil &c) {
    struct tm tm {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    return (long long)timegm(&tm);
}

TEST(ParseTimeZone, EveryFixedZoneTextGivesItsOwnIndex) {
    // Stops at the settable zones; table entries after them are not required to parse back to
    // their own index.
    for (int i = 0; i < SETTABLE_ZONE_COUNT; i++) EXPECT_EQ(ParseTimeZone(TimeZoneTable[i]), i) << TimeZoneTable[i];
}

TEST(ParseTimeZone, ReadsOffsetsAbbreviationsAndFallback) {
    // Signs follow POSIX, positive west of Greenwich: "GMT+08:00" gives the index of "PST8PDT",
    // and "GMT-08:00" that of "CST-8". The limits are tested from both sides: 12 west and 13 east
    // are taken, 13 west and 14 east refused.
    struct Case {
        const char *text;
        int index;
    } cases[] = {
        {"CST-8", 27},      {"EST5EDT", 7},    {"IST-5:30", 22},  {"NPT-5:45", 23},   {"VET4:30", 8},
        {"GMT0", 14},       {"UTC", 14},       {"GMT", 14},       {"CETDST", 16},     {"HAST", 2},
        {"PST8PDT", 4},     {"GMT+08:00", 4},  {"GMT-08:00", 27}, {"GMT 08:00", 4},   {"IST-5:20", 21},
        {"GMT12", 0},       {"GMT-12", 32},    {"TOT-13", 33},    {"NST3:15", 10},    {"MMT-6:30", 25},
        {"GMT+9:30-x", 29},  // a '-' without a digit: read as GMT<hours>:<minutes>
        // refused: no offset found, an hour outside -12 to 13, minutes beyond 59
        {"ZZZ", -1},        {"", -1},          {"CST-14", -1},    {"GMT13", -1},      {"X-5:75", -1},
        {"GMT-99999999999999999999", -1},       {"GMT+9:20-x", -1}, {"-", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(ParseTimeZone(c.text), c.index) << '"' << c.text << '"';
    EXPECT_EQ(ParseTimeZone(nullptr), -1);
}

// Zone index -> answered text -> zone index again, over the whole table.
TEST_F(DateTimeTest, GetAnswersTheTableTextOfTheDeviceZone) {
    // The loop deliberately goes one past the table: such an index must still be answered with
    // status 200 and an empty TZ.
    for (uint32_t i = 0; i <= TIME_ZONE_COUNT; i++) {
        SetZone(i);
        Reply r = Call(Envelope("<tds:GetSystemDateAndTime/>"));
        ASSERT_EQ(r.status, 200) << r.body;
        std::string tz = ElementText(r.body, "TZ");
        if (i < TIME_ZONE_COUNT) {
            EXPECT_EQ(tz, TimeZoneTable[i]) << i;
        } else {
            EXPECT_EQ(tz, "") << "an index beyond the table";
        }
        if (i < SETTABLE_ZONE_COUNT) EXPECT_EQ(ParseTimeZone(tz.c_str()), (int)i) << tz;
    }
}

// The requests name no zone, so the zone already held by the device must do the conversion. With
// CST-8, 20:30 on 1 March plus 8 hours is 04:30 on 2 March; with VET4:30, 02:00 on 1 May minus
// 4:30 is 21:30 on 30 April.
TEST_F(DateTimeTest, SetSendsLocalTimeAcrossCalendarBoundaries) {
    struct Case {
        uint32_t zone;
        Civil utc, local;
    } cases[] = {
        {ZONE_CST8, {2024, 3, 1, 20, 30, 0}, {2024, 3, 2, 4, 30, 0}},     // next day
        {ZONE_CST8, {2024, 2, 28, 20, 0, 0}, {2024, 2, 29, 4, 0, 0}},     // into the leap day
        {ZONE_CST8, {2023, 2, 28, 20, 0, 0}, {2023, 3, 1, 4, 0, 0}},      // no leap day
        {ZONE_CST8, {2023, 12, 31, 16, 0, 0}, {2024, 1, 1, 0, 0, 0}},     // next year
        {ZONE_PST8, {2024, 3, 1, 3, 0, 0}, {2024, 2, 29, 19, 0, 0}},      // back into the leap day
        {ZONE_PST8, {2024, 1, 1, 7, 59, 59}, {2023, 12, 31, 23, 59, 59}}, // previous year
        {ZONE_VET, {2024, 5, 1, 2, 0, 0}, {2024, 4, 30, 21, 30, 0}},      // half hour west
        {ZONE_NPT, {2024, 4, 30, 18, 15, 0}, {2024, 5, 1, 0, 0, 0}},      // quarter hour east
        {ZONE_GMT12, {2000, 3, 1, 11, 59, 59}, {2000, 2, 29, 23, 59, 59}},// leap century
        {ZONE_TOT, {2100, 2, 28, 11, 0, 0}, {2100, 3, 1, 0, 0, 0}},       // 2100 has no leap day
        {ZONE_CST8, {2040, 1, 1, 0, 0, 0}, {2040, 1, 1, 8, 0, 0}},        // beyond 32-bit seconds
        {ZONE_GMT0, {2024, 2, 29, 12, 0, 0}, {2024, 2, 29, 12, 0, 0}},
    };
    for (const Case &c : cases) {
        SetZone(c.zone);
        SetRequest req;
        req.utc = Utc(c.utc);
        Reply r = Set(req);
        ASSERT_EQ(r.status, 200) << c.utc << ": " << r.body;
        std::vector<Civil> sent = SentClock();
        // Exactly one clock command is allowed, and the element read next must exist.
        ASSERT_EQ(sent.size(), 1u) << c.utc;
        EXPECT_EQ(sent[0], c.local) << "zone " << c.zone << " from UTC " << c.utc;
    }
}

// The device clock runs on; the answer is the set time plus the seconds the
// request took, with local minus UTC exactly the zone's offset.
TEST_F(DateTimeTest, GetAnswersUtcAcrossCalendarBoundaries) {
    struct Case {
        uint32_t zone;
        int offset;  // seconds
        Civil local;
        Civil utc;
    } cases[] = {
        {ZONE_CST8, 8 * 3600, {2024, 3, 2, 4, 30, 0}, {2024, 3, 1, 20, 30, 0}},
        {ZONE_CST8, 8 * 3600, {2024, 3, 1, 4, 30, 0}, {2024, 2, 29, 20, 30, 0}},
        {ZONE_PST8, -8 * 3600, {2024, 2, 29, 19, 0, 0}, {2024, 3, 1, 3, 0, 0}},
        {ZONE_PST8, -8 * 3600, {2023, 12, 31, 20, 0, 0}, {2024, 1, 1, 4, 0, 0}},
        {ZONE_NPT, 5 * 3600 + 45 * 60, {2023, 3, 1, 3, 0, 0}, {2023, 2, 28, 21, 15, 0}},
    };
    for (const Case &c : cases) {
        SetZone(c.zone);
        const long long before = (long long)time(nullptr);
        HostSetClockOffset(EpochOf(c.utc) - before);
        Reply r = Call(Envelope("<tds:GetSystemDateAndTime/>"));
        const long long took = (long long)time(nullptr) - before;
        ASSERT_EQ(r.status, 200) << r.body;
        Civil utc = DateTimeIn(r.body, "UTCDateTime");
        Civil local = DateTimeIn(r.body, "LocalDateTime");
        EXPECT_EQ(EpochOf(local) - EpochOf(utc), c.offset) << local << " / " << utc;
        long long late = EpochOf(utc) - EpochOf(c.utc);
        EXPECT_TRUE(late >= 0 && late <= took) << "UTC " << utc << " expected " << c.utc << ", " << took << " s later";
        EXPECT_TRUE(local.year == c.local.year && local.month == c.local.month && local.day == c.local.day)
            << local << " expected " << c.local;
    }
}

// The zone's offset alone converts: a process zone with summer time and the
// request's daylight-saving flag change nothing.
TEST_F(DateTimeTest, ConversionIgnoresProcessZoneAndDaylightFlag) {
    const char *old = getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    SetZone(ZONE_CST8);
    SetRequest req;
    req.daylight = true;
    req.utc = Utc({2024, 7, 15, 20, 0, 0});
    Reply r = Set(req);
    // The process zone is put back before the first ASSERT, which would otherwise leave the test
    // early and pass the changed zone on to later tests.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<Civil> sent = SentClock();
    ASSERT_EQ(sent.size(), 1u);
    // 20:00 plus 8 hours is 04:00 the next day. An added summer hour would give 05:00.
    EXPECT_EQ(sent[0], (Civil{2024, 7, 16, 4, 0, 0}));
    // The flag is still stored, although it does not move the time.
    EXPECT_EQ(Zone().daylight_saving, 1u);
}

TEST_F(DateTimeTest, RefusedRequestChangesNothing) {
    struct Case {
        const char *what;
        SetRequest req;
        const std::string &fault;
    };
    // Builds requests that would change the zone, the flag and the NTP switch if they were
    // accepted. Each case has one fault and is otherwise valid, so a bad date comes with a good
    // zone and the other way round. A zone written before the date was checked would therefore be
    // noticed.
    auto with = [](const char *tz, std::string utc) {
        SetRequest r;
        r.daylight = true;  // the device's flag is off: accepted, this would write the zone
        r.tz = tz;
        r.utc = std::move(utc);
        return r;
    };
    SetRequest no_tz = with(nullptr, Utc({2024, 3, 1, 0, 0, 0}));
    // The null tz above keeps SetBody from adding a second TimeZone element.
    no_tz.zone_without_tz = true;
    const std::string only_time = "<tds:UTCDateTime><tt:Time>" + Tag("Hour", 1) + Tag("Minute", 0) + Tag("Second", 0) +
                                  "</tt:Time></tds:UTCDateTime>";
    Case cases[] = {
        {"31 February", with("CST-8", Utc({2024, 2, 31, 10, 0, 0})), kDateFault},
        {"29 February of a common year", with("CST-8", Utc({2023, 2, 29, 10, 0, 0})), kDateFault},
        {"29 February 2100", with("CST-8", Utc({2100, 2, 29, 10, 0, 0})), kDateFault},
        {"31 April", with("CST-8", Utc({2024, 4, 31, 10, 0, 0})), kDateFault},
        {"month 13", with("CST-8", Utc({2024, 13, 1, 10, 0, 0})), kDateFault},
        {"month -1", with("CST-8", Utc({2024, -1, 1, 10, 0, 0})), kDateFault},
        {"day 0", with("CST-8", Utc({2024, 1, 0, 10, 0, 0})), kDateFault},
        {"24:00", with("CST-8", Utc({2024, 1, 1, 24, 0, 0})), kDateFault},
        {"minute 60", with("CST-8", Utc({2024, 1, 1, 10, 60, 0})), kDateFault},
        {"second 60", with("CST-8", Utc({2024, 1, 1, 10, 0, 60})), kDateFault},
        {"year 1899", with("CST-8", Utc({1899, 12, 31, 10, 0, 0})), kDateFault},
        {"no date", with("CST-8", only_time), kDateFault},
        {"unknown zone", with("ZZZ", Utc({2024, 3, 1, 0, 0, 0})), kZoneFault},
        {"empty zone", with("", Utc({2024, 3, 1, 0, 0, 0})), kZoneFault},
        {"hour 14", with("CST-14", Utc({2024, 3, 1, 0, 0, 0})), kZoneFault},
        {"zone without its text", no_tz, kMissingZoneFault},
    };
    SetNtpSwitch(1);  // Manual would switch it off
    SetZone(ZONE_GMT0, 0);
    CopyText(dc.time_zone, "GMT0");
    // The starting state is set once, outside the loop, since no case may alter it. If one does,
    // the cases after it can fail as well.
    for (const Case &c : cases) {
        Reply r = Set(c.req);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_NE(r.body.find(c.fault), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(Writes(), 0) << c.what;
        EXPECT_EQ(Ntp().time_source, 1) << c.what;
        EXPECT_EQ(Zone().zone, (uint32_t)ZONE_GMT0) << c.what;
        EXPECT_EQ(Zone().daylight_saving, 0u) << c.what;
        EXPECT_STREQ(dc.time_zone, "GMT0") << c.what;
    }
}

TEST_F(DateTimeTest, FailedRecordReadEndsTheRequestWithoutWriting) {
    // In the second round the zone record is readable and only the NTP record fails, so a zone
    // written before that read would show up in the checks.
    for (uint32_t read : {DMS_NET_GET_ZONE_CFG, DMS_NET_GET_NTP_CFG}) {
        SetNtpSwitch(1);
        SetZone(ZONE_GMT0, 0);
        CopyText(dc.time_zone, "GMT0");
        // With the default count every read of this record fails until cleared, so a retry inside
        // the request cannot succeed.
        DmsStoreFailCommand(read, -1);
        SetRequest req;
        req.daylight = true;
        req.tz = "CST-8";
        req.utc = Utc({2024, 3, 1, 20, 30, 0});
        Reply r = Set(req);
        DmsStoreClearFailures();
        EXPECT_NE(r.status, 200) << DmsCommandName(read);
        EXPECT_EQ(Writes(), 0) << DmsCommandName(read);
        EXPECT_EQ(Ntp().time_source, 1);
        EXPECT_EQ(Zone().zone, (uint32_t)ZONE_GMT0);
        EXPECT_EQ(Zone().daylight_saving, 0u);
        EXPECT_STREQ(dc.time_zone, "GMT0");
    }
}

TEST_F(DateTimeTest, AcceptedZoneIsWrittenStoredAndAnswered) {
    SetZone(ZONE_GMT0, 0);
    SetRequest req;
    req.daylight = true;
    req.tz = "CST-8";
    req.utc = Utc({2024, 3, 1, 20, 30, 0});
    Reply r = Set(req);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "SetSystemDateAndTimeResponse"));
    // the new zone's offset converts the time
    std::vector<Civil> sent = SentClock();
    ASSERT_EQ(sent.size(), 1u);
    // The device held GMT0 until this request. Converting with the old zone would have sent 20:30
    // on 1 March.
    EXPECT_EQ(sent[0], (Civil{2024, 3, 2, 4, 30, 0}));
    EXPECT_EQ(Zone().zone, (uint32_t)ZONE_CST8);
    EXPECT_EQ(Zone().daylight_saving, 1u);
    EXPECT_EQ(Calls(DMS_NET_SET_ZONE_CFG), 1);
    // The zone changes in the working copy only; the operation does not commit it with a save
    // command.
    EXPECT_EQ(Calls(DMS_NET_CMD_SAVE_PARAM), 0);
    EXPECT_STREQ(dc.time_zone, "CST-8");

    Reply get = Call(Envelope("<tds:GetSystemDateAndTime/>"));
    EXPECT_EQ(ElementText(get.body, "TZ"), "CST-8");
    EXPECT_EQ(ElementText(get.body, "DaylightSavings"), "true");
    EXPECT_EQ(ElementText(get.body, "DateTimeType"), "Manual");

    // a text beyond the field is kept cut to 127 characters
    std::string long_tz = "CST-8" + std::string(200, 'x');
    // The request keeps only a pointer into long_tz, so that string must outlive the call. The
    // text still starts with a valid "CST-8", so it is accepted, and 205 characters are cut to
    // 127.
    req.tz = long_tz.c_str();
    req.utc.clear();
    ASSERT_EQ(Set(req).status, 200);
    EXPECT_EQ(std::string(dc.time_zone), long_tz.substr(0, 127));
}

TEST_F(DateTimeTest, NtpModeIgnoresTheDateAndSwitchesWithoutSave) {
    SetNtpSwitch(0);
    SetRequest req;
    req.type = "NTP";
    // A Manual request with such a date would be refused; in NTP mode it must be neither checked
    // nor sent.
    req.utc = Utc({1800, 13, 40, 25, 61, 61});
    Reply r = Set(req);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Ntp().time_source, 1);
    EXPECT_EQ(Calls(DMS_NET_SET_NTP_CFG), 1);
    EXPECT_EQ(Calls(DMS_NET_CMD_SET_SYSTIME), 0);
    EXPECT_EQ(Calls(DMS_NET_CMD_SAVE_PARAM), 0);
    EXPECT_EQ(Calls(DMS_NET_SET_ZONE_CFG), 0) << "zone and flag unchanged";
    Reply get = Call(Envelope("<tds:GetSystemDateAndTime/>"));
    EXPECT_EQ(ElementText(get.body, "DateTimeType"), "NTP");
    EXPECT_EQ(ElementText(get.body, "DaylightSavings"), "false");

    // Manual without a date turns the switch off and sets no clock; a second
    // time there is nothing to write
    req.type = "Manual";
    req.utc.clear();
    ASSERT_EQ(Set(req).status, 200);
    EXPECT_EQ(Ntp().time_source, 0);
    // Counts the Manual request alone, as Set cleared the earlier NTP write from the log.
    EXPECT_EQ(Calls(DMS_NET_SET_NTP_CFG), 1);
    EXPECT_EQ(Calls(DMS_NET_CMD_SET_SYSTIME), 0);
    ASSERT_EQ(Set(req).status, 200);
    // The switch is already 0 and the flag is unchanged, so repeating the request must not write
    // at all.
    EXPECT_EQ(Writes(), 0);
}

}  // namespace
