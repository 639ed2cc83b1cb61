// Network interfaces: the address and netmask readers, the report of the
// arrival interface, and the change that is written only after the reply has
// gone out and a further 2 s. Arrival tests run over loopback TCP with
// 127.0.0.2 as the wireless address. The kernel's interface names are
// machine-dependent, so the tests that read them run in a private network
// namespace whose loopback is renamed "eth0".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/network.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Puts the ipv4 text unescaped into the NetworkInterface element, so a test can pass any child
// there, such as a bare Enabled switch with no address at all. The token defaults to eth0, and the
// wireless test passes the same name on purpose.
std::string SetInterfaceBody(const std::string &ipv4, const std::string &token = "eth0") {
    return "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + token +
           "</tds:InterfaceToken><tds:NetworkInterface>" + ipv4 + "</tds:NetworkInterface></tds:SetNetworkInterfaces>";
}

// Takes the prefix length as text, not as a number, so that values like "-1" and "33" or a
// 300-digit address reach the request parser just as they are written.
std::string Manual(const std::string &address, const std::string &prefix) {
    return "<tt:IPv4><tt:Manual><tt:Address>" + address + "</tt:Address><tt:PrefixLength>" + prefix +
           "</tt:PrefixLength></tt:Manual></tt:IPv4>";
}

// Adds each comparison as 0 or 1. The log is passed in rather than fetched, so the snapshot taken
// at the reply and the final log can be counted in the same way.
int CountCalls(const std::vector<DmsStoreCall> &calls, uint32_t command) {
    int n = 0;
    for (const DmsStoreCall &c : calls) n += c.command == command;
    return n;
}

// Index of the first call of command, or -1.
int FirstCall(const std::vector<DmsStoreCall> &calls, uint32_t command) {
    for (size_t i = 0; i < calls.size(); i++)
        if (calls[i].command == command) return (int)i;
    return -1;
}

// What the client saw of a request served over loopback TCP: the reply, when
// it saw the connection end, and the store's call log at that moment.
struct TimedReply {
    std::string raw;
    // Time from the moment the client saw the connection end to the return of Onvif_Server. It
    // stays zero when no listener could be opened, and zero fails the lower bound that the caller
    // checks.
    Clock::duration reply_to_return{};
    std::vector<DmsStoreCall> calls_at_reply;
};

// Plays both ends of one connection: a thread acts as the client while the calling thread accepts,
// reads the request and runs Onvif_Server on it. Two threads are needed because the server call
// blocks during its wait after the reply, and the client must be able to record what it sees in
// that time.
TimedReply ServeTimed(DeviceContext *dc, const char *address, const std::string &body) {
    TimedReply out;
    int listener = ListenTcp(address);
    EXPECT_GE(listener, 0);
    if (listener < 0) return out;
    // Written by the client thread and read by this one only after the join, so it needs no lock.
    // The same holds for the raw and calls_at_reply fields of out.
    Clock::time_point closed_at{};
    std::thread client([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)PortOf(listener));
        inet_pton(AF_INET, address, &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            std::string request = "POST /onvif/device_service HTTP/1.1\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body;
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            char buf[4096];
            struct pollfd p = {fd, POLLIN, 0};
            // The client reads until the connection ends, not until a length is reached. Nothing
            // in this function closes the accepted socket, so that end has to come from the server
            // call. If it came only through the 10 s timeout, closed_at would lie about 8 s after
            // a return that follows the reply by 2 s, and the difference would be negative.
            while (poll(&p, 1, 10000) > 0) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0) break;
                out.raw.append(buf, (size_t)n);
            }
            closed_at = Clock::now();
            // Copied as soon as the client is done reading, while the server should still be
            // waiting. A write made before or together with the reply would already be in this
            // copy.
            out.calls_at_reply = DmsStoreCalls();
        }
        close(fd);
    });
    int fd = accept(listener, nullptr, nullptr);
    std::string head;
    char buf[4096];
    // TCP may deliver the request in pieces, so reading goes on until the blank line that ends the
    // header has arrived. A closed or failed connection ends the loop.
    while (fd >= 0 && head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, (size_t)n);
    }
    // the whole body came with the header: it is small
    while (fd >= 0 && head.size() < head.find("\r\n\r\n") + 4 + body.size()) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, (size_t)n);
    }
    HttpdConnection conn;
    // Fields not set below start as zero.
    memset(&conn, 0, sizeof conn);
    // Points into head, so head must outlive the server call and must not grow after this line,
    // since growing could move its bytes.
    conn.read_buf = &head[0];
    conn.read_len = (int32_t)head.size();
    // The find gives the offset of the first byte of the blank line's four-byte mark. Adding 4
    // steps over it to the first body byte.
    conn.body_start = (int32_t)(head.find("\r\n\r\n") + 4);
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = (int32_t)body.size();
    conn.socket_fd = fd;
    conn.reset_on_send = -1;
    fflush(stdout);
    EXPECT_EQ(Onvif_Server(&conn, dc), 0);
    fflush(stdout);
    // Taken before the join, so that the time the client thread needs to finish does not count as
    // server time.
    Clock::time_point returned = Clock::now();
    client.join();
    out.reply_to_return = returned - closed_at;
    close(listener);
    return out;
}

