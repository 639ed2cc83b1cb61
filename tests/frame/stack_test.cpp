// The main-port entry keeps the engine context and the intake on the calling
// thread's stack. Each request here runs on a thread with a bounded, painted
// stack above a guard page: an overflow faults, and the untouched paint shows
// how deep the request went.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "stdsoap2.h"
#include "frame/onvif_server.h"
#include "tests/support/fixture.h"

namespace {

const size_t kHostStack = 128 * 1024;
const size_t kHeadroom = 16 * 1024;
const unsigned char kPaint = 0xa5;

struct BoundedCall {
    HttpdConnection *conn;
    DeviceContext *dc;
    int result;
};

void *RunEntry(void *arg) {
    BoundedCall *call = static_cast<BoundedCall *>(arg);
    call->result = Onvif_Server(call->conn, call->dc);
    return nullptr;
}

// Runs the entry on a thread with size bytes of stack; returns the bytes it
// touched (the thread's own start-up included), or 0 when the thread could
// not be made.
size_t CallOnBoundedStack(size_t size, BoundedCall *call) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    char *base = static_cast<char *>(mmap(nullptr, size + page, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) return 0;
    mprotect(base, page, PROT_NONE);  // the guard: running past the stack faults
    char *stack = base + page;
    memset(stack, kPaint, size);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, size);
    pthread_t thread;
    size_t used = 0;
    if (pthread_create(&thread, &attr, RunEntry, call) == 0) {
        pthread_join(thread, nullptr);
        size_t untouched = 0;
        while (untouched < size && (unsigned char)stack[untouched] == kPaint) untouched++;
        used = size - untouched;
    }
    pthread_attr_destroy(&attr);
    munmap(base, size + page);
    return used;
}

class StackTest : public DeviceTest {
  protected:
    // Serves request with the entry on a bounded thread; the reply is read
    // and checked on this thread, as usual.
    Reply CallBounded(const std::string &request, size_t *used) {
        ServeOptions o;
        o.entry = [&](HttpdConnection *conn, DeviceContext *dc) {
            BoundedCall call = {conn, dc, -2};
            *used = CallOnBoundedStack(kHostStack, &call);
            return call.result;
        };
        return Serve(&dc, request, o);
    }
};

// Deep elements the request does not know, inside one it does: the engine
// skips them without a frame per level.
std::string DeeplyNested() {
    std::string open, close;
    for (int i = 0; i < 600; i++) {
        open += "<x>";
        close += "</x>";
    }
    return "<tds:GetSystemDateAndTime>" + open + close + "</tds:GetSystemDateAndTime>";
}

TEST_F(StackTest, RequestsRunOnAHostThreadOf128KiB) {
    struct Case {
        const char *what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"open", Envelope("<tds:GetSystemDateAndTime/>"), 200},
        {"capabilities", Envelope("<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>"),
         200},
        {"services", Envelope("<tds:GetServices><tds:IncludeCapability>true</tds:IncludeCapability></tds:GetServices>"),
         200},
        {"device information", AuthEnvelope("<tds:GetDeviceInformation/>"), 200},
        {"profiles", AuthEnvelope("<trt:GetProfiles/>"), 200},
        {"encoder options", AuthEnvelope("<trt:GetVideoEncoderConfigurationOptions/>"), 200},
        {"ptz nodes", AuthEnvelope("<tptz:GetNodes/>"), 200},
        {"event properties", AuthEnvelope("<tev:GetEventProperties/>"), 200},
        // the operations with the largest frames of their own: preset and tour tables
        {"set preset", AuthEnvelope("<tptz:SetPreset><tptz:ProfileToken>profile0_0</tptz:ProfileToken>"
                                    "<tptz:PresetName>p</tptz:PresetName></tptz:SetPreset>"), 200},
        {"presets", AuthEnvelope("<tptz:GetPresets><tptz:ProfileToken>profile0_0</tptz:ProfileToken></tptz:GetPresets>"),
         200},
        {"tour options", AuthEnvelope("<tptz:GetPresetTourOptions><tptz:ProfileToken>profile0_0</tptz:ProfileToken>"
                                      "</tptz:GetPresetTourOptions>"), 200},
        {"not authorized", Envelope("<trt:GetProfiles/>"), 400},
        {"no such operation", AuthEnvelope("<tds:NoSuchOperation/>"), 400},
        {"deep unknown elements", Envelope(DeeplyNested()), 200},
    };
    size_t deepest = 0;
    const char *deepest_what = "";
    for (const Case &c : cases) {
        size_t used = 0;
        Reply r = CallBounded(c.request, &used);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.raw;
        EXPECT_EQ(r.result, 0) << c.what;
        ASSERT_GT(used, sizeof(struct soap)) << c.what << ": the context is a local of the call";
        printf("stack use, %s: %zu bytes\n", c.what, used);
        if (used > deepest) {
            deepest = used;
            deepest_what = c.what;
        }
    }
    printf("deepest stack use of a main-port request: %zu bytes (%s); context %zu bytes\n", deepest, deepest_what,
           sizeof(struct soap));
    // what is left is for the host's frames above the entry and the firmware's call below it
    EXPECT_LT(deepest, kHostStack - kHeadroom) << "too little headroom left on a host thread";
}

}  // namespace
