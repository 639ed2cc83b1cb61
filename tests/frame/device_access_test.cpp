// Device-access helpers over the stand-in store: the per-stream encoder
// summary, firmware version text, RTSP port fallback, the reader results,
// the senders' records, and the arrival-interface choice of GetNetInfo over
// real loopback sockets.
#include "frame/device_access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "frame/httpd_connection.h"
#include "frame/request.h"
#include "sim/dms_store.h"

// The lead's request accessors are not linked here; the tests hand over the
// connection directly.
static HttpdConnection *g_connection;
// Ignores its argument and answers with whatever g_connection holds, so a test picks the
// connection by setting that pointer before it calls GetNetInfo. A null pointer stands for a
// request that has no host connection.
HttpdConnection *RequestHostConnection(const struct soap *) { return g_connection; }

namespace {

// The address of a static int serves as a non-null handle. There is no real struct soap behind it,
// so nothing that receives it may read through the pointer.
struct soap *FakeSoap() {
    static int anything;
    return reinterpret_cast<struct soap *>(&anything);
}

class DeviceAccessTest : public ::testing::Test {
protected:
    // Channels 0 to 3 exist in every test, and the two interface addresses differ so that
    // GetNetInfo can tell them apart. Resetting g_connection matters because the NetInfo tests
    // leave it pointing at a local variable that is gone once they return.
    void SetUp() override {
        DmsStoreConfig config;
        config.channel_count = 4;
        config.wired_address = "127.0.0.1";
        config.wireless_address = "127.0.0.2";
        DmsStoreInit(config);
        g_connection = nullptr;
    }
};

// Uses channel 3, the last of the four, and gives its sub stream a width of 704 first. Reading 704
// back in info[1] shows that the second entry comes from the sub stream of the requested channel.
TEST_F(DeviceAccessTest, StreamSummaryServesEveryChannelTheDeviceHas) {
    DMS_ENCODER_CFG enc;
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 3, &enc));
    enc.sub_stream.width = 704;
    ASSERT_EQ(0, DmsStorePoke(DMS_NET_GET_ENCODER_CFG, 3, enc));
    StreamEncodeInfo info[2];
    // Drops the calls logged so far, so the count below covers GetStreamEncodeInfo alone: a single
    // device read has to fill both entries, and the channel number is passed on unchanged.
    DmsStoreClearCalls();
    ASSERT_EQ(0, GetStreamEncodeInfo(3, info));
    EXPECT_EQ(1920u, info[0].width);
    EXPECT_EQ(704u, info[1].width);
    ASSERT_EQ(1u, DmsStoreCalls().size());
    EXPECT_EQ(3, DmsStoreCalls()[0].channel);

    // a channel the device lacks reads as zeros, as any failed read does
    memset(info, 0xff, sizeof info);
    // Channel 4 is one past the last. The array was filled with 0xff beforehand, so a width of 0
    // can only have been written by the call.
    ASSERT_EQ(0, GetStreamEncodeInfo(4, info));
    EXPECT_EQ(1, info[1].valid);
    EXPECT_EQ(0u, info[1].width);

    DmsStoreClearCalls();
    // A channel of 0xffffffff and a null output are both refused before the device is asked, which
    // the empty call log confirms. This differs from channel 4, which is answered with zeros.
    EXPECT_EQ(-1, GetStreamEncodeInfo(0xffffffffu, info));
    EXPECT_EQ(-1, GetStreamEncodeInfo(0, nullptr));
    EXPECT_TRUE(DmsStoreCalls().empty());
}

