// Gateway, DNS, NTP, host name and protocol settings. Nothing here touches
// the machine: host-name tests run in a private UTS namespace, and the DHCP
// name servers come from a temporary file bound over /etc/resolv.conf in a
// private mount namespace (made private first, so nothing propagates back).
// Both skip where the namespaces are refused.
#include <arpa/inet.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/arena.h"
#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// Counts the logged store calls that carry this command number. The tests clear the log right
// before the request they measure, so that the count covers that request and not the set-up.
int CountCalls(uint32_t command) {
    int n = 0;
    for (const DmsStoreCall &c : DmsStoreCalls()) n += c.command == command;
    return n;
}

// Needs both the 400 status and the subcode. The match is a plain substring search over the body,
// so a subcode that begins a longer one would match that one too.
bool HasFault(const Reply &r, const char *subcode) {
    return r.status == 400 && r.body.find(subcode) != std::string::npos;
}

// Builds a SetDNS body with FromDHCP false, the optional search domain and then one DNSManual per
// server. An empty domain or list leaves its elements out. Text goes in without XML escaping, so a
// newline or semicolon reaches the handler as given, while a "<" or "&" would change the XML
// itself.
std::string ManualDns(const std::vector<std::string> &servers, const std::string &domain = "") {
    std::string s = "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP>";
    if (!domain.empty()) s += "<tds:SearchDomain>" + domain + "</tds:SearchDomain>";
    for (const std::string &a : servers)
        s += "<tds:DNSManual><tt:Type>IPv4</tt:Type><tt:IPv4Address>" + a + "</tt:IPv4Address></tds:DNSManual>";
    return s + "</tds:SetDNS>";
}

class NetworkSettingsTest : public DeviceTest {
  protected:
    // PrivateMounts is entered once per process, so a mount left in place would still be seen by
    // the next test. MNT_DETACH takes a mount out of the tree even while something holds it open.
    void TearDown() override {
        for (const std::string &m : mounts_) umount2(m.c_str(), MNT_DETACH);
        for (const std::string &f : files_) unlink(f.c_str());
        DeviceTest::TearDown();
    }
    // Changes one field in a copy of the current record, so the other wired settings survive. A
    // failed ASSERT ends only this helper; the calling test runs on.
    void SetWiredDhcp(uint8_t dhcp) {
        DMS_NETWORK_CFG rec = Wired();
        rec.dhcp = dhcp;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, rec), 0);
    }
    void UseWirelessAddress() {
        store.wireless_address = "127.0.0.2";
        DmsStoreInit(store);
    }
    // Serves body on the wireless address 127.0.0.2.
    Reply CallWireless(const std::string &body) {
        int listener = ListenTcp("127.0.0.2");
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function that returns
        // void and this one returns a Reply.
        EXPECT_GE(listener, 0);
        Reply r = ServeOverTcp(&dc, listener, "127.0.0.2", PortOf(listener), body);
        close(listener);
        return r;
    }
    // This process's own mount namespace, with propagation cut first.
    bool PrivateMounts() {
        // The outcome is kept for the whole process: a second unshare would only stack another
        // namespace, and a refusal is remembered too, so later tests skip without a new attempt.
        static int state = 0;  // 0 untried, 1 ready, -1 refused
        // The order matters. The propagation change runs only if unshare succeeded; without that
        // it would alter the mount tree shared with the rest of the machine. MS_REC extends it to
        // the mounts below the root.
        if (state == 0)
            state = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : -1;
        return state == 1;
    }
    // Writes the content to a temporary file and binds that over the resolver file. False means
    // that some step failed, and the caller then skips its test.
    bool ShowResolvConf(const std::string &content) {
        if (!PrivateMounts()) return false;
        // A writable array, not a string literal pointer, since mkstemp replaces the X characters
        // in place.
        char path[] = "/tmp/resolv-test-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return false;
        // Recorded as soon as the file exists, so that TearDown deletes it even when the write or
        // the mount below fails.
        files_.push_back(path);
        bool ok = write(fd, content.data(), content.size()) == (ssize_t)content.size();
        close(fd);
        // A bind mount needs an existing target, so a machine without /etc/resolv.conf also gives
        // false here. The mount point is noted only after success.
        if (!ok || mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) return false;
        mounts_.push_back("/etc/resolv.conf");
        return true;
    }
    // Puts an empty tmpfs over the whole directory, so opening /etc/resolv.conf finds no file,
    // even with a bound one underneath. Everything else in /etc is hidden from this process as
    // well.
    bool HideEtc() {
        if (!PrivateMounts() || mount("none", "/etc", "tmpfs", 0, "size=16k") != 0) return false;
        mounts_.push_back("/etc");
        return true;
    }
    // Entered once per process, with the result remembered as in PrivateMounts. The host name
    // therefore carries over from one test to the next, and a test that depends on a starting name
    // must set it.
    static bool PrivateHostname() {
        static int state = 0;
        if (state == 0) state = EnterPrivateHostname() ? 1 : -1;
        return state == 1;
    }

  private:
    // Mount points to detach and temporary files to delete, filled by the helpers above and used
    // up in TearDown.
    std::vector<std::string> mounts_, files_;
};