class NetworkInterfacesTest : public DeviceTest {
  protected:
    // The fixture's options are handed to the store again after the change. The tests call this
    // before they read or poke records, so that all they compare comes from the store in this
    // state.
    void UseWirelessAddress() {
        store.wireless_address = "127.0.0.2";
        DmsStoreInit(store);
    }
};

// ---- readers ----

TEST(NetworkAddressReaders, InterfaceAddressesAreStrictDottedQuads) {
    const struct {
        const char *text;
        int result;
    } cases[] = {
        {"0.0.0.0", 1}, {"10.0.0.254", 1}, {"192.168.1.20", 1}, {"223.255.255.254", 1},
        {"127.0.0.1", -1}, {"224.0.0.1", -1}, {"10.0.0.255", -1}, {"10.0.0", -1}, {"", -1},
        {"10.0.0.1; reboot", -1}, {"10.0.0.1 ", -1}, {" 10.0.0.1", -1}, {"+10.0.0.1", -1},
        {"-1.0.0.1", -1}, {"010.0.0.1", -1}, {"10.0.0.256", -1}, {"4294967306.0.0.1", -1},
        {"10..0.1", -1}, {"10.0.0.1.5", -1}, {"1e1.0.0.1", -1},
    };
    for (const auto &c : cases) EXPECT_EQ(CheckIPv4Address(c.text), c.result) << c.text;
    EXPECT_EQ(CheckIPv4Address(nullptr), -1);
}

