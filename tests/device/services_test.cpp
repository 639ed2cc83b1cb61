// Service discovery on the wire: the seven services, the capability sections
// by category, the port-80 rule and the arrival interface. The arrival tests
// run over real loopback TCP: 127.0.0.2 stands in for the wireless interface,
// and a client that follows an XAddr must land back on the listener it names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "frame/request.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "soapH.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// ---- reading replies ----

std::vector<std::string> AllTexts(const std::string &xml, const std::string &qname) {
    std::vector<std::string> out;
    // The name goes into the pattern as it is. Only elements with no attributes and no child
    // elements match, so a wrapper of the same name is passed over.
    std::regex re("<" + qname + ">([^<]*)</" + qname + ">");
    for (std::sregex_iterator it(xml.begin(), xml.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

size_t Count(const std::string &s, const std::string &part) {
    size_t n = 0;
    // The search moves on by one character after each hit, so overlapping occurrences are counted
    // too.
    for (size_t pos = s.find(part); pos != std::string::npos; pos = s.find(part, pos + 1)) n++;
    return n;
}

// The attributes of the first start tag of `qname` inside xml.
std::map<std::string, std::string> Attributes(const std::string &xml, const std::string &qname) {
    std::map<std::string, std::string> out;
    // The space after the name keeps longer names from matching, and also passes over a tag
    // without attributes: the plain <tds:Capabilities> wrapper is skipped in favour of a later tag
    // that has some. When none is found the map is empty.
    size_t pos = xml.find("<" + qname + " ");
    if (pos == std::string::npos) return out;
    std::string tag = xml.substr(pos, xml.find('>', pos) - pos);
    // The leading white space keeps the element name out of the matches. Names are kept with their
    // prefix and values as written, with no entity decoding.
    std::regex re("\\s([^\\s=]+)=\"([^\"]*)\"");
    for (std::sregex_iterator it(tag.begin(), tag.end(), re), end; it != end; ++it) out[(*it)[1]] = (*it)[2];
    return out;
}

// XAddr of one GetCapabilities section ("Media", "DeviceIO", ...); "" when absent.
std::string SectionXAddr(const std::string &body, const std::string &section) {
    // The text searched runs from the section's start to the end of the reply, so the section must
    // have an address of its own; otherwise the next section's would be returned.
    size_t pos = body.find("<tt:" + section + ">");
    return pos == std::string::npos ? "" : ElementText(body.substr(pos), "XAddr");
}

std::string GetServicesBody(bool with_capabilities) {
    return std::string("<tds:GetServices><tds:IncludeCapability>") + (with_capabilities ? "true" : "false") +
           "</tds:IncludeCapability></tds:GetServices>";
}

// Categories are written in the order given, repeats included. An empty list gives a request
// without any Category, which is a case of its own below.
std::string GetCapabilitiesBody(const std::vector<std::string> &categories) {
    std::string body = "<tds:GetCapabilities>";
    for (const std::string &c : categories) body += "<tds:Category>" + c + "</tds:Category>";
    return body + "</tds:GetCapabilities>";
}

// Each name here needs an entry in kSectionPaths, because the lookup with at() throws for a
// missing key.
const char *const kSections[] = {"Analytics", "Device", "Events", "Imaging", "Media", "PTZ", "DeviceIO"};
// The last part of each section's address. It equals the section name except for Device, whose
// path is device_service.
const std::map<std::string, std::string> kSectionPaths = {
    {"Analytics", "Analytics"}, {"Device", "device_service"}, {"Events", "Events"}, {"Imaging", "Imaging"},
    {"Media", "Media"},         {"PTZ", "PTZ"},               {"DeviceIO", "DeviceIO"},
};

// The helpers change the network records in the simulated store, not the device record dc, so a
// request sees the new address when it reads the store.
class ServicesTest : public DeviceTest {
  protected:
    // Reads the whole record, changes two fields and writes it back, which leaves the rest of it
    // as it was. A failed assertion in here leaves only this helper, not the calling test. The
    // port must fit in 16 bits.
    void SetWired(const char *address, int port) {
        DMS_NETWORK_CFG net;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NETWORK_CFG, 0, &net), 0);
        CopyText(net.ip_address, address);
        net.http_port = (uint16_t)port;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, net), 0);
    }
    // Sets an address but no port: addresses handed out on the wireless side still use the wired
    // record's port.
    void SetWireless(const char *address) {
        DMS_WIFI_CFG wifi;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_WIFI_CFG, 0, &wifi), 0);
        CopyText(wifi.ip_address, address);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_WIFI_CFG, 0, wifi), 0);
    }
};