TEST_F(DeviceAccessTest, StreamSummaryConvertsTheEncoderRecord) {
    DMS_ENCODER_CFG enc;
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 1, &enc));
    // Bit rates are divided by 1000 and cut, not rounded: 2047999 becomes 2047 rather than 2048,
    // and the sub stream's 999 becomes 0. The quality 0x103 keeps its low byte, 0x03, and reads as
    // 3.
    enc.main_stream.bit_rate = 2047999;
    enc.main_stream.quality = 0x103;  // only the low byte counts
    enc.sub_stream.codec = DMS_CODEC_JPEG;
    enc.sub_stream.bit_rate = 999;
    ASSERT_EQ(0, DmsStorePoke(DMS_NET_GET_ENCODER_CFG, 1, enc));

    StreamEncodeInfo info[2];
    memset(info, 0xff, sizeof info);
    ASSERT_EQ(0, GetStreamEncodeInfo(1, info));
    EXPECT_EQ(1, info[0].valid);
    EXPECT_EQ(2047u, info[0].bit_rate);
    EXPECT_EQ(3, info[0].quality);
    EXPECT_EQ(96u, info[0].codec);
    EXPECT_EQ(1920u, info[0].width);
    EXPECT_EQ(1080u, info[0].height);
    EXPECT_EQ(25u, info[0].frame_rate);
    EXPECT_EQ(50u, info[0].gop);
    EXPECT_EQ(1, info[1].valid);
    EXPECT_EQ(1002u, info[1].codec);
    EXPECT_EQ(0u, info[1].bit_rate);
    EXPECT_EQ(640u, info[1].width);
    EXPECT_EQ(360u, info[1].height);
}

// A failed read is not reported to the caller: the result is still 0 and valid is still 1, with
// every other field zero. A caller therefore has to look at the values themselves, such as a zero
// width, to notice it.
TEST_F(DeviceAccessTest, FailingDeviceGivesValidZeroSummaries) {
    DmsStoreFailCommand(DMS_NET_GET_ENCODER_CFG, -1);
    StreamEncodeInfo info[2];
    memset(info, 0xff, sizeof info);
    ASSERT_EQ(0, GetStreamEncodeInfo(0, info));
    for (const StreamEncodeInfo &s : info) {
        EXPECT_EQ(1, s.valid);
        EXPECT_EQ(0, s.quality);
        EXPECT_EQ(0u, s.codec);
        EXPECT_EQ(0u, s.width);
        EXPECT_EQ(0u, s.height);
        EXPECT_EQ(0u, s.bit_rate);
        EXPECT_EQ(0u, s.frame_rate);
        EXPECT_EQ(0u, s.gop);
    }
}

// The version word is printed one byte at a time from the most significant down, so 0x01020304
// gives 1.2.3.4. When the read fails the function still returns 0 and the text is 0.0.0.0.
TEST_F(DeviceAccessTest, FirmwareVersionText) {
    struct Case {
        uint32_t word;
        bool fail;
        const char *text;
    } cases[] = {
        {0x01020304, false, "1.2.3.4"},
        {0xffffffff, false, "255.255.255.255"},  // the longest text fills 16 bytes exactly
        {0x01020304, true, "0.0.0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DMS_DEVICE_INFO dev;
        ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_DEVICE_INFO, 0, &dev));
        dev.firmware_version = c.word;
        ASSERT_EQ(0, DmsStorePoke(DMS_NET_GET_DEVICE_INFO, 0, dev));
        if (c.fail) DmsStoreFailCommand(DMS_NET_GET_DEVICE_INFO, -1);
        // The buffer is larger than needed so that an overrun can be seen. The longest text has 15
        // characters plus the terminator and occupies indexes 0 to 15, so the X at index 16 must
        // survive.
        char text[20];
        memset(text, 'X', sizeof text);
        ASSERT_EQ(0, GetFirmwareVersion(text));
        EXPECT_STREQ(c.text, text);
        EXPECT_EQ('X', text[16]);
        // Lifts the injected failure at the end of each pass, so that a row added after the
        // failing one starts with a readable record.
        DmsStoreClearFailures();
    }
}

// The stored port is still 8554 when the read is made to fail, so 554 can only come from the
// fallback.
TEST_F(DeviceAccessTest, RtspPortFallsBackTo554) {
    DMS_RTSP_CFG rtsp;
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_RTSP_CFG, 0, &rtsp));
    rtsp.port = 8554;
    ASSERT_EQ(0, DmsStorePoke(DMS_NET_GET_RTSP_CFG, 0, rtsp));
    EXPECT_EQ(8554, GetRtspPort());
    DmsStoreFailCommand(DMS_NET_GET_RTSP_CFG, -2);
    EXPECT_EQ(554, GetRtspPort());
}