// ---- gateway ----

TEST_F(NetworkSettingsTest, GatewayIsWrittenOnlyWhenItChangesAndAlwaysCommitted) {
    DMS_NETWORK_CFG rec = Wired();
    // Seeds a known gateway, so that the first request repeats the stored value and the second
    // differs from it.
    strcpy(rec.gateway, "192.168.1.1");
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, rec), 0);
    const std::string same = "<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.168.1.1</tds:IPv4Address></tds:SetNetworkDefaultGateway>";
    DmsStoreClearCalls();
    ASSERT_EQ(Call(AuthEnvelope(same)).status, 200);
    // Equal address: no record write, yet still one save. With the changed address below, both
    // counts are 1.
    EXPECT_EQ(CountCalls(DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 1);

    const std::string other = "<tds:SetNetworkDefaultGateway><tds:IPv4Address>192.168.1.254</tds:IPv4Address></tds:SetNetworkDefaultGateway>";
    DmsStoreClearCalls();
    ASSERT_EQ(Call(AuthEnvelope(other)).status, 200);
    EXPECT_EQ(CountCalls(DMS_NET_SET_NETWORK_CFG), 1);
    EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 1);
    EXPECT_STREQ(Wired().gateway, "192.168.1.254");
    EXPECT_EQ(dc.host_action, 0) << "no reboot for the gateway";

    Reply get = Call(AuthEnvelope("<tds:GetNetworkDefaultGateway/>"));
    EXPECT_EQ(ElementText(get.body, "IPv4Address"), "192.168.1.254");
}

TEST_F(NetworkSettingsTest, HostileGatewaysAreRefusedAndNothingIsWritten) {
    // The first groups are malformed text: an octet above 255, nothing at all, too few or too many
    // parts, trailing characters, a sign, a huge number, leading zeros. The later ones parse as
    // addresses and are refused by range: first octet 0, 127, or 224 and above.
    for (const char *address : {"192.168.1.256", "", "1.2.3", "1.2.3.4.5", "1.2.3.4;reboot", "-1.2.3.4",
                                "99999999999.1.1.1", "192.168.001.1",
                                // no gateway a packet could be routed through
                                "0.0.0.0", "0.1.2.3", "0.255.255.254", "127.0.0.1", "127.255.0.9", "224.0.0.1",
                                "240.1.2.3", "255.255.255.255"}) {
        SCOPED_TRACE(address);
        DmsStoreClearCalls();
        Reply r = Call(AuthEnvelope(std::string("<tds:SetNetworkDefaultGateway><tds:IPv4Address>") + address +
                                    "</tds:IPv4Address></tds:SetNetworkDefaultGateway>"));
        EXPECT_TRUE(HasFault(r, "ter:InvalidGatewayAddress")) << r.body;
        EXPECT_EQ(CountCalls(DMS_NET_SET_NETWORK_CFG), 0);
        // Stricter than for an unchanged gateway, where the save still happens: a refused address
        // must not reach the save either.
        EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 0);
    }
    // A missing element gives the same fault as an empty one.
    Reply none = Call(AuthEnvelope("<tds:SetNetworkDefaultGateway/>"));
    EXPECT_TRUE(HasFault(none, "ter:InvalidGatewayAddress")) << none.body;
}