// ---- GetServices ----

TEST_F(ServicesTest, GetServicesListsTheSevenServicesInOrder) {
    // Sent without credentials: a client asks for the services before it logs in.
    Reply r = Call(Envelope(GetServicesBody(false)));
    ASSERT_EQ(r.status, 200) << r.body;
    // Both lists are compared whole against the reply, so order, number and spelling all count,
    // and the same position in each stands for the same service.
    const std::vector<std::string> namespaces = {
        "http://www.onvif.org/ver10/device/wsdl",   "http://www.onvif.org/ver10/media/wsdl",
        "http://www.onvif.org/ver10/events/wsdl",   "http://www.onvif.org/ver20/ptz/wsdl",
        "http://www.onvif.org/ver20/imaging/wsdl",  "http://www.onvif.org/ver10/deviceIO/wsdl",
        "http://www.onvif.org/ver20/analytics/wsdl",
    };
    const std::vector<std::string> xaddrs = {
        "http://127.0.0.1:8080/onvif/device_service", "http://127.0.0.1:8080/onvif/Media",
        "http://127.0.0.1:8080/onvif/Events",         "http://127.0.0.1:8080/onvif/PTZ",
        "http://127.0.0.1:8080/onvif/Imaging",        "http://127.0.0.1:8080/onvif/DeviceIO",
        "http://127.0.0.1:8080/onvif/Analytics",
    };
    EXPECT_EQ(AllTexts(r.body, "tds:Namespace"), namespaces);
    EXPECT_EQ(AllTexts(r.body, "tds:XAddr"), xaddrs);
    std::vector<std::string> versions;
    // Major and minor are kept as text, so a minor of 40 and one of 4 remain different.
    std::regex re("<tds:Version><tt:Major>(\\d+)</tt:Major><tt:Minor>(\\d+)</tt:Minor></tds:Version>");
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), re), end; it != end; ++it)
        versions.push_back(std::string((*it)[1]) + "." + std::string((*it)[2]));
    // In the order of the namespaces above: the first five services state 2.40, device I/O 2.21
    // and analytics 2.20.
    EXPECT_EQ(versions, (std::vector<std::string>{"2.40", "2.40", "2.40", "2.40", "2.40", "2.21", "2.20"}));
    // IncludeCapability was false, so no capability element may appear under any service.
    EXPECT_FALSE(HasElement(r.body, "Capabilities"));
}

// The texts go out unescaped: each must open with its service's element, use
// only prefixes the reply declares, and carry unqualified attributes as the
// schema has them, or a schema-driven client finds nothing.
TEST_F(ServicesTest, GetServicesCapabilityTextsAreSchemaShaped) {
    dc.channel_count = 2;
    Reply r = Call(Envelope(GetServicesBody(true)));
    ASSERT_EQ(r.status, 200) << r.body;
    // In the order of the services. Each search begins where the previous service ended, so a
    // service out of place fails even if its text is right.
    const char *const elements[] = {"tds:Capabilities", "trt:Capabilities",  "tev:Capabilities",
                                    "tptz:Capabilities", "timg:Capabilities", "tmd:Capabilities",
                                    "tan:Capabilities"};
    size_t pos = 0;
    for (const char *element : elements) {
        SCOPED_TRACE(element);
        pos = r.body.find("<tds:Service>", pos);
        ASSERT_NE(pos, std::string::npos);
        // The wrapper carries no attributes. The service's own element stands directly inside it,
        // which for the device service has the same name once more.
        const std::string wrapper = "<tds:Capabilities>";
        size_t start = r.body.find(wrapper, pos);
        size_t stop = r.body.find("</tds:Service>", pos);
        // When a service has no wrapper, the search finds the next service's or nothing at all;
        // both positions lie beyond the end of this service and fail here.
        ASSERT_LT(start, stop);
        start += wrapper.size();
        const std::string text = r.body.substr(start, stop - start);
        // Searching backwards from position 0 can only match at the very start, so this tests what
        // the text begins with.
        EXPECT_EQ(text.rfind(std::string("<") + element, 0), 0u) << text;
        std::string prefix = std::string(element).substr(0, std::string(element).find(':'));
        EXPECT_NE(r.body.find(" xmlns:" + prefix + "=\""), std::string::npos);
        // Looks for attributes with a prefix, such as tds:NTP="1". A namespace declaration inside
        // the text would match as well, so every prefix has to be declared outside it.
        EXPECT_FALSE(std::regex_search(text, std::regex("\\s[A-Za-z0-9_]+:[A-Za-z0-9_.]+=\""))) << text;
        pos = stop;
    }
    // The whole map is compared, so an attribute beyond these two fails as well.
    EXPECT_EQ(Attributes(r.body, "tptz:Capabilities"),
              (std::map<std::string, std::string>{{"EFlip", "false"}, {"Reverse", "false"}}));
    // An attribute that is missing reads as an empty text here and fails the comparison.
    EXPECT_EQ(Attributes(r.body, "trt:ProfileCapabilities")["MaximumNumberOfProfiles"], "5");  // and the client's
    EXPECT_NE(r.body.find("<tan:Capabilities RuleSupport=\"true\" AnalyticsModuleSupport=\"true\""
                          " CellBasedSceneDescriptionSupported=\"true\"/>"),
              std::string::npos);
}

