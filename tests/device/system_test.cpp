// Device identity and system operations: model by product code, firmware
// text, serial number and hardware id from the wired MAC, and the action codes
// that reboot and factory default leave for the host, which the stand-in host
// then carries out.
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/arena.h"
#include "frame/dms.h"
#include "sim/dms_store.h"
#include "sim/host.h"
#include "tests/support/fixture.h"

namespace {

// The record getters return copies. A test changes its copy and must write it back with
// DmsStorePoke for the device to see it. They use EXPECT because ASSERT needs a function that
// returns void. DeviceInformation empties the call log before its request, so a later
// ExpectOnlyReads is not confused by calls made earlier in the test.
class SystemTest : public DeviceTest {
  protected:
    DMS_DEVICE_INFO DeviceInfo() {
        DMS_DEVICE_INFO info;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_DEVICE_INFO, 0, &info), 0);
        return info;
    }
    DMS_ONVIF_CFG Onvif() {
        DMS_ONVIF_CFG onvif;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
        return onvif;
    }
    Reply DeviceInformation() {
        DmsStoreClearCalls();
        return Call(AuthEnvelope("<tds:GetDeviceInformation/>"));
    }
};

// Every command the last request sent was a read: nothing was written back.
void ExpectOnlyReads() {
    // Looks at the whole log, so the caller must clear it just before the request under test. An
    // empty log passes. The ASSERT on an unknown command stops the loop before its null entry is
    // used.
    for (const DmsStoreCall &c : DmsStoreCalls()) {
        const DmsCommandInfo *info = DmsCommandFind(c.command);
        ASSERT_NE(info, nullptr) << std::hex << c.command;
        EXPECT_EQ(info->kind, DMS_KIND_READ) << info->name;
    }
}

TEST_F(SystemTest, ModelFollowsTheProductCode) {
    // Two codes have a model of their own and the other values tried fall back to MDL-C300.
    // 0xa1080005 lies between the two known codes, so a range check in place of an exact match
    // would show up here.
    const struct {
        uint32_t code;
        const char *model;
    } cases[] = {
        {0xa1080006, "MDL-A100"}, {0xa1080004, "MDL-B200"}, {0, "MDL-C300"},
        {0xa1080005, "MDL-C300"}, {0xffffffff, "MDL-C300"},
    };
    for (const auto &c : cases) {
        DMS_DEVICE_INFO info = DeviceInfo();
        info.product_code = c.code;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_DEVICE_INFO, 0, info), 0);
        Reply r = DeviceInformation();
        EXPECT_EQ(ElementText(r.body, "Manufacturer"), c.model) << std::hex << c.code;
        EXPECT_EQ(ElementText(r.body, "Model"), c.model) << std::hex << c.code;
    }
}

TEST_F(SystemTest, FirmwareVersionIsTheVersionWordMostSignificantByteFirst) {
    const struct {
        uint32_t word;
        const char *text;
    } cases[] = {
        {0x01020304, "1.2.3.4"}, {0, "0.0.0.0"}, {0xffffffff, "255.255.255.255"}, {0x0a000001, "10.0.0.1"},
    };
    for (const auto &c : cases) {
        DMS_DEVICE_INFO info = DeviceInfo();
        info.firmware_version = c.word;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_DEVICE_INFO, 0, info), 0);
        EXPECT_EQ(ElementText(DeviceInformation().body, "FirmwareVersion"), c.text) << std::hex << c.word;
    }
}

TEST_F(SystemTest, SerialNumberAndHardwareIdComeFromTheWiredMac) {
    // Bytes become two upper-case hex digits each, with no separator. The leading zero counts:
    // 0x0a must give "0A", or the serial would come out shorter than twelve characters.
    const struct {
        uint8_t mac[6];
        const char *serial;
    } cases[] = {
        {{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "001A2B3C4D5E"},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "FFFFFFFFFFFF"},
        {{0x0a, 0x0b, 0x0c, 0xa0, 0xb0, 0xc0}, "0A0B0CA0B0C0"},
    };
    for (const auto &c : cases) {
        DMS_NETWORK_CFG net = Wired();
        memcpy(net.mac_address, c.mac, sizeof c.mac);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, net), 0);
        Reply r = DeviceInformation();
        EXPECT_EQ(ElementText(r.body, "SerialNumber"), c.serial);
        EXPECT_EQ(ElementText(r.body, "HardwareId"), std::string("1419d68a-1dd2-11b2-a105-") + c.serial);
    }
}