// Two results are kept apart: -1 for a null record pointer and -2 for a device that refuses, which
// includes a channel past the count.
TEST_F(DeviceAccessTest, RecordReadersReportMissingRecordAndFailure) {
    DMS_IMAGE_CFG image;
    DMS_ENCODER_SUPPORT support;
    DMS_COLOR_CFG color;
    DMS_COLOR_RANGE range;
    EXPECT_EQ(-1, GetVideoInputCfg(0, nullptr));
    EXPECT_EQ(-1, GetEncodeSupportInfo(nullptr));
    EXPECT_EQ(-1, get_color_param(0, nullptr));
    EXPECT_EQ(-1, set_color_param(0, nullptr));
    EXPECT_EQ(-1, get_color_param_range(nullptr));

    EXPECT_EQ(0, GetVideoInputCfg(3, &image));
    EXPECT_EQ(3u, image.channel);
    EXPECT_EQ(0, GetEncodeSupportInfo(&support));
    EXPECT_NE(0u, support.resolutions[0][0].width);
    EXPECT_EQ(0, get_color_param_range(&range));
    EXPECT_EQ(255u, range.contrast.maximum);
    ASSERT_EQ(0, get_color_param(2, &color));
    color.brightness = 17;
    ASSERT_EQ(0, set_color_param(2, &color));
    // The written colour is checked directly in the store instead of through get_color_param, so
    // the check does not depend on the reader under test.
    DMS_COLOR_CFG stored;
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_COLOR_CFG, 2, &stored));
    EXPECT_EQ(17u, stored.brightness);

    EXPECT_EQ(-2, GetVideoInputCfg(4, &image)) << "channel past the count";
    // The injected code -9 is neither of the helpers' own results, so getting -2 shows that the
    // device's code is translated and not passed through.
    for (uint32_t cmd : {DMS_NET_GET_IMAGE_CFG, DMS_NET_GET_ENCODER_SUPPORT, DMS_NET_GET_COLOR_CFG,
                         DMS_NET_SET_COLOR_CFG, DMS_NET_GET_COLOR_RANGE})
        DmsStoreFailCommand(cmd, -9);
    EXPECT_EQ(-2, GetVideoInputCfg(0, &image));
    EXPECT_EQ(-2, GetEncodeSupportInfo(&support));
    EXPECT_EQ(-2, get_color_param(0, &color));
    EXPECT_EQ(-2, set_color_param(0, &color));
    EXPECT_EQ(-2, get_color_param_range(&range));
}

// The PTZ command is made to fail, yet SendPtzControl returns 0, so its result says nothing about
// whether the device obeyed. The records are checked from the bytes the store received.
TEST_F(DeviceAccessTest, SendersBuildTheirRecordsAndIgnoreTheAnswer) {
    DmsStoreClearCalls();
    DmsStoreFailCommand(DMS_NET_CMD_PTZ_CONTROL, -1);
    EXPECT_EQ(0, SendPtzControl(DMS_PTZ_CMD_ZOOM_IN, 32, 3));
    EXPECT_EQ(0, SendRelayControl(0, 1, DMS_RELAY_NO_RETURN));
    std::vector<DmsStoreCall> calls = DmsStoreCalls();
    ASSERT_EQ(2u, calls.size());

    EXPECT_EQ(3, calls[0].channel);
    DMS_PTZ_CONTROL ptz;
    // The length has to match before the copy, because memcpy would otherwise read past the end of
    // a shorter message. ASSERT leaves the test at that point.
    ASSERT_EQ(sizeof ptz, calls[0].sent.size());
    memcpy(&ptz, calls[0].sent.data(), sizeof ptz);
    EXPECT_EQ(80u, ptz.size);
    EXPECT_EQ(3u, ptz.channel);
    EXPECT_EQ((uint32_t)DMS_PTZ_CMD_ZOOM_IN, ptz.command);
    EXPECT_EQ(32, ptz.parameter);
    // Comparing 64 bytes as a std::string looks beyond the first NUL, so leftover bytes anywhere
    // in the unused preset name would show.
    EXPECT_EQ(std::string(64, '\0'), std::string(ptz.preset_name, 64));

    EXPECT_EQ(0, calls[1].channel);
    DMS_RELAY_CONTROL relay;
    ASSERT_EQ(sizeof relay, calls[1].sent.size());
    memcpy(&relay, calls[1].sent.data(), sizeof relay);
    EXPECT_EQ(12u, relay.size);
    EXPECT_EQ(0u, relay.relay);
    EXPECT_EQ(1, relay.state);
    EXPECT_EQ(0xFFFF, relay.delay);
}

