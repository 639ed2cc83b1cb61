// Stand-in device-management component. Records live in a working map keyed by
// (reading command, channel); the save command copies the persisted ones into
// the saved map and writes them to the state file: header, records in command
// table order, CRC-32, replaced by rename so a crash leaves the old file or the
// new one. A file of the wrong size, version, channel count or checksum is
// rejected as a whole. A save cut short leaves its temporary file beside the
// state file; loading removes such files. One mutex guards everything; host
// threads call at once.
// The folder listing must work on a 32-bit target over a 64-bit file system.
#define _FILE_OFFSET_BITS 64
#include "sim/dms_store.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "frame/dms.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Key = std::pair<uint32_t, int>;  // reading command, channel
using Records = std::map<Key, Bytes>;

// Upper bound on entries in each of the two call logs; AppendBounded drops the oldest entry to
// make room, so a long run shows only its latest calls.
constexpr size_t kLogLimit = 2048;
constexpr char kMagic[8] = {'D', 'M', 'S', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t kFileVersion = 1;
// 8 magic bytes and three 4-byte words make 20, so the words sit at offsets 8, 12 and 16, the
// offsets Deserialise reads.
constexpr size_t kHeaderBytes = sizeof kMagic + 3 * sizeof(uint32_t);  // magic, version, channels, payload
constexpr size_t kTrailerBytes = sizeof(uint32_t);                      // CRC-32

constexpr uint32_t kFirmwareVersion = 0x02040107;  // 2.4.1.7
constexpr uint16_t kDefaultMtu = 1500;
constexpr uint8_t kDefaultMac[6] = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};  // locally administered
const char *const kDefaultDns[2] = {"192.168.1.1", "8.8.8.8"};

// An answer planted for one command. TakeFailure hands out `result` in place of running the
// command and counts `times` down; an entry with a count of 0 is never stored, because
// DmsStoreFailCommand erases instead.
struct Failure {
    int result;
    int times;  // -1: every call
};

// The whole state of the simulated device. Functions ending in Locked, and the helpers taking a
// Store, expect `mu` to be held already; the mutex is not recursive, so they must not call the
// public functions that lock it.
struct Store {
    std::mutex mu;
    bool started = false;
    DmsStoreConfig config;
    int channels = 1;
    Records working;
    Records saved;  // persisted records only: what a reboot comes back to
    // False only between a fresh start or a failed file read and the end of LoadLocked, which
    // fills `saved` from the defaults. When no state path is set, this flag tells a reload that
    // `saved` already holds the state to come back to.
    bool saved_valid = false;
    // Keyed by the command as called, not by the record's reading command, so a read and a write
    // of the same record can be made to fail separately.
    std::map<uint32_t, Failure> failures;
    std::map<uint32_t, int> delays;  // command -> milliseconds
    std::deque<DmsStoreCall> calls;
    std::deque<DmsStoreCall> actions;
    // The device keeps local time; it runs as the system clock plus this
    // offset, read on a UTC scale (calendar arithmetic only).
    long long clock_offset = 0;
};

// The store is built on the first call; the language makes that construction happen once even when
// several threads arrive together.
Store &TheStore() {
    static Store store;
    return store;
}

// ---- record slots ----

bool IsRecordRead(const DmsCommandInfo &info) {
    // The clock is read by a command but computed from the system time, so it has no slot, no
    // place in the state file and no access through DmsStorePeek or DmsStorePoke.
    return info.kind == DMS_KIND_READ && info.code != DMS_NET_CMD_GET_SYSTIME;
}

// Records a client can change (directly or through an action) survive a
// reboot only when saved; the others are rebuilt from the configuration.
bool IsPersisted(uint32_t read) {
    // A record's write command has the code one above its read command. RecordOf and WriteLocked
    // rely on the same pairing when they subtract one.
    const DmsCommandInfo *write = DmsCommandFind(read + 1);
    if (write && write->kind == DMS_KIND_WRITE) return true;
    // These three change through actions: image items, presets and tours. They are named here so
    // that they persist whether or not a paired write command exists.
    return read == DMS_NET_GET_IMAGE_CFG || read == DMS_NET_GET_ALL_PRESET ||
           read == DMS_NET_GET_CRUISE_CFG;
}

// How many slots a record has: one for each channel if the command is called per channel,
// otherwise a single one under channel 0. With 4 channels that is 4 or 1.
int SlotChannels(const DmsCommandInfo &info, int channels) {
    return info.call_channel == DMS_CALL_CHANNEL ? channels : 1;
}

// The reading command of the record that `code` reads or writes, or NULL.
const DmsCommandInfo *RecordOf(uint32_t code) {
    const DmsCommandInfo *info = DmsCommandFind(code);
    if (info && info->kind == DMS_KIND_WRITE) info = DmsCommandFind(code - 1);
    return info && IsRecordRead(*info) ? info : nullptr;
}

// Clearing the bytes, not just the members, also covers padding, which matters because Put copies
// the raw struct into storage and from there into the state file. T must be a plain C struct.
template <class T> T Zeroed() {
    T rec;
    memset(&rec, 0, sizeof rec);
    return rec;
}

// Stores the struct as raw bytes under its slot, replacing what was there. The record's length
// becomes sizeof(T), which ReadLocked later compares with the length in the command table.
template <class T> void Put(Records &records, uint32_t read, int channel, const T &rec) {
    Bytes bytes(sizeof(T));
    memcpy(bytes.data(), &rec, sizeof(T));
    records[Key(read, channel)] = std::move(bytes);
}

// Returns false and leaves `*rec` untouched when the slot is absent or holds a different size, so
// a caller must not use `*rec` after a false result.
template <class T> bool Get(const Records &records, uint32_t read, int channel, T *rec) {
    auto it = records.find(Key(read, channel));
    if (it == records.end() || it->second.size() != sizeof(T)) return false;
    memcpy(rec, it->second.data(), sizeof(T));
    return true;
}

