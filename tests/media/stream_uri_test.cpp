// Stream URI, snapshot URI and key frame through the simulated camera: the
// URI forms per transport, the token readings, the account in the snapshot
// query, and the address of the interface a request arrived on, over a real
// loopback TCP connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "frame/onvif_server.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

std::string StreamUriBody(const std::string &token, const std::string &stream, const std::string &protocol) {
    return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>" + stream + "</tt:Stream><tt:Transport><tt:Protocol>" +
           protocol + "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" + token +
           "</trt:ProfileToken></trt:GetStreamUri>";
}

std::string SnapshotUriBody(const std::string &token) {
    return "<trt:GetSnapshotUri><trt:ProfileToken>" + token + "</trt:ProfileToken></trt:GetSnapshotUri>";
}

bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}

// Serves one request over a TCP connection to `address` (a loopback address),
// so that the library sees that address as the local end of the connection.
// The whole body is already in the host's buffer, as the host hands it over.
Reply ServeOverTcp(DeviceContext *dc, const char *address, const std::string &request) {
    Reply reply;
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, address, &sa.sin_addr);
    socklen_t len = sizeof sa;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, (sockaddr *)&sa, sizeof sa) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr *)&sa, &len) != 0) {
        if (listener >= 0) close(listener);
        return reply;
    }
    int client = socket(AF_INET, SOCK_STREAM, 0);
    int served = -1;
    if (client >= 0 && connect(client, (sockaddr *)&sa, sizeof sa) == 0) served = accept(listener, nullptr, nullptr);
    close(listener);
    if (served < 0) {
        if (client >= 0) close(client);
        return reply;
    }
    fcntl(served, F_SETFL, fcntl(served, F_GETFL) | O_NONBLOCK);

    std::string host_buf =
        "POST /onvif/device_service HTTP/1.1\r\nContent-Length: " + std::to_string(request.size()) + "\r\n\r\n";
    size_t body_start = host_buf.size();
    host_buf += request;
    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.client_addr.sin_family = AF_INET;
    conn.client_addr.sin_addr.s_addr = sa.sin_addr.s_addr;
    conn.read_buf = &host_buf[0];
    conn.read_len = (int32_t)host_buf.size();
    conn.body_start = (int32_t)body_start;
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = (int32_t)request.size();
    conn.socket_fd = served;
    conn.reset_on_send = -1;

    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            struct pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return;
            ssize_t r = read(client, buf, sizeof buf);
            if (r <= 0) return;
            reply.raw.append(buf, (size_t)r);
        }
    });
    fflush(stdout);
    reply.result = Onvif_Server(&conn, dc);
    fflush(stdout);
    if (fcntl(served, F_GETFD) != -1) close(served);
    reader.join();
    close(client);
    if (reply.raw.compare(0, 9, "HTTP/1.1 ") == 0) reply.status = atoi(reply.raw.c_str() + 9);
    size_t end = reply.raw.find("\r\n\r\n");
    if (end != std::string::npos) reply.body = reply.raw.substr(end + 4);
    return reply;
}

class StreamUriTest : public DeviceTest {
  protected:
    std::string StreamUri(const std::string &token, const std::string &stream = "RTP-Unicast",
                          const std::string &protocol = "RTSP") {
        Reply r = Call(AuthEnvelope(StreamUriBody(token, stream, protocol)));
        return ElementText(r.body, "Uri");
    }
    Reply Snapshot(const std::string &token, bool authenticated = true) {
        std::string body = SnapshotUriBody(token);
        return Call(authenticated ? AuthEnvelope(body) : Envelope(body));
    }
    void SetCustomProfile(const char *token, bool exists) {
        dc.custom_profile.exists = exists;
        strcpy(dc.custom_profile.token, token);
        strcpy(dc.custom_profile.video_encoder_token, "VideoEncoderConfiguration0_1");
    }
    void SetRtspPort(uint32_t port) {
        DMS_RTSP_CFG rtsp;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_RTSP_CFG, 0, &rtsp), 0);
        rtsp.port = port;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_RTSP_CFG, 0, rtsp), 0);
    }
    void SetAccount(const char *name, const char *password) {
        store.account_name = name;
        store.account_password = password;
        DmsStoreInit(store);
    }
    void SwitchAuthentication(bool onvif_switch, bool user_switch) {
        DMS_ONVIF_CFG onvif;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
        onvif.authentication = onvif_switch;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, onvif), 0);
        DMS_USER_CFG user;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_USER_CFG, 0, &user), 0);
        user.authentication = user_switch;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_USER_CFG, 0, user), 0);
    }
};