// The device service states its capabilities twice; the two must agree.
TEST_F(ServicesTest, DeviceServiceCapabilitiesMatchTheDeviceText) {
    // The first reply carries the capabilities as prepared text, the second as a structure written
    // out by the SOAP library, so a change to one of them has to be made in the other.
    Reply services = Call(Envelope(GetServicesBody(true)));
    Reply caps = Call(Envelope("<tds:GetServiceCapabilities/>"));
    ASSERT_EQ(caps.status, 200) << caps.body;
    for (const char *element : {"tds:Network", "tds:Security", "tds:System"}) {
        std::map<std::string, std::string> text = Attributes(services.body, element);
        // Without this check two absent elements would compare as equal empty maps.
        ASSERT_FALSE(text.empty()) << element;
        text.erase("FirmwareUpgrade");  // no such member in the service capabilities
        EXPECT_EQ(Attributes(caps.body, element), text) << element;
    }
    // Agreement alone would also hold if both were wrong in the same way, so two values are
    // checked for themselves.
    EXPECT_EQ(Attributes(caps.body, "tds:Network")["NTP"], "1");
    EXPECT_EQ(Attributes(caps.body, "tds:Security")["UsernameToken"], "true");
}

TEST_F(ServicesTest, DeviceIOServiceCapabilitiesFollowTheChannelCount) {
    // Only VideoSources follows this number; the other counts expected below are fixed, one audio
    // source included.
    dc.channel_count = 3;
    Reply r = Call(AuthEnvelope(
        "<tmd:GetServiceCapabilities xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> a = Attributes(r.body, "tmd:Capabilities");
    // the writer leaves out an attribute at its schema default of 0
    const std::map<std::string, std::string> expected = {
        {"VideoSources", "3"}, {"VideoOutputs", "0"}, {"AudioSources", "1"}, {"AudioOutputs", "1"},
        {"RelayOutputs", "1"}, {"SerialPorts", "0"},  {"DigitalInputs", "1"},
    };
    for (const auto &e : expected) {
        auto it = a.find(e.first);
        EXPECT_EQ(it == a.end() ? "0" : it->second, e.second) << e.first;
    }
}

// A client sizes its view from any one of these answers: all must count the
// camera's channels.
TEST_F(ServicesTest, EveryAnswerCountsTheSameVideoSources) {
    for (int channels : {1, 2, 3, 16}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // The count is set on both sides, in the simulated store and in the device record, so that
        // answers agree whichever of them they draw on. The store has to be set up again to take
        // the new number.
        store.channel_count = channels;
        DmsStoreInit(store);
        dc.channel_count = channels;
        const std::string n = std::to_string(channels);

        Reply services = Call(Envelope(GetServicesBody(true)));
        EXPECT_EQ(Attributes(services.body, "tmd:Capabilities")["VideoSources"], n);
        Reply io = Call(AuthEnvelope(
            "<tmd:GetServiceCapabilities xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>"));
        EXPECT_EQ(Attributes(io.body, "tmd:Capabilities")["VideoSources"], n);
        Reply caps = Call(Envelope(GetCapabilitiesBody({"All"})));
        // Cut to begin at the device I/O section, so that the count read is the one stated there.
        EXPECT_EQ(ElementText(caps.body.substr(caps.body.find("<tt:DeviceIO>")), "VideoSources"), n);
        Reply sources = Call(AuthEnvelope("<trt:GetVideoSources/>"));
        ASSERT_EQ(sources.status, 200) << sources.body.substr(0, 300);
        // The space after the name counts start tags with attributes and leaves the closing tags
        // out, so the number is that of the sources.
        EXPECT_EQ(Count(sources.body, "<trt:VideoSources "), (size_t)channels);
    }
}

// Dynamic DNS always faults and no system URI is served: none of the three
// answers may offer them. The one digital input is counted alike everywhere.
TEST_F(ServicesTest, CapabilitiesOfferNothingTheDeviceCannotDo) {
    const char *const system_uris[] = {"HttpSystemLogging", "HttpSystemBackup", "HttpFirmwareUpgrade"};
    Reply services = Call(Envelope(GetServicesBody(true)));
    Reply device = Call(Envelope("<tds:GetServiceCapabilities/>"));
    for (const Reply *r : {&services, &device}) {
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_EQ(Attributes(r->body, "tds:Network")["DynDNS"], "false") << r->body;
        // A missing attribute would read as an empty text, not as "false", so the reply has to
        // state each refusal outright.
        std::map<std::string, std::string> system = Attributes(r->body, "tds:System");
        for (const char *uri : system_uris) EXPECT_EQ(system[uri], "false") << uri;
    }
    EXPECT_EQ(Attributes(services.body, "tmd:Capabilities")["DigitalInputs"], "1");

    Reply all = Call(Envelope(GetCapabilitiesBody({"All"})));
    ASSERT_EQ(all.status, 200) << all.body;
    // GetCapabilities states the same facts as elements where the two answers above use
    // attributes.
    EXPECT_EQ(ElementText(all.body, "DynDNS"), "false");
    for (const char *uri : system_uris) EXPECT_EQ(ElementText(all.body, uri), "false") << uri;
    EXPECT_EQ(ElementText(all.body, "InputConnectors"), "1");

    Reply io = Call(AuthEnvelope("<tmd:GetServiceCapabilities xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>"));
    EXPECT_EQ(Attributes(io.body, "tmd:Capabilities")["DigitalInputs"], "1") << io.body;
    Reply inputs = Call(AuthEnvelope("<tmd:GetDigitalInputs xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>"));
    // Exactly one input is listed: a first entry must exist and no second may follow. This is the
    // list the counts of 1 above refer to.
    size_t first = inputs.body.find("<tmd:DigitalInputs ");
    ASSERT_NE(first, std::string::npos) << inputs.body;
    EXPECT_EQ(inputs.body.find("<tmd:DigitalInputs ", first + 1), std::string::npos) << inputs.body;
}

TEST_F(ServicesTest, WsdlUrlIsThePublishersSite) {
    Reply r = Call(Envelope("<tds:GetWsdlUrl/>"));
    EXPECT_EQ(ElementText(r.body, "WsdlUrl"), "http://www.onvif.org/");
}

// ---- GetCapabilities ----

TEST_F(ServicesTest, CategoriesSelectSections) {
    // No category at all means the same as All, and All has its effect wherever it stands in the
    // list. Repeats add nothing. The sections are counted, not compared in order, so PTZ before
    // Media only shows that both are there.
    const struct {
        std::vector<std::string> categories;
        std::vector<std::string> sections;  // empty: refused with a fault
    } cases[] = {
        {{}, {"Analytics", "Device", "Events", "Imaging", "Media", "PTZ", "DeviceIO"}},
        {{"All"}, {"Analytics", "Device", "Events", "Imaging", "Media", "PTZ", "DeviceIO"}},
        {{"Analytics"}, {"Analytics"}},
        {{"Device"}, {"Device"}},
        {{"Events"}, {"Events"}},
        {{"Imaging"}, {"Imaging"}},
        {{"Media"}, {"Media"}},
        {{"PTZ"}, {"PTZ"}},
        {{"Device", "Device"}, {"Device"}},
        {{"PTZ", "Media"}, {"Media", "PTZ"}},
        {{"Media", "All"}, {"Analytics", "Device", "Events", "Imaging", "Media", "PTZ", "DeviceIO"}},
        // numbers outside the enumeration are refused by the request reader
        {{"Media", "7"}, {}},
        {{"-1"}, {}},
    };
    for (const auto &c : cases) {
        std::string trace;
        for (const std::string &s : c.categories) trace += s + " ";
        SCOPED_TRACE("categories: " + trace);
        Reply r = Call(Envelope(GetCapabilitiesBody(c.categories)));
        // A bad category spoils the whole request: Media together with 7 yields a fault and no
        // Media section.
        if (c.sections.empty()) {
            EXPECT_GE(r.status, 400);
            EXPECT_TRUE(HasElement(r.body, "Fault")) << r.body;
            EXPECT_FALSE(HasElement(r.body, "GetCapabilitiesResponse"));
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        for (const char *section : kSections) {
            bool wanted = std::find(c.sections.begin(), c.sections.end(), section) != c.sections.end();
            // Counting the start tag catches a section built twice, as Device requested twice
            // might cause. The closing bracket keeps Device from matching DeviceIO.
            EXPECT_EQ(Count(r.body, std::string("<tt:") + section + ">"), wanted ? 1u : 0u) << section;
            if (wanted)
                EXPECT_EQ(SectionXAddr(r.body, section), "http://127.0.0.1:8080/onvif/" + kSectionPaths.at(section));
        }
    }
}

// A category value beyond PTZ ends the walk: whatever was built for earlier
// categories is dropped and the fault goes out. Called directly, since the
// request reader never hands such a number over. 7 is the one such value the
// enumeration's type can hold (its values fit in three bits); any other
// would be undefined behaviour before the library saw it.
TEST(GetCapabilitiesTest, CategoryBeyondTheEnumerationIsNoSuchService) {
    // The bad value is tried after a valid one, alone, after All (0) and after a repeated one. The
    // row {0, 7} shows that All does not end the walk before the rest of the list has been looked
    // at.
    const std::vector<int> cases[] = {{5, 7}, {7}, {0, 7}, {2, 2, 7}};
    for (const std::vector<int> &values : cases) {
        // A new context for each case, because the fault is kept in it and would otherwise still
        // be there in the next one.
        struct soap *soap = soap_new();
        DeviceContext dc;
        memset(&dc, 0, sizeof dc);
        dc.channel_count = 1;
        RequestContext rc;
        memset(&rc, 0, sizeof rc);
        rc.devctx = &dc;
        // The handler has no parameter for the device; the context's user pointer leads to the
        // request context and from there to dc, so both links must be in place before the call.
        soap->user = &rc;
        std::vector<enum tt__CapabilityCategory> categories;
        for (int v : values) categories.push_back(static_cast<enum tt__CapabilityCategory>(v));
        _tds__GetCapabilities req;
        req.__sizeCategory = (int)categories.size();
        // The request borrows the vector's storage, so the vector must not grow or go away before
        // the handler returns.
        req.Category = categories.data();
        _tds__GetCapabilitiesResponse resp;
        // Called directly, the handler gets no prepared response. Without zeroing, the pointer
        // checked below could hold anything if the handler never touched it.
        memset(&resp, 0, sizeof resp);

        EXPECT_EQ(__tds__GetCapabilities(soap, &req, &resp), 400);
        EXPECT_EQ(resp.Capabilities, nullptr);
        // Stops the test here, since the lines below follow this pointer.
        ASSERT_NE(soap->fault, nullptr);
        const SOAP_ENV__Code *code = soap->fault->SOAP_ENV__Code;
        std::vector<std::string> chain;
        // Walks from the outermost code inwards until a code has no subcode, which gives the chain
        // from general to specific.
        for (; code; code = code->SOAP_ENV__Subcode) chain.push_back(Str(code->SOAP_ENV__Value));
        EXPECT_EQ(chain, (std::vector<std::string>{"SOAP-ENV:Sender", "ter:ActionNotSupported", "ter:NoSuchService"}));
        EXPECT_STREQ(soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "The matching rule specified is not supported");
        // Releases what the context has allocated, so it must come after the last look at the
        // fault; soap_free then disposes of the context itself.
        soap_end(soap);
        soap_free(soap);
    }
}

TEST_F(ServicesTest, AllCategoriesCarryTheirFixedContent) {
    dc.channel_count = 2;
    Reply r = Call(Envelope(GetCapabilitiesBody({"All"})));
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> versions;
    std::regex re("<tt:SupportedVersions><tt:Major>(\\d+)</tt:Major><tt:Minor>(\\d+)</tt:Minor>");
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), re), end; it != end; ++it)
        versions.push_back(std::string((*it)[1]) + "." + std::string((*it)[2]));
    // The versions the device supports, newest first; the whole list is compared, so one added or
    // dropped has to be changed here too.
    EXPECT_EQ(versions, (std::vector<std::string>{"2.40", "2.30", "2.20", "2.10", "2.0"}));
    EXPECT_NE(r.body.find("<tt:IO><tt:InputConnectors>1</tt:InputConnectors><tt:RelayOutputs>1</tt:RelayOutputs>"),
              std::string::npos);
    EXPECT_NE(r.body.find("<tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast><tt:RTP_TCP>true"
                          "</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP></tt:StreamingCapabilities>"),
              std::string::npos);
    // RelayOutputs also occurs in the tt:IO part of the device section, so the search is limited
    // to the text from DeviceIO on.
    std::string io = r.body.substr(r.body.find("<tt:DeviceIO>"));
    EXPECT_EQ(ElementText(io, "VideoSources"), "2");
    EXPECT_EQ(ElementText(io, "AudioOutputs"), "1");
    EXPECT_EQ(ElementText(io, "RelayOutputs"), "1");
    EXPECT_EQ(ElementText(r.body.substr(r.body.find("<tt:Events>")), "WSPullPointSupport"), "true");
}

