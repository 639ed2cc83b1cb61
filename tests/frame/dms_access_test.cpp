// Record access over the stand-in store: what goes out on the wire (zero-fill,
// size and channel words, call channel), and the read-modify-write rule: no
// write after a failed read or an abort, the save that the table names.
#include "frame/dms_access.h"

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "sim/dms_store.h"

namespace {

// Copies through memcpy, so the offset needs no alignment. A buffer that ends before at + 4 gives
// 0, the same as a real zero word, so a caller that expects 0 has to check the length first.
uint32_t WordAt(const std::vector<uint8_t> &bytes, size_t at) {
    uint32_t v = 0;
    if (bytes.size() >= at + 4) memcpy(&v, bytes.data() + at, 4);
    return v;
}

class DmsAccessTest : public ::testing::Test {
protected:
    // Four channels make 0 to 3 valid, and the cases below go up to channel 3.
    void SetUp() override {
        DmsStoreConfig config;
        config.channel_count = 4;
        DmsStoreInit(config);
    }
    static std::vector<DmsStoreCall> Calls() { return DmsStoreCalls(); }
};

TEST_F(DmsAccessTest, ReadPreparesTheRecordFromTheTable) {
    struct Case {
        uint32_t cmd;
        int channel;
        int call_channel;
        uint32_t size_word;     // 0: none
        uint32_t channel_word;  // expected bytes 4..7 as sent
    } cases[] = {
        {DMS_NET_GET_ENCODER_CFG, 3, 3, 264, 3},
        {DMS_NET_GET_DEVICE_INFO, 2, 0, 168, 0},  // device-wide: always channel 0
        {DMS_NET_GET_NTP_CFG, 0, 0, 0, 0},
        {DMS_NET_GET_ALL_PRESET, 2, 2, 17348, 2},  // u16 channel, count stays 0
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(DmsCommandName(c.cmd));
        const DmsCommandInfo *info = DmsCommandFind(c.cmd);
        // The buffer starts dirty, so a byte that DmsRead fails to clear before the call shows up
        // as 0xEE in the sent copy.
        std::vector<uint8_t> rec(info->length, 0xEE);
        DmsStoreClearCalls();
        ASSERT_EQ(0, DmsRead(c.cmd, c.channel, rec.data(), rec.size()));
        std::vector<DmsStoreCall> calls = Calls();
        ASSERT_EQ(1u, calls.size());
        // The channel of the call can differ from the one the caller gave: device info is asked
        // for on channel 2 but goes out on 0.
        EXPECT_EQ(c.call_channel, calls[0].channel);
        EXPECT_EQ((int)info->length, calls[0].length);
        const std::vector<uint8_t> &sent = calls[0].sent;
        ASSERT_EQ(info->length, sent.size());
        EXPECT_EQ(c.size_word, WordAt(sent, 0));
        // For the preset list the word spans the 16-bit channel and the two bytes after it, so on
        // a little-endian host channel 2 with a zero count reads as 2.
        EXPECT_EQ(c.channel_word, WordAt(sent, 4));
        for (size_t i = 8; i < sent.size(); i++) ASSERT_EQ(0, sent[i]) << "byte " << i;
    }
}

TEST_F(DmsAccessTest, MisfitRecordIsRefusedWithoutACall) {
    DMS_NTP_CFG ntp;
    DmsStoreClearCalls();
    // One byte short is enough to be refused; the size must match the table.
    EXPECT_EQ(-1, DmsRead(DMS_NET_GET_NTP_CFG, 0, &ntp, sizeof ntp - 1));
    EXPECT_EQ(-1, DmsRead(DMS_NET_SET_NTP_CFG, 0, &ntp));  // a write code is not a read
    // The size is the one of the color record, which leaves the negative channel as the reason to
    // refuse.
    EXPECT_EQ(-1, DmsRead(DMS_NET_GET_COLOR_CFG, -1, &ntp, sizeof(DMS_COLOR_CFG)));
    // A bare nullptr carries no type, so the record type that gives the size has to be named.
    EXPECT_EQ(-1, DmsRead<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0, nullptr));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DmsAccessTest, ActionCarriesChannelInRecordWhenTheCallIsDeviceWide) {
    DMS_IMAGE_ITEM item;
    memset(&item, 0, sizeof item);
    item.item = DMS_IMAGE_ITEM_WDR_LEVEL;
    item.one = 1;
    item.value = 40;
    DmsStoreClearCalls();
    // The item was zeroed and its size and channel never set, so the 24 and the 2 found in the
    // sent record were filled in by DmsAction.
    ASSERT_EQ(0, DmsAction(DMS_NET_SET_IMAGE_ITEM, 2, &item));
    std::vector<DmsStoreCall> calls = Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(0, calls[0].channel);
    EXPECT_EQ(24u, WordAt(calls[0].sent, 0));
    EXPECT_EQ(2u, WordAt(calls[0].sent, 4));
}