TEST_F(NetworkSettingsTest, GatewayFollowsTheArrivalInterfaceAndAFailedReadWritesNothing) {
    UseWirelessAddress();
    // Taken after the store was initialised again, so the comparison below shows what the request
    // alone did to the wired record.
    DMS_NETWORK_CFG wired = Wired();
    Reply r = CallWireless(AuthEnvelope(
        "<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.1.1.1</tds:IPv4Address></tds:SetNetworkDefaultGateway>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_STREQ(Wifi().gateway, "10.1.1.1");
    EXPECT_STREQ(Wired().gateway, wired.gateway);

    // Makes the record read fail. The handler must stop there, because a record written back
    // without a good read would replace the other network fields too. The failure shows in
    // r.result, not as a fault subcode.
    DmsStoreFailCommand(DMS_NET_GET_NETWORK_CFG, -1);
    DmsStoreClearCalls();
    r = Call(AuthEnvelope("<tds:SetNetworkDefaultGateway><tds:IPv4Address>10.2.2.2</tds:IPv4Address></tds:SetNetworkDefaultGateway>"));
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(CountCalls(DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 0);
}

// ---- DNS ----

TEST_F(NetworkSettingsTest, ManualDnsGoesToTheWiredRecordAndOneServerClearsTheSecond) {
    // Two servers are stored first so that dns2 is not empty; otherwise the check that one server
    // clears it would pass without proving anything.
    ASSERT_EQ(Call(AuthEnvelope(ManualDns({"10.0.0.1", "10.0.0.2"}))).status, 200);
    DmsStoreClearCalls();
    ASSERT_EQ(Call(AuthEnvelope(ManualDns({"10.0.0.3"}))).status, 200);
    EXPECT_STREQ(Wired().dns1, "10.0.0.3");
    EXPECT_STREQ(Wired().dns2, "");
    EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 1);

    // GetDNS takes FromDHCP from the wired record's dhcp field, so it is set to 0 here to get the
    // manual answer.
    SetWiredDhcp(0);
    Reply get = Call(AuthEnvelope("<tds:GetDNS/>"));
    ASSERT_EQ(get.status, 200) << get.raw;
    EXPECT_EQ(ElementText(get.body, "FromDHCP"), "false");
    EXPECT_EQ(ElementText(get.body, "IPv4Address"), "10.0.0.3");
    EXPECT_FALSE(HasElement(get.body, "DNSFromDHCP"));
}

TEST_F(NetworkSettingsTest, WirelessDnsIsStoredButTheWiredServersAreReported) {
    UseWirelessAddress();
    DMS_NETWORK_CFG wired = Wired();
    // Gives the wired record a server of its own, so a write to the wrong record would show.
    strcpy(wired.dns1, "10.9.9.9");
    wired.dhcp = 0;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, wired), 0);
    // The second entry is no address, yet the request succeeds: the wireless record takes only the
    // first server, and the rest of the list is not validated.
    Reply set = CallWireless(AuthEnvelope(ManualDns({"10.0.0.7", "not checked"})));
    ASSERT_EQ(set.status, 200) << set.raw;
    EXPECT_STREQ(Wifi().dns, "10.0.0.7");
    EXPECT_STREQ(Wired().dns1, "10.9.9.9");
}

