// The host's snapshot page through the simulated camera: the address that
// GetSnapshotUri hands out answers a JPEG picture of that channel, which
// differs from channel to channel; a wrong or missing account gets 401 while
// the device checks digests, an unknown channel 404; with the checks off the
// address carries no account and the page asks for none.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>  // after stdio.h, which it needs

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/camsim.h"
#include "tests/support/fixture.h"

namespace {

// The pixels lie row by row without padding, three bytes each, so width * height * 3 bytes in all.
// In a picture 320 wide, At(10, 60) points at byte 3 * (60 * 320 + 10) = 57630. At checks no
// bounds: call it only once decoded is true and with x and y inside the picture.
struct Picture {
    bool decoded = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // the colour at (x, y), each channel 0..255
    const unsigned char *At(int x, int y) const { return &rgb[3 * ((size_t)y * width + x)]; }
};

// Returns a Picture with decoded false when the data doesn't open with the JPEG start marker FF
// D8. That check comes first because libjpeg's standard error handler ends the whole process on a
// fatal error, so a text reply must not get that far.
Picture Decode(const std::string &jpeg) {
    Picture p;
    if (jpeg.size() < 4 || (unsigned char)jpeg[0] != 0xFF || (unsigned char)jpeg[1] != 0xD8) return p;
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error manager has to be in place before jpeg_create_decompress, which may already report
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    // libjpeg reads straight from the string's buffer, so jpeg must stay unchanged until the
    // decompressor is destroyed.
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.data()), (unsigned long)jpeg.size());
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        // Reading the header sets the default output format, so the choice of RGB comes after it
        // and before the start of decompression, which fixes it.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        p.width = (int)info.output_width;
        p.height = (int)info.output_height;
        p.rgb.resize((size_t)p.width * p.height * 3);
        // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter of its
        // own; the row pointer is worked out anew from it.
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = &p.rgb[(size_t)info.output_scanline * p.width * 3];
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        p.decoded = true;
    }
    jpeg_destroy_decompress(&info);
    return p;
}