// Cuts the text to fit and always terminates it: 20 characters into a 16-byte field keep 15.
// `width` must be at least 1, since width - 1 would wrap at 0. Bytes after the terminator are left
// as they are, which is why callers start from a zeroed record.
void CopyText(char *dst, size_t width, const std::string &src) {
    size_t n = std::min(src.size(), width - 1);
    memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// x.y.z.1 of an address (x.y.z.254 when that is the address itself). A
// camera on a loopback test address gets a gateway a real device could
// have, which SetNetworkDefaultGateway takes back as it is read.
std::string GatewayOf(const std::string &address) {
    struct in_addr in;
    if (inet_pton(AF_INET, address.c_str(), &in) != 1) return "192.168.1.1";
    // Host byte order puts the first octet in the top byte, so the shift and the masks below work
    // the same on either byte order.
    uint32_t host = ntohl(in.s_addr);
    if ((host >> 24) == 127) return "192.168.1.1";
    uint32_t gw = (host & 0xffffff00u) | 1u;
    if (gw == host) gw = (host & 0xffffff00u) | 254u;
    in.s_addr = htonl(gw);
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &in, text, sizeof text) ? text : "";
}

// Builds one H.264 stream with G.711 audio. The two streams of a channel differ only in the
// arguments; a gop of 50 at 25 frames a second spans two seconds.
DMS_STREAM_CFG Stream(uint16_t width, uint16_t height, uint32_t resolution_code, uint32_t bit_rate,
                      uint32_t quality) {
    DMS_STREAM_CFG s = Zeroed<DMS_STREAM_CFG>();
    s.codec = DMS_CODEC_H264;
    s.frame_rate = 25;
    s.resolution_code = resolution_code;
    s.width = width;
    s.height = height;
    s.bit_rate = bit_rate;
    s.quality = quality;
    s.gop = 50;
    s.audio_codec = DMS_AUDIO_G711;
    return s;
}

// Both network records are device-wide and live under channel 0. Their addresses come from the
// configuration, so a factory reset returns to the configured address rather than to a fixed one.
void PutNetworkDefaults(Records &r, const DmsStoreConfig &c) {
    DMS_NETWORK_CFG net = Zeroed<DMS_NETWORK_CFG>();
    CopyText(net.ip_address, sizeof net.ip_address, c.wired_address);
    CopyText(net.netmask, sizeof net.netmask, "255.255.255.0");
    net.mtu = kDefaultMtu;
    memcpy(net.mac_address, kDefaultMac, sizeof kDefaultMac);
    CopyText(net.gateway, sizeof net.gateway, GatewayOf(c.wired_address));
    // servers SetDNS takes back as they are read, whatever address the camera has
    CopyText(net.dns1, sizeof net.dns1, kDefaultDns[0]);
    CopyText(net.dns2, sizeof net.dns2, kDefaultDns[1]);
    net.dhcp = 0;
    net.http_port = c.http_port;
    Put(r, DMS_NET_GET_NETWORK_CFG, 0, net);

    DMS_WIFI_CFG wifi = Zeroed<DMS_WIFI_CFG>();
    wifi.dhcp = 0;
    CopyText(wifi.ip_address, sizeof wifi.ip_address, c.wireless_address);
    CopyText(wifi.netmask, sizeof wifi.netmask, "255.255.255.0");
    CopyText(wifi.gateway, sizeof wifi.gateway, GatewayOf(c.wireless_address));
    CopyText(wifi.dns, sizeof wifi.dns, kDefaultDns[0]);
    Put(r, DMS_NET_GET_WIFI_CFG, 0, wifi);
}

// Fills the six per-channel records of one channel. The size and channel words are stored filled
// in: ReadLocked keeps the caller's own words, but DmsStorePeek hands out the stored ones.
void PutChannelDefaults(Records &r, int ch) {
    DMS_ENCODER_CFG enc = Zeroed<DMS_ENCODER_CFG>();
    enc.size = sizeof enc;
    enc.channel = ch;
    enc.main_stream = Stream(1920, 1080, 12, 4096000, 1);
    enc.sub_stream = Stream(640, 360, 15, 512000, 2);
    Put(r, DMS_NET_GET_ENCODER_CFG, ch, enc);

    DMS_COLOR_CFG color = Zeroed<DMS_COLOR_CFG>();
    color.size = sizeof color;
    color.channel = ch;
    color.carried = 1;
    color.saturation = color.contrast = color.brightness = color.sharpness = 128;
    Put(r, DMS_NET_GET_COLOR_CFG, ch, color);

    DMS_IMAGE_CFG image = Zeroed<DMS_IMAGE_CFG>();
    image.size = sizeof image;
    image.channel = ch;
    image.white_balance_mode = 1;
    image.red_gain = image.blue_gain = 128;
    image.wdr = 0;
    image.wdr_level = 128;
    Put(r, DMS_NET_GET_IMAGE_CFG, ch, image);

    DMS_MOTION_CFG motion = Zeroed<DMS_MOTION_CFG>();
    motion.size = sizeof motion;
    motion.channel = ch;
    motion.enabled = 1;
    motion.level = 50;
    // Sets every bit of the cell map, so motion is watched in all cells by default.
    memset(motion.cells, 0xff, sizeof motion.cells);
    Put(r, DMS_NET_GET_MOTION_CFG, ch, motion);

    // The count stays 0, so a new channel has no presets and a goto is refused until one has been
    // set.
    DMS_ALL_PRESET presets = Zeroed<DMS_ALL_PRESET>();
    presets.size = sizeof presets;
    presets.channel = static_cast<uint16_t>(ch);
    Put(r, DMS_NET_GET_ALL_PRESET, ch, presets);

    DMS_CRUISE_CFG cruise = Zeroed<DMS_CRUISE_CFG>();
    cruise.size = sizeof cruise;
    cruise.channel = ch;
    // Each slot carries its own index from the start, but its spot count stays 0; CruiseRunLocked
    // refuses to start such a tour until CruiseInfoLocked fills it.
    for (int i = 0; i < DMS_TOUR_SLOTS; i++) cruise.tours[i].index = static_cast<uint8_t>(i);
    Put(r, DMS_NET_GET_CRUISE_CFG, ch, cruise);
}