TEST_F(NetworkSettingsTest, RefusedDnsServersWriteNothingButTheSearchDomainStays) {
    // Thirty characters, of which 19 are kept. The domain is stored before the servers are
    // checked, so it stays although the request is refused.
    const std::string domain(30, 'd');
    DMS_NETWORK_CFG before = Wired();
    // Cleared once for all the refused server lists, so the zero count further down covers every
    // one of them.
    DmsStoreClearCalls();
    Reply r = Call(AuthEnvelope(ManualDns({"127.0.0.1"}, domain)));
    EXPECT_TRUE(HasFault(r, "ter:InvalidIPv4Address")) << r.body;
    EXPECT_STREQ(dc.search_domain, domain.substr(0, 19).c_str());

    for (const auto &servers : std::vector<std::vector<std::string>>{
             {"10.0.0.1\nnameserver 6.6.6.6"}, {"10.0.0.1", "10.0.0.2;reboot"}, {""}, {"1.2.3.4.5"}}) {
        Reply bad = Call(AuthEnvelope(ManualDns(servers)));
        EXPECT_TRUE(HasFault(bad, "ter:InvalidIPv4Address")) << bad.body;
    }
    EXPECT_EQ(CountCalls(DMS_NET_SET_NETWORK_CFG), 0);
    DMS_NETWORK_CFG after = Wired();
    // Compares the raw bytes, so even a change behind a string's terminator would be noticed.
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);

    // a search domain that could break a resolver file line is not kept
    Reply hostile = Call(AuthEnvelope(ManualDns({}, "evil.example\nnameserver 6.6.6.6")));
    EXPECT_TRUE(HasFault(hostile, "ter:InvalidDnsName")) << hostile.body;
    // Still the 19 letters from the first request: the bad domain neither replaces nor clears the
    // old one.
    EXPECT_STREQ(dc.search_domain, domain.substr(0, 19).c_str());
}

