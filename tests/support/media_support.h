// What the video source and encoder tests share: the engine's bare error,
// the media request element builder and a fixture that calls operations on
// a chosen number of channels.
#pragma once

#include <string>

#include "sim/dms_store.h"
#include "tests/support/fixture.h"

// An operation that ended without a fault of its own: the engine's bare error.
inline bool BareError(const Reply &r) {
    return r.status == 400 && r.body.find("End of file or no input") != std::string::npos;
}

inline std::string Tagged(const std::string &tag, const std::string &text) {
    return "<trt:" + tag + ">" + text + "</trt:" + tag + ">";
}

class MediaTest : public DeviceTest {
  protected:
    Reply Op(const std::string &op, const std::string &inner = "") { return Call(AuthEnvelope(Tagged(op, inner))); }
    void SetChannels(int n) {
        store.channel_count = n > 0 ? n : 1;
        DmsStoreInit(store);
        dc.channel_count = n;
    }
};
