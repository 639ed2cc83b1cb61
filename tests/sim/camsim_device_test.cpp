// The device service through the simulated camera, as a raw SOAP client sees
// it: requests that would act without saying so are refused, settings read
// back as they were written, the capabilities claim only what is served, and
// concurrent user requests each see the slots whole. The network cases run in
// a private network namespace of their own, so nothing they ask of the
// camera can meet another test's loopback traffic.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/barrier.h"
#include "tests/support/camsim.h"
#include "tests/support/slow_builds.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// Runs a real camera process for each test and judges it from two sides: the HTTP replies it sends
// and the lines it writes to its log. Start launches the camera and fills in the port, so it has
// to come before any Post; Post wraps a body in a signed-in SOAP envelope and returns the raw
// reply. The free helpers check that text by status line and substring, while the log is counted
// for effects a reply does not show. Many tests follow one pattern: note the state, send a
// request, then read state and log again.
int Count(const std::string &text, const std::string &what) { return (int)Occurrences(text, what); }

// Each test runs its camera on an address of its own: the event port is the
// same for all.
class CamsimDeviceTest : public ::testing::Test {
  protected:
    // Returns void because gtest's ASSERT macros need a void function. address_ keeps the pointer
    // and not a copy, so the text must outlive the test; the callers pass string literals.
    void Start(const char *address, const std::vector<std::string> &extra = {}) {
        address_ = address;
        ASSERT_TRUE(StartCamsimOn(sim_, address_, &port_, extra)) << ReadFile(sim_.log);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a fatal failure. The pid check covers a test that was
        // skipped before Start, and a camera that did start is still stopped when its test broke
        // off early.
        if (sim_.pid > 0) EXPECT_TRUE(sim_.Stop(SIGTERM, 10000)) << ReadFile(sim_.log);
    }
    // The whole reply to an authenticated request.
    std::string Post(const std::string &body, const char *path = "/onvif/device_service") {
        // The token is local and address_ and port_ are only read here, which lets the concurrent
        // test call Post from several threads at once.
        TokenOptions token;
        token.user = kCamsimUser;
        token.password = kCamsimPassword;
        return Exchange(address_, port_, SoapPost(address_, path, Envelope(body, SecurityHeader(token))));
    }
    // Reads the whole file again at each call, so counts taken from it are totals since the camera
    // began to log, and tests compare them with a running number.
    std::string Log() { return ReadFile(sim_.log); }
    // The host acts after the reply has gone: its line may come a moment later.
    int WaitForLogCount(const std::string &line, int count) {
        // Polls every 20 ms for up to 5 s and returns the last count either way. A time-out gives
        // a number below count, and lines that came early can give one above it, so callers
        // compare the result and do not take the return as success.
        int n = Count(Log(), line);
        for (long end = MonotonicMs() + 5000; n < count && MonotonicMs() < end; n = Count(Log(), line)) usleep(20 * 1000);
        return n;
    }

    Camsim sim_;
    const char *address_ = "";
    // Stays -1 until StartCamsimOn writes the port through the pointer Start hands it.
    int port_ = -1;
};

bool Ok(const std::string &reply) { return StartsWith(reply, "HTTP/1.1 200 OK"); }

// A Sender fault whose first subcode is ter:InvalidArgVal and whose text names what.
::testing::AssertionResult InvalidArg(const std::string &reply, const std::string &what) {
    // An AssertionResult carries the whole reply into the failure message, which a plain bool
    // would lose.
    if (!StartsWith(reply, "HTTP/1.1 400"))
        return ::testing::AssertionFailure() << "not a 400 reply:\n" << reply;
    // The adjacent literals join into one string, so the match needs the SOAP-ENV prefix and no
    // white space between the elements. The second search covers the whole reply, so what can be a
    // word of the fault text or a further subcode such as ter:ModeError.
    if (reply.find("<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>"
                   "ter:InvalidArgVal</SOAP-ENV:Value>") == std::string::npos ||
        reply.find(what) == std::string::npos)
        return ::testing::AssertionFailure() << "no InvalidArgVal fault naming " << what << ":\n" << reply;
    return ::testing::AssertionSuccess();
}

// Every ScopeItem of a GetScopes reply, in order.
std::vector<std::string> ScopeItems(const std::string &reply) {
    std::vector<std::string> out;
    // Each search starts one character past the last hit, and cutting the reply at the hit makes
    // that item the first one ElementText meets. A reply without scope items gives an empty
    // vector.
    for (size_t at = reply.find("<tt:ScopeItem>"); at != std::string::npos; at = reply.find("<tt:ScopeItem>", at + 1))
        out.push_back(ElementText(reply.substr(at), "ScopeItem"));
    return out;
}