TEST_F(NetworkSettingsTest, DhcpServersComeFromTheResolverFile) {
    if (!ShowResolvConf("# test\nnameserver 10.0.0.1\nsearch example.org\nnameserver ::1\n"
                        "nameserver 10.0.0.2\nnameserver 10.0.0.3\n"))
        GTEST_SKIP() << "no private mount namespace here";
    SetWiredDhcp(1);
    // Differs from the file's "search example.org" on purpose: the reported domain comes from the
    // device state, not from the resolver file.
    CopyText(dc.search_domain, "lab.example");
    Reply r = Call(AuthEnvelope("<tds:GetDNS/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.body, "FromDHCP"), "true");
    EXPECT_EQ(ElementText(r.body, "SearchDomain"), "lab.example");
    size_t first = r.body.find("10.0.0.1"), second = r.body.find("10.0.0.2");
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_EQ(r.body.find("10.0.0.3"), std::string::npos) << "only two servers";
    EXPECT_EQ(r.body.find("::1"), std::string::npos) << "an IPv6 server is not reported as IPv4";
    EXPECT_FALSE(HasElement(r.body, "DNSManual"));

    // without the file: no learned server, the rest as before
    ASSERT_TRUE(HideEtc());
    Reply none = Call(AuthEnvelope("<tds:GetDNS/>"));
    ASSERT_EQ(none.status, 200) << none.raw;
    EXPECT_EQ(ElementText(none.body, "FromDHCP"), "true");
    EXPECT_EQ(ElementText(none.body, "SearchDomain"), "lab.example");
    // The list element is absent altogether, not present and empty, and the request still
    // succeeds.
    EXPECT_FALSE(HasElement(none.body, "DNSFromDHCP"));
}

// ---- NTP ----

TEST_F(NetworkSettingsTest, ManualNtpServerIsSavedAndReported) {
    DmsStoreClearCalls();
    Reply set = Call(AuthEnvelope("<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual><tt:Type>IPv4</tt:Type>"
                                  "<tt:IPv4Address>127.0.0.5</tt:IPv4Address></tds:NTPManual></tds:SetNTP>"));
    ASSERT_EQ(set.status, 200) << set.raw;
    EXPECT_EQ(CountCalls(DMS_NET_SET_NTP_CFG), 1);
    EXPECT_EQ(CountCalls(DMS_NET_CMD_SAVE_PARAM), 1);
    DMS_NTP_CFG ntp;
    // Reads the record straight from the store, so the write is checked without relying on GetNTP.
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
    EXPECT_STREQ(ntp.server, "127.0.0.5");
    Reply get = Call(AuthEnvelope("<tds:GetNTP/>"));
    EXPECT_EQ(ElementText(get.body, "FromDHCP"), "false");
    EXPECT_TRUE(HasElement(get.body, "NTPManual"));
    EXPECT_EQ(ElementText(get.body, "IPv4Address"), "127.0.0.5");

    DmsStoreClearCalls();
    ASSERT_EQ(Call(AuthEnvelope("<tds:SetNTP><tds:FromDHCP>true</tds:FromDHCP></tds:SetNTP>")).status, 200);
    EXPECT_EQ(dc.ntp_from_dhcp, 1);
    EXPECT_EQ(CountCalls(DMS_NET_SET_NTP_CFG), 0);
    get = Call(AuthEnvelope("<tds:GetNTP/>"));
    EXPECT_TRUE(HasElement(get.body, "NTPFromDHCP"));
    EXPECT_EQ(ElementText(get.body, "IPv4Address"), "127.0.0.5");

}

// What the record holds, never looked up: a name stays a name, an address an
// address, and an empty record lists no server at all.
TEST_F(NetworkSettingsTest, NtpServerIsReportedAsStored) {
    const struct {
        const char *stored;
        const char *type;     // "" when no server is listed
        const char *element;
    } cases[] = {
        {"pool.ntp.org", "DNS", "DNSname"},
        {"no-such-host.invalid", "DNS", "DNSname"},
        {"192.0.2.7", "IPv4", "IPv4Address"},
        {"192.0.2.300", "DNS", "DNSname"},  // not an address: reported as the text it is
        {"", "", ""},
    };
    // Runs each stored value under both flags. The flag picks the list's name, while the stored
    // text alone decides between address and name.
    for (int from_dhcp = 0; from_dhcp < 2; from_dhcp++) {
        dc.ntp_from_dhcp = from_dhcp;
        const char *list = from_dhcp ? "NTPFromDHCP" : "NTPManual";
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.stored) + (from_dhcp ? " from DHCP" : " manual"));
            DMS_NTP_CFG ntp;
            ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
            // Clears the whole field first, so that nothing of a longer earlier name remains
            // behind the shorter one. The other fields keep the values just peeked.
            memset(ntp.server, 0, sizeof ntp.server);
            CopyText(ntp.server, c.stored);
            ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NTP_CFG, 0, ntp), 0);
            Reply get = Call(AuthEnvelope("<tds:GetNTP/>"));
            ASSERT_EQ(get.status, 200) << get.raw;
            EXPECT_EQ(ElementText(get.body, "FromDHCP"), from_dhcp ? "true" : "false");
            if (!*c.type) {
                EXPECT_FALSE(HasElement(get.body, list)) << get.body;
                continue;
            }
            EXPECT_TRUE(HasElement(get.body, list)) << get.body;
            EXPECT_EQ(ElementText(get.body, "Type"), c.type);
            EXPECT_EQ(ElementText(get.body, c.element), c.stored);
            // The opposite element must be missing, so a server is never given as both a name and
            // an address.
            EXPECT_FALSE(HasElement(get.body, strcmp(c.element, "DNSname") == 0 ? "IPv4Address" : "DNSname"));
        }
    }
    // the whole 66-byte field, also when the device left it unterminated
    DMS_NTP_CFG ntp;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
    // Leaves no zero byte in the field. The reader must stop at the field's size; looking for a
    // terminator would run on into whatever follows.
    memset(ntp.server, 'a', sizeof ntp.server);
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NTP_CFG, 0, ntp), 0);
    dc.ntp_from_dhcp = 0;
    Reply get = Call(AuthEnvelope("<tds:GetNTP/>"));
    EXPECT_EQ(ElementText(get.body, "DNSname"), std::string(sizeof ntp.server, 'a'));
}

