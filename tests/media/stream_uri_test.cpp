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

// The three texts go into the XML as they stand, with no escaping, so callers must pass values
// free of markup characters.
std::string StreamUriBody(const std::string &token, const std::string &stream, const std::string &protocol) {
    return "<trt:GetStreamUri><trt:StreamSetup><tt:Stream>" + stream + "</tt:Stream><tt:Transport><tt:Protocol>" +
           protocol + "</tt:Protocol></tt:Transport></trt:StreamSetup><trt:ProfileToken>" + token +
           "</trt:ProfileToken></trt:GetStreamUri>";
}

std::string SnapshotUriBody(const std::string &token) {
    return "<trt:GetSnapshotUri><trt:ProfileToken>" + token + "</trt:ProfileToken></trt:GetSnapshotUri>";
}

// An operation that returns -1 without setting a fault of its own: gSOAP reads -1 as SOAP_EOF and
// reports it with this text. HasFault is the counterpart for refusals that name a subcode and a
// reason.
bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

// The reason is anchored between the end of its opening tag and its closing tag, so it has to
// match whole. A trailing space in the expected text therefore counts.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}

// Serves one request over a TCP connection to `address` (a loopback
// address), so that the library sees it as the local end of the connection.
Reply ServeAt(DeviceContext *dc, const char *address, const std::string &request) {
    // The listener is opened before the request is served because its port is known only then;
    // PortOf reads it back for the client side.
    int listener = ListenTcp(address);
    // An empty Reply carries no Uri, so a failed listen shows up as a failed expectation in the
    // calling test.
    if (listener < 0) return Reply();
    Reply r = ServeOverTcp(dc, listener, address, PortOf(listener), request);
    close(listener);
    return r;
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
    // Writes the record directly, without a CreateProfile request. With exists false the token
    // stays stored, which is the state a deleted profile leaves behind. The encoder slot names
    // stream 1, so an answer that follows the slot differs from one that falls back to stream 0.
    void SetCustomProfile(const char *token, bool exists) {
        dc.custom_profile.exists = exists;
        strcpy(dc.custom_profile.token, token);
        strcpy(dc.custom_profile.video_encoder_token, "VideoEncoderConfiguration0_1");
    }
    // Reads the whole record and writes it back, so the settings other than the port keep their
    // values. The ASSERT macros return from this helper only; the calling test goes on after a
    // failure here.
    void SetRtspPort(uint32_t port) {
        DMS_RTSP_CFG rtsp;
        ASSERT_EQ(DmsStorePeek(DMS_NET_GET_RTSP_CFG, 0, &rtsp), 0);
        rtsp.port = port;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_RTSP_CFG, 0, rtsp), 0);
    }
    // The new account reaches the simulated camera through DmsStoreInit; setting the fields of
    // store alone is not enough. Requests sent afterwards have to be signed with the same account
    // while digests are checked.
    void SetAccount(const char *name, const char *password) {
        store.account_name = name;
        store.account_password = password;
        DmsStoreInit(store);
    }
};

// The last path part is channel + 1 followed by stream + 1, so profile0_1 gives 12. HTTP has its
// own path, carries no port and ignores the unicast or multicast choice; UDP and TCP give the same
// form as RTSP. Port 8554 differs from the standard 554, which proves that the stored setting is
// used.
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
        // Calls directly instead of through StreamUri, because the validity fields and the schema
        // check need the whole reply.
        Reply r = Call(AuthEnvelope(StreamUriBody(c.token, c.stream, c.protocol)));
        EXPECT_EQ(ElementText(r.body, "Uri"), c.uri) << c.token << " " << c.stream << " " << c.protocol;
        EXPECT_EQ(ElementText(r.body, "InvalidAfterConnect"), "false");
        EXPECT_EQ(ElementText(r.body, "InvalidAfterReboot"), "false");
        EXPECT_EQ(ElementText(r.body, "Timeout"), "PT60S");
        EXPECT_TRUE(SchemaValid(r.raw));
    }
    // the RTSP settings unreadable: the standard port
    DmsStoreFailCommand(DMS_NET_GET_RTSP_CFG, -1);
    // The store still holds 8554 from the start of the test, so getting 554 also shows that no
    // port is remembered from the earlier requests.
    EXPECT_EQ(StreamUri("profile0_0"), "rtsp://127.0.0.1:554/ucast/11");
}