// GetServices always names the port; GetCapabilities leaves out port 80. An
// unreadable wired record leaves an empty host and port 0.
TEST_F(ServicesTest, PortEightyIsLeftOutOfCapabilityAddressesOnly) {
    const struct {
        int port;  // -1: the wired record cannot be read
        const char *services_base;
        const char *capabilities_base;
    } cases[] = {
        {80, "http://127.0.0.1:80/onvif/", "http://127.0.0.1/onvif/"},
        {8080, "http://127.0.0.1:8080/onvif/", "http://127.0.0.1:8080/onvif/"},
        {65535, "http://127.0.0.1:65535/onvif/", "http://127.0.0.1:65535/onvif/"},
        {-1, "http://:0/onvif/", "http://:0/onvif/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        // Removes a failure set by an earlier pass, so that each case starts with a readable
        // record.
        DmsStoreClearFailures();
        SetWired("127.0.0.1", c.port < 0 ? 8080 : c.port);
        // Comes after SetWired, so the record itself is in order and only the requests that follow
        // find it unreadable.
        if (c.port < 0) DmsStoreFailCommand(DMS_NET_GET_NETWORK_CFG, -1);

        Reply services = Call(Envelope(GetServicesBody(false)));
        std::vector<std::string> xaddrs = AllTexts(services.body, "tds:XAddr");
        EXPECT_EQ(xaddrs.size(), 7u);
        // Every address must begin with the expected base. The slash after the port is part of it,
        // so :80 cannot pass for :8080.
        for (const std::string &x : xaddrs) EXPECT_EQ(x.rfind(c.services_base, 0), 0u) << x;

        Reply caps = Call(Envelope(GetCapabilitiesBody({"All"})));
        std::vector<std::string> cap_xaddrs = AllTexts(caps.body, "tt:XAddr");
        EXPECT_EQ(cap_xaddrs.size(), 7u);
        for (const std::string &x : cap_xaddrs) EXPECT_EQ(x.rfind(c.capabilities_base, 0), 0u) << x;
        // One address is compared to its end, which also shows that the path follows the base
        // directly.
        EXPECT_EQ(SectionXAddr(caps.body, "Device"), std::string(c.capabilities_base) + "device_service");
    }
}

// ---- over real connections ----

// Connections arriving on the wireless address get the wireless record's
// address; any other local address gets the wired one. The port is always the
// wired record's, and the device information keeps the wired MAC.
TEST_F(ServicesTest, AddressesFollowTheArrivalInterface) {
    // The listeners below get ports of their own, so 8080 in a reply can only come from this
    // record, not from the connection.
    SetWired("127.0.0.1", 8080);
    SetWireless("127.0.0.2");
    const struct {
        const char *local;
        const char *host;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},  // the wireless interface
        {"127.0.0.1", "127.0.0.1"},  // the wired one
        {"127.0.0.3", "127.0.0.1"},  // a third interface
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.local);
        int listener = ListenTcp(c.local);
        ASSERT_GE(listener, 0);
        // The listener is opened with an address only; its port is known once it is listening.
        int port = PortOf(listener);
        const std::string base = std::string("http://") + c.host + ":8080/onvif/";

        Reply services = ServeOverTcp(&dc, listener, c.local, port, Envelope(GetServicesBody(false)));
        ASSERT_EQ(services.status, 200) << services.raw;
        std::vector<std::string> xaddrs = AllTexts(services.body, "tds:XAddr");
        EXPECT_EQ(xaddrs.size(), 7u);
        for (const std::string &x : xaddrs) EXPECT_EQ(x.rfind(base, 0), 0u) << x;

        Reply caps = ServeOverTcp(&dc, listener, c.local, port, Envelope(GetCapabilitiesBody({})));
        ASSERT_EQ(caps.status, 200) << caps.raw;
        std::vector<std::string> cap_xaddrs = AllTexts(caps.body, "tt:XAddr");
        EXPECT_EQ(cap_xaddrs.size(), 7u);
        for (const std::string &x : cap_xaddrs) EXPECT_EQ(x.rfind(base, 0), 0u) << x;

        // The serial number is asked for on every interface, the wireless one included, and must
        // stay the same, because clients use it to tell devices apart.
        Reply info = ServeOverTcp(&dc, listener, c.local, port, AuthEnvelope("<tds:GetDeviceInformation/>"));
        EXPECT_EQ(ElementText(info.body, "SerialNumber"), "021A2B3C4D5E");  // the store's wired MAC
        close(listener);
    }
}