TEST_F(SystemTest, UnreadableDeviceAnswersZerosAndWritesNothing) {
    for (uint32_t cmd : {DMS_NET_GET_DEVICE_INFO, DMS_NET_GET_NETWORK_CFG, DMS_NET_GET_WIFI_CFG})
        DmsStoreFailCommand(cmd, -1);
    Reply r = DeviceInformation();
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ElementText(r.body, "Manufacturer"), "MDL-C300");
    EXPECT_EQ(ElementText(r.body, "Model"), "MDL-C300");
    EXPECT_EQ(ElementText(r.body, "FirmwareVersion"), "0.0.0.0");
    EXPECT_EQ(ElementText(r.body, "SerialNumber"), "000000000000");
    EXPECT_EQ(ElementText(r.body, "HardwareId"), "1419d68a-1dd2-11b2-a105-000000000000");
    ExpectOnlyReads();
}

TEST_F(SystemTest, DeviceInformationNeedsAuthentication) {
    // Envelope carries no credentials, unlike AuthEnvelope. The refusal is a fault sent with
    // status 400.
    Reply r = Call(Envelope("<tds:GetDeviceInformation/>"));
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("ter:NotAuthorized"), std::string::npos);
}

const char kRebootRequest[] = "<tds:SystemReboot/>";
const char kSoftResetRequest[] =
    "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Soft</tds:FactoryDefault></tds:SetSystemFactoryDefault>";
const char kHardResetRequest[] =
    "<tds:SetSystemFactoryDefault><tds:FactoryDefault>Hard</tds:FactoryDefault></tds:SetSystemFactoryDefault>";
// Each tells the host the scopes changed. Adding and setting succeed however
// often they are sent; removing needs the scope stored.
const char kAddScopeRequest[] =
    "<tds:AddScopes><tds:ScopeItem>onvif://www.onvif.org/location/hall</tds:ScopeItem></tds:AddScopes>";
const char kSetScopeRequest[] =
    "<tds:SetScopes><tds:Scopes>onvif://www.onvif.org/location/hall</tds:Scopes></tds:SetScopes>";
const char kRemoveScopeRequest[] =
    "<tds:RemoveScopes><tds:ScopeItem>onvif://www.onvif.org/location/hall</tds:ScopeItem></tds:RemoveScopes>";

// The reply goes out with the device untouched; only once the host acts on the
// code is the device rebooted (unsaved settings lost) or reset (soft keeps the
// network records, hard restores them too).
TEST_F(SystemTest, RebootAndFactoryDefaultLeaveTheirActionForTheHost) {
    const struct {
        const char *request;
        int action;
        bool network_kept;
    } cases[] = {
        {kRebootRequest, HOST_ACTION_REBOOT, false},
        {kSoftResetRequest, HOST_ACTION_SOFT_RESET, true},
        {kHardResetRequest, HOST_ACTION_HARD_RESET, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        const std::string default_address = Wired().ip_address;
        DMS_NETWORK_CFG net = Wired();
        CopyText(net.ip_address, "10.1.2.3");
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_NETWORK_CFG, 0, net), 0);  // unsaved
        DMS_ONVIF_CFG onvif = Onvif();
        const std::string default_scope = onvif.scopes[0];
        CopyText(onvif.scopes[0], DMS_SCOPE_TEXT, "name/changed");
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, onvif), 0);
        DmsStoreClearCalls();

        Reply r = Call(AuthEnvelope(c.request));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(dc.host_action, c.action);
        ExpectOnlyReads();
        EXPECT_STREQ(Wired().ip_address, "10.1.2.3");
        EXPECT_STREQ(Onvif().scopes[0], "name/changed");

        EXPECT_EQ(HostActAfterRequest(&dc), c.action);
        EXPECT_EQ(dc.host_action, 0);
        EXPECT_EQ(std::string(Wired().ip_address), c.network_kept ? "10.1.2.3" : default_address);
        EXPECT_EQ(std::string(Onvif().scopes[0]), default_scope);
        DmsStoreInit(store);
    }
}