// What an interface is set to must still reach it after the reboot.
TEST(NetworkAddressReaders, InterfaceAddressesAreHostsOfTheirSubnet) {
    const struct {
        const char *text;
        int prefix;
        bool accepted;
    } cases[] = {
        {"192.168.1.20", 24, true}, {"10.0.1.0", 23, true}, {"10.0.0.0", 31, true}, {"192.168.1.20", 32, true},
        {"10.255.255.254", 8, true}, {"192.168.1.1", 30, true}, {"192.168.1.2", 30, true},
        {"0.0.0.0", 24, false}, {"0.0.0.0", 32, false}, {"255.255.255.255", 32, false}, {"127.0.0.1", 24, false},
        // "this network" (0/8) is no host's address
        {"0.1.2.3", 24, false}, {"0.0.0.1", 8, false}, {"0.255.255.254", 32, false}, {"1.0.0.1", 8, true},
        {"127.1.2.3", 8, false}, {"224.0.0.1", 24, false}, {"239.1.1.1", 24, false}, {"240.0.0.1", 24, false},
        {"10.0.0.1", 0, false}, {"10.0.0.1", -1, false}, {"10.0.0.1", 33, false},
        {"192.168.1.0", 24, false}, {"192.168.1.255", 24, false}, {"10.0.0.0", 8, false},
        {"10.0.255.255", 16, false}, {"172.16.0.0", 12, false}, {"172.31.255.254", 12, true},
        {"192.168.1.0", 30, false}, {"192.168.1.3", 30, false}, {"10.0.0", 24, false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsInterfaceAddress(c.text, c.prefix), c.accepted) << c.text << "/" << c.prefix;
    EXPECT_FALSE(IsInterfaceAddress(nullptr, 24));
}

TEST(NetworkAddressReaders, NetmaskAndPrefixLength) {
    const struct {
        const char *mask;
        int prefix;
    } masks[] = {
        {"255.255.255.0", 24}, {"255.255.255.128", 25}, {"255.0.255.0", 8}, {"0.255.255.255", 0},
        {"255.255.255.255", 32}, {"255.255", 16}, {"", 0}, {"99999999999999999999.1", 8},
    };
    for (const auto &m : masks) EXPECT_EQ(MaskToPrefixLength(m.mask), m.prefix) << m.mask;

    // A length of 20 fills two octets and four bits of the third, 11110000 or 240. Lengths outside
    // 0 to 32 are clamped to the nearer end, so 40 acts as 32 and -5 as 0.
    const struct {
        int prefix;
        const char *mask;
    } prefixes[] = {{0, "0.0.0.0"}, {20, "255.255.240.0"}, {24, "255.255.255.0"}, {32, "255.255.255.255"},
                    {40, "255.255.255.255"}, {-5, "0.0.0.0"}};
    for (const auto &p : prefixes) {
        char mask[DMS_ADDRESS_TEXT];
        PrefixLengthToMask(p.prefix, mask);
        EXPECT_STREQ(mask, p.mask) << p.prefix;
    }
}

// ---- the change after the reply ----

TEST_F(NetworkInterfacesTest, ManualAddressIsWrittenTwoSecondsAfterTheReply) {
    DMS_NETWORK_CFG before = Wired();
    // Cleared after the record has been read, so that the log holds only what the request causes.
    DmsStoreClearCalls();
    TimedReply r = ServeTimed(&dc, "127.0.0.1", AuthEnvelope(SetInterfaceBody(Manual("192.168.1.20", "24"))));
    ASSERT_NE(r.raw.find("200 OK"), std::string::npos) << r.raw;
    // The client is told that no reboot is left for it to do, while host_action at the end of the
    // test shows that the device asks its host for one.
    EXPECT_NE(r.raw.find("RebootNeeded>false<"), std::string::npos);

    // the client had its whole answer before anything was written
    EXPECT_EQ(CountCalls(r.calls_at_reply, DMS_NET_SET_NETWORK_CFG), 0);
    // The client notices the end of the connection slightly after the server has begun its wait,
    // so the measured gap can fall a little short of 2 s. The bound leaves 100 ms for that.
    EXPECT_GE(r.reply_to_return, std::chrono::milliseconds(1900));

    std::vector<DmsStoreCall> calls = DmsStoreCalls();
    int set = FirstCall(calls, DMS_NET_SET_NETWORK_CFG);
    ASSERT_GE(set, 0);
    // Guards the index below: if the write were the last call in the log, set + 1 would lie past
    // its end.
    ASSERT_LT(set + 1, (int)calls.size());
    // The save has to be the very next call after the write, because it is what commits the
    // changed record.
    EXPECT_EQ(calls[set + 1].command, DMS_NET_CMD_SAVE_PARAM);
    EXPECT_EQ(CountCalls(calls, DMS_NET_SET_WIFI_CFG), 0);

    DMS_NETWORK_CFG after = Wired();
    EXPECT_STREQ(after.ip_address, "192.168.1.20");
    EXPECT_STREQ(after.netmask, "255.255.255.0");
    // A manual address changes the address and the netmask only. The DHCP switch, the gateway and
    // the port must come through the read and write of the whole record as they were.
    EXPECT_EQ(after.dhcp, before.dhcp);
    EXPECT_STREQ(after.gateway, before.gateway);
    EXPECT_EQ(after.http_port, before.http_port);
    EXPECT_EQ(dc.host_action, HOST_ACTION_REBOOT);
}

TEST_F(NetworkInterfacesTest, RequestOnTheWirelessAddressChangesTheWirelessRecord) {
    UseWirelessAddress();
    DMS_NETWORK_CFG wired = Wired();
    int listener = ListenTcp("127.0.0.2");
    ASSERT_GE(listener, 0);
    // the token names the wired interface; only the arrival interface counts
    Reply r = ServeOverTcp(&dc, listener, "127.0.0.2", PortOf(listener),
                           AuthEnvelope(SetInterfaceBody("<tt:IPv4><tt:DHCP>true</tt:DHCP></tt:IPv4>", "eth0")));
    close(listener);
    ASSERT_EQ(r.status, 200) << r.raw;
    DMS_WIFI_CFG wifi = Wifi();
    EXPECT_EQ(wifi.dhcp, 1);
    EXPECT_STREQ(wifi.ip_address, "127.0.0.2") << "DHCP alone keeps the address";
    DMS_NETWORK_CFG wired_after = Wired();
    // Compares the whole record, so a change to a field that no test names would show as well.
    EXPECT_EQ(memcmp(&wired, &wired_after, sizeof wired), 0);
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(dc.host_action, HOST_ACTION_REBOOT);
}

// The change asks the host for a reboot: above a scope change left pending,
// below a factory default, which stays for the host to carry out.
TEST_F(NetworkInterfacesTest, ChangeRaisesThePendingActionToAReboot) {
    const struct {
        int pending, left;
    } cases[] = {
        {HOST_ACTION_SCOPES_CHANGED, HOST_ACTION_REBOOT},
        {HOST_ACTION_HARD_RESET, HOST_ACTION_HARD_RESET},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pending);
        dc.host_action = c.pending;
        Reply r = Call(AuthEnvelope(SetInterfaceBody("<tt:IPv4><tt:DHCP>true</tt:DHCP></tt:IPv4>")));
        ASSERT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(Wired().dhcp, 1);
        EXPECT_EQ(dc.host_action, c.left);
    }
}

