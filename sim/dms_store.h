// Stand-in for the camera firmware's device-management component: it answers
// dms_sysnetapi_ioctrl from one record per (command pair, channel). Writes go
// to a working copy; the save command commits it to an in-memory snapshot and,
// when a state file is configured, to that file (replaced atomically). Reload
// is what a reboot does: unsaved writes are lost. Every call prints one line
// (command, channel, result) and is kept in a call log for tests.
// Not part of the library; linked into the simulated camera and the tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The factory defaults are built from this; a valid state file overrides the
// writable records (network, wireless, ONVIF, encoder, OSD, colour, image,
// motion, presets, tours, zone, NTP). Read-only records (device information,
// encoder support, colour range, user, RTSP, PTZ position) always come from
// here, so a changed account takes effect at the next start.
struct DmsStoreConfig {
    int channel_count = 1;                       // 1 to DMS_STORE_MAX_CHANNELS
    std::string wired_address = "127.0.0.1";      // the address the camera listens on
    uint16_t http_port = 8080;                    // the camera's HTTP port
    std::string wireless_address = "192.168.1.100";
    std::string account_name = "admin";
    std::string account_password;                 // the caller's; no built-in password
    std::string state_path;                       // "" keeps the saved state in memory only
};

enum { DMS_STORE_MAX_CHANNELS = 16 };

// How the saved state was found by DmsStoreInit / DmsStoreReload.
enum DmsStoreLoad {
    DMS_STORE_LOADED = 0,            // state file (or in-memory snapshot) taken over
    DMS_STORE_DEFAULTS_NO_FILE = 1,  // no state file yet: factory defaults
    DMS_STORE_DEFAULTS_REJECTED = 2, // state file of wrong size, version or checksum: defaults
    DMS_STORE_FRESH = 3,             // memory only, first start: factory defaults
};

// One dms_sysnetapi_ioctrl call as the store saw it.
struct DmsStoreCall {
    uint32_t command;
    int channel;
    int length;
    int result;
    std::vector<uint8_t> sent;  // the caller's record bytes as passed in (before any fill)
};

// Start (or restart from scratch): takes the configuration, loads the saved
// state, and clears failures, delays, the call log, the action log and the clock.
DmsStoreLoad DmsStoreInit(const DmsStoreConfig &config);

// Reboot: the working state goes back to the saved state (the state file is
// read again; one that is wrong gives factory defaults). Logs and injected
// failures are kept.
DmsStoreLoad DmsStoreReload();

// Factory default. Soft keeps the wired and wireless network records; hard
// restores everything. The result is saved at once (returns the save result).
int DmsStoreFactoryDefault(bool hard);

int DmsStoreChannelCount();

// The device's local clock runs as the system clock plus this offset, in
// seconds; setting the system time moves it. Init starts it at 0.
long long DmsStoreClockOffset();
void DmsStoreSetClockOffset(long long seconds);

// Failure injection: the next `times` calls of `command` (-1: every call)
// return `result` and change nothing. result 0 removes the injection.
void DmsStoreFailCommand(uint32_t command, int result, int times = -1);
void DmsStoreClearFailures();
// Slow firmware: every call of `command` does its work, then returns only
// after `ms` milliseconds, the store free for other callers meanwhile.
// ms 0 removes the delay; Init removes them all.
void DmsStoreDelayCommand(uint32_t command, int ms);

// Call log, oldest first (bounded; the oldest entries are dropped first).
std::vector<DmsStoreCall> DmsStoreCalls();
void DmsStoreClearCalls();
// Successful action commands only (PTZ, relay, key frame, system time, image item, tour).
std::vector<DmsStoreCall> DmsStoreActions();
void DmsStoreClearActions();

// Direct access to the working copy of a record, for tests and the host.
// `command` is the reading or the writing code of the record; `length` must be
// the record's size. Not logged, not saved. 0 on success, -1 otherwise.
int DmsStorePeek(uint32_t command, int channel, void *record, size_t length);
int DmsStorePoke(uint32_t command, int channel, const void *record, size_t length);

template <class T> int DmsStorePeek(uint32_t command, int channel, T *record) {
    return DmsStorePeek(command, channel, record, sizeof(T));
}
template <class T> int DmsStorePoke(uint32_t command, int channel, const T &record) {
    return DmsStorePoke(command, channel, &record, sizeof(T));
}
