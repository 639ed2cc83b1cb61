// Shared by the preset, tour and focus tests: the reply checks, the PTZ
// control records the library sent (taken from the store's logs), and a
// device test with a chosen number of channels.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

inline bool HasFault(const Reply &r, const std::string &code, const std::string &subcode,
                     const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + code + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}

// -1 without a fault of its own: the engine's end-of-input fault.
inline bool BareError(const Reply &r) {
    return r.result == -1 && r.body.find("End of file or no input") != std::string::npos;
}

struct SentPtz {
    int channel;
    DMS_PTZ_CONTROL rec;
};

// PTZ control records of the calls log (accepted or not), oldest first.
inline std::vector<SentPtz> SentPtzControls(bool accepted_only = false) {
    std::vector<SentPtz> out;
    for (const DmsStoreCall &c : accepted_only ? DmsStoreActions() : DmsStoreCalls()) {
        if (c.command != DMS_NET_CMD_PTZ_CONTROL || c.sent.size() != sizeof(DMS_PTZ_CONTROL)) continue;
        SentPtz s;
        s.channel = c.channel;
        memcpy(&s.rec, c.sent.data(), sizeof s.rec);
        out.push_back(s);
    }
    return out;
}

// The store's calls of the preset, tour and PTZ commands (the digest check's
// account reads left out).
inline std::vector<DmsStoreCall> PtzCalls() {
    std::vector<DmsStoreCall> out;
    for (const DmsStoreCall &c : DmsStoreCalls())
        if (c.command == DMS_NET_GET_ALL_PRESET || c.command == DMS_NET_GET_CRUISE_CFG ||
            c.command == DMS_NET_SET_CRUISE_INFO || c.command == DMS_NET_CMD_PTZ_CONTROL)
            out.push_back(c);
    return out;
}

inline bool TouchedPtz() { return !PtzCalls().empty(); }

inline bool Called(uint32_t command) {
    for (const DmsStoreCall &c : DmsStoreCalls())
        if (c.command == command) return true;
    return false;
}

class PtzTest : public DeviceTest {
  protected:
    void UseChannels(int n) {
        store.channel_count = n;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
    void ClearLogs() {
        DmsStoreClearCalls();
        DmsStoreClearActions();
    }
};