TEST_F(NetworkInterfacesTest, NothingToChangeWritesNothingAndDoesNotWait) {
    DmsStoreClearCalls();
    Clock::time_point start = Clock::now();
    // The body carries neither an address nor a DHCP switch, which leaves nothing to write.
    Reply r = Call(AuthEnvelope(SetInterfaceBody("<tt:Enabled>true</tt:Enabled>")));
    // The bound lies below the 2 s wait, so it can hold only if the wait was skipped.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.body, "RebootNeeded"), "false");
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_CMD_SAVE_PARAM), 0);
    EXPECT_EQ(dc.host_action, 0);
}

TEST_F(NetworkInterfacesTest, RefusedChangesWriteNothing) {
    const struct {
        std::string body;
        const char *subcode;
    } cases[] = {
        {"<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken></tds:SetNetworkInterfaces>",
         "ter:InvalidNetworkInterface"},
        {SetInterfaceBody(Manual("127.0.0.1", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("224.0.0.1", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.0.0", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.0.0.1;reboot", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual(std::string(300, '1'), "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.0.0.1", "33")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.0.0.1", "-1")), "ter:InvalidIPv4Address"},
        // addresses the device could not be reached on after the reboot
        {SetInterfaceBody(Manual("0.0.0.0", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("0.1.2.3", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("255.255.255.255", "32")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("240.0.0.1", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.0.0.1", "0")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("192.168.1.0", "24")), "ter:InvalidIPv4Address"},
        {SetInterfaceBody(Manual("10.1.0.0", "16")), "ter:InvalidIPv4Address"},
    };
    DMS_NETWORK_CFG before = Wired();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        DmsStoreClearCalls();
        Reply r = Call(AuthEnvelope(c.body));
        EXPECT_EQ(r.status, 400);
        EXPECT_NE(r.body.find(c.subcode), std::string::npos) << r.body;
        EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_SET_NETWORK_CFG), 0);
        EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_CMD_SAVE_PARAM), 0);
    }
    DMS_NETWORK_CFG after = Wired();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(dc.host_action, 0);
}

TEST_F(NetworkInterfacesTest, NothingIsAppliedWhenTheReplyCannotBeSentOrTheRecordRead) {
    ServeOptions unsendable;
    unsendable.send_status_b = -1;  // the host refuses to write
    DmsStoreClearCalls();
    // The change hangs on the reply having been sent: when sending fails, neither the record nor
    // the reboot request may follow.
    Call(AuthEnvelope(SetInterfaceBody(Manual("192.168.1.20", "24"))), unsendable);
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(dc.host_action, 0);

    // The record is read only after the reply is out, so this failure can no longer alter the
    // status the client gets. It must still stop the write, which would otherwise store a record
    // that was never filled.
    DmsStoreFailCommand(DMS_NET_GET_NETWORK_CFG, -1);
    DmsStoreClearCalls();
    Reply r = Call(AuthEnvelope(SetInterfaceBody(Manual("192.168.1.20", "24"))));
    EXPECT_EQ(r.status, 200) << "the client was answered before the device failed";
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_SET_NETWORK_CFG), 0);
    EXPECT_EQ(CountCalls(DmsStoreCalls(), DMS_NET_CMD_SAVE_PARAM), 0);
    EXPECT_EQ(dc.host_action, 0);
    // The injected failure is lifted before the test looks at the record itself.
    DmsStoreClearFailures();
    EXPECT_STRNE(Wired().ip_address, "192.168.1.20");
}

// ---- the report ----

TEST_F(NetworkInterfacesTest, ManualWiredInterfaceReport) {
    // The record is placed straight into the store, so the report is tested without going through
    // a set request.
    DMS_NETWORK_CFG rec = Wired();
    strcpy(rec.ip_address, "192.168.7.9");
    strcpy(rec.netmask, "255.255.255.128");
    rec.dhcp = 0;
    rec.mtu = 1400;
    const uint8_t mac[6] = {0x00, 0x1a, 0xbc, 0xde, 0xf0, 0x01};
    memcpy(rec.mac_address, mac, 6);
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, rec), 0);

    Reply r = Call(AuthEnvelope("<tds:GetNetworkInterfaces/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    // Each byte becomes two upper-case hex digits, with a leading zero where needed: 0x1a gives 1A
    // and 0x01 gives 01.
    EXPECT_EQ(ElementText(r.body, "HwAddress"), "00:1A:BC:DE:F0:01");
    EXPECT_EQ(ElementText(r.body, "MTU"), "1400");
    EXPECT_EQ(ElementText(r.body, "DHCP"), "false");
    EXPECT_EQ(ElementText(r.body, "Address"), "192.168.7.9");
    EXPECT_EQ(ElementText(r.body, "PrefixLength"), "25");
    EXPECT_FALSE(HasElement(r.body, "FromDHCP"));
    EXPECT_EQ(ElementText(r.body, "InterfaceType"), "6");
    EXPECT_EQ(ElementText(r.body, "Speed"), "100");

    // a device that does not answer shows as empty, not as stale bytes
    DmsStoreFailCommand(DMS_NET_GET_NETWORK_CFG, -1);
    // The request before this one filled the report with real values, so leftovers from it would
    // be visible here. The status stays 200, and the empty netmask turns into prefix length 0.
    r = Call(AuthEnvelope("<tds:GetNetworkInterfaces/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.body, "HwAddress"), "00:00:00:00:00:00");
    EXPECT_EQ(ElementText(r.body, "MTU"), "0");
    EXPECT_EQ(ElementText(r.body, "PrefixLength"), "0");
}

// The capabilities say zero configuration is not offered; so does this.
TEST_F(NetworkInterfacesTest, ZeroConfigurationIsOffWithoutAnAddress) {
    // The interface is still named in the reply. Only the switch is off and the address list left
    // out.
    Reply r = Call(AuthEnvelope("<tds:GetZeroConfiguration/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(ElementText(r.body, "InterfaceToken"), "eth0");
    EXPECT_EQ(ElementText(r.body, "Enabled"), "false");
    EXPECT_FALSE(HasElement(r.body, "Addresses")) << r.body;
}

// A private network namespace whose only interface, the loopback, is renamed
// eth0 and brought up; 127.0.0.1 and 127.0.0.2 still reach it.
bool EnterNamespaceWithEth0() { return EnterPrivateNetwork("eth0"); }

TEST_F(NetworkInterfacesTest, DhcpReportTakesTheKernelAddressOfTheArrivalInterface) {
    if (!EnterNamespaceWithEth0()) GTEST_SKIP() << "no private network namespace here";
    char text[DMS_ADDRESS_TEXT];
    ASSERT_EQ(get_ip_addr("eth0", text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(get_ip_addr("ra0", text), -1);
    EXPECT_STREQ(text, "");

    UseWirelessAddress();
    DMS_WIFI_CFG wifi = Wifi();
    // The two records get opposite DHCP switches, so the reply tells which of them was used.
    wifi.dhcp = 1;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_WIFI_CFG, 0, wifi), 0);
    DMS_NETWORK_CFG wired = Wired();
    wired.dhcp = 0;
    wired.mtu = 1500;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, wired), 0);

    int listener = ListenTcp("127.0.0.2");
    ASSERT_GE(listener, 0);
    Reply r = ServeOverTcp(&dc, listener, "127.0.0.2", PortOf(listener), AuthEnvelope("<tds:GetNetworkInterfaces/>"));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(r.body.find("token=\"eth0\""), std::string::npos) << r.body;
    EXPECT_EQ(ElementText(r.body, "DHCP"), "true") << "the wireless record's switch";
    EXPECT_EQ(ElementText(r.body, "Address"), "127.0.0.1");
    EXPECT_EQ(ElementText(r.body, "PrefixLength"), "24");
    EXPECT_FALSE(HasElement(r.body, "Manual"));
    EXPECT_EQ(ElementText(r.body, "MTU"), "1500") << "the wired MTU on either interface";
    EXPECT_EQ(ElementText(r.body, "HwAddress"), "00:00:00:00:00:00") << "no ra0 in the kernel";

    // the same request on the wired address takes the wired record: manual
    int wired_listener = ListenTcp("127.0.0.1");
    ASSERT_GE(wired_listener, 0);
    r = ServeOverTcp(&dc, wired_listener, "127.0.0.1", PortOf(wired_listener), AuthEnvelope("<tds:GetNetworkInterfaces/>"));
    EXPECT_EQ(ElementText(r.body, "DHCP"), "false");
    EXPECT_TRUE(HasElement(r.body, "Manual"));
    close(listener);
    close(wired_listener);
}

}  // namespace