TEST_F(StreamUriTest, StreamUriRefusals) {
    // The space at the end belongs to the expected reason, since HasFault compares up to the
    // closing tag.
    const std::string cfg_null = "The ConfigurationToken is NULL. ";
    // Three incomplete requests, one without the profile token, one without StreamSetup and one
    // without Transport, all end in the same fault.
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

    // In turn: a stream beyond 1, no stream number, a channel beyond the single one the fixture
    // starts with, and a negative channel. These fail bare, while an unknown name gets the
    // NoProfile fault below.
    for (const char *token : {"profile0_2", "profile0", "profile1_0", "profile-1_0"})
        EXPECT_TRUE(BareError(Call(AuthEnvelope(StreamUriBody(token, "RTP-Unicast", "RTSP"))))) << token;

    // The stored token matches "mine", yet a profile that does not exist is refused just like a
    // name that was never stored.
    SetCustomProfile("mine", false);
    for (const char *token : {"mine", "MyProfile"})
        EXPECT_TRUE(HasFault(Call(AuthEnvelope(StreamUriBody(token, "RTP-Unicast", "RTSP"))), "ter:NoProfile",
                             "The media profile does not exist. "))
            << token;
}

// The client's own profile streams what its slots name: the stream URI, the
// snapshot channel and the key frame all follow them.
TEST_F(StreamUriTest, CustomProfileFollowsItsEncoderSlotElseItsSourceSlot) {
    // Both counts are raised together: store describes the simulated camera, while dc is what the
    // library tests channels against. With dc left at one channel, the slots for channels 1 and 2
    // would count as out of range.
    store.channel_count = 3;
    DmsStoreInit(store);
    dc.channel_count = 3;
    SetCustomProfile("mine", true);
    // The encoder slot wins when it names a valid channel: the first row gives 12 although its
    // source slot names channel 2. Otherwise the source slot supplies the channel and the stream
    // is 0, so VideoSourceConfiguration2 gives 31. Channel 5 is out of range with three channels,
    // so that row falls through to source 1 and gives 21. With both slots empty the result is
    // channel 0, stream 0.
    const struct {
        const char *encoder_slot, *source_slot;
        const char *digits;  // channel + 1, stream + 1
    } cases[] = {
        {"VideoEncoderConfiguration0_1", "VideoSourceConfiguration2", "12"},
        {"VideoEncoderConfiguration2_1", "VideoSourceConfiguration0", "32"},
        {"VideoEncoderConfiguration1_0", "", "21"},
        {"", "VideoSourceConfiguration2", "31"},
        {"VideoEncoderConfiguration5_0", "VideoSourceConfiguration1", "21"},  // restored slot naming no channel
        {"", "", "11"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encoder_slot) + " " + c.source_slot);
        strcpy(dc.custom_profile.video_encoder_token, c.encoder_slot);
        strcpy(dc.custom_profile.video_source_token, c.source_slot);
        // Turns the one-based digits back into indexes: "32" becomes channel 2, stream 1.
        const int channel = c.digits[0] - '1', stream = c.digits[1] - '1';
        EXPECT_EQ(StreamUri("mine"), std::string("rtsp://127.0.0.1:554/ucast/") + c.digits);
        EXPECT_EQ(StreamUri("mine", "RTP-Multicast", "HTTP"), std::string("rtsp://127.0.0.1/ROH/channel/") + c.digits);
        // The closing & ends the number, so channel=1 could not match a longer one. It is found as
        // the first character of the escaped &amp; in the reply.
        EXPECT_NE(ElementText(Snapshot("mine").body, "Uri").find("?channel=" + std::to_string(channel) + "&"),
                  std::string::npos);

        // Cleared after the URI requests, so that the single action counted below can only come
        // from SetSynchronizationPoint.
        DmsStoreClearActions();
        EXPECT_EQ(Call(AuthEnvelope("<trt:SetSynchronizationPoint><trt:ProfileToken>mine</trt:ProfileToken>"
                                    "</trt:SetSynchronizationPoint>")).status,
                  200);
        std::vector<DmsStoreCall> actions = DmsStoreActions();
        // Has to stop the test on failure, because actions[0] is read next.
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].channel, channel);
        // Starts at a value that no row expects, so the comparison depends on the copied payload.
        uint32_t sent = 99;
        memcpy(&sent, actions[0].sent.data(), sizeof sent);
        EXPECT_EQ(sent, (uint32_t)stream);
    }
}

// Only the channel of the token reaches the query: profile0_1 gives channel=0 and its stream
// number leaves no trace.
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

    // Each character that would break a query is in the password: & # = and % must come out as %26
    // %23 %3D and %25, and the space in the name as %20. The tilde is unreserved in URIs and stays
    // as it is. The security header is built from the same account, or the digest check would
    // refuse the request first.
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
        // Each pass turns one of the two switches off and leaves the other on: (false, true), then
        // (true, false). Either one being off is enough to keep the account out of the URI.
        SetDeviceAuthentication(off != 0, off == 0);
        Reply r = Snapshot("profile0_0", false);
        EXPECT_EQ(ElementText(r.body, "Uri"), "http://127.0.0.1:8080/cgi-bin/qel/images_cgi?channel=0") << r.body;
        EXPECT_EQ(r.raw.find(kTestPassword), std::string::npos);
    }
}