// The host takes the action only after the call: until then a later request
// may only raise it. A factory default (hard above soft) outranks a reboot,
// which outranks a scope change.
TEST_F(SystemTest, APendingActionGivesWayOnlyToAGreaterOne) {
    const struct {
        int pending;
        const char *request;
        int left;
    } cases[] = {
        {HOST_ACTION_NONE, kAddScopeRequest, HOST_ACTION_SCOPES_CHANGED},
        {HOST_ACTION_SCOPES_CHANGED, kRebootRequest, HOST_ACTION_REBOOT},
        {HOST_ACTION_REBOOT, kAddScopeRequest, HOST_ACTION_REBOOT},
        {HOST_ACTION_REBOOT, kSetScopeRequest, HOST_ACTION_REBOOT},
        {HOST_ACTION_REBOOT, kRemoveScopeRequest, HOST_ACTION_REBOOT},
        {HOST_ACTION_REBOOT, kSoftResetRequest, HOST_ACTION_SOFT_RESET},
        {HOST_ACTION_SOFT_RESET, kRebootRequest, HOST_ACTION_SOFT_RESET},
        {HOST_ACTION_SOFT_RESET, kSetScopeRequest, HOST_ACTION_SOFT_RESET},
        {HOST_ACTION_SOFT_RESET, kHardResetRequest, HOST_ACTION_HARD_RESET},
        {HOST_ACTION_HARD_RESET, kSoftResetRequest, HOST_ACTION_HARD_RESET},
        {HOST_ACTION_HARD_RESET, kRebootRequest, HOST_ACTION_HARD_RESET},
        {HOST_ACTION_HARD_RESET, kAddScopeRequest, HOST_ACTION_HARD_RESET},
        // a word the library never writes is not an action to keep
        {4, kAddScopeRequest, HOST_ACTION_SCOPES_CHANGED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.pending) + " pending, then " + c.request);
        if (std::string(c.request) == kRemoveScopeRequest) Call(AuthEnvelope(kAddScopeRequest));
        dc.host_action = c.pending;
        Reply r = Call(AuthEnvelope(c.request));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(dc.host_action, c.left);
    }
}

// As the stand-in host runs them: requests overlap on worker threads, and
// each worker takes the action after its own request. One client reboots
// again and again while others change the scopes; its reboots never overlap
// each other, so every one answered must be taken by some worker, and none
// may be lost to a scope change written after it.
TEST_F(SystemTest, NoRebootIsLostToScopeChangesThatOverlapIt) {
    const int reboots = 200;
    const int scope_clients = 5;
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, taken{0}, scope_changes{0};
    auto act = [&] {
        if (HostActAfterRequest(&dc) == HOST_ACTION_REBOOT) taken++;
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < scope_clients; i++)
        clients.emplace_back([&] {
            const std::string add = AuthEnvelope(kAddScopeRequest), set = AuthEnvelope(kSetScopeRequest);
            for (int n = 0; !done; n++) {
                if (Serve(&dc, n % 2 ? add : set).status == 200) scope_changes++;
                act();
            }
        });
    const std::string reboot = AuthEnvelope(kRebootRequest);
    for (int n = 0; n < reboots; n++) {
        if (Serve(&dc, reboot).status == 200) answered++;
        act();
    }
    done = true;
    for (std::thread &t : clients) t.join();
    EXPECT_EQ(answered, reboots);
    EXPECT_EQ(taken, reboots) << reboots - taken << " reboots lost among " << scope_changes << " scope changes";
}