TEST_F(NetworkSettingsTest, NtpServerMustBeAnAddressOrAName) {
    auto set_ntp = [&](const std::string &host) {
        return Call(AuthEnvelope("<tds:SetNTP><tds:FromDHCP>false</tds:FromDHCP><tds:NTPManual>" + host +
                                 "</tds:NTPManual></tds:SetNTP>"));
    };
    // Starts at 1 while each refused request asks for false, so a flag stored before the server is
    // checked would show up as 0.
    dc.ntp_from_dhcp = 1;
    DmsStoreClearCalls();
    EXPECT_TRUE(HasFault(set_ntp("<tt:Type>IPv4</tt:Type><tt:IPv4Address>1.2.3.4;reboot</tt:IPv4Address>"),
                         "ter:InvalidIPv4Address"));
    EXPECT_TRUE(HasFault(set_ntp("<tt:Type>DNS</tt:Type><tt:DNSname>pool.ntp.org;reboot</tt:DNSname>"),
                         "ter:InvalidDnsName"));
    // 66 letters would fill the record's 66-byte field with no room for a terminator, and they
    // also exceed the 63 characters DNS allows in one label.
    EXPECT_TRUE(HasFault(set_ntp("<tt:Type>DNS</tt:Type><tt:DNSname>" + std::string(66, 'a') + "</tt:DNSname>"),
                         "ter:InvalidDnsName"));
    // There is no subcode of its own for IPv6: the type is refused as an invalid IPv4 address.
    EXPECT_TRUE(HasFault(set_ntp("<tt:Type>IPv6</tt:Type><tt:IPv6Address>::1</tt:IPv6Address>"),
                         "ter:InvalidIPv4Address"));
    EXPECT_EQ(CountCalls(DMS_NET_SET_NTP_CFG), 0);
    EXPECT_EQ(dc.ntp_from_dhcp, 1) << "a refused request changes nothing";

    // A name may begin with a digit here, unlike the device's host name, where "1cam" is refused.
    // Only this accepted request turns the DHCP flag off.
    ASSERT_EQ(set_ntp("<tt:Type>DNS</tt:Type><tt:DNSname>0.pool.ntp.org</tt:DNSname>").status, 200);
    DMS_NTP_CFG ntp;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_NTP_CFG, 0, &ntp), 0);
    EXPECT_STREQ(ntp.server, "0.pool.ntp.org");
    EXPECT_EQ(dc.ntp_from_dhcp, 0);
}

// ---- host name ----

TEST_F(NetworkSettingsTest, HostnameIsSetInThePrivateNamespace) {
    if (!PrivateHostname()) GTEST_SKIP() << "no private UTS namespace here";
    for (const char *name : {"cam-01", "a.b-c", "Camera7"}) {
        SCOPED_TRACE(name);
        Reply r = Call(AuthEnvelope(std::string("<tds:SetHostname><tds:Name>") + name + "</tds:Name></tds:SetHostname>"));
        ASSERT_EQ(r.status, 200) << r.raw;
        // One byte more than gethostname is told about, so the last zero stays as terminator even
        // if a 64-character name fills the rest.
        char now[65] = {0};
        ASSERT_EQ(gethostname(now, 64), 0);
        EXPECT_STREQ(now, name);
        Reply get = Call(Envelope("<tds:GetHostname/>"));  // open without a token
        EXPECT_EQ(ElementText(get.body, "Name"), name);
    }
    // "(none)" is what the Linux kernel shows when no host name was set. GetHostname reports IPCAM
    // in its place. The length 6 leaves out the terminator.
    ASSERT_EQ(sethostname("(none)", 6), 0);
    EXPECT_EQ(ElementText(Call(Envelope("<tds:GetHostname/>")).body, "Name"), "IPCAM");
}