// Fills the device-wide records, all under channel 0. Only the account name and password depend on
// the configuration.
void PutDeviceDefaults(Records &r, const DmsStoreConfig &c) {
    DMS_DEVICE_INFO dev = Zeroed<DMS_DEVICE_INFO>();
    dev.size = sizeof dev;
    dev.video_standard_25fps = 1;
    dev.firmware_version = kFirmwareVersion;
    dev.product_code = DMS_PRODUCT_A100;
    Put(r, DMS_NET_GET_DEVICE_INFO, 0, dev);

    DMS_ONVIF_CFG onvif = Zeroed<DMS_ONVIF_CFG>();
    onvif.size = sizeof onvif;
    onvif.discoverable = 1;
    // the name scope comes from the channel name: no slot holds one
    CopyText(onvif.scopes[0], DMS_SCOPE_TEXT, "location/country/anywhere");
    onvif.authentication = 1;
    Put(r, DMS_NET_GET_ONVIF_CFG, 0, onvif);

    DMS_ENCODER_SUPPORT sup = Zeroed<DMS_ENCODER_SUPPORT>();
    const uint32_t main_codecs[4] = {DMS_CODEC_H264, DMS_CODEC_H264_HIGH, DMS_CODEC_H264_BASELINE,
                                     DMS_CODEC_JPEG};
    const uint32_t sub_codecs[4] = {DMS_CODEC_H264, DMS_CODEC_H264_BASELINE, DMS_CODEC_JPEG, 0};
    // Row 0 describes the main stream and row 1 the sub stream, here and in the bit rates and
    // resolutions below. Entries not copied over stay zero from Zeroed.
    memcpy(sup.codecs[0], main_codecs, sizeof main_codecs);
    memcpy(sup.codecs[1], sub_codecs, sizeof sub_codecs);
    sup.bit_rate[0] = {256000, 8192000};
    sup.bit_rate[1] = {64000, 2048000};
    const DMS_RESOLUTION main_sizes[] = {{1920, 1080}, {1280, 960}, {1280, 720}, {704, 576}, {640, 480}};
    const DMS_RESOLUTION sub_sizes[] = {{640, 360}, {640, 480}, {352, 288}, {320, 240}};
    memcpy(sup.resolutions[0], main_sizes, sizeof main_sizes);
    memcpy(sup.resolutions[1], sub_sizes, sizeof sub_sizes);
    Put(r, DMS_NET_GET_ENCODER_SUPPORT, 0, sup);

    DMS_OSD_CFG osd = Zeroed<DMS_OSD_CFG>();
    osd.show_name = 1;
    CopyText(osd.channel_name, sizeof osd.channel_name, "IPCamera");
    Put(r, DMS_NET_GET_OSD_CFG, 0, osd);

    DMS_COLOR_RANGE range = Zeroed<DMS_COLOR_RANGE>();
    range.brightness = range.saturation = range.contrast = range.sharpness = {0, 255};
    Put(r, DMS_NET_GET_COLOR_RANGE, 0, range);

    DMS_PTZ_POSITION pos = Zeroed<DMS_PTZ_POSITION>();
    pos.size = sizeof pos;
    Put(r, DMS_NET_GET_PTZ_POSITION, 0, pos);

    DMS_ZONE_CFG zone = Zeroed<DMS_ZONE_CFG>();
    zone.zone = 14;  // GMT0 in the device's zone table
    Put(r, DMS_NET_GET_ZONE_CFG, 0, zone);

    DMS_NTP_CFG ntp = Zeroed<DMS_NTP_CFG>();
    CopyText(ntp.server, sizeof ntp.server, "pool.ntp.org");
    ntp.time_source = 0;
    Put(r, DMS_NET_GET_NTP_CFG, 0, ntp);

    DMS_USER_CFG user = Zeroed<DMS_USER_CFG>();
    user.authentication = 1;
    CopyText(user.name, sizeof user.name, c.account_name);
    CopyText(user.password, sizeof user.password, c.account_password);
    Put(r, DMS_NET_GET_USER_CFG, 0, user);

    DMS_RTSP_CFG rtsp = Zeroed<DMS_RTSP_CFG>();
    rtsp.port = 554;
    Put(r, DMS_NET_GET_RTSP_CFG, 0, rtsp);
}

// Builds a complete default map without touching the store, so LoadLocked and
// DmsStoreFactoryDefault can adjust it before it replaces the working records.
Records FactoryRecords(const DmsStoreConfig &c, int channels) {
    Records r;
    PutDeviceDefaults(r, c);
    PutNetworkDefaults(r, c);
    for (int ch = 0; ch < channels; ch++) PutChannelDefaults(r, ch);
    return r;
}

// Picks the records that go into the saved map, leaving out those that are rebuilt from the
// configuration at each load.
Records PersistedOf(const Records &records) {
    Records out;
    for (const auto &entry : records)
        if (IsPersisted(entry.first.first)) out.insert(entry);
    return out;
}

// ---- state file ----

