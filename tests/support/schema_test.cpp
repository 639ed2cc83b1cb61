// The reply validator itself: it must reject what the schemas reject (else
// every schema check passes vacuously), forgive only allow-listed errors,
// and load fast enough to run in every test process.
#include "tests/support/schema.h"

#include <time.h>

#include <string>

#include "tests/support/slow_builds.h"

namespace {

// Checks ValidateBody with replies assembled from text. Reply wraps a body in a SOAP envelope that
// declares these prefixes and puts an HTTP header before it, while Fault and DateTime build bodies
// to go inside. One test walks a table of accepted and refused replies and looks for a telling
// word in each refusal's reasons; the other times a single validation, including the load of the
// schema set.
const char kNamespaces[] =
    " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:tptz10=\"http://www.onvif.org/ver10/ptz/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:ter=\"http://www.onvif.org/ver10/error\"";

// The body goes in verbatim, with no escaping or checks, so a case can pass malformed or
// undeclared content. Content-Length is taken from the finished XML and therefore stays right for
// whatever body is given.
std::string Reply(const std::string &body) {
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope") + kNamespaces +
                      "><SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// The second subcode is nested inside the first, as SOAP 1.2 requires, not placed beside it. An
// empty argument still yields its Value element, with no text, which is how the empty-code cases
// are made.
std::string Fault(const std::string &code, const std::string &subcode, const std::string &subsubcode) {
    return "<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>" + code +
           "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" + subcode +
           "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" + subsubcode +
           "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Subcode></SOAP-ENV:Code>"
           "<SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">reason</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>";
}

// The %s is a plain marker that DateTime finds and replaces; no printf-style call reads this text.
const char kDateTime[] =
    "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
    "<tt:DaylightSavings>false</tt:DaylightSavings>%s</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>";

// DateTime("") gives the response without further children, and DateTime("<tt:Bogus/>") puts that
// element right after DaylightSavings. The marker must occur in the template, since replace throws
// when find returns npos.
std::string DateTime(const std::string &inner) {
    std::string s = kDateTime;
    return s.replace(s.find("%s"), 2, inner);
}

struct Case {
    const char *name;
    std::string reply;
    bool valid;
    // Left empty in the rows that expect true, where it is not looked at.
    const char *error_part;  // expected in the reasons when refused
};

// Most refused rows differ from an acceptable reply in one point, so the reason can be tied to
// that point: "maybe" overwrites the five characters of "false", for example. The row with an
// allowed error beside tt:Bogus shows that one allowed error does not excuse another.
TEST(SchemaValidation, AcceptsWhatTheSchemasAcceptAndOnlyAllowListedErrors) {
    const Case cases[] = {
        {"response", Reply(DateTime("")), true, ""},
        {"response in the ver10 PTZ copy", Reply("<tptz10:StopResponse/>"), true, ""},
        {"XML without the HTTP header", Reply(DateTime("")).substr(Reply(DateTime("")).find("<?xml")), true, ""},
        {"unexpected child", Reply(DateTime("<tt:Bogus/>")), false, "Bogus"},
        {"wrong simple value", Reply(DateTime("").replace(DateTime("").find("false"), 5, "maybe")), false,
         "maybe"},
        {"element no schema declares", Reply("<tds:NoSuchResponse/>"), false, "NoSuchResponse"},
        {"fault", Reply(Fault("SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile")), true, ""},
        {"fault with a phrase for a subcode",
         Reply(Fault("SOAP-ENV:Sender", "ter:NotAuthorized", "Sender not Authorized")), false, "QName"},
        {"fault with an empty subcode", Reply(Fault("SOAP-ENV:Receiver", "ter:ActionNotSupported", "")), false,
         "QName"},
        {"allowed errors alone", Reply("<trt:GetVideoAnalyticsConfigurationResponse><trt:Configuration/>"
                                       "</trt:GetVideoAnalyticsConfigurationResponse>"),
         true, ""},
        {"allowed error beside one that is not",
         Reply("<trt:GetVideoAnalyticsConfigurationResponse><trt:Configuration/><tt:Bogus/>"
               "</trt:GetVideoAnalyticsConfigurationResponse>"),
         false, "Bogus"},
        {"empty fault code (only an empty subcode is allowed)", Reply(Fault("", "ter:A", "ter:B")), false,
         "faultcodeEnum"},
        {"fault code with an undeclared prefix", Reply(Fault("env:Sender", "ter:A", "ter:B")), false, "env:Sender"},
        {"fault without xml:lang",
         Reply("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value></SOAP-ENV:Code>"
               "<SOAP-ENV:Reason><SOAP-ENV:Text>r</SOAP-ENV:Text></SOAP-ENV:Reason></SOAP-ENV:Fault>"),
         false, "lang"},
        {"empty Body", Reply(""), false, "empty"},
        {"not XML", "HTTP/1.1 400 Bad Request\r\n\r\nmalformed request\n", false, "well-formed"},
        {"SOAP 1.1 envelope",
         "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/></e:Envelope>", false,
         "SOAP 1.2"},
        {"no end of the HTTP header", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, "header"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_EQ(ValidateBody(c.reply, &error), c.valid) << c.name << ": " << error;
        // A refusal for some other reason would satisfy the check above, so the reasons must also
        // name the expected part.
        if (!c.valid) EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    }
}

// Each test case runs as a process of its own, each loading the set again:
// a load must stay a small part of a test's time, well under a second
// natively (some 50 ms), under ten seconds in the slower builds (some 400 ms
// under the emulator, 110 ms with a sanitizer).
TEST(SchemaValidation, SchemaSetLoadsInASmallPartOfEachTestsTime) {
    // The set is compiled on the first ValidateBody call in a process, so the measured time covers
    // the load only if nothing here has called it before.
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    std::string error;
    EXPECT_TRUE(ValidateBody(Reply(DateTime("")), &error)) << error;
    clock_gettime(CLOCK_MONOTONIC, &b);
    // The nanosecond difference may be negative and the sum still holds: from 5 s 900000000 ns to
    // 6 s 100000000 ns is 1000 - 800 = 200 ms.
    long ms = (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    RecordProperty("load_ms", (int)ms);
    EXPECT_LT(ms, NativeOrSlow(1000, 10000));
}

}  // namespace