TEST_F(NetworkSettingsTest, HostileHostnamesAreRefused) {
    if (!PrivateHostname()) GTEST_SKIP() << "no private UTS namespace here";
    // A known starting name, so the check at the end proves that none of the refused requests got
    // through to the kernel.
    ASSERT_EQ(sethostname("keep", 4), 0);
    // Besides foreign characters, these cover the label rules: the name starts with a letter, no
    // label is empty or begins or ends with a hyphen, and no label exceeds 63 characters. The
    // limit holds for later labels too, as "a." followed by 64 letters shows.
    const std::string names[] = {"1cam", "cam_01", "cam 01", "", "cam;reboot", "$(reboot)", "cam\tx",
                                 "-cam", "cam-", "cam..x", "cam.", "a.-b", std::string(64, 'a'),
                                 "a." + std::string(64, 'b')};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        Reply r = Call(AuthEnvelope("<tds:SetHostname><tds:Name>" + name + "</tds:Name></tds:SetHostname>"));
        EXPECT_TRUE(HasFault(r, "ter:InvalidHostname")) << r.body;
    }
    Reply absent = Call(AuthEnvelope("<tds:SetHostname/>"));
    EXPECT_TRUE(HasFault(absent, "ter:InvalidHostname")) << absent.body;
    char now[65] = {0};
    gethostname(now, 64);
    EXPECT_STREQ(now, "keep");
    // The longest accepted label, one character below the refused 64.
    ASSERT_EQ(Call(AuthEnvelope("<tds:SetHostname><tds:Name>" + std::string(63, 'a') + "</tds:Name></tds:SetHostname>")).status, 200);
}

// ---- protocols and dynamic DNS ----

TEST_F(NetworkSettingsTest, ProtocolSwitchesLiveInTheDeviceRecord) {
    // Both switches start opposite to what the request asks, so each one has to change.
    dc.http_enabled = 1;
    dc.rtsp_enabled = 0;
    Reply r = Call(AuthEnvelope(
        "<tds:SetNetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>false</tt:Enabled><tt:Port>81</tt:Port></tds:NetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>555</tt:Port></tds:NetworkProtocols>"
        "</tds:SetNetworkProtocols>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(dc.http_enabled, 0);
    EXPECT_EQ(dc.rtsp_enabled, 1);

    DMS_RTSP_CFG rtsp;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_RTSP_CFG, 0, &rtsp), 0);
    Reply get = Call(AuthEnvelope("<tds:GetNetworkProtocols/>"));
    ASSERT_EQ(get.status, 200) << get.raw;
    // Searched for as one string, so that name, switch and port must belong to the same entry. The
    // expected ports are read from the stored records, not copied from the request.
    const std::string http = "<tt:Name>HTTP</tt:Name><tt:Enabled>false</tt:Enabled><tt:Port>" +
                             std::to_string(Wired().http_port) + "</tt:Port>";
    const std::string rtsp_entry = "<tt:Name>RTSP</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>" +
                                   std::to_string(rtsp.port) + "</tt:Port>";
    EXPECT_NE(get.body.find(http), std::string::npos) << get.body;
    EXPECT_NE(get.body.find(rtsp_entry), std::string::npos) << get.body;
    EXPECT_EQ(get.body.find("HTTPS"), std::string::npos);

    // The valid RTSP entry comes first on purpose. Since rtsp_enabled is still 1 afterwards, the
    // whole list must be checked before any entry is applied.
    Reply https = Call(AuthEnvelope(
        "<tds:SetNetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>RTSP</tt:Name><tt:Enabled>false</tt:Enabled><tt:Port>554</tt:Port></tds:NetworkProtocols>"
        "<tds:NetworkProtocols><tt:Name>HTTPS</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>443</tt:Port></tds:NetworkProtocols>"
        "</tds:SetNetworkProtocols>"));
    EXPECT_TRUE(HasFault(https, "ter:ServiceNotSupported")) << https.body;
    EXPECT_EQ(dc.rtsp_enabled, 1);
}

TEST_F(NetworkSettingsTest, DynamicDnsIsNotSupported) {
    // Reading and setting are both refused, even with the type NoUpdate.
    for (const char *body : {"<tds:GetDynamicDNS/>", "<tds:SetDynamicDNS><tds:Type>NoUpdate</tds:Type></tds:SetDynamicDNS>"}) {
        Reply r = Call(AuthEnvelope(body));
        EXPECT_TRUE(HasFault(r, "ter:DynamicDNSNotSupported")) << r.raw;
    }
}

}  // namespace