uint32_t Crc32(const uint8_t *data, size_t n) {
    // The common reflected CRC-32: the register starts at all ones and is inverted at the end. The
    // text 123456789 gives 0xcbf43926, a handy check after any change here.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the mask
        // applies the polynomial only when a one is shifted out.
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Sums the persisted records over their slots: a 100-byte record adds 400 with 4 channels if it is
// per channel, 100 if it is device-wide. The filter and slot count must stay the same as in
// Serialise and Deserialise, or files just written would be rejected.
size_t PayloadBytes(int channels) {
    size_t n = 0;
    for (const DmsCommandInfo &info : kDmsCommands)
        if (IsRecordRead(info) && IsPersisted(info.code))
            n += static_cast<size_t>(info.length) * SlotChannels(info, channels);
    return n;
}

// Words are written in the machine's own byte order. WordAt reads them the same way, so a file
// carried to a machine of the other order fails the version check.
void AppendWord(Bytes &out, uint32_t v) {
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// Copies instead of casting, because the offset need not be aligned for a 32-bit load. The caller
// must have checked that four bytes exist at `at`.
uint32_t WordAt(const Bytes &in, size_t at) {
    uint32_t v;
    memcpy(&v, in.data() + at, 4);
    return v;
}

// Records carry no tag or length in the file; position alone tells them apart. Reordering the
// command table, or changing a record's length or whether it persists, therefore changes the file
// format and calls for a new kFileVersion.
Bytes Serialise(const Records &saved, int channels) {
    Bytes out(kMagic, kMagic + sizeof kMagic);
    AppendWord(out, kFileVersion);
    AppendWord(out, static_cast<uint32_t>(channels));
    AppendWord(out, static_cast<uint32_t>(PayloadBytes(channels)));
    for (const DmsCommandInfo &info : kDmsCommands) {
        if (!IsRecordRead(info) || !IsPersisted(info.code)) continue;
        for (int ch = 0; ch < SlotChannels(info, channels); ch++) {
            auto it = saved.find(Key(info.code, ch));
            // A missing or wrongly sized record becomes zeros of the right length, so the records
            // after it keep their offsets.
            if (it != saved.end() && it->second.size() == info.length)
                out.insert(out.end(), it->second.begin(), it->second.end());
            else
                out.insert(out.end(), info.length, 0);
        }
    }
    // The checksum covers the header as well as the records, and is computed before its own four
    // bytes are appended.
    AppendWord(out, Crc32(out.data(), out.size()));
    return out;
}

// Whole file or nothing: any mismatch rejects it.
bool Deserialise(const Bytes &in, int channels, Records *out) {
    size_t payload = PayloadBytes(channels);
    // The exact size is checked first; the fixed offsets read below and the record copies are in
    // bounds only because of it.
    if (in.size() != kHeaderBytes + payload + kTrailerBytes) return false;
    if (memcmp(in.data(), kMagic, sizeof kMagic) != 0) return false;
    if (WordAt(in, 8) != kFileVersion || WordAt(in, 12) != static_cast<uint32_t>(channels) ||
        WordAt(in, 16) != payload)
        return false;
    if (WordAt(in, in.size() - kTrailerBytes) != Crc32(in.data(), in.size() - kTrailerBytes))
        return false;
    // Records are gathered in a local map and handed over at the end, so `*out` is unchanged when
    // any check fails.
    Records records;
    size_t at = kHeaderBytes;
    for (const DmsCommandInfo &info : kDmsCommands) {
        if (!IsRecordRead(info) || !IsPersisted(info.code)) continue;
        for (int ch = 0; ch < SlotChannels(info, channels); ch++) {
            records[Key(info.code, ch)] = Bytes(in.begin() + at, in.begin() + at + info.length);
            at += info.length;
        }
    }
    *out = std::move(records);
    return true;
}

// write may take only part of the data or be interrupted by a signal, so the loop carries on from
// where it stopped. A return of 0 counts as failure, which keeps the loop from spinning without
// progress.
bool WriteAll(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// "state.bin" gives ".", "/state.bin" gives "/", and "/var/dms/state.bin" gives "/var/dms".
std::string DirectoryOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file of a save: the state file's name, a dot and mkstemp's six letters or digits.
const char kTemporarySuffix[] = ".XXXXXX";

bool IsTemporaryOf(const char *name, const std::string &state_name) {
    size_t n = state_name.size();
    // Equal first n characters mean the name is at least n long, so name[n] is readable, at worst
    // as the terminator.
    if (strncmp(name, state_name.c_str(), n) != 0 || name[n] != '.') return false;
    const char *tail = name + n + 1;
    size_t letters = strlen(kTemporarySuffix) - 1;
    // The length must match exactly: for state.bin, the name state.bin.a1B2c3 qualifies, while
    // state.bin.bak and state.bin.a1B2c3d do not.
    if (strlen(tail) != letters) return false;
    for (size_t i = 0; i < letters; i++) {
        char c = tail[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// What a save killed between mkstemp and rename left behind; only regular
// files of that exact name form are removed.
void RemoveLeftoverTemporaries(const std::string &path) {
    std::string dir = DirectoryOf(path);
    size_t slash = path.rfind('/');
    std::string state_name = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = opendir(dir.c_str());
    // A folder that cannot be listed is no reason to fail the load; the cleanup is simply skipped.
    if (d == nullptr) return;
    // Names are collected first and deleted after the folder is closed, so the listing is not
    // changed while it is being read.
    std::vector<std::string> leftovers;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        // The name is tested first, so other files are not even looked up. Without following
        // links, a symbolic link is judged as a link, fails the regular-file test and stays.
        if (IsTemporaryOf(e->d_name, state_name) && fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            leftovers.push_back(e->d_name);
    }
    closedir(d);
    for (const std::string &name : leftovers) {
        std::string full = dir + "/" + name;
        if (unlink(full.c_str()) == 0) printf("dms: removed %s, left by an interrupted save\n", full.c_str());
    }
}

// Temporary file in the same folder, flushed to disk, then renamed over the
// old one: a reader sees the old file or the new one, never a part.
int WriteStateFile(const std::string &path, const Bytes &data) {
    // The temporary name extends the state file's own path, which puts both in one folder; rename
    // replaces atomically only within one file system.
    std::string tmp = path + kTemporarySuffix;
    // mkstemp writes the chosen letters back into its argument, so it needs a writable, terminated
    // buffer. That same buffer then names the file for rename and unlink.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        printf("dms: cannot create a temporary file beside %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete contents.
    bool ok = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    // close stands first in the expression so that it runs even when the write has failed, and its
    // own error still counts as a failed save.
    ok = close(fd) == 0 && ok;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) {
        printf("dms: cannot write %s: %s\n", path.c_str(), strerror(errno));
        unlink(name.data());
        return -1;
    }
    int dir = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);  // makes the rename itself durable
        close(dir);
    }
    return 0;
}

// LoadLocked falls back to defaults for both a missing and a bad file, but reports them with
// different statuses and prints a message only for the bad one.
enum ReadOutcome { READ_OK, READ_MISSING, READ_BAD };

ReadOutcome ReadStateFile(const std::string &path, int channels, Records *out) {
    int fd = open(path.c_str(), O_RDONLY);
    // Only a file that does not exist counts as missing. Any other failure to open, such as denied
    // permission, is reported as a bad file.
    if (fd < 0) return errno == ENOENT ? READ_MISSING : READ_BAD;
    struct stat st;
    size_t expected = kHeaderBytes + PayloadBytes(channels) + kTrailerBytes;
    // Checked before the buffer is filled, so a folder or a file of another length is turned away
    // unread. The expected size depends on the channel count.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != expected) {
        close(fd);
        return READ_BAD;
    }
    Bytes in(expected);
    size_t got = 0;
    while (got < expected) {
        ssize_t r = read(fd, in.data() + got, expected - got);
        if (r < 0 && errno == EINTR) continue;
        // End of file before `expected` bytes, as when the file shrinks after fstat, leaves `got`
        // short and is rejected below.
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    if (got != expected || !Deserialise(in, channels, out)) return READ_BAD;
    return READ_OK;
}

// ---- state transitions (mutex held) ----

// Commits `next` as the saved state; the file first, so memory never claims
// more than the disk holds.
int CommitLocked(Store &s, Records next) {
    // When the write fails, `saved` keeps its previous contents, matching the old file that is
    // still in place. Without a state path the commit happens in memory only.
    if (!s.config.state_path.empty() && WriteStateFile(s.config.state_path, Serialise(next, s.channels)) != 0)
        return -1;
    s.saved = std::move(next);
    s.saved_valid = true;
    return 0;
}

int SaveAllLocked(Store &s) {
    return CommitLocked(s, PersistedOf(s.working));
}

int SaveRecordLocked(Store &s, const Key &key) {
    // Starts from the saved records, not the working ones, so other unsaved changes stay unsaved.
    // If an encoder write is pending and a preset is set, the file gets the new preset with the
    // old encoder settings. The key must already exist in the working map.
    Records next = s.saved;
    next[key] = s.working[key];
    return CommitLocked(s, std::move(next));
}

DmsStoreLoad LoadLocked(Store &s) {
    // Defaults are built on every load, because the records that do not persist come from them
    // even when the state file is good.
    Records defaults = FactoryRecords(s.config, s.channels);
    DmsStoreLoad status;
    if (s.config.state_path.empty()) {
        status = s.saved_valid ? DMS_STORE_LOADED : DMS_STORE_FRESH;
    } else {
        RemoveLeftoverTemporaries(s.config.state_path);
        Records from_file;
        ReadOutcome outcome = ReadStateFile(s.config.state_path, s.channels, &from_file);
        if (outcome == READ_OK) {
            s.saved = std::move(from_file);
            s.saved_valid = true;
            status = DMS_STORE_LOADED;
        } else {
            if (outcome == READ_BAD) printf("dms: state file %s rejected, factory defaults\n", s.config.state_path.c_str());
            // Forces the fallback below. The fallback fills memory only: a missing file is not
            // created and a rejected one stays on disk until the next successful save.
            s.saved_valid = false;
            status = outcome == READ_MISSING ? DMS_STORE_DEFAULTS_NO_FILE : DMS_STORE_DEFAULTS_REJECTED;
        }
    }
    if (!s.saved_valid) {
        s.saved = PersistedOf(defaults);
        s.saved_valid = true;
    }
    // Working becomes the defaults overlaid with the saved records. Changes made since the last
    // save are dropped here, which is what makes a reload act like a reboot.
    s.working = std::move(defaults);
    for (const auto &entry : s.saved) s.working[entry.first] = entry.second;
    return status;
}

DmsStoreLoad StartLocked(Store &s, const DmsStoreConfig &config) {
    s.config = config;
    // The count is held between 1 and DMS_STORE_MAX_CHANNELS, so 0 or a negative count gives one
    // channel and channel 0 is always valid.
    s.channels = std::max(1, std::min<int>(config.channel_count, DMS_STORE_MAX_CHANNELS));
    // Must come before LoadLocked: with no state path, a `saved_valid` left over from an earlier
    // start would bring the old records back.
    s.saved.clear();
    s.saved_valid = false;
    // Planted failures, delays, logs and the clock offset do not outlive a start, so a test sets
    // them after DmsStoreInit. DmsStoreReload goes straight to LoadLocked and keeps them.
    s.failures.clear();
    s.delays.clear();
    s.calls.clear();
    s.actions.clear();
    s.clock_offset = 0;
    s.started = true;
    return LoadLocked(s);
}

// Lets a host call in without DmsStoreInit: the first use starts the store with a default
// configuration. It does nothing once started.
void EnsureStarted(Store &s) {
    if (!s.started) StartLocked(s, DmsStoreConfig());
}

bool ChannelValid(const Store &s, int channel) {
    return channel >= 0 && channel < s.channels;
}

// Returns 0 when nothing is planted, which is why 0 cannot be a planted result. With `times` 2 the
// first call leaves 1 and the second erases the entry; -1 never counts down. The result is copied
// first because erase invalidates the iterator.
int TakeFailure(Store &s, uint32_t code) {
    auto it = s.failures.find(code);
    if (it == s.failures.end()) return 0;
    int result = it->second.result;
    if (it->second.times > 0 && --it->second.times == 0) s.failures.erase(it);
    return result;
}

// ---- the clock ----

void ReadClockLocked(const Store &s, DMS_SYSTIME *out) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // Reading the shifted time with gmtime_r keeps the host's time zone and daylight saving out of
    // the result.
    time_t t = time(nullptr) + static_cast<time_t>(s.clock_offset);
    gmtime_r(&t, &tm);
    // struct tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    out->year = static_cast<uint16_t>(tm.tm_year + 1900);
    out->month = static_cast<uint16_t>(tm.tm_mon + 1);
    out->day_of_week = static_cast<uint16_t>(tm.tm_wday);
    out->day = static_cast<uint16_t>(tm.tm_mday);
    out->hour = static_cast<uint16_t>(tm.tm_hour);
    out->minute = static_cast<uint16_t>(tm.tm_min);
    out->second = static_cast<uint16_t>(tm.tm_sec);
    out->millisecond = 0;
}

int SetClockLocked(Store &s, const DMS_SYSTIME &t) {
    // Day of week and milliseconds are not examined; the weekday read back is worked out from the
    // date.
    if (t.year < 1970 || t.year > 2099 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 ||
        t.hour > 23 || t.minute > 59 || t.second > 59)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    time_t base = timegm(&tm);
    // timegm normalises an impossible date in place: 31 February 2023 becomes 3 March, so the day
    // reads 3 instead of 31 and the call is refused.
    if (tm.tm_mday != t.day) return -1;  // 31 February and the like
    if (base == (time_t)-1) return -1;   // past a 32-bit clock's 2038: not kept
    // Only the difference is kept. The host's clock is not changed, and the device's clock goes on
    // ticking with it.
    s.clock_offset = static_cast<long long>(base) - static_cast<long long>(time(nullptr));
    return 0;
}

// ---- commands ----

uint32_t U32At(const uint8_t *rec, size_t at) {
    uint32_t v;
    memcpy(&v, rec + at, 4);
    return v;
}

// Size and channel words of a record the caller sends.
bool WordsMatch(const DmsCommandInfo &info, int channel, const uint8_t *rec) {
    // The size word is at byte 0 and the channel word at byte 4. DispatchLocked has checked the
    // record's length before this runs. Device-wide commands have no channel to compare, so they
    // pass after the size test.
    if (info.size_word && U32At(rec, 0) != info.length) return false;
    if (info.call_channel != DMS_CALL_CHANNEL) return true;
    if (info.channel_word == DMS_CHWORD_U32) return U32At(rec, 4) == static_cast<uint32_t>(channel);
    if (info.channel_word == DMS_CHWORD_U16) {
        uint16_t ch;
        memcpy(&ch, rec + 4, 2);
        return ch == channel;
    }
    return true;
}

int ReadLocked(Store &s, const DmsCommandInfo &info, int channel, uint8_t *rec) {
    if (info.code == DMS_NET_CMD_GET_SYSTIME) {
        DMS_SYSTIME t;
        ReadClockLocked(s, &t);
        memcpy(rec, &t, sizeof t);
        return 0;
    }
    auto it = s.working.find(Key(info.code, channel));
    if (it == s.working.end() || it->second.size() != info.length) return -1;
    // the caller's size and channel words stay as it filled them
    uint8_t words[8] = {};
    memcpy(words, rec, std::min<size_t>(sizeof words, info.length));
    memcpy(rec, it->second.data(), info.length);
    if (info.size_word) memcpy(rec, words, 4);
    if (info.channel_word == DMS_CHWORD_U32) memcpy(rec + 4, words + 4, 4);
    if (info.channel_word == DMS_CHWORD_U16) memcpy(rec + 4, words + 4, 2);
    return 0;
}

// As the firmware does, a stream takes its picture size from the resolution
// code written; a size that already is a form of that code stays (PAL or
// NTSC), and a code it does not know leaves the size alone.
void SizeFromResolutionCode(DMS_STREAM_CFG &st) {
    // All forms of the code are looked at before falling back to the first. If a code listed
    // 704x576 and then 704x480, a stream sent as 704x480 would keep its size, while one sent as
    // 1920x1080 would become 704x576.
    const DmsResolutionCode *first = nullptr;
    for (const DmsResolutionCode &r : kDmsResolutionCodes) {
        if (r.code != st.resolution_code) continue;
        if (r.width == st.width && r.height == st.height) return;
        if (!first) first = &r;
    }
    if (!first) return;
    st.width = first->width;
    st.height = first->height;
}

int WriteLocked(Store &s, const DmsCommandInfo &info, int channel, const uint8_t *rec) {
    // Records are stored under the read code, one below the write code, so the matching read finds
    // what was written.
    Key key(info.code - 1, channel);
    // Only the working copy changes; the new record reaches `saved` and the file when a save
    // follows.
    s.working[key] = Bytes(rec, rec + info.length);
    if (info.code == DMS_NET_SET_ENCODER_CFG) {
        DMS_ENCODER_CFG enc;
        memcpy(&enc, rec, sizeof enc);
        SizeFromResolutionCode(enc.main_stream);
        SizeFromResolutionCode(enc.sub_stream);
        // Stores the encoder record again with the corrected sizes, so a later read can return a
        // width and height other than those written.
        memcpy(s.working[key].data(), &enc, sizeof enc);
    }
    // A colour write whose word at byte 8 is 1 is saved at once, for that record alone; with
    // another value it waits for the save command.
    if (info.code == DMS_NET_SET_COLOR_CFG && U32At(rec, 8) == 1) return SaveRecordLocked(s, key);
    return 0;
}

void CopyPresetName(char *dst, const char *src) {
    // The name need not be terminated, so the scan stops one short of the field. Clearing the
    // whole field first supplies the terminator and removes the tail of a longer earlier name.
    size_t n = strnlen(src, DMS_PRESET_NAME - 1);
    memset(dst, 0, DMS_PRESET_NAME);
    memcpy(dst, src, n);
}

// Turns a preset number into its position in the table, or -1. Numbers lie in the order they were
// first set, so the position says nothing about the number.
int PresetIndex(const DMS_ALL_PRESET &p, uint32_t number) {
    for (int i = 0; i < p.count && i < DMS_PRESET_MAX; i++)
        if (p.numbers[i] == number) return i;
    return -1;
}

int PresetLocked(Store &s, int channel, const DMS_PTZ_CONTROL &ctl) {
    // Preset numbers count from 1, unlike tour numbers in CruiseRunLocked, which count from 0.
    if (ctl.parameter < 1 || ctl.parameter > DMS_PRESET_MAX) return -1;
    uint32_t number = static_cast<uint32_t>(ctl.parameter);
    DMS_ALL_PRESET p;
    if (!Get(s.working, DMS_NET_GET_ALL_PRESET, channel, &p)) return -1;
    int at = PresetIndex(p, number);
    // A goto only checks that the preset exists; neither the table nor the stored position
    // changes.
    if (ctl.command == DMS_PTZ_CMD_GOTO_PRESET) return at < 0 ? -1 : 0;
    if (ctl.command == DMS_PTZ_CMD_SET_PRESET) {
        // An unknown number takes the next free place, while a known one keeps its place and only
        // gets the new name, so a number never appears twice.
        if (at < 0) {
            if (p.count >= DMS_PRESET_MAX) return -1;
            at = p.count++;
            p.numbers[at] = number;
        }
        CopyPresetName(p.names[at], ctl.preset_name);
    } else {  // clear
        if (at < 0) return -1;
        // Closes the gap so that the used entries stay at the front: clearing 7 from 3, 7, 9
        // leaves 3, 9. The freed last place is then zeroed.
        for (int i = at; i + 1 < p.count; i++) {
            p.numbers[i] = p.numbers[i + 1];
            memcpy(p.names[i], p.names[i + 1], DMS_PRESET_NAME);
        }
        p.count--;
        p.numbers[p.count] = 0;
        memset(p.names[p.count], 0, DMS_PRESET_NAME);
    }
    Put(s.working, DMS_NET_GET_ALL_PRESET, channel, p);
    // the PTZ unit keeps its presets itself: no save command follows
    return SaveRecordLocked(s, Key(DMS_NET_GET_ALL_PRESET, channel));
}

int CruiseRunLocked(Store &s, int channel, const DMS_PTZ_CONTROL &ctl) {
    if (ctl.parameter < 0 || ctl.parameter >= DMS_TOUR_SLOTS) return -1;
    DMS_CRUISE_CFG c;
    if (!Get(s.working, DMS_NET_GET_CRUISE_CFG, channel, &c)) return -1;
    if (ctl.command == DMS_PTZ_CMD_START_CRUISE) {
        // An empty tour cannot be started. The range test above keeps `parameter` a valid index
        // here.
        if (c.tours[ctl.parameter].count == 0) return -1;
        c.touring = 1;
        c.running_tour = static_cast<uint8_t>(ctl.parameter);
        c.current_spot = 0;
    } else if (c.touring && c.running_tour == ctl.parameter) {
        // Reached only when the tour being stopped is the running one. A stop for another tour, or
        // with none running, succeeds and changes nothing.
        c.touring = 0;
        c.current_spot = 0;
    }
    // Running or stopping a tour is kept in the working copy only; it reaches the file when the
    // cruise record is next saved.
    Put(s.working, DMS_NET_GET_CRUISE_CFG, channel, c);
    return 0;
}

int PtzLocked(Store &s, int channel, const uint8_t *rec) {
    DMS_PTZ_CONTROL ctl;
    memcpy(&ctl, rec, sizeof ctl);
    switch (ctl.command) {
    case DMS_PTZ_CMD_NONE:
    case DMS_PTZ_CMD_UP:
    case DMS_PTZ_CMD_DOWN:
    case DMS_PTZ_CMD_LEFT:
    case DMS_PTZ_CMD_RIGHT:
    case DMS_PTZ_CMD_ZOOM_OUT:
    case DMS_PTZ_CMD_ZOOM_IN:
    case DMS_PTZ_CMD_STOP:
        // Movement is accepted without effect: the stored PTZ position does not change. What
        // remains of such a call is its log entry.
        return 0;
    case DMS_PTZ_CMD_FOCUS_NEG:
        // The sign of the parameter must agree with the direction: -64 to -1 here, 1 to 64 for the
        // positive command.
        return ctl.parameter >= -64 && ctl.parameter <= -1 ? 0 : -1;
    case DMS_PTZ_CMD_FOCUS_POS:
        return ctl.parameter >= 1 && ctl.parameter <= 64 ? 0 : -1;
    case DMS_PTZ_CMD_SET_PRESET:
    case DMS_PTZ_CMD_GOTO_PRESET:
    case DMS_PTZ_CMD_CLEAR_PRESET:
        return PresetLocked(s, channel, ctl);
    case DMS_PTZ_CMD_START_CRUISE:
    case DMS_PTZ_CMD_STOP_CRUISE:
        return CruiseRunLocked(s, channel, ctl);
    default:
        return -1;
    }
}

int ImageItemLocked(Store &s, const uint8_t *rec) {
    DMS_IMAGE_ITEM item;
    memcpy(&item, rec, sizeof item);
    // The channel comes from the record, not from the call. It is compared as unsigned before the
    // cast, so a huge value cannot turn into a negative channel.
    if (item.channel >= static_cast<uint32_t>(s.channels)) return -1;
    int ch = static_cast<int>(item.channel);
    DMS_IMAGE_CFG image;
    if (!Get(s.working, DMS_NET_GET_IMAGE_CFG, ch, &image)) return -1;
    if (item.item == DMS_IMAGE_ITEM_WDR_MODE) {
        if (item.value > 1) return -1;
        image.wdr = item.value;
    } else if (item.item == DMS_IMAGE_ITEM_WDR_LEVEL) {
        if (item.value > 255) return -1;
        image.wdr_level = item.value;
    } else {
        return -1;
    }
    // Not saved here, unlike presets and tours: an image item survives a reload only if a save
    // command follows.
    Put(s.working, DMS_NET_GET_IMAGE_CFG, ch, image);
    return 0;
}

int CruiseInfoLocked(Store &s, int channel, const uint8_t *rec) {
    DMS_CRUISE_INFO info;
    memcpy(&info, rec, sizeof info);
    // Both bounds protect later users of the record: the index selects the slot written below, and
    // the count must fit the tour's points.
    if (info.index >= DMS_TOUR_SLOTS || info.count > DMS_TOUR_POINTS) return -1;
    DMS_CRUISE_CFG c;
    if (!Get(s.working, DMS_NET_GET_CRUISE_CFG, channel, &c)) return -1;
    c.tours[info.index] = info;
    Put(s.working, DMS_NET_GET_CRUISE_CFG, channel, c);
    // Saves the channel's whole cruise record, so the current running state goes to the file along
    // with the edited tour.
    return SaveRecordLocked(s, Key(DMS_NET_GET_CRUISE_CFG, channel));
}

int ActionLocked(Store &s, const DmsCommandInfo &info, int channel, const uint8_t *rec) {
    switch (info.code) {
    case DMS_NET_CMD_PTZ_CONTROL:
        return PtzLocked(s, channel, rec);
    case DMS_NET_CMD_RELAY_CONTROL: {
        DMS_RELAY_CONTROL relay;
        memcpy(&relay, rec, sizeof relay);
        // Relay and key-frame requests are only checked for valid values. They change no record,
        // so a test sees them through DmsStoreActions.
        return relay.relay == 0 && relay.state <= 1 ? 0 : -1;  // the camera has one relay
    }
    case DMS_NET_CMD_REQUEST_IFRAME:
        return U32At(rec, 0) <= 1 ? 0 : -1;
    case DMS_NET_CMD_SET_SYSTIME: {
        DMS_SYSTIME t;
        memcpy(&t, rec, sizeof t);
        return SetClockLocked(s, t);
    }
    case DMS_NET_SET_IMAGE_ITEM:
        return ImageItemLocked(s, rec);
    case DMS_NET_SET_CRUISE_INFO:
        return CruiseInfoLocked(s, channel, rec);
    default:
        return -1;
    }
}

int DispatchLocked(Store &s, const DmsCommandInfo *info, int type, int channel, void *record, int length) {
    if (!info || type != DMS_CALL_TYPE) return -1;
    // Comes before the length and channel checks, so a planted failure answers even a malformed
    // call and uses up one of its times. An unknown command or a wrong type never gets this far.
    if (int injected = TakeFailure(s, info->code)) return injected;
    if (info->kind == DMS_KIND_COMMIT) {
        // The save command carries no record, so its length must be 0. It saves every channel,
        // whichever valid one the call names.
        if (length != 0 || !ChannelValid(s, channel)) return -1;
        return SaveAllLocked(s);
    }
    // The negative test has to precede the cast, which would turn -1 into a very large length.
    if (!record || length < 0 || static_cast<uint32_t>(length) != info->length) return -1;
    // Device-wide commands accept channel 0 only, the channel their records are stored under.
    bool channel_ok = info->call_channel == DMS_CALL_CHANNEL ? ChannelValid(s, channel) : channel == 0;
    if (!channel_ok) return -1;
    uint8_t *rec = static_cast<uint8_t *>(record);
    switch (info->kind) {
    case DMS_KIND_READ:
        return ReadLocked(s, *info, channel, rec);
    case DMS_KIND_WRITE:
        return WordsMatch(*info, channel, rec) ? WriteLocked(s, *info, channel, rec) : -1;
    case DMS_KIND_ACTION:
        return WordsMatch(*info, channel, rec) ? ActionLocked(s, *info, channel, rec) : -1;
    default:
        return -1;
    }
}

void AppendBounded(std::deque<DmsStoreCall> &log, DmsStoreCall call) {
    if (log.size() >= kLogLimit) log.pop_front();
    log.push_back(std::move(call));
}

int CallLocked(Store &s, const DmsCommandInfo *info, unsigned int command, int type, int channel, void *record,
               int length) {
    EnsureStarted(s);
    DmsStoreCall call{command, channel, length, 0, {}};
    if (info && record && length > 0) {
        const uint8_t *bytes = static_cast<const uint8_t *>(record);
        // Copied before the dispatch, because a read overwrites the caller's buffer. The command
        // table's length caps the copy: a call claiming 5000 bytes for a 60-byte record logs 60.
        call.sent.assign(bytes, bytes + std::min<size_t>(static_cast<size_t>(length), info->length));
    }
    call.result = DispatchLocked(s, info, type, channel, record, length);
    int result = call.result;
    // Only actions that succeeded enter this log, while the call log takes failed and unknown
    // commands too. The copy is made here because the next line moves `call` away.
    if (result == 0 && info && info->kind == DMS_KIND_ACTION) AppendBounded(s.actions, call);
    AppendBounded(s.calls, std::move(call));
    return result;
}

}  // namespace

// A delayed command does its work at once and returns late, with the store
// free for other callers meanwhile: a slow answer from the firmware. The
// line is printed once the store is free: callers on many threads would
// otherwise wait for one another's output.
extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record, int length) {
    Store &s = TheStore();
    const DmsCommandInfo *info = DmsCommandFind(command);
    int result, delay_ms = 0;
    {
        // The lock covers the work and the delay lookup, and ends with this block, before the
        // printing and the sleep.
        std::lock_guard<std::mutex> lock(s.mu);
        result = CallLocked(s, info, command, type, channel, record, length);
        auto it = s.delays.find(command);
        if (it != s.delays.end()) delay_ms = it->second;
    }
    // names only: record contents (passwords among them) are never printed
    if (info)
        printf("dms: %s channel %d result %d\n", info->name, channel, result);
    else
        printf("dms: command 0x%x channel %d result %d\n", command, channel, result);
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    return result;
}