const std::string kPrefix = "onvif://www.onvif.org/";

TEST_F(CamsimDeviceTest, FactoryDefaultWithoutItsKindResetsNothing) {
    Start("127.0.0.104");
    // The added scope is a marker: it is listed last while it exists, so a reset shows as a
    // different last scope.
    ASSERT_TRUE(Ok(Post("<tds:AddScopes><tds:ScopeItem>" + kPrefix + "location/lab</tds:ScopeItem></tds:AddScopes>")));
    std::string reply = Post("<tds:SetSystemFactoryDefault/>");
    EXPECT_TRUE(InvalidArg(reply, "FactoryDefault"));
    EXPECT_TRUE(SchemaValid(reply));
    std::vector<std::string> scopes = ScopeItems(Post("<tds:GetScopes/>"));
    EXPECT_EQ(scopes.back(), kPrefix + "location/lab") << "nothing was reset";
    // The short phrase matches a reset of either kind, not only the soft one awaited below.
    EXPECT_EQ(Log().find("factory default"), std::string::npos) << Log();

    // a stated kind still resets
    ASSERT_TRUE(Ok(Post("<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault>"
                        "</tds:SetSystemFactoryDefault>")));
    // The reset happens after the reply has gone, so the scopes are read only once the log shows
    // it; read sooner, they could still hold the marker.
    EXPECT_EQ(WaitForLogCount("host: soft factory default", 1), 1) << Log();
    scopes = ScopeItems(Post("<tds:GetScopes/>"));
    EXPECT_NE(scopes.back(), kPrefix + "location/lab");
}

TEST_F(CamsimDeviceTest, RelayStatesSwitchTheRelayAndDelaysReadBackWhole) {
    Start("127.0.0.105");
    // Ends in "result 0", so only relay commands on channel 0 with that result are counted.
    const std::string relay_sent = "dms: DMS_NET_CMD_RELAY_CONTROL channel 0 result 0";
    std::string reply = Post("<tds:SetRelayOutputSettings><tds:RelayOutputToken>do_i0</tds:RelayOutputToken>"
                             "<tds:Properties><tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT1M30S</tt:DelayTime>"
                             "<tt:IdleState>open</tt:IdleState></tds:Properties></tds:SetRelayOutputSettings>");
    ASSERT_TRUE(Ok(reply)) << reply;
    EXPECT_EQ(Count(Log(), relay_sent), 1);
    // Joins the three settings into one string so that one comparison covers them all. The delay
    // must come back in the form it was sent, PT1M30S, and not as an equal PT90S.
    auto settings = [&] {
        std::string r = Post("<tds:GetRelayOutputs/>");
        EXPECT_TRUE(SchemaValid(r));
        return ElementText(r, "Mode") + " " + ElementText(r, "DelayTime") + " " + ElementText(r, "IdleState");
    };
    EXPECT_EQ(settings(), "Monostable PT1M30S open");

    // Writing the settings above already sent one relay command, so the three states below must
    // bring the total to 2, 3 and 4.
    int sent = 1;
    // The order takes the relay through a change in both directions.
    for (const char *state : {"active", "inactive", "active"}) {
        reply = Post(std::string("<tds:SetRelayOutputState><tds:RelayOutputToken>do_i0</tds:RelayOutputToken>"
                                 "<tds:LogicalState>") + state + "</tds:LogicalState></tds:SetRelayOutputState>");
        ASSERT_TRUE(Ok(reply)) << state << "\n" << reply;
        EXPECT_EQ(Count(Log(), relay_sent), ++sent) << state << ": the camera took one relay command";
        EXPECT_EQ(settings(), "Monostable PT1M30S open") << "a state rewrites no setting";
    }
    reply = Post("<tds:SetRelayOutputState><tds:RelayOutputToken>do_i0</tds:RelayOutputToken></tds:SetRelayOutputState>");
    EXPECT_TRUE(InvalidArg(reply, "LogicalState"));
    // Leaves out channel and result, so a command that went elsewhere or failed would raise the
    // count too.
    EXPECT_EQ(Count(Log(), "DMS_NET_CMD_RELAY_CONTROL"), sent) << "no command without a state";

    // one second more than the 16-bit delay holds
    reply = Post("<tds:SetRelayOutputSettings><tds:RelayOutputToken>do_i0</tds:RelayOutputToken>"
                 "<tds:Properties><tt:Mode>Monostable</tt:Mode><tt:DelayTime>PT18H12M15S</tt:DelayTime>"
                 "<tt:IdleState>closed</tt:IdleState></tds:Properties></tds:SetRelayOutputSettings>");
    EXPECT_TRUE(InvalidArg(reply, "ter:ModeError"));
    // The refused request asked for idle state closed, so reading open shows that no part of it
    // was stored.
    EXPECT_EQ(settings(), "Monostable PT1M30S open");
}

