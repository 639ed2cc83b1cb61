// Raising the after-request action word by rank, with a compare-and-swap so
// that a request never replaces, between its read and its write, a greater
// action another request left meanwhile.
#include "frame/host_action.h"

#include "frame/device_record.h"

static int Rank(int action) {
    switch (action) {
    case HOST_ACTION_HARD_RESET: return 4;
    case HOST_ACTION_SOFT_RESET: return 3;
    case HOST_ACTION_REBOOT: return 2;
    case HOST_ACTION_SCOPES_CHANGED: return 1;
    default: return 0;
    }
}

void RaiseHostAction(DeviceContext *dc, int action) {
    if (!dc || Rank(action) == 0) return;
    int32_t pending = __atomic_load_n(&dc->host_action, __ATOMIC_ACQUIRE);
    // release: the host that takes the word sees what the request changed before
    while (Rank(pending) < Rank(action))
        if (__atomic_compare_exchange_n(&dc->host_action, &pending, (int32_t)action, true, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE))
            return;
}