TEST_F(StreamUriTest, SnapshotUriRefusals) {
    Reply absent = Call(AuthEnvelope("<trt:GetSnapshotUri/>"));
    EXPECT_TRUE(HasFault(absent, "ter:ProfileToken", "The ProfileToken is NULL. ")) << absent.body;
    SetCustomProfile("mine", false);  // deleted: its old token names nothing
    for (const char *token : {"mine", "MyProfile"})
        EXPECT_TRUE(HasFault(Snapshot(token), "ter:NoProfile", "The media profile does not exist. ")) << token;
    // The token needs its stream number here too, although only the channel would be used in the
    // URI.
    EXPECT_TRUE(BareError(Snapshot("profile0")));

    // the account unreadable (the digest check, switched off, does not read it)
    SetDeviceAuthentication(false, true);
    DmsStoreFailCommand(DMS_NET_GET_USER_CFG, -1);
    EXPECT_TRUE(BareError(Snapshot("profile0_0", false)));
}

TEST_F(StreamUriTest, AddressIsThatOfTheArrivalInterface) {
    // The wireless address is a loopback one so that a connection can really arrive on it. The
    // wired one is not, so it can appear in a URI only if it was taken from the record.
    store.wired_address = "192.168.0.10";
    store.wireless_address = "127.0.0.2";
    DmsStoreInit(store);
    Reply wireless = ServeAt(&dc, "127.0.0.2", AuthEnvelope(StreamUriBody("profile0_0", "RTP-Unicast", "RTSP")));
    EXPECT_EQ(ElementText(wireless.body, "Uri"), "rtsp://127.0.0.2:554/ucast/11") << wireless.raw;
    // Finding the text at position 0 pins the scheme, host and port at the start of the URI, while
    // the account after it is left open.
    wireless = ServeAt(&dc, "127.0.0.2", AuthEnvelope(SnapshotUriBody("profile0_0")));
    // the port stays the wired record's
    EXPECT_EQ(ElementText(wireless.body, "Uri").find("http://127.0.0.2:8080/cgi-bin/qel/images_cgi?channel=0&"), 0u)
        << wireless.raw;

    // any other arrival address takes the wired record's
    Reply other = ServeAt(&dc, "127.0.0.3", AuthEnvelope(StreamUriBody("profile0_1", "RTP-Unicast", "HTTP")));
    EXPECT_EQ(ElementText(other.body, "Uri"), "rtsp://192.168.0.10/ROH/channel/12") << other.raw;
}

TEST_F(StreamUriTest, SynchronizationPointRequestsAKeyFrame) {
    // Keeps the key frame requests among the recorded actions and decodes their four-byte payload
    // as the stream number. A request with a payload of another size is left out and so counts as
    // missing.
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
    // Unlike the URI operations, this one accepts a deleted or unknown profile name and requests
    // the key frame for channel 0, stream 0. The slot of "mine" names stream 1, so the expected 0
    // shows that the slot of a deleted profile is not followed.
    SetCustomProfile("mine", false);
    for (const char *token : {"profile0_1", "mine", "MyProfile", "axxon"}) {
        DmsStoreClearActions();
        Reply r = Sync(token);
        EXPECT_EQ(r.status, 200) << token << ": " << r.body;
        std::vector<std::pair<int, uint32_t>> want = {{0, strcmp(token, "profile0_1") == 0 ? 1u : 0u}};
        EXPECT_EQ(KeyFrames(), want) << token;
    }
    // Cleared once before the loop, so the check after it covers all three refused tokens: none of
    // them may reach the device.
    DmsStoreClearActions();
    for (const char *token : {"profile0_2", "profile1_0", "profile0"}) EXPECT_TRUE(BareError(Sync(token))) << token;
    EXPECT_TRUE(KeyFrames().empty());
    Reply absent = Call(AuthEnvelope("<trt:SetSynchronizationPoint/>"));
    // This reason ends without a space, unlike the one for GetSnapshotUri.
    EXPECT_TRUE(HasFault(absent, "ter:ProfileToken", "The ProfileToken is NULL")) << absent.body;

    // A device that refuses the request must not be answered with success.
    DmsStoreFailCommand(DMS_NET_CMD_REQUEST_IFRAME, -1);
    EXPECT_TRUE(BareError(Sync("profile0_0")));
}

}  // namespace