// The address comes out of an XML reply, where the & between query parameters is written as &amp;.
// Other entities are left as they are.
std::string Unescape(std::string text) {
    for (size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
    return text;
}

class CamsimSnapshotTest : public ::testing::Test {
  protected:
    void Start(const char *address, const std::vector<std::string> &extra) {
        address_ = address;
        ASSERT_TRUE(StartCamsimOn(sim_, address, &port_, extra)) << ReadFile(sim_.log);
    }
    // The pid check skips the stop when a test failed before its simulator ran. Otherwise a clean
    // end on SIGTERM is part of what the test demands.
    void TearDown() override {
        if (sim_.pid > 0) EXPECT_TRUE(sim_.Stop(SIGTERM, 10000)) << ReadFile(sim_.log);
    }
    // The request target of the profile's snapshot address.
    std::string SnapshotTarget(const std::string &profile) {
        TokenOptions token;
        token.user = kCamsimUser;
        token.password = kCamsimPassword;
        std::string reply = Exchange(address_, port_,
                                     SoapPost(address_, "/onvif/Media",
                                              Envelope("<trt:GetSnapshotUri><trt:ProfileToken>" + profile +
                                                           "</trt:ProfileToken></trt:GetSnapshotUri>",
                                                       SecurityHeader(token))));
        std::string uri = Unescape(ElementText(reply, "Uri"));
        std::string origin = "http://" + std::string(address_) + ":" + std::to_string(port_);
        // A non-fatal check, since gtest's ASSERT macros need a function returning void. With a
        // foreign origin the caller gets "/" and goes on to fail its own checks.
        EXPECT_TRUE(StartsWith(uri, origin + "/cgi-bin/qel/images_cgi?channel=")) << reply;
        return StartsWith(uri, origin) ? uri.substr(origin.size()) : "/";
    }
    // The target goes out exactly as given, with no escaping, so a test can send percent escapes
    // or a malformed query.
    std::string Get(const std::string &target, const char *method = "GET") {
        return Exchange(address_, port_, std::string(method) + " " + target + " HTTP/1.1\r\nHost: camera\r\n\r\n");
    }
    static std::string Body(const std::string &reply) {
        // The first blank line ends the header; the picture's own bytes may hold the same four
        // characters later on. A reply without a header end counts as having no body.
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? "" : reply.substr(end + 4);
    }

    Camsim sim_;
    // A pointer, not a copy: the text must outlive the calls of SnapshotTarget and Get.
    const char *address_ = "";
    int port_ = -1;
};

TEST_F(CamsimSnapshotTest, EachChannelsAddressAnswersItsOwnPicture) {
    Start("127.0.0.57", {"--channels", "2"});
    std::string first = SnapshotTarget("profile0_0"), second = SnapshotTarget("profile1_1");
    EXPECT_NE(first.find("?channel=0&user=" + std::string(kCamsimUser) + "&pwd="), std::string::npos) << first;
    std::vector<Picture> pictures;
    for (const std::string &target : {first, second}) {
        std::string reply = Get(target);
        ASSERT_TRUE(StartsWith(reply, "HTTP/1.1 200 OK\r\n")) << reply.substr(0, 300);
        EXPECT_NE(reply.find("\r\nContent-Type: image/jpeg\r\n"), std::string::npos);
        EXPECT_NE(reply.find("\r\nContent-Length: " + std::to_string(Body(reply).size()) + "\r\n"), std::string::npos);
        pictures.push_back(Decode(Body(reply)));
        // Fatal, because the colour checks below index into the pixels and a failed decode leaves
        // none.
        ASSERT_TRUE(pictures.back().decoded);
        EXPECT_EQ(pictures.back().width, 320);
        EXPECT_EQ(pictures.back().height, 240);
    }
    // the first bar: white on channel 0, yellow (no blue) on channel 1
    const unsigned char *a = pictures[0].At(10, 60), *b = pictures[1].At(10, 60);
    // JPEG is lossy, so the limits are wide instead of asking for exactly 255 or 0.
    EXPECT_GT(a[2], 200) << "channel 0, blue " << (int)a[2];
    EXPECT_LT(b[2], 60) << "channel 1, blue " << (int)b[2];
    EXPECT_GT(b[0], 200);
    EXPECT_GT(b[1], 200);

    // HEAD: the same header, no picture
    std::string head = Get(first, "HEAD");
    EXPECT_TRUE(StartsWith(head, "HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_EQ(Body(head), "");
    // The HEAD reply's header, length line included, must match the start of the GET reply byte
    // for byte.
    EXPECT_EQ(head.substr(0, head.find("\r\n\r\n")), Get(first).substr(0, head.find("\r\n\r\n")));
    // the password is never shown on the console
    EXPECT_EQ(ReadFile(sim_.log).find(kCamsimPassword), std::string::npos);
    EXPECT_TRUE(sim_.WaitForLog("&pwd=*** - 200 ", 10000)) << ReadFile(sim_.log);  // a line follows its reply
}

TEST_F(CamsimSnapshotTest, AWrongAccountOrAnUnknownChannelIsRefused) {
    Start("127.0.0.58", {"--channels", "2"});
    const std::string user = std::string("&user=") + kCamsimUser, pwd = std::string("&pwd=") + kCamsimPassword;
    const std::string page = "/cgi-bin/qel/images_cgi";
    // The rows also pin the order of the checks: without account and channel the answer is 401,
    // and 404 for a bad channel comes with a valid account.
    const struct {
        const char *name;
        std::string target;
        const char *status;
    } cases[] = {
        {"wrong password", page + "?channel=0" + user + "&pwd=x" + kCamsimPassword, "401 Unauthorized"},
        {"password cut short", page + "?channel=0" + user + pwd.substr(0, pwd.size() - 1), "401 Unauthorized"},
        {"wrong user", page + "?channel=0&user=x" + kCamsimUser + pwd, "401 Unauthorized"},
        {"no password", page + "?channel=0" + user, "401 Unauthorized"},
        {"no account", page + "?channel=0", "401 Unauthorized"},
        {"no query", page, "401 Unauthorized"},
        {"channel past the last", page + "?channel=2" + user + pwd, "404 Not Found"},
        {"negative channel", page + "?channel=-1" + user + pwd, "404 Not Found"},
        {"channel not a number", page + "?channel=one" + user + pwd, "404 Not Found"},
        {"no channel", page + "?" + user.substr(1) + pwd, "404 Not Found"},
        {"another page", "/cgi-bin/qel/images_cgi2?channel=0" + user + pwd, "404 Not Found"},
    };
    for (const auto &c : cases) {
        std::string reply = Get(c.target);
        EXPECT_TRUE(StartsWith(reply, std::string("HTTP/1.1 ") + c.status + "\r\n")) << c.name << ": " << reply;
        EXPECT_EQ(reply.find("image/jpeg"), std::string::npos) << c.name;
    }
    // an escaped account is read as sent, the library escaping it so
    std::string escaped = page + "?channel=1&user=" + kCamsimUser + "&pwd=" + kCamsimPassword;
    // %65 is the letter e. One of the two account constants must contain "e2e", or replace throws
    // on the failed find.
    escaped.replace(escaped.find("e2e"), 1, "%65");
    EXPECT_TRUE(StartsWith(Get(escaped), "HTTP/1.1 200 OK")) << escaped;
}

// The state file turns the device's ONVIF authentication switch off.
void AuthenticationOff() {
    // Read, change one field, write back: the rest of the ONVIF record keeps its values.
    DMS_ONVIF_CFG onvif;
    memset(&onvif, 0, sizeof onvif);
    DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif);
    onvif.authentication = 0;
    DmsStorePoke(DMS_NET_SET_ONVIF_CFG, 0, onvif);
}

TEST_F(CamsimSnapshotTest, WithoutDigestChecksThePageAsksForNoAccount) {
    const char kAddress[] = "127.0.0.59";
    // The directory must exist before the state file is written into it, and the file before the
    // simulator starts with it. That is why this test doesn't use the fixture's Start.
    ASSERT_TRUE(sim_.MakeDir());
    const std::string state = sim_.dir + "/state.bin";
    int port = FreePort(kAddress);
    ASSERT_TRUE(WriteCamsimState(state, kAddress, port, 1, AuthenticationOff));
    // Set by hand, as SnapshotTarget and Get build their requests from these two.
    address_ = kAddress;
    port_ = port;
    ASSERT_TRUE(sim_.Start(CamsimPath(), kAddress, port, kCamsimEventPort, {"--state", state}));
    ASSERT_TRUE(sim_.WaitUntilServing()) << ReadFile(sim_.log);
    std::string target = SnapshotTarget("profile0_0");
    EXPECT_EQ(target, "/cgi-bin/qel/images_cgi?channel=0");
    EXPECT_TRUE(StartsWith(Get(target), "HTTP/1.1 200 OK"));
    // A wrong account is ignored here, not refused.
    EXPECT_TRUE(StartsWith(Get(target + "&user=nobody&pwd=wrong"), "HTTP/1.1 200 OK"));
    // The channel is still checked with authentication off.
    EXPECT_TRUE(StartsWith(Get("/cgi-bin/qel/images_cgi?channel=1"), "HTTP/1.1 404"));
}

}  // namespace