// Starts over even when the store is already running: records, logs, planted failures, delays and
// the clock offset are all replaced or cleared.
DmsStoreLoad DmsStoreInit(const DmsStoreConfig &config) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    return StartLocked(s, config);
}

// Plays a reboot with the configuration given earlier: the state file is read again if there is a
// path, otherwise the saved map is used.
DmsStoreLoad DmsStoreReload() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureStarted(s);
    return LoadLocked(s);
}

int DmsStoreFactoryDefault(bool hard) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureStarted(s);
    Records defaults = FactoryRecords(s.config, s.channels);
    if (!hard) {
        // A soft reset carries over the network and Wi-Fi records as they are in the working map,
        // including changes not yet saved; the save below then makes them permanent.
        for (uint32_t read : {DMS_NET_GET_NETWORK_CFG, DMS_NET_GET_WIFI_CFG}) {
            Key key(read, 0);
            defaults[key] = s.working[key];
        }
    }
    s.working = std::move(defaults);
    return SaveAllLocked(s);
}

// Returns the count after the limits in StartLocked, which can differ from the configured number.
int DmsStoreChannelCount() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureStarted(s);
    return s.channels;
}

long long DmsStoreClockOffset() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.clock_offset;
}

// Sets the offset directly in seconds, without the date range that SetClockLocked enforces.
void DmsStoreSetClockOffset(long long seconds) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    s.clock_offset = seconds;
}