TEST_F(CamsimDeviceTest, SetScopesReplacesEveryConfigurableScopeAndIsAnnounced) {
    Start("127.0.0.106");
    std::vector<std::string> scopes = ScopeItems(Post("<tds:GetScopes/>"));
    int names = 0;
    // rfind with position 0 can match only at the start of the string, and the comparison adds 0
    // or 1.
    for (const std::string &s : scopes) names += s.rfind(kPrefix + "name/", 0) == 0;
    EXPECT_EQ(names, 1) << "the factory store lists the name scope once";

    ASSERT_TRUE(Ok(Post("<tds:AddScopes><tds:ScopeItem>" + kPrefix + "a</tds:ScopeItem><tds:ScopeItem>" + kPrefix +
                        "b</tds:ScopeItem></tds:AddScopes>")));
    // Waits for the announcement of AddScopes before SetScopes is sent; otherwise a late line from
    // the first request could pass for that of the second.
    const int announced = WaitForLogCount("host: scopes changed", 1);
    std::string reply = Post("<tds:SetScopes><tds:Scopes>" + kPrefix + "b</tds:Scopes></tds:SetScopes>");
    ASSERT_TRUE(Ok(reply)) << reply;
    EXPECT_EQ(WaitForLogCount("host: scopes changed", announced + 1), announced + 1) << Log();
    scopes = ScopeItems(Post("<tds:GetScopes/>"));
    // The request named only b, so the other six are scopes the camera keeps through SetScopes.
    // The size is asserted first because back() needs a vector that is not empty.
    ASSERT_EQ(scopes.size(), 7u);
    EXPECT_EQ(scopes.back(), kPrefix + "b");
}

TEST_F(CamsimDeviceTest, AddressesTheCameraCouldNotBeReachedOnAreRefused) {
    // Has to come before Start: a child process inherits the network namespace its parent is in
    // when it is created, so a camera started earlier would stay outside.
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace here";
    Start("127.0.0.107");
    const std::string interfaces_before = Post("<tds:GetNetworkInterfaces/>");
    const std::string gateway_before = ElementText(Post("<tds:GetNetworkDefaultGateway/>"), "IPv4Address");
    // One case for each kind of unusable address: unspecified, a prefix of zero bits, the
    // network's own address, loopback, multicast and limited broadcast. In the third, /24 leaves 8
    // host bits and all of them are 0; the second has an ordinary address and is refused for its
    // prefix alone.
    const struct {
        const char *address, *prefix;
    } interfaces[] = {{"0.0.0.0", "24"}, {"10.0.0.9", "0"}, {"192.168.1.0", "24"}, {"127.0.0.9", "8"},
                      {"224.0.0.9", "24"}, {"255.255.255.255", "32"}};
    for (const auto &i : interfaces) {
        std::string reply = Post(std::string("<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken>"
                                             "<tds:NetworkInterface><tt:IPv4><tt:Manual><tt:Address>") +
                                 i.address + "</tt:Address><tt:PrefixLength>" + i.prefix +
                                 "</tt:PrefixLength></tt:Manual></tt:IPv4></tds:NetworkInterface>"
                                 "</tds:SetNetworkInterfaces>");
        EXPECT_TRUE(InvalidArg(reply, "ter:InvalidIPv4Address")) << i.address << "/" << i.prefix;
    }
    for (const char *gateway : {"0.0.0.0", "127.0.0.1", "224.0.0.1", "255.255.255.255"}) {
        std::string reply = Post(std::string("<tds:SetNetworkDefaultGateway><tds:IPv4Address>") + gateway +
                                 "</tds:IPv4Address></tds:SetNetworkDefaultGateway>");
        EXPECT_TRUE(InvalidArg(reply, "ter:InvalidGatewayAddress")) << gateway;
    }
    // give a change that slipped through the time to be applied
    sleep(3);
    // Both the log and the values read back are checked, as an accepted change could show in one
    // before the other.
    EXPECT_EQ(Count(Log(), "DMS_NET_SET_NETWORK_CFG"), 0) << Log();
    EXPECT_EQ(Log().find("host: reboot"), std::string::npos);
    EXPECT_EQ(ElementText(Post("<tds:GetNetworkInterfaces/>"), "Address"), ElementText(interfaces_before, "Address"));
    EXPECT_EQ(ElementText(Post("<tds:GetNetworkDefaultGateway/>"), "IPv4Address"), gateway_before);

    // the DNS servers the camera reports are ones it takes back
    std::string dns = Post("<tds:GetDNS/>");
    ASSERT_TRUE(Ok(dns)) << dns;
    std::vector<std::string> servers;
    for (size_t at = dns.find("<tt:DNSManual>"); at != std::string::npos; at = dns.find("<tt:DNSManual>", at + 1))
        servers.push_back(ElementText(dns.substr(at), "IPv4Address"));
    // With no servers the request below would carry no address, and its success would say nothing
    // about them.
    ASSERT_FALSE(servers.empty()) << dns;
    std::string set = "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP>";
    for (const std::string &s : servers) set += "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>" + s + "</tt:IPv4Address></tds:DNSManual>";
    std::string reply = Post(set + "</tds:SetDNS>");
    EXPECT_TRUE(Ok(reply)) << reply;
    // and so is the gateway
    reply = Post("<tds:SetNetworkDefaultGateway><tds:IPv4Address>" + gateway_before +
                 "</tds:IPv4Address></tds:SetNetworkDefaultGateway>");
    EXPECT_TRUE(Ok(reply)) << gateway_before << ": " << reply;
}

