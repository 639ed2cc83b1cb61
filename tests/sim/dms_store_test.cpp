// The stand-in device-management store: argument checks, saved state across a
// reload (atomic file, whole-file rejection), failure injection, the actions
// that change records, factory defaults, the call log and its printed lines.
#include "sim/dms_store.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/network.h"
#include "frame/dms.h"

namespace {

// Clears padding bytes as well, so the bytes a test sends are the same on each run. T must be a
// plain record that memset may fill.
template <class T> T Zero() {
    T rec;
    memset(&rec, 0, sizeof rec);
    return rec;
}

// Returns the store's result as it is: 0 for success, negative for a refusal. The test of
// malformed calls goes round this helper when it needs another call type.
int Call(uint32_t cmd, int channel, void *rec, int len) {
    return dms_sysnetapi_ioctrl(DMS_CALL_TYPE, cmd, channel, rec, len);
}

// Some records start with header words that the caller fills in before a read. size_word puts
// sizeof(T) in bytes 0 to 3, channel_word the channel in bytes 4 to 7; which are needed depends on
// the record: none for NTP, the size for presets, both for the encoder. The record is zeroed
// first, so what it held before is lost even if the call fails.
template <class T> int Read(uint32_t cmd, int channel, T *rec, bool size_word, bool channel_word) {
    memset(rec, 0, sizeof *rec);
    uint32_t words[2] = {sizeof(T), static_cast<uint32_t>(channel)};
    if (size_word) memcpy(rec, &words[0], 4);
    if (channel_word) memcpy(reinterpret_cast<uint8_t *>(rec) + 4, &words[1], 4);
    return Call(cmd, channel, rec, sizeof(T));
}

// A save carries no record, hence the null pointer and length 0.
int Save() { return Call(DMS_NET_CMD_SAVE_PARAM, 0, nullptr, 0); }

// The check is non-fatal because the function returns a value; after a failed read the caller gets
// the zeroed record.
DMS_NTP_CFG ReadNtp() {
    DMS_NTP_CFG ntp;
    EXPECT_EQ(0, Read(DMS_NET_GET_NTP_CFG, 0, &ntp, false, false));
    return ntp;
}

// Starts from the current record so that only the server name changes. snprintf cuts a long name
// to the field and keeps the terminator. The result is that of the write, which the tests with
// injected failures rely on.
int WriteNtpServer(const char *server) {
    DMS_NTP_CFG ntp = ReadNtp();
    snprintf(ntp.server, sizeof ntp.server, "%s", server);
    return Call(DMS_NET_SET_NTP_CFG, 0, &ntp, sizeof ntp);
}

// The channel goes both into the record and into the call. The raw result is returned because
// several tests expect a refusal.
int SendPtz(int channel, uint32_t command, int32_t parameter, const char *name = "") {
    DMS_PTZ_CONTROL ctl = Zero<DMS_PTZ_CONTROL>();
    ctl.size = sizeof ctl;
    ctl.channel = channel;
    ctl.command = command;
    ctl.parameter = parameter;
    snprintf(ctl.preset_name, sizeof ctl.preset_name, "%s", name);
    return Call(DMS_NET_CMD_PTZ_CONTROL, channel, &ctl, sizeof ctl);
}

// The store is reached through free functions and holds its state for the whole process, so SetUp
// starts it anew for each test, on a directory of the test's own. Tests change config_ and call
// DmsStoreInit again to start it under other conditions.
class DmsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this must be a writable array and
        // not a literal.
        char tmpl[] = "/tmp/dms_store_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir_ = tmpl;
        config_.channel_count = 2;
        config_.wired_address = "127.0.0.1";
        config_.http_port = 18080;
        config_.wireless_address = "127.0.0.2";
        config_.account_name = "operator";
        config_.account_password = "pw-from-test";
        config_.state_path = dir_ + "/state.bin";
        // The path is set but nothing has been saved there yet, which the store reports apart from
        // a file it rejects.
        ASSERT_EQ(DMS_STORE_DEFAULTS_NO_FILE, DmsStoreInit(config_));
    }
    void TearDown() override {
        // rmdir takes only an empty directory, so the files go first. Files() has finished its
        // scan by then, and the deletions don't disturb it.
        for (const std::string &name : Files()) unlink((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    // The names come in the order readdir gives, which is arbitrary: sort before comparing more
    // than one. A directory that can't be opened gives an empty list.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        DIR *d = opendir(dir_.c_str());
        if (!d) return names;
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
        return names;
    }
    std::string dir_;
    DmsStoreConfig config_;
};

TEST_F(DmsStoreTest, FactoryDefaultsFollowTheConfiguration) {
    DMS_NETWORK_CFG net;
    ASSERT_EQ(0, Read(DMS_NET_GET_NETWORK_CFG, 0, &net, false, false));
    EXPECT_STREQ("127.0.0.1", net.ip_address);
    EXPECT_EQ(18080, net.http_port);
    DMS_WIFI_CFG wifi;
    ASSERT_EQ(0, Read(DMS_NET_GET_WIFI_CFG, 0, &wifi, false, false));
    EXPECT_STREQ("127.0.0.2", wifi.ip_address);
    // what a client reads back it can write back: DNS servers SetDNS takes, and
    // no name scope in a slot, beside the one the channel name makes
    for (const char *dns : {net.dns1, net.dns2, wifi.dns}) EXPECT_EQ(CheckIPv4Address(dns), 1) << dns;
    DMS_ONVIF_CFG onvif;
    ASSERT_EQ(0, Read(DMS_NET_GET_ONVIF_CFG, 0, &onvif, true, false));
    // rfind with position 0 can match only at the start, so this asks whether the slot begins with
    // "name" and doesn't search the rest.
    for (const auto &slot : onvif.scopes) EXPECT_NE(std::string(slot).rfind("name", 0), 0u) << slot;
    DMS_USER_CFG user;
    ASSERT_EQ(0, Read(DMS_NET_GET_USER_CFG, 0, &user, false, false));
    EXPECT_NE(0u, user.authentication);
    EXPECT_STREQ("operator", user.name);
    EXPECT_STREQ("pw-from-test", user.password);

    for (int ch = 0; ch < 2; ch++) {
        DMS_ENCODER_CFG enc;
        ASSERT_EQ(0, Read(DMS_NET_GET_ENCODER_CFG, ch, &enc, true, true));
        EXPECT_EQ((uint32_t)ch, enc.channel);
        EXPECT_EQ(96u, enc.main_stream.codec);
        EXPECT_EQ(1920, enc.main_stream.width);
        EXPECT_EQ(1080, enc.main_stream.height);
        EXPECT_EQ(4096000u, enc.main_stream.bit_rate);
        EXPECT_EQ(50u, enc.main_stream.gop);
        EXPECT_EQ(640, enc.sub_stream.width);
        EXPECT_EQ(360, enc.sub_stream.height);
    }
    DMS_ENCODER_CFG enc;
    // Channels count from 0, so 2 is the first one past the end.
    EXPECT_LT(Read(DMS_NET_GET_ENCODER_CFG, 2, &enc, true, true), 0) << "only two channels";

    DMS_ALL_PRESET presets;
    ASSERT_EQ(0, Read(DMS_NET_GET_ALL_PRESET, 1, &presets, true, false));
    EXPECT_EQ(0, presets.count);
}

TEST_F(DmsStoreTest, RejectsMalformedCallsWithoutTouchingMemory) {
    // length_delta is added to the command's proper length, so a row for a known command has one
    // thing wrong and its refusal has one cause.
    struct Case {
        const char *what;
        int type;
        uint32_t cmd;
        int channel;
        int length_delta;
    } cases[] = {
        {"unknown command", 1, 0x20001, 0, 0},
        {"wrong type", 2, DMS_NET_GET_NTP_CFG, 0, 0},
        {"short length", 1, DMS_NET_GET_NTP_CFG, 0, -1},
        {"long length", 1, DMS_NET_GET_NTP_CFG, 0, +1},
        {"device-wide record on channel 1", 1, DMS_NET_GET_NTP_CFG, 1, 0},
        {"negative channel", 1, DMS_NET_GET_COLOR_CFG, -1, 0},
        {"channel past the count", 1, DMS_NET_GET_COLOR_CFG, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DmsCommandInfo *info = DmsCommandFind(c.cmd);
        // An unknown command has no entry to take a length from and gets a fixed one.
        int length = (info ? (int)info->length : 84) + c.length_delta;
        // The 64 bytes beyond the stated length catch a write past the end; the fill pattern shows
        // up any write inside it. After the refusal the whole buffer must still hold 0xA5.
        std::vector<uint8_t> buf(length + 64, 0xA5);
        EXPECT_LT(dms_sysnetapi_ioctrl(c.type, c.cmd, c.channel, buf.data(), length), 0);
        for (uint8_t b : buf) ASSERT_EQ(0xA5, b);
    }
    // a write whose size word disagrees with its length is refused
    DMS_COLOR_CFG color;
    ASSERT_EQ(0, Read(DMS_NET_GET_COLOR_CFG, 0, &color, true, true));
    // The length passed to the call stays right, so the refusal comes from the size word alone.
    color.size = 31;
    EXPECT_LT(Call(DMS_NET_SET_COLOR_CFG, 0, &color, sizeof color), 0);
    EXPECT_LT(Call(DMS_NET_CMD_SAVE_PARAM, 0, nullptr, 4), 0);
}

TEST_F(DmsStoreTest, ReloadLosesUnsavedWritesAndKeepsSavedOnes) {
    ASSERT_EQ(0, WriteNtpServer("saved.example"));
    ASSERT_EQ(0, Save());
    ASSERT_EQ(0, WriteNtpServer("unsaved.example"));
    // Shows that the second write did take effect in memory; without this the reload below could
    // pass with nothing to undo.
    EXPECT_STREQ("unsaved.example", ReadNtp().server);

    EXPECT_EQ(DMS_STORE_LOADED, DmsStoreReload());
    EXPECT_STREQ("saved.example", ReadNtp().server);

    // a fresh start on the same file sees it too, and no temporary file is left behind
    EXPECT_EQ(DMS_STORE_LOADED, DmsStoreInit(config_));
    EXPECT_STREQ("saved.example", ReadNtp().server);
    EXPECT_EQ(std::vector<std::string>{"state.bin"}, Files());
}

// The code decides the size, unless the size sent is already one of the code's forms. Code 6 turns
// 1920x1080 into 1280x720; code 1 turns it into 704x576 but leaves 720x480 alone; code 99 is
// unknown and 1234x567 stays.
TEST_F(DmsStoreTest, WrittenResolutionCodeSetsTheStreamSize) {
    const struct {
        uint32_t code;
        uint16_t width, height;  // before the write
        uint16_t want_width, want_height;
    } cases[] = {
        {6, 1920, 1080, 1280, 720},
        {1, 1920, 1080, 704, 576},  // a code of two sizes: PAL first
        {1, 720, 480, 720, 480},    // a size that is a form of the code stays
        {12, 1920, 1080, 1920, 1080},
        {99, 1234, 567, 1234, 567},  // a code the firmware lacks changes nothing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        DMS_ENCODER_CFG enc;
        ASSERT_EQ(0, Read(DMS_NET_GET_ENCODER_CFG, 1, &enc, true, true));
        // Only the sub stream of a record just read is changed, so the other fields are ones the
        // store itself gave out.
        enc.sub_stream.resolution_code = c.code;
        enc.sub_stream.width = c.width;
        enc.sub_stream.height = c.height;
        ASSERT_EQ(0, Call(DMS_NET_SET_ENCODER_CFG, 1, &enc, sizeof enc));
        DMS_ENCODER_CFG back;
        ASSERT_EQ(0, Read(DMS_NET_GET_ENCODER_CFG, 1, &back, true, true));
        // The code is stored as sent, even 99, which has no size.
        EXPECT_EQ(c.code, back.sub_stream.resolution_code);
        EXPECT_EQ(c.want_width, back.sub_stream.width);
        EXPECT_EQ(c.want_height, back.sub_stream.height);
        // The main stream must not follow a change to the sub stream.
        EXPECT_EQ(1920, back.main_stream.width);
    }
}

TEST_F(DmsStoreTest, MemoryOnlyStoreKeepsSavedStateAcrossReload) {
    // Without a path the store keeps its saved state in memory. Init then answers FRESH, while a
    // reload after a save answers LOADED just as with a file.
    config_.state_path.clear();
    EXPECT_EQ(DMS_STORE_FRESH, DmsStoreInit(config_));
    ASSERT_EQ(0, WriteNtpServer("saved.example"));
    ASSERT_EQ(0, Save());
    ASSERT_EQ(0, WriteNtpServer("unsaved.example"));
    EXPECT_EQ(DMS_STORE_LOADED, DmsStoreReload());
    EXPECT_STREQ("saved.example", ReadNtp().server);
    EXPECT_TRUE(Files().empty());
}

TEST_F(DmsStoreTest, DamagedStateFileIsRejectedWhole) {
    // Taken before the first write, so it is the factory value. After a rejected load the store
    // must hold this one, neither the saved name nor the one in memory before.
    const std::string default_server = ReadNtp().server;
    ASSERT_EQ(0, WriteNtpServer("saved.example"));
    ASSERT_EQ(0, Save());
    std::string path = config_.state_path;
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::vector<char> good;
    // c is an int so that EOF stays apart from a data byte of 0xFF.
    for (int c; (c = fgetc(f)) != EOF;) good.push_back((char)c);
    fclose(f);

    // Four variants of the good file: the last byte missing, a zero byte added, one bit changed in
    // the middle byte, and no bytes at all. Each must be refused as a whole, with no part of it
    // taken over.
    struct Damage {
        const char *what;
        std::vector<char> bytes;
    } damages[] = {
        {"truncated", std::vector<char>(good.begin(), good.end() - 1)},
        {"extended", [&] { auto b = good; b.push_back(0); return b; }()},
        {"one byte flipped", [&] { auto b = good; b[b.size() / 2] ^= 0x40; return b; }()},
        {"empty", {}},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        FILE *w = fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, w);
        // An empty vector may have a null data pointer, which fwrite must not be given; opening
        // with "wb" has already emptied the file.
        if (!d.bytes.empty()) fwrite(d.bytes.data(), 1, d.bytes.size(), w);
        fclose(w);
        EXPECT_EQ(DMS_STORE_DEFAULTS_REJECTED, DmsStoreReload());
        EXPECT_EQ(default_server, ReadNtp().server);
    }

    // a file written for another channel count is not taken over either
    FILE *w = fopen(path.c_str(), "wb");
    // The undamaged bytes go back first, so that the channel count, 3 against the 2 it was written
    // with, is the one reason left to reject it.
    fwrite(good.data(), 1, good.size(), w);
    fclose(w);
    config_.channel_count = 3;
    EXPECT_EQ(DMS_STORE_DEFAULTS_REJECTED, DmsStoreInit(config_));
}

// A save killed between its temporary file and the rename leaves the file
// behind; the next load removes exactly those, and takes the state file.
TEST_F(DmsStoreTest, TemporaryFilesOfInterruptedSavesAreRemovedOnLoad) {
    ASSERT_EQ(0, WriteNtpServer("saved.example"));
    ASSERT_EQ(0, Save());
    // A leftover is the state file's name, a dot and exactly six letters or digits. The second
    // list misses that by one detail at a time: five characters, seven, a hyphen, no dot, another
    // base name. Those must survive the load.
    const char *leftovers[] = {"state.bin.a1B2c3", "state.bin.ZZZZZZ", "state.bin.000000"};
    const char *others[] = {"state.bin.a1B2c", "state.bin.a1B2c3d", "state.bin.a1-2c3", "state.binXa1B2c3",
                            "other.bin.a1B2c3", "state.bin"};
    for (const char *name : leftovers) {
        FILE *f = fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fputs("half a save", f);
        fclose(f);
    }
    for (const char *name : others) {
        // Opening it with "wb" would empty the saved state, and the load below would then be
        // rejected.
        if (strcmp(name, "state.bin") == 0) continue;  // the saved one
        FILE *f = fopen((dir_ + "/" + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fclose(f);
    }
    // Both ways of loading must clean up. The first round removes all three leftovers; the end of
    // the loop body puts one back so that the second has something to remove.
    for (bool reload : {true, false}) {
        SCOPED_TRACE(reload ? "reload" : "init");
        EXPECT_EQ(DMS_STORE_LOADED, reload ? DmsStoreReload() : DmsStoreInit(config_));
        EXPECT_EQ(std::string("saved.example"), ReadNtp().server);
        std::vector<std::string> files = Files();
        // Both lists are sorted because the directory order is arbitrary.
        std::sort(files.begin(), files.end());
        std::vector<std::string> expected(std::begin(others), std::end(others));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
        FILE *f = fopen((dir_ + "/" + leftovers[0]).c_str(), "wb");  // and once more for the next load
        ASSERT_NE(nullptr, f);
        fclose(f);
    }
}

TEST_F(DmsStoreTest, SaveThatCannotWriteReportsFailure) {
    // The folder doesn't exist, so no file can be created in it. Writes still succeed, as they
    // change memory; it is the save that reports the failure.
    config_.state_path = dir_ + "/missing-folder/state.bin";
    DmsStoreInit(config_);
    ASSERT_EQ(0, WriteNtpServer("saved.example"));
    EXPECT_LT(Save(), 0);
}

TEST_F(DmsStoreTest, InjectedFailuresChangeNothingAndAreCleared) {
    // The last argument limits the failure to one call. WriteNtpServer reads before it writes, and
    // as only the set command is made to fail, the -7 comes from the write.
    DmsStoreFailCommand(DMS_NET_SET_NTP_CFG, -7, 1);
    EXPECT_EQ(-7, WriteNtpServer("first.example"));
    EXPECT_STRNE("first.example", ReadNtp().server);
    EXPECT_EQ(0, WriteNtpServer("second.example")) << "a one-shot failure is used up";

    DmsStoreFailCommand(DMS_NET_GET_NTP_CFG, -3);
    DMS_NTP_CFG ntp;
    // Filled by hand and sent through Call, because Read would zero the record and hide whether
    // the failed call touched it.
    memset(&ntp, 0x5A, sizeof ntp);
    EXPECT_EQ(-3, Call(DMS_NET_GET_NTP_CFG, 0, &ntp, sizeof ntp));
    EXPECT_EQ(0x5A, (uint8_t)ntp.server[0]) << "a failed read leaves the record as prepared";
    // Given no count, the failure repeats until it is cleared, here by the new Init.
    EXPECT_EQ(-3, Call(DMS_NET_GET_NTP_CFG, 0, &ntp, sizeof ntp));

    DmsStoreInit(config_);
    EXPECT_EQ(0, Call(DMS_NET_GET_NTP_CFG, 0, &ntp, sizeof ntp));
}

TEST_F(DmsStoreTest, PresetsFollowSetAndClearAndSurviveReload) {
    // Longer than a name field: 63 characters come back.
    std::string long_name(80, 'n');
    ASSERT_EQ(0, SendPtz(1, DMS_PTZ_CMD_SET_PRESET, 5, "door"));
    ASSERT_EQ(0, SendPtz(1, DMS_PTZ_CMD_SET_PRESET, 9, long_name.c_str()));
    ASSERT_EQ(0, SendPtz(1, DMS_PTZ_CMD_SET_PRESET, 5, "gate"));  // renames, no second entry
    EXPECT_LT(SendPtz(1, DMS_PTZ_CMD_SET_PRESET, 256), 0);

    DmsStoreReload();  // presets are kept by the PTZ unit without a save
    DMS_ALL_PRESET p;
    ASSERT_EQ(0, Read(DMS_NET_GET_ALL_PRESET, 1, &p, true, false));
    // Fatal, because the lines below index the entries. Number 5 was set twice and still takes one
    // entry, under its newer name.
    ASSERT_EQ(2, p.count);
    EXPECT_EQ(5u, p.numbers[0]);
    EXPECT_STREQ("gate", p.names[0]);
    EXPECT_EQ(9u, p.numbers[1]);
    EXPECT_EQ(std::string(63, 'n'), p.names[1]);
    ASSERT_EQ(0, Read(DMS_NET_GET_ALL_PRESET, 0, &p, true, false));
    EXPECT_EQ(0, p.count) << "presets are per channel";

    ASSERT_EQ(0, SendPtz(1, DMS_PTZ_CMD_CLEAR_PRESET, 5));
    // The preset is already gone, and clearing one that doesn't exist is an error.
    EXPECT_LT(SendPtz(1, DMS_PTZ_CMD_CLEAR_PRESET, 5), 0);
    ASSERT_EQ(0, Read(DMS_NET_GET_ALL_PRESET, 1, &p, true, false));
    ASSERT_EQ(1, p.count);
    // The remaining preset has moved up to the first entry, so an index doesn't stay with its
    // preset.
    EXPECT_EQ(9u, p.numbers[0]);
}

TEST_F(DmsStoreTest, ActionsUpdateTheirRecordsAndAreLogged) {
    DMS_IMAGE_ITEM item = Zero<DMS_IMAGE_ITEM>();
    item.size = sizeof item;
    // The record names the channel for this command: the calls below pass channel 0, yet the
    // change is read back from channel 1.
    item.channel = 1;
    item.item = DMS_IMAGE_ITEM_WDR_MODE;
    item.one = 1;
    item.value = 1;
    ASSERT_EQ(0, Call(DMS_NET_SET_IMAGE_ITEM, 0, &item, sizeof item));
    item.item = DMS_IMAGE_ITEM_WDR_LEVEL;
    item.value = 77;
    ASSERT_EQ(0, Call(DMS_NET_SET_IMAGE_ITEM, 0, &item, sizeof item));
    DMS_IMAGE_CFG image;
    ASSERT_EQ(0, Read(DMS_NET_GET_IMAGE_CFG, 1, &image, true, true));
    EXPECT_EQ(1u, image.wdr);
    EXPECT_EQ(77u, image.wdr_level);

    // The fourth value is the day, so this is 14 March 2021, 15:09:26.
    DMS_SYSTIME t = {2021, 3, 0, 14, 15, 9, 26, 0};
    ASSERT_EQ(0, Call(DMS_NET_CMD_SET_SYSTIME, 0, &t, sizeof t));
    DMS_SYSTIME now;
    ASSERT_EQ(0, Read(DMS_NET_CMD_GET_SYSTIME, 0, &now, false, false));
    EXPECT_EQ(2021, now.year);
    EXPECT_EQ(3, now.month);
    EXPECT_EQ(14, now.day);
    EXPECT_EQ(15, now.hour);
    EXPECT_EQ(9, now.minute);
    // The clock runs on after being set, so the second may be later than 26. The minute check
    // above has 34 seconds before it would turn to 10.
    EXPECT_LE(26, now.second);
    // 31 February must be refused, not carried over into March.
    DMS_SYSTIME bad = {2021, 2, 0, 31, 0, 0, 0, 0};
    EXPECT_LT(Call(DMS_NET_CMD_SET_SYSTIME, 0, &bad, sizeof bad), 0);

    DMS_CRUISE_INFO tour = Zero<DMS_CRUISE_INFO>();
    tour.index = 3;
    tour.created = 1;
    tour.count = 1;
    // The second value is the preset the tour goes to, as the read below confirms.
    tour.points[0] = {0, 9, 10, 4};
    ASSERT_EQ(0, Call(DMS_NET_SET_CRUISE_INFO, 0, &tour, sizeof tour));
    ASSERT_EQ(0, SendPtz(0, DMS_PTZ_CMD_START_CRUISE, 3));
    // Tour 2 was never filled. The refusal must also leave tour 3 running, which is checked below.
    EXPECT_LT(SendPtz(0, DMS_PTZ_CMD_START_CRUISE, 2), 0) << "an empty tour cannot run";
    DMS_CRUISE_CFG cruise;
    ASSERT_EQ(0, Read(DMS_NET_GET_CRUISE_CFG, 0, &cruise, true, true));
    EXPECT_EQ(1, cruise.tours[3].count);
    EXPECT_EQ(9, cruise.tours[3].points[0].preset);
    EXPECT_NE(0, cruise.touring);
    EXPECT_EQ(3, cruise.running_tour);

    std::vector<DmsStoreCall> actions = DmsStoreActions();
    // Two image items, the clock, the tour and its start make five. The reads are not in this log,
    // nor are the refused date and the refused start of tour 2.
    ASSERT_EQ(5u, actions.size()) << "failed actions are not in the action log";
    EXPECT_EQ(DMS_NET_SET_IMAGE_ITEM, actions[0].command);
    EXPECT_EQ(DMS_NET_CMD_PTZ_CONTROL, actions[4].command);
    // The size is checked first because memcpy takes a full record out of the logged bytes.
    ASSERT_EQ(sizeof(DMS_PTZ_CONTROL), actions[4].sent.size());
    DMS_PTZ_CONTROL sent;
    memcpy(&sent, actions[4].sent.data(), sizeof sent);
    EXPECT_EQ((uint32_t)DMS_PTZ_CMD_START_CRUISE, sent.command);
    EXPECT_EQ(3, sent.parameter);

    // past 2038 only a 64-bit clock is set; a 32-bit one refuses and keeps its time
    DMS_SYSTIME y2040 = {2040, 6, 0, 1, 0, 0, 0, 0};
    // Comes after the action log was examined, since a successful set would add to it.
    int set_2040 = Call(DMS_NET_CMD_SET_SYSTIME, 0, &y2040, sizeof y2040);
    ASSERT_EQ(0, Read(DMS_NET_CMD_GET_SYSTIME, 0, &now, false, false));
    EXPECT_EQ(sizeof(time_t) == 8 ? 0 : -1, set_2040);
    EXPECT_EQ(sizeof(time_t) == 8 ? 2040 : 2021, now.year);
}

TEST_F(DmsStoreTest, FactoryDefaultSoftKeepsNetworkHardDoesNot) {
    DMS_NETWORK_CFG net;
    ASSERT_EQ(0, Read(DMS_NET_GET_NETWORK_CFG, 0, &net, false, false));
    // One network and one NTP change are made, so that the soft reset has something to keep and
    // something to undo.
    snprintf(net.ip_address, sizeof net.ip_address, "10.1.2.3");
    ASSERT_EQ(0, Call(DMS_NET_SET_NETWORK_CFG, 0, &net, sizeof net));
    ASSERT_EQ(0, WriteNtpServer("changed.example"));
    const std::string default_server = "pool.ntp.org";

    ASSERT_EQ(0, DmsStoreFactoryDefault(false));
    // No Save() was called, so values that survive this reload must have been saved by the reset
    // itself.
    DmsStoreReload();  // the reset is saved
    ASSERT_EQ(0, Read(DMS_NET_GET_NETWORK_CFG, 0, &net, false, false));
    EXPECT_STREQ("10.1.2.3", net.ip_address);
    EXPECT_EQ(default_server, ReadNtp().server);

    // The hard reset takes the network record back too, to the address the configuration gave.
    ASSERT_EQ(0, DmsStoreFactoryDefault(true));
    ASSERT_EQ(0, Read(DMS_NET_GET_NETWORK_CFG, 0, &net, false, false));
    EXPECT_STREQ("127.0.0.1", net.ip_address);
}

TEST_F(DmsStoreTest, CallLogAndPrintedLinesNeverCarryTheAnswer) {
    // Leaves the log with just the one read that follows.
    DmsStoreClearCalls();
    testing::internal::CaptureStdout();
    DMS_USER_CFG user;
    ASSERT_EQ(0, Read(DMS_NET_GET_USER_CFG, 0, &user, false, false));
    std::string out = testing::internal::GetCapturedStdout();
    // An exact match of the whole output, so a name or password printed anywhere would fail it.
    EXPECT_EQ("dms: DMS_NET_GET_USER_CFG channel 0 result 0\n", out);
    std::vector<DmsStoreCall> calls = DmsStoreCalls();
    ASSERT_EQ(1u, calls.size());
    // This read sets no header words, so what was sent is all zeros. Had the log kept the buffer
    // after the call, it would hold the account.
    EXPECT_EQ(std::vector<uint8_t>(sizeof user, 0), calls[0].sent) << "the bytes sent, not the answer";
}

TEST_F(DmsStoreTest, ConcurrentCallersSeeWholeRecords) {
    // Two threads work on each channel, and each write gives both fields the same number. They may
    // overwrite one another between a read and a write, but a whole record still has equal fields;
    // a mix of two writes could show different ones. The first round needs the defaults to be
    // equal as well.
    auto worker = [](int channel) {
        for (int i = 0; i < 300; i++) {
            DMS_COLOR_CFG c;
            ASSERT_EQ(0, Read(DMS_NET_GET_COLOR_CFG, channel, &c, true, true));
            ASSERT_EQ(c.saturation, c.contrast);  // written together below
            c.saturation = c.contrast = (uint32_t)i;
            ASSERT_EQ(0, Call(DMS_NET_SET_COLOR_CFG, channel, &c, sizeof c));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(worker, t % 2);
    for (std::thread &t : threads) t.join();
}

// The threaded library tests rely on this: a delayed call has done its work
// when it starts waiting, and other callers go on meanwhile. The bounds are
// the delay's, far beyond what a store call takes even on a busy machine.
TEST_F(DmsStoreTest, DelayedCommandAnswersLateWithoutHoldingTheStore) {
    using Clock = std::chrono::steady_clock;
    const int kDelayMs = 500;
    auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    DmsStoreDelayCommand(DMS_NET_GET_COLOR_CFG, kDelayMs);
    // Taken before the thread starts, so the time measured can't come out shorter than the delay
    // itself.
    Clock::time_point start = Clock::now();
    // Written by the thread and read after join, which orders the two.
    long slow_ms = 0;
    std::thread slow([&] {
        DMS_COLOR_CFG c;
        EXPECT_EQ(0, Read(DMS_NET_GET_COLOR_CFG, 0, &c, true, true));
        slow_ms = ms_since(start);
    });
    while (DmsStoreCalls().empty() && ms_since(start) < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The polling above ends when the slow call appears in the log, so it relies on a log that is
    // empty after SetUp. The 30 seconds keep a call that is never logged from hanging the test.
    EXPECT_EQ(DmsStoreCalls().size(), 1u) << "logged before the wait";
    Clock::time_point logged = Clock::now();
    DMS_NTP_CFG ntp;
    EXPECT_EQ(0, Read(DMS_NET_GET_NTP_CFG, 0, &ntp, false, false));
    // held up, it would have waited out the rest of the delay
    EXPECT_LT(ms_since(logged), kDelayMs / 2) << "another caller was held up";
    slow.join();
    EXPECT_GE(slow_ms, kDelayMs);

    // A delay of 0 removes the earlier one, and the same read must then finish sooner than the old
    // delay.
    DmsStoreDelayCommand(DMS_NET_GET_COLOR_CFG, 0);
    start = Clock::now();
    DMS_COLOR_CFG c;
    EXPECT_EQ(0, Read(DMS_NET_GET_COLOR_CFG, 0, &c, true, true));
    EXPECT_LT(ms_since(start), kDelayMs) << "the delay was not removed";
}

}  // namespace
