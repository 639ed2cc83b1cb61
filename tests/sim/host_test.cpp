// Tests of the stand-in host: its URL decoding and socket writing, the three
// device-record callbacks, the after-reply actions and the expiry sweep.
// Everything stays in the process: a socketpair, the in-memory device store,
// and the host's clock offset (the system clock itself is never changed).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "sim/dms_store.h"
#include "sim/host.h"

namespace {

// Runs the decoder into a buffer one byte longer than the input, for the terminator. The X fill
// makes a missing terminator show as stray X's in the result, and the resize cuts at the first
// NUL.
std::string Decode(const std::string &in) {
    std::string out(in.size() + 1, 'X');
    httpd_strdecode(&out[0], in.c_str());
    out.resize(strlen(out.c_str()));
    return out;
}

TEST(HttpdStrdecode, DecodesPlusAndValidEscapesOnly) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"a+b", "a b"},
        {"a%2Bb", "a+b"},
        {"%2b%3D%3d", "+=="},
        {"%41%42%43", "ABC"},
        {"%zz", "%zz"},
        {"%2", "%2"},
        {"%", "%"},
        {"100%", "100%"},
        {"%%41", "%A"},
        {"%4g", "%4g"},
        {"%00x", "%00x"},  // kept: a NUL would end the text early
        {"%C3%A9", "\xC3\xA9"},
        {"", ""},
        {"Nonce+with+blanks==", "Nonce with blanks=="},
    };
    // One pass decides each text: a plus made from %2B is not turned into a blank again, and in
    // %%41 the first percent sign has no two hex digits after it, so it stays and %41 still
    // becomes A.
    for (const auto &c : cases) EXPECT_EQ(Decode(c.in), c.out) << "input: " << c.in;
}

TEST(HttpdStrdecode, DecodesInPlaceAndNeverGrows) {
    char text[] = "x%41+%zz%";
    size_t before = strlen(text);
    // Source and destination are the same buffer, so the write position must not overtake the read
    // position. Here 9 characters shrink to 7: %41 becomes one character, while %zz and the last %
    // are copied as they are.
    httpd_strdecode(text, text);
    EXPECT_STREQ(text, "xA %zz%");
    EXPECT_LE(strlen(text), before);
}

class SocketPairTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    // Closes what the test left open. A test that closes an end itself must set its entry to -1,
    // else the number would be closed twice.
    void TearDown() override {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    int fds_[2] = {-1, -1};
};