// How clients connect: the clock without credentials, then the services, then
// authenticated calls on the address the device handed out.
TEST_F(ServicesTest, ClientFollowingTheDeviceAddressLandsBackOnTheCamera) {
    int listener = ListenTcp("127.0.0.1");
    ASSERT_GE(listener, 0);
    int port = PortOf(listener);
    // The order matters: the listener's port must be in the wired record before the services are
    // asked for, or the address handed out would name a port where this listener does not answer.
    SetWired("127.0.0.1", port);

    Reply clock = ServeOverTcp(&dc, listener, "127.0.0.1", port, Envelope("<tds:GetSystemDateAndTime/>"));
    // Some reply must arrive and must not ask for credentials; whether the clock itself can be
    // read is not tested here.
    EXPECT_NE(clock.status, 0);
    EXPECT_EQ(clock.body.find("ter:NotAuthorized"), std::string::npos) << clock.body;

    Reply services = ServeOverTcp(&dc, listener, "127.0.0.1", port, Envelope(GetServicesBody(false)));
    // The first address in the reply is that of the device service, which heads the list.
    std::string xaddr = ElementText(services.body, "XAddr");
    std::smatch m;
    // The whole address must match, with a numeric host and a port written out, since both are
    // taken from it for the calls that follow.
    ASSERT_TRUE(std::regex_match(xaddr, m, std::regex("http://([0-9.]+):(\\d+)/onvif/device_service"))) << xaddr;
    const std::string host = m[1];
    const int device_port = atoi(std::string(m[2]).c_str());

    // From here on the host and port come from the reply, not from the test's own values, as they
    // would in a real client.
    Reply info = ServeOverTcp(&dc, listener, host, device_port, AuthEnvelope("<tds:GetDeviceInformation/>"));
    ASSERT_EQ(info.status, 200) << "nothing answered at " << xaddr;
    EXPECT_EQ(ElementText(info.body, "Model"), "MDL-A100");

    // The answer reaches the client first, with the expected waiting time of fifty seconds. The
    // reboot is only noted in the device context and is reported when the host step runs after the
    // request.
    Reply reboot = ServeOverTcp(&dc, listener, host, device_port, AuthEnvelope("<tds:SystemReboot/>"));
    EXPECT_EQ(ElementText(reboot.body, "Message"), "PT50S");
    EXPECT_EQ(HostActAfterRequest(&dc), HOST_ACTION_REBOOT);
    close(listener);
}

}  // namespace