// A result or count of 0 withdraws the planted failure. Any negative count is stored as -1,
// meaning until cleared.
void DmsStoreFailCommand(uint32_t command, int result, int times) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    if (result == 0 || times == 0)
        s.failures.erase(command);
    else
        s.failures[command] = Failure{result, times < 0 ? -1 : times};
}

void DmsStoreClearFailures() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    s.failures.clear();
}

// A delay of 0 or less removes the entry. The delay applies to failed calls as well, since it is
// looked up by command alone.
void DmsStoreDelayCommand(uint32_t command, int ms) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    if (ms > 0)
        s.delays[command] = ms;
    else
        s.delays.erase(command);
}

// Hands out a copy, so the caller can go through it without the lock while other threads go on
// calling.
std::vector<DmsStoreCall> DmsStoreCalls() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    return std::vector<DmsStoreCall>(s.calls.begin(), s.calls.end());
}

void DmsStoreClearCalls() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    s.calls.clear();
}

std::vector<DmsStoreCall> DmsStoreActions() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    return std::vector<DmsStoreCall>(s.actions.begin(), s.actions.end());
}

void DmsStoreClearActions() {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    s.actions.clear();
}

// Reads a record without logging the call, using up a planted failure or waiting. A read or a
// write code names the record; the clock has none and gives -1. The bytes come back as stored,
// size and channel words included, unlike in ReadLocked.
int DmsStorePeek(uint32_t command, int channel, void *record, size_t length) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureStarted(s);
    const DmsCommandInfo *info = RecordOf(command);
    if (!info || !record || length != info->length) return -1;
    auto it = s.working.find(Key(info->code, channel));
    if (it == s.working.end()) return -1;
    memcpy(record, it->second.data(), length);
    return 0;
}

// Overwrites a working record directly, even one with no write command. The word checks and the
// resolution-code adjustment of a normal write do not run, and nothing is saved, so a reload
// undoes it unless a persisted record is saved first.
int DmsStorePoke(uint32_t command, int channel, const void *record, size_t length) {
    Store &s = TheStore();
    std::lock_guard<std::mutex> lock(s.mu);
    EnsureStarted(s);
    const DmsCommandInfo *info = RecordOf(command);
    if (!info || !record || length != info->length) return -1;
    Key key(info->code, channel);
    // Only slots that already exist can be replaced, so a channel out of range cannot add a stray
    // record to the map.
    if (s.working.find(key) == s.working.end()) return -1;
    const uint8_t *bytes = static_cast<const uint8_t *>(record);
    s.working[key] = Bytes(bytes, bytes + length);
    return 0;
}