// A non-blocking socket whose buffer fills up must be waited on, not given up.
TEST_F(SocketPairTest, WriteFullyDeliversEverythingThroughAFullBuffer) {
    // A send buffer far below the 1 MiB of data makes the writer meet a full buffer many times
    // over.
    int small = 4096;
    setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    std::string data(1 << 20, '\0');
    // The pattern runs 7, 38, 69 and so on, and repeats only after 256 bytes, so pieces swapped or
    // shifted by less than that show up in the comparison.
    for (size_t i = 0; i < data.size(); i++) data[i] = (char)(i * 31 + 7);

    std::string got;
    // The reader has to run before the write starts: with nobody draining the other end, the
    // writer would wait on a full buffer for good.
    std::thread reader([&] {
        char buf[8192];
        ssize_t n;
        while ((n = read(fds_[1], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    });
    int written = httpd_write_fully(fds_[0], data.data(), (int)data.size());
    // Gives the reader its end of file. Without it the last read would block and the join would
    // never return. The join also makes it safe to look at the received text from this thread.
    shutdown(fds_[0], SHUT_WR);
    reader.join();
    EXPECT_EQ(written, (int)data.size());
    // A plain boolean check, so that a failure does not print two texts of 1 MiB.
    EXPECT_TRUE(got == data);
}

TEST_F(SocketPairTest, WriteFullyFailsWithoutSignalWhenPeerIsGone) {
    struct sigaction old, dflt;
    memset(&dflt, 0, sizeof dflt);
    dflt.sa_handler = SIG_DFL;
    // The default action is set explicitly, since an inherited ignore would hide a raised signal.
    // The old action is put back below for the tests that follow.
    sigaction(SIGPIPE, &dflt, &old);  // a SIGPIPE would end the test binary
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_LT(httpd_write_fully(fds_[0], "hello", 5), 0);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_LT(httpd_write_fully(-1, "hello", 5), 0);
}

TEST_F(SocketPairTest, ClearNdelayMakesTheSocketBlocking) {
    fcntl(fds_[0], F_SETFL, fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(httpd_clear_ndelay(fds_[0]), 0);
    EXPECT_EQ(fcntl(fds_[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_LT(httpd_clear_ndelay(-1), 0);
}

TEST(HostZoneOffset, FollowsThePosixSignOfTheZoneTexts) {
    const struct {
        int zone, hours, minutes;
    } cases[] = {
        {0, -12, 0},  {7, -5, 0},  {8, -4, -30}, {10, -3, -30}, {14, 0, 0},   {15, 1, 0},
        {18, 3, 30},  {22, 5, 30}, {23, 5, 45},  {25, 6, 30},   {27, 8, 0},   {29, 9, 30},
        {33, 13, 0},  {34, -9, 0}, {35, -8, 0},  {37, 0, 0},    {38, 0, 0},   {43, 3, 0},
        {45, 9, 30},  {48, 12, 0}, {49, 0, 0},
    };
    for (const auto &c : cases) {
        // 99 is no expected value, so an output left unwritten fails even where the right answer
        // is 0.
        int h = 99, m = 99;
        EXPECT_EQ(HostGetZoneOffset(c.zone, &h, &m), 0) << "zone " << c.zone;
        EXPECT_EQ(h, c.hours) << "zone " << c.zone;
        // The minutes carry the same sign as the hours: zone 8 is -4 and -30, together 270 minutes
        // below zero, not -4 hours plus 30 minutes.
        EXPECT_EQ(m, c.minutes) << "zone " << c.zone;
    }
}

// The library relies on both outputs being written on every call.
TEST(HostZoneOffset, WritesZeroForAnIndexOutsideTheTable) {
    // One below the first index, the first past the end (49 is accepted above), and one far
    // outside.
    for (int zone : {-1, 50, 1 << 30}) {
        int h = 99, m = 99;
        EXPECT_NE(HostGetZoneOffset(zone, &h, &m), 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(m, 0);
    }
}

TEST(HostClock, AddsTheOffsetAndFillsUtcParts) {
    // The offset belongs to the host, not to a record, and outlasts this test unless it is set
    // back to 0 at the end.
    HostSetClockOffset(3600 * 24 * 365L);
    time_t device = 0;
    time_t before = time(nullptr);
    DMS_SYSTIME utc;
    // Filled with 0xff so that a part the callback does not write cannot pass for a zero, as in
    // the millisecond check.
    memset(&utc, 0xff, sizeof utc);
    EXPECT_EQ(HostGetDeviceClock(&device, &utc), 0);
    time_t after = time(nullptr);
    // The callback reads the clock somewhere between the two readings, so the device time is at
    // least the earlier plus the offset and at most the later plus the offset. This holds even if
    // a second ticks over in between.
    EXPECT_GE(device - before, 3600 * 24 * 365L);
    EXPECT_LE(device - after, 3600 * 24 * 365L);

    struct tm parts;
    gmtime_r(&device, &parts);
    EXPECT_EQ(utc.year, parts.tm_year + 1900);
    EXPECT_EQ(utc.month, parts.tm_mon + 1);
    EXPECT_EQ(utc.day, parts.tm_mday);
    EXPECT_EQ(utc.hour, parts.tm_hour);
    EXPECT_EQ(utc.minute, parts.tm_min);
    EXPECT_EQ(utc.millisecond, 0);

    HostSetClockOffset(-7200);
    // The UTC parts are optional: a null pointer still yields the time.
    EXPECT_EQ(HostGetDeviceClock(&device, nullptr), 0);
    EXPECT_LE(device, time(nullptr) - 7200);
    // One second of slack, because the clock may tick between the callback and this reading.
    EXPECT_GE(device, time(nullptr) - 7201);
    HostSetClockOffset(0);
}

TEST(HostCharset, ConvertsBothWays) {
    const char gb[] = "\xC4\xE3\xBA\xC3";  // two characters in GB2312
    const char utf8[] = "\xE4\xBD\xA0\xE5\xA5\xBD";
    char out[64];
    memset(out, 'X', sizeof out);
    // The return value is the number of bytes written without the terminator: two characters of
    // two bytes each become two of three bytes.
    EXPECT_EQ(HostConvertCharset("GB2312", "UTF-8", gb, 4, out, 64), 6);
    EXPECT_STREQ(out, utf8);
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", utf8, 6, out, 64), 4);
    EXPECT_STREQ(out, gb);
    // in_len bounds the input, not a NUL
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", "abcdef", 3, out, 64), 3);
    EXPECT_STREQ(out, "abc");
}

// The callers give 64 bytes and rely on a terminated text of at most 63.
TEST(HostCharset, StaysWithinCapacityAndCutsAtWholeCharacters) {
    std::string gb;
    for (int i = 0; i < 40; i++) gb += "\xC4\xE3";  // 40 characters, 120 bytes of UTF-8
    // Larger than the 64 bytes passed as capacity, so the byte at index 64 is a guard that shows a
    // write past the end.
    char out[80];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(HostConvertCharset("GB2312", "UTF-8", gb.data(), (int)gb.size(), out, 64), -1);
    size_t n = strlen(out);
    EXPECT_LE(n, 63u);
    EXPECT_EQ(n % 3, 0u) << "a character was cut";
    // One of the 64 bytes goes to the terminator, and the remaining 63 hold exactly 21 characters
    // of three bytes. The text is cut there and the call still reports -1.
    EXPECT_EQ(n, 63u);
    EXPECT_EQ(out[64], 'X');

    memset(out, 'X', sizeof out);
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", "abc", 3, out, 1), -1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'X');
}

TEST(HostCharset, RefusedInputLeavesATerminatedText) {
    char out[64];
    memset(out, 'X', sizeof out);
    EXPECT_EQ(HostConvertCharset("NO-SUCH-SET", "UTF-8", "abc", 3, out, 64), -1);
    EXPECT_STREQ(out, "");
    memset(out, 'X', sizeof out);
    // What was converted before the bad byte stays in the output, terminated, although the call
    // fails.
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", "ab\xFF", 3, out, 64), -1);  // invalid UTF-8
    EXPECT_STREQ(out, "ab");
    memset(out, 'X', sizeof out);
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", "ab\xE4\xBD", 4, out, 64), -1);  // cut short
    EXPECT_STREQ(out, "ab");
    // The output still holds "ab" from the call before, so an empty text proves that it is cleared
    // for null input too.
    EXPECT_EQ(HostConvertCharset("UTF-8", "GB2312", nullptr, 3, out, 64), -1);
    EXPECT_STREQ(out, "");
}

class HostDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DmsStoreConfig store;
        store.account_password = "test-only";
        DmsStoreInit(store);
        config_.channel_count = 2;
        // These start values differ from what the tests write later, so a reset that restores them
        // can be told from one that does nothing.
        config_.audio_output_level = 40;
        config_.search_domain = "example.test";
        ASSERT_EQ(HostInitDevice(&dc_, &config_), 0);
    }
    void TearDown() override { HostDestroyDevice(&dc_); }

    // Fills a slot directly and keeps the count in step by hand. The slot must be free, since its
    // old address would be overwritten. The address is a heap copy because the sweep releases it
    // with the slot.
    void AddSubscription(int slot, uint32_t id, time_t end) {
        SubscriptionEntry &s = dc_.subscriptions[slot];
        s.id = id;
        s.end_time = (int32_t)end;
        s.consumer_address = strdup("http://127.0.0.1:9/notify");
        s.want_motion = 1;
        dc_.subscription_count++;
    }

    HostConfig config_;
    DeviceContext dc_;
};

TEST_F(HostDeviceTest, InitialisesCallbacksAndStartValues) {
    EXPECT_EQ(dc_.get_device_clock, &HostGetDeviceClock);
    EXPECT_EQ(dc_.convert_charset, &HostConvertCharset);
    EXPECT_EQ(dc_.get_zone_offset, &HostGetZoneOffset);
    EXPECT_EQ(dc_.channel_count, 2);
    EXPECT_EQ(dc_.audio_output_level, 40);
    EXPECT_STREQ(dc_.search_domain, "example.test");
    EXPECT_EQ(dc_.discoverable, 1);
    EXPECT_EQ(dc_.subscription_count, 0);
    // Succeeds only if initialisation left the lock usable and not held.
    EXPECT_EQ(pthread_mutex_trylock(&dc_.subscriptions_lock), 0);
    pthread_mutex_unlock(&dc_.subscriptions_lock);

    DeviceContext other;
    HostConfig odd;
    // Out-of-range settings are adjusted, not refused: no channels becomes one, and a long domain
    // is cut to leave room for the terminator.
    odd.channel_count = 0;
    odd.search_domain = "a-search-domain-longer-than-its-field.test";
    ASSERT_EQ(HostInitDevice(&other, &odd), 0);
    EXPECT_EQ(other.channel_count, 1);
    EXPECT_EQ(strlen(other.search_domain), sizeof other.search_domain - 1);
    HostDestroyDevice(&other);
}

TEST_F(HostDeviceTest, ExpiryFreesOnlySlotsWhoseEndHasPassed) {
    const time_t now = 1700000000;
    AddSubscription(0, 11, now - 1);  // passed
    AddSubscription(3, 12, now);      // ends this second: still live
    AddSubscription(9, 13, now + 60);
    dc_.pull_points[1] = PullPointEntry{21, (int32_t)(now - 5), 7, 8, 1, 1, 1, 0};
    dc_.pull_points[2] = PullPointEntry{22, (int32_t)(now + 5), 0, 0, 1, 0, 0, 1};
    // Id 0 marks a free slot, so its long past end must not be counted as an expiry.
    dc_.pull_points[4] = PullPointEntry{0, (int32_t)(now - 100), 0, 0, 0, 0, 0, 0};

    // Subscription 11 and pull point 21. The return value covers both tables, while
    // subscription_count drops only for the first, from 3 to 2.
    EXPECT_EQ(HostExpireSubscriptions(&dc_, now), 2);
    EXPECT_EQ(dc_.subscriptions[0].id, 0u);
    EXPECT_EQ(dc_.subscriptions[0].consumer_address, nullptr);
    EXPECT_EQ(dc_.subscriptions[3].id, 12u);
    EXPECT_NE(dc_.subscriptions[3].consumer_address, nullptr);
    EXPECT_EQ(dc_.subscriptions[9].id, 13u);
    EXPECT_EQ(dc_.subscription_count, 2);
    EXPECT_EQ(dc_.pull_points[1].id, 0u);
    EXPECT_EQ(dc_.pull_points[1].first_pull_done, 0);
    EXPECT_EQ(dc_.pull_points[1].want_motion, 1);  // wishes stay, as the library leaves them
    EXPECT_EQ(dc_.pull_points[2].id, 22u);

    EXPECT_EQ(HostExpireSubscriptions(&dc_, now), 0);
    // Now subscriptions 12 and 13 and pull point 22 have all ended, the last of them at now + 60.
    EXPECT_EQ(HostExpireSubscriptions(&dc_, now + 61), 3);
    EXPECT_EQ(dc_.subscription_count, 0);
}

TEST_F(HostDeviceTest, ActionIsClearedAfterItIsHandled) {
    dc_.host_action = HOST_ACTION_SCOPES_CHANGED;
    EXPECT_EQ(HostActAfterRequest(&dc_), HOST_ACTION_SCOPES_CHANGED);
    EXPECT_EQ(dc_.host_action, 0);
    EXPECT_EQ(HostActAfterRequest(&dc_), 0);
}

// A reboot drops what was written but never saved.
TEST_F(HostDeviceTest, RebootReloadsTheSavedDeviceState) {
    DMS_ONVIF_CFG cfg;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &cfg), 0);
    cfg.discoverable = 0;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, cfg), 0);
    dc_.discoverable = 0;
    dc_.audio_output_level = 90;

    dc_.host_action = HOST_ACTION_REBOOT;
    EXPECT_EQ(HostActAfterRequest(&dc_), HOST_ACTION_REBOOT);
    EXPECT_EQ(dc_.host_action, 0);
    // Reads the store again over the local copy, so the 1 below comes from the reloaded state.
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &cfg), 0);
    EXPECT_EQ(cfg.discoverable, 1u);
    EXPECT_EQ(dc_.discoverable, 1);
    EXPECT_EQ(dc_.audio_output_level, 90);  // the host keeps its record across a reboot
}