TEST_F(StreamUriTest, UriFormFollowsTransportAndStream) {
    SetRtspPort(8554);
    static const struct {
        const char *token, *stream, *protocol, *uri;
    } cases[] = {
        {"profile0_0", "RTP-Unicast", "RTSP", "rtsp://127.0.0.1:8554/ucast/11"},
        {"profile0_0", "RTP-Multicast", "RTSP", "rtsp://127.0.0.1:8554/mcast/11"},
        {"profile0_0", "RTP-Unicast", "HTTP", "rtsp://127.0.0.1/ROH/channel/11"},
        {"profile0_0", "RTP-Multicast", "HTTP", "rtsp://127.0.0.1/ROH/channel/11"},
        {"profile0_1", "RTP-Unicast", "UDP", "rtsp://127.0.0.1:8554/ucast/12"},
        {"profile0_1", "RTP-Multicast", "TCP", "rtsp://127.0.0.1:8554/mcast/12"},
        {"axxonXYZ", "RTP-Unicast", "TCP", "rtsp://127.0.0.1:8554/ucast/11"},
    };
    for (const auto &c : cases) {
        Reply r = Call(AuthEnvelope(StreamUriBody(c.token, c.stream, c.protocol)));
        EXPECT_EQ(ElementText(r.body, "Uri"), c.uri) << c.token << " " << c.stream << " " << c.protocol;
        EXPECT_EQ(ElementText(r.body, "InvalidAfterConnect"), "false");
        EXPECT_EQ(ElementText(r.body, "InvalidAfterReboot"), "false");
        EXPECT_EQ(ElementText(r.body, "Timeout"), "PT60S");
        EXPECT_TRUE(SchemaValid(r.raw));
    }
    // the RTSP settings unreadable: the standard port
    DmsStoreFailCommand(DMS_NET_GET_RTSP_CFG, -1);
    EXPECT_EQ(StreamUri("profile0_0"), "rtsp://127.0.0.1:554/ucast/11");
}

TEST_F(StreamUriTest, StreamUriRefusals) {
    const std::string cfg_null = "The ConfigurationToken is NULL. ";
    EXPECT_TRUE(HasFault(Call(AuthEnvelope("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                                           "<tt:Transport><tt:Protocol>RTSP</tt:Protocol></tt:Transport>"
                                           "</trt:StreamSetup></trt:GetStreamUri>")),
                         "ter:ConfigurationToken", cfg_null));
    EXPECT_TRUE(HasFault(Call(AuthEnvelope("<trt:GetStreamUri><trt:ProfileToken>profile0_0</trt:ProfileToken>"
                                           "</trt:GetStreamUri>")),
                         "ter:ConfigurationToken", cfg_null));
    EXPECT_TRUE(HasFault(Call(AuthEnvelope("<trt:GetStreamUri><trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream>"
                                           "</trt:StreamSetup><trt:ProfileToken>profile0_0</trt:ProfileToken>"
                                           "</trt:GetStreamUri>")),
                         "ter:ConfigurationToken", cfg_null));

    for (const char *token : {"profile0_2", "profile0", "profile1_0", "profile-1_0"})
        EXPECT_TRUE(BareError(Call(AuthEnvelope(StreamUriBody(token, "RTP-Unicast", "RTSP"))))) << token;

    SetCustomProfile("mine", false);
    for (const char *token : {"mine", "MyProfile"})
        EXPECT_TRUE(HasFault(Call(AuthEnvelope(StreamUriBody(token, "RTP-Unicast", "RTSP"))), "ter:NoProfile",
                             "The media profile does not exist. "))
            << token;
}

TEST_F(StreamUriTest, CustomProfileStreamsChannelZeroMain) {
    SetCustomProfile("mine", true);  // its encoder slot names the sub stream
    EXPECT_EQ(StreamUri("mine"), "rtsp://127.0.0.1:554/ucast/11");
}

TEST_F(StreamUriTest, SnapshotUriCarriesTheChannelAndTheEncodedAccount) {
    Reply r = Snapshot("profile0_1");
    EXPECT_EQ(ElementText(r.body, "Uri"),
              "http://127.0.0.1:8080/cgi-bin/qel/images_cgi?channel=0&amp;user=admin&amp;pwd=test-only-secret");
    EXPECT_EQ(ElementText(r.body, "Timeout"), "P1Y");
    EXPECT_TRUE(SchemaValid(r.raw));
    EXPECT_EQ(ElementText(r.body, "InvalidAfterConnect"), "false");
    // not range-checked: the page answers for the channel itself
    EXPECT_NE(ElementText(Snapshot("profile5_0").body, "Uri").find("?channel=5&"), std::string::npos);
    EXPECT_NE(ElementText(Snapshot("axxon").body, "Uri").find("?channel=0&"), std::string::npos);

    SetAccount("ad min", "p&ss#w=rd%~");
    TokenOptions o;
    o.user = "ad min";
    o.password = "p&ss#w=rd%~";
    r = Call(Envelope(SnapshotUriBody("profile0_0"), SecurityHeader(o)));
    EXPECT_EQ(ElementText(r.body, "Uri"),
              "http://127.0.0.1:8080/cgi-bin/qel/images_cgi?channel=0&amp;user=ad%20min&amp;pwd=p%26ss%23w%3Drd%25~");
}