// Without FactoryDefault the reader would have left Hard: refused, nothing reset.
TEST_F(SystemTest, FactoryDefaultWithoutItsKindIsRefusedAndResetsNothing) {
    // The kind is missing in three ways: a self-closing element, an empty one, and one whose child
    // has another name although its text is a valid kind.
    for (const char *request : {"<tds:SetSystemFactoryDefault/>", "<tds:SetSystemFactoryDefault></tds:SetSystemFactoryDefault>",
                                "<tds:SetSystemFactoryDefault><tds:Other>Soft</tds:Other></tds:SetSystemFactoryDefault>"}) {
        SCOPED_TRACE(request);
        dc.host_action = 0;
        DmsStoreClearCalls();
        Reply r = Call(AuthEnvelope(request));
        EXPECT_EQ(r.status, 400) << r.body;
        // Matching the nested text as one piece checks that InvalidArgVal is the subcode directly
        // under Sender, not just that both words occur somewhere in the reply.
        EXPECT_NE(r.body.find("<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
                              "<SOAP-ENV:Value>ter:InvalidArgVal</SOAP-ENV:Value></SOAP-ENV:Subcode>"),
                  std::string::npos)
            << r.body;
        EXPECT_NE(r.body.find("FactoryDefault"), std::string::npos) << r.body;
        EXPECT_EQ(dc.host_action, 0);
        ExpectOnlyReads();
    }
}

TEST_F(SystemTest, RebootTellsTheClientHowLongToWait) {
    Reply r = Call(AuthEnvelope("<tds:SystemReboot/>"));
    // PT50S is an XML Schema duration of fifty seconds.
    EXPECT_EQ(ElementText(r.body, "Message"), "PT50S");
}

TEST_F(SystemTest, SystemLogIsAlwaysNoLog) {
    for (const char *type : {"System", "Access"}) {
        Reply r = Call(AuthEnvelope(std::string("<tds:GetSystemLog><tds:LogType>") + type +
                                    "</tds:LogType></tds:GetSystemLog>"));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ElementText(r.body, "String"), "no log") << type;
    }
}

// A backup reply must carry at least one file, so "none" can only be a fault.
TEST_F(SystemTest, BackupIsRefusedAsNotSupported) {
    DmsStoreClearCalls();
    Reply r = Call(AuthEnvelope("<tds:GetSystemBackup/>"));
    EXPECT_EQ(r.status, 400);
    // The code is Receiver, not Sender: the request itself is well formed, and it is the device
    // that cannot serve it.
    EXPECT_NE(r.body.find("<SOAP-ENV:Value>SOAP-ENV:Receiver</SOAP-ENV:Value><SOAP-ENV:Subcode>"
                          "<SOAP-ENV:Value>ter:ActionNotSupported</SOAP-ENV:Value>"),
              std::string::npos)
        << r.body;
    EXPECT_FALSE(HasElement(r.body, "GetSystemBackupResponse"));
    ExpectOnlyReads();
}

TEST_F(SystemTest, UnsupportedOperationsAnswerEmptyAndChangeNothing) {
    // The whole response element is compared, so RestoreSystem must answer with nothing inside.
    // The DHCP request asks for true and is accepted, yet RebootNeeded must be false, since no
    // write was made and no action is left for the host.
    const struct {
        const char *request;
        const char *response;
    } cases[] = {
        {"<tds:RestoreSystem/>", "<tds:RestoreSystemResponse></tds:RestoreSystemResponse>"},
        {"<tds:SetHostnameFromDHCP><tds:FromDHCP>true</tds:FromDHCP></tds:SetHostnameFromDHCP>",
         "<tds:SetHostnameFromDHCPResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
         "</tds:SetHostnameFromDHCPResponse>"},
    };
    for (const auto &c : cases) {
        DmsStoreClearCalls();
        Reply r = Call(AuthEnvelope(c.request));
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.body.find(c.response), std::string::npos) << r.body;
        EXPECT_EQ(dc.host_action, 0);
        ExpectOnlyReads();
    }
}

}  // namespace