TEST_F(HostDeviceTest, FactoryDefaultsRestoreSettingsAndKeepNetworkWhenSoft) {
    // Added once, outside the loop, so it has to survive both resets.
    AddSubscription(5, 77, time(nullptr) + 60);
    for (int action : {HOST_ACTION_SOFT_RESET, HOST_ACTION_HARD_RESET}) {
        SCOPED_TRACE(action);
        // Everything is changed anew in each pass, because the soft reset has already restored
        // part of it before the hard one runs.
        snprintf(dc_.user_names[1], sizeof dc_.user_names[1], "operator");
        dc_.custom_profile.exists = 1;
        snprintf(dc_.time_zone, sizeof dc_.time_zone, "CST-8");
        dc_.audio_output_level = 90;
        snprintf(dc_.search_domain, sizeof dc_.search_domain, "changed.test");
        dc_.rtsp_enabled = 0;

        dc_.host_action = action;
        EXPECT_EQ(HostActAfterRequest(&dc_), action);
        EXPECT_EQ(dc_.host_action, 0);
        EXPECT_EQ(dc_.user_names[1][0], '\0');
        EXPECT_EQ(dc_.custom_profile.exists, 0);
        EXPECT_STREQ(dc_.time_zone, "");
        EXPECT_EQ(dc_.audio_output_level, 40);
        bool hard = action == HOST_ACTION_HARD_RESET;
        // The search domain and the RTSP switch are what separates the two: a soft reset leaves
        // them as changed, a hard one returns them to their start values.
        EXPECT_STREQ(dc_.search_domain, hard ? "example.test" : "changed.test");
        EXPECT_EQ(dc_.rtsp_enabled, hard ? 1 : 0);
        EXPECT_EQ(dc_.subscriptions[5].id, 77u);  // live subscriptions are not settings
    }
}

}  // namespace