TEST_F(DmsAccessTest, UpdateWritesTheNextCodeAndSavesByTheTable) {
    struct Case {
        uint32_t read;
        int channel;
        // When this is false no save call is expected, and save_channel is not looked at.
        bool saves;
        int save_channel;
    } cases[] = {
        {DMS_NET_GET_NETWORK_CFG, 0, true, 0},
        {DMS_NET_GET_MOTION_CFG, 3, true, 3},
        {DMS_NET_GET_ENCODER_CFG, 2, true, 0},  // video settings save on channel 0
        {DMS_NET_GET_COLOR_CFG, 1, false, 0},
        {DMS_NET_GET_ZONE_CFG, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(DmsCommandName(c.read));
        DmsStoreClearCalls();
        std::vector<uint8_t> before(DmsCommandFind(c.read)->length);
        // Taken before the update as the base for the expected record. The exact call counts below
        // hold only because a peek is not recorded as a call.
        ASSERT_EQ(0, DmsStorePeek(c.read, c.channel, before.data(), before.size()));
        int result = 0;
        // Flipping a bit changes the record whatever the store held, and the last byte exists in
        // every record type. The lambda returns nothing, which DmsUpdate takes as consent to
        // write.
        auto touch_last = [](auto &rec) { reinterpret_cast<uint8_t *>(&rec)[sizeof rec - 1] ^= 1; };
        // The record type is a template argument and cannot come from the table at run time. A new
        // case without a branch here leaves result at 0 and then fails on the call count, since
        // nothing was sent.
        switch (c.read) {
        case DMS_NET_GET_NETWORK_CFG: result = DmsUpdate<DMS_NETWORK_CFG>(c.read, c.channel, touch_last); break;
        case DMS_NET_GET_MOTION_CFG: result = DmsUpdate<DMS_MOTION_CFG>(c.read, c.channel, touch_last); break;
        case DMS_NET_GET_ENCODER_CFG: result = DmsUpdate<DMS_ENCODER_CFG>(c.read, c.channel, touch_last); break;
        case DMS_NET_GET_COLOR_CFG: result = DmsUpdate<DMS_COLOR_CFG>(c.read, c.channel, touch_last); break;
        case DMS_NET_GET_ZONE_CFG: result = DmsUpdate<DMS_ZONE_CFG>(c.read, c.channel, touch_last); break;
        }
        ASSERT_EQ(0, result);
        std::vector<DmsStoreCall> calls = Calls();
        // The calls are read, write and, where the table asks for it, save, in that order.
        ASSERT_EQ(c.saves ? 3u : 2u, calls.size());
        // For these records the write code is the read code plus one.
        EXPECT_EQ(c.read + 1, calls[1].command);
        EXPECT_EQ(c.channel, calls[1].channel);
        // the whole record goes back, only the caller's field changed
        std::vector<uint8_t> expected = before;
        expected.back() ^= 1;
        EXPECT_EQ(expected, calls[1].sent);
        if (c.saves) {
            EXPECT_EQ(DMS_NET_CMD_SAVE_PARAM, calls[2].command);
            EXPECT_EQ(c.save_channel, calls[2].channel);
        }
    }
}

TEST_F(DmsAccessTest, UpdateNeverWritesAfterFailedReadOrAbort) {
    int fn_calls = 0;
    // The store's -5 does not reach the caller: a failed read comes back as -1, while the failed
    // write further down returns its own -4.
    DmsStoreFailCommand(DMS_NET_GET_NETWORK_CFG, -5);
    DmsStoreClearCalls();
    EXPECT_EQ(-1, DmsUpdate<DMS_NETWORK_CFG>(DMS_NET_GET_NETWORK_CFG, 0, [&](DMS_NETWORK_CFG &) {
                  fn_calls++;
              }));
    EXPECT_EQ(0, fn_calls);
    ASSERT_EQ(1u, Calls().size()) << "only the read went out";
    DmsStoreClearFailures();

    DmsStoreClearCalls();
    // A nonzero result from the function stops the update and becomes the result of DmsUpdate, so
    // the changed time_source stays in the local record.
    EXPECT_EQ(7, DmsUpdate<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0, [](DMS_NTP_CFG &ntp) {
                  ntp.time_source = 1;
                  return 7;
              }));
    ASSERT_EQ(1u, Calls().size()) << "an aborting fn writes nothing";

    // a failed write is reported and no save follows it
    DmsStoreFailCommand(DMS_NET_SET_NTP_CFG, -4);
    DmsStoreClearCalls();
    EXPECT_EQ(-4, DmsUpdate<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0, [](DMS_NTP_CFG &) { return 0; }));
    // Here the read succeeded and the refused write was attempted, hence two calls; a third would
    // be the save.
    ASSERT_EQ(2u, Calls().size());
}

TEST_F(DmsAccessTest, SaveRuleCanBeOverriddenByTheCaller) {
    DmsStoreClearCalls();
    ASSERT_EQ(0, DmsUpdate<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0, DMS_SAVE_NONE, [](DMS_NTP_CFG &) {}));
    EXPECT_EQ(2u, Calls().size());

    DmsStoreClearCalls();
    // By the table this record saves on channel 0, as the update test shows; the override moves
    // the save to the channel of the call, 1.
    ASSERT_EQ(0, DmsUpdate<DMS_ENCODER_CFG>(DMS_NET_GET_ENCODER_CFG, 1, DMS_SAVE_ON_CHANNEL,
                                            [](DMS_ENCODER_CFG &e) { e.main_stream.audio_codec = DMS_AUDIO_G726; }));
    std::vector<DmsStoreCall> calls = Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(1, calls[2].channel);
    DMS_ENCODER_CFG stored;
    // Peeking with the read code shows that the write landed in the record a later read returns.
    ASSERT_EQ(0, DmsStorePeek(DMS_NET_GET_ENCODER_CFG, 1, &stored));
    EXPECT_EQ(DMS_AUDIO_G726, stored.main_stream.audio_codec);
}

}  // namespace