// The private namespace has no resolver: a look-up could only fail.
TEST_F(CamsimDeviceTest, NtpServerIsReportedAsStoredWithoutALookUp) {
    if (!EnterPrivateNetwork()) GTEST_SKIP() << "no private network namespace here";
    Start("127.0.0.108");
    // Both cases run on the same camera in turn, so the second also shows an address taking the
    // place of a stored name. The element differs by type: DNSname for one, IPv4Address for the
    // other.
    const struct {
        const char *host;    // the NTPManual entry sent
        const char *type, *element, *text;
    } cases[] = {
        {"<tt:Type>DNS</tt:Type><tt:DNSname>time.example.org</tt:DNSname>", "DNS", "DNSname", "time.example.org"},
        {"<tt:Type>IPv4</tt:Type><tt:IPv4Address>192.0.2.10</tt:IPv4Address>", "IPv4", "IPv4Address", "192.0.2.10"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(Ok(Post(std::string("<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual>") + c.host +
                            "</tds:NTPManual></tds:SetNTP>")));
        std::string reply = Post("<tds:GetNTP/>");
        ASSERT_TRUE(Ok(reply)) << reply;
        EXPECT_TRUE(SchemaValid(reply));
        EXPECT_EQ(ElementText(reply, "FromDHCP"), "false");
        EXPECT_TRUE(HasElement(reply, "NTPManual")) << reply;
        EXPECT_EQ(ElementText(reply, "Type"), c.type) << reply;
        EXPECT_EQ(ElementText(reply, c.element), c.text) << reply;
        EXPECT_EQ(reply.find("129.6.15.28"), std::string::npos);
    }
}

TEST_F(CamsimDeviceTest, CapabilitiesClaimOnlyWhatIsServed) {
    Start("127.0.0.109");
    // The same claims are served in several replies, and a client may read any of them, so they
    // are gathered first and then held to the same values.
    const std::string services = Post("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>");
    const std::string device = Post("<tds:GetServiceCapabilities/>");
    const std::string all = Post("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>");
    // The DeviceIO service has a path of its own, and the request declares the tmd prefix itself.
    const std::string io = Post("<tmd:GetServiceCapabilities xmlns:tmd=\"http://www.onvif.org/ver10/deviceIO/wsdl\"/>",
                                "/onvif/DeviceIO");
    const std::string zero = Post("<tds:GetZeroConfiguration/>");
    for (const std::string *r : {&services, &device, &all, &io, &zero}) {
        ASSERT_TRUE(Ok(*r)) << *r;
        EXPECT_TRUE(SchemaValid(*r));
    }
    // In these two replies the capabilities are XML attributes, so the search is for name and
    // value as text; an attribute left out fails just as a true one does.
    for (const std::string *r : {&services, &device}) {
        EXPECT_NE(r->find("DynDNS=\"false\""), std::string::npos) << *r;
        for (const char *uri : {"HttpSystemLogging", "HttpSystemBackup", "HttpFirmwareUpgrade"})
            EXPECT_NE(r->find(std::string(uri) + "=\"false\""), std::string::npos) << uri;
    }
    // GetCapabilities states the same facts as elements, hence ElementText here.
    EXPECT_EQ(ElementText(all, "DynDNS"), "false");
    for (const char *uri : {"HttpSystemLogging", "HttpSystemBackup", "HttpFirmwareUpgrade"})
        EXPECT_EQ(ElementText(all, uri), "false") << uri;
    // The single digital input must be counted alike by the device service's two replies and by
    // DeviceIO.
    EXPECT_EQ(ElementText(all, "InputConnectors"), "1");
    EXPECT_NE(services.find("DigitalInputs=\"1\""), std::string::npos);
    EXPECT_NE(io.find("DigitalInputs=\"1\""), std::string::npos) << io;
    EXPECT_EQ(ElementText(zero, "Enabled"), "false");
    EXPECT_FALSE(HasElement(zero, "Addresses")) << zero;
}

// Rounds of concurrent creations from several clients: three free slots go
// to exactly three of them, one shared name to exactly one. Whole requests
// seldom meet inside an operation natively; the users' own test makes them
// meet, this one shows the camera's threads keep it so. A round is a chain
// of wake-ups across the clients and the camera's workers, which a busy
// machine stretches most: a few hundred rounds keep it far from its time-out.
TEST_F(CamsimDeviceTest, ConcurrentUserRequestsEachSeeTheSlotsWhole) {
    const int kClients = 6, kRounds = NativeOrSlow(200, 150);
    // Eight threads for six clients, so the thread limit itself does not force their requests to
    // take turns.
    Start("127.0.0.110", {"--max-threads", "8"});
    // A 503 means the request was turned away before it was decided, so it is sent again; counted
    // as a refusal, it would make the number of successes depend on load. Any other reply ends the
    // loop, and only a 200 counts as created.
    auto create = [&](const std::string &name) {
        for (;;) {
            std::string r = Post("<tds:CreateUsers><tds:User><tt:Username>" + name +
                                 "</tt:Username><tt:Password>pw</tt:Password><tt:UserLevel>User</tt:UserLevel>"
                                 "</tds:User></tds:CreateUsers>");
            if (!StartsWith(r, "HTTP/1.1 503")) return Ok(r);
            usleep(10 * 1000);  // over the camera's bound on requests at once
        }
    };
    auto concurrently = [&](const std::function<bool(int)> &request) {
        std::atomic<int> succeeded{0};
        // The barrier holds every client until all six are ready, so that thread start-up does not
        // spread the requests out. The lambda takes c by value because the loop goes on changing
        // it; what it takes by reference lives until the joins below.
        Barrier ready(kClients);
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; c++)
            clients.emplace_back([&, c] {
                if (ready.Wait() && request(c)) succeeded++;
            });
        for (std::thread &t : clients) t.join();
        return succeeded.load();
    };
    for (int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(concurrently([&](int c) { return create("client" + std::to_string(c)); }), 3);
        std::string listing = Post("<tds:GetUsers/>");
        std::vector<std::string> names;
        for (size_t at = listing.find("<tt:Username>"); at != std::string::npos; at = listing.find("<tt:Username>", at + 1))
            names.push_back(ElementText(listing.substr(at), "Username"));
        // One user from before the round plus the three just created. The set below must have four
        // entries as well, which rules out one name stored in two slots.
        ASSERT_EQ(names.size(), 4u) << listing;
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u) << listing;
        std::string remove = "<tds:DeleteUsers>";
        // Starts at 1 to keep the first listed user. Deleting the other three gives each round the
        // same three free slots, and the request is asserted because leftovers would upset every
        // later count.
        for (size_t i = 1; i < names.size(); i++) remove += "<tds:Username>" + names[i] + "</tds:Username>";
        ASSERT_TRUE(Ok(Post(remove + "</tds:DeleteUsers>")));

        // Three slots are free again here, so lack of room cannot explain a refusal: only the name
        // clash holds the six requests to one success.
        EXPECT_EQ(concurrently([&](int) { return create("shared"); }), 1);
        ASSERT_TRUE(Ok(Post("<tds:DeleteUsers><tds:Username>shared</tds:Username></tds:DeleteUsers>")));
    }
}

}  // namespace