TEST_F(StreamUriTest, SnapshotUriLeavesTheAccountOutWhileDigestsAreNotChecked) {
    for (int off = 0; off < 2; off++) {
        SwitchAuthentication(off != 0, off == 0);
        Reply r = Snapshot("profile0_0", false);
        EXPECT_EQ(ElementText(r.body, "Uri"), "http://127.0.0.1:8080/cgi-bin/qel/images_cgi?channel=0") << r.body;
        EXPECT_EQ(r.raw.find(kTestPassword), std::string::npos);
    }
}

TEST_F(StreamUriTest, SnapshotUriRefusals) {
    Reply absent = Call(AuthEnvelope("<trt:GetSnapshotUri/>"));
    EXPECT_TRUE(HasFault(absent, "ter:ProfileToken", "The ProfileToken is NULL. ")) << absent.body;
    SetCustomProfile("mine", true);
    for (const char *token : {"mine", "MyProfile"})
        EXPECT_TRUE(HasFault(Snapshot(token), "ter:NoProfile", "The media profile does not exist. ")) << token;
    EXPECT_TRUE(BareError(Snapshot("profile0")));

    // the account unreadable (the digest check, switched off, does not read it)
    SwitchAuthentication(false, true);
    DmsStoreFailCommand(DMS_NET_GET_USER_CFG, -1);
    EXPECT_TRUE(BareError(Snapshot("profile0_0", false)));
}

TEST_F(StreamUriTest, AddressIsThatOfTheArrivalInterface) {
    store.wired_address = "192.168.0.10";
    store.wireless_address = "127.0.0.2";
    DmsStoreInit(store);
    Reply wireless = ServeOverTcp(&dc, "127.0.0.2", AuthEnvelope(StreamUriBody("profile0_0", "RTP-Unicast", "RTSP")));
    EXPECT_EQ(ElementText(wireless.body, "Uri"), "rtsp://127.0.0.2:554/ucast/11") << wireless.raw;
    wireless = ServeOverTcp(&dc, "127.0.0.2", AuthEnvelope(SnapshotUriBody("profile0_0")));
    // the port stays the wired record's
    EXPECT_EQ(ElementText(wireless.body, "Uri").find("http://127.0.0.2:8080/cgi-bin/qel/images_cgi?channel=0&"), 0u)
        << wireless.raw;

    // any other arrival address takes the wired record's
    Reply other = ServeOverTcp(&dc, "127.0.0.3", AuthEnvelope(StreamUriBody("profile0_1", "RTP-Unicast", "HTTP")));
    EXPECT_EQ(ElementText(other.body, "Uri"), "rtsp://192.168.0.10/ROH/channel/12") << other.raw;
}

TEST_F(StreamUriTest, SynchronizationPointRequestsAKeyFrame) {
    auto KeyFrames = [] {
        std::vector<std::pair<int, uint32_t>> out;  // channel, stream
        for (const DmsStoreCall &c : DmsStoreActions())
            if (c.command == DMS_NET_CMD_REQUEST_IFRAME && c.sent.size() == 4) {
                uint32_t stream;
                memcpy(&stream, c.sent.data(), 4);
                out.push_back({c.channel, stream});
            }
        return out;
    };
    auto Sync = [this](const std::string &token) {
        return Call(AuthEnvelope("<trt:SetSynchronizationPoint><trt:ProfileToken>" + token +
                                 "</trt:ProfileToken></trt:SetSynchronizationPoint>"));
    };
    SetCustomProfile("mine", false);
    for (const char *token : {"profile0_1", "mine", "MyProfile", "axxon"}) {
        DmsStoreClearActions();
        Reply r = Sync(token);
        EXPECT_EQ(r.status, 200) << token << ": " << r.body;
        std::vector<std::pair<int, uint32_t>> want = {{0, strcmp(token, "profile0_1") == 0 ? 1u : 0u}};
        EXPECT_EQ(KeyFrames(), want) << token;
    }
    DmsStoreClearActions();
    for (const char *token : {"profile0_2", "profile1_0", "profile0"}) EXPECT_TRUE(BareError(Sync(token))) << token;
    EXPECT_TRUE(KeyFrames().empty());
    Reply absent = Call(AuthEnvelope("<trt:SetSynchronizationPoint/>"));
    EXPECT_TRUE(HasFault(absent, "ter:ProfileToken", "The ProfileToken is NULL")) << absent.body;

    DmsStoreFailCommand(DMS_NET_CMD_REQUEST_IFRAME, -1);
    EXPECT_TRUE(BareError(Sync("profile0_0")));
}

}  // namespace