// A connected loopback pair whose server side has `local` as its local address.
struct LoopbackPair {
    // A value of -1 means not opened. The constructor returns early on failure, so users must
    // check server before using it, and the destructor closes just the descriptors that were
    // opened.
    int listener = -1, client = -1, server = -1;
    explicit LoopbackPair(const char *local) {
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, local, &addr.sin_addr);
        listener = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t len = sizeof addr;
        // The port is 0 from the memset, so the system picks a free one at bind. getsockname then
        // writes it into addr, which connect needs. One thread can play both sides because the
        // connection waits in the listen backlog until accept takes it.
        if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, (struct sockaddr *)&addr, &len) != 0)
            return;
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(client, (struct sockaddr *)&addr, sizeof addr) != 0) return;
        server = accept(listener, nullptr, nullptr);
    }
    ~LoopbackPair() {
        for (int fd : {listener, client, server})
            if (fd >= 0) close(fd);
    }
};

TEST_F(DeviceAccessTest, NetInfoPicksTheWirelessRecordOnlyOnTheWirelessAddress) {
    struct Case {
        const char *local;
        int wireless;
    } cases[] = {{"127.0.0.2", 1}, {"127.0.0.1", 0}, {"127.0.0.3", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.local);
        LoopbackPair pair(c.local);
        ASSERT_GE(pair.server, 0);
        HttpdConnection conn;
        memset(&conn, 0, sizeof conn);
        conn.socket_fd = pair.server;
        g_connection = &conn;
        DMS_NETWORK_CFG wired;
        DMS_WIFI_CFG wifi;
        int is_wireless = -1;
        ASSERT_EQ(0, GetNetInfo(FakeSoap(), &wired, &wifi, &is_wireless));
        EXPECT_EQ(c.wireless, is_wireless);
        EXPECT_STREQ("127.0.0.1", wired.ip_address);
        EXPECT_STREQ("127.0.0.2", wifi.ip_address);
    }
}

// Without a connection the call returns -1 and leaves the outputs alone, shown by the 7 and the
// 0x33 byte set beforehand. With a connection whose socket is -1 it succeeds and reports wired.
TEST_F(DeviceAccessTest, NetInfoWithoutAddressOrConnection) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int is_wireless = 7;
    memset(&wired, 0x33, sizeof wired);
    EXPECT_EQ(-1, GetNetInfo(FakeSoap(), &wired, &wifi, &is_wireless)) << "no host connection";
    EXPECT_EQ(7, is_wireless);
    EXPECT_EQ(0x33, (uint8_t)wired.ip_address[0]);

    // a socket without an address and an empty wireless record do not match
    DMS_WIFI_CFG empty;
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_WIFI_CFG, 0, &empty));
    memset(empty.ip_address, 0, sizeof empty.ip_address);
    ASSERT_EQ(0, DmsStorePoke(DMS_NET_GET_WIFI_CFG, 0, empty));
    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.socket_fd = -1;
    g_connection = &conn;
    ASSERT_EQ(0, GetNetInfo(FakeSoap(), &wired, &wifi, &is_wireless));
    EXPECT_EQ(0, is_wireless);
}

}  // namespace
