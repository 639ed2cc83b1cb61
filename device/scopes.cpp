// Discovery mode and scopes of the device service. Five scopes are fixed and
// one, the name scope, comes from the on-screen-display channel name (GB2312
// on the device, converted by the host's callback); up to three configurable
// scopes sit in the ONVIF record without their common prefix. A refused item
// refuses the whole request, and nothing is written after a failed read.
#include <stdio.h>
#include <string.h>

#include "device/device_faults.h"
#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/host_action.h"
#include "frame/request.h"
#include "soapH.h"

namespace {

constexpr char kScopePrefix[] = "onvif://www.onvif.org/";
constexpr size_t kScopePrefixLength = sizeof kScopePrefix - 1;  // 22

enum {
    CHANNEL_NAME_TEXT = DMS_OSD_NAME_TEXT,   // the callback's output capacity
    FIXED_SCOPE_TEXT = 64,
    NAME_SCOPE_TEXT = 27 + CHANNEL_NAME_TEXT,  // "onvif://www.onvif.org/name/" and the name
    SLOT_SCOPE_TEXT = 128,
    LISTED_SCOPES = 6 + DMS_SCOPE_SLOTS,
};

// In reporting order; a NULL text marks the name scope.
const struct {
    tt__ScopeDefinition def;
    const char *item;
} kBuiltInScopes[] = {
    {tt__ScopeDefinition__Fixed, "onvif://www.onvif.org/type/video_encoder"},
    {tt__ScopeDefinition__Fixed, "onvif://www.onvif.org/type/audio_encoder"},
    {tt__ScopeDefinition__Fixed, "onvif://www.onvif.org/type/ptz"},
    {tt__ScopeDefinition__Fixed, "onvif://www.onvif.org/hardware/IPCAM"},
    {tt__ScopeDefinition__Configurable, nullptr},
    {tt__ScopeDefinition__Fixed, "onvif://www.onvif.org/Profile/Streaming"},
};

// Rests that name a permanent scope.
const char *const kPermanentRests[] = {"type/", "hardware/", "Profile/"};

// A name that converts to nothing would wipe the channel name.
int UnconvertibleNameFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "",
                         "the scope name cannot be converted to the device character set");
}

bool StartsWith(const char *text, const char *start) { return strncmp(text, start, strlen(start)) == 0; }

enum ScopeKind { SCOPE_REFUSED, SCOPE_NAME, SCOPE_CONFIGURABLE };

// Sorts a requested scope; *rest is the text after the prefix. A scope that
// XML cannot carry is refused: slots and the name come back in every GetScopes.
ScopeKind ClassifyScope(const char *item, const char **rest) {
    if (!item || !IsXmlText(item) || strncmp(item, kScopePrefix, kScopePrefixLength) != 0) return SCOPE_REFUSED;
    *rest = item + kScopePrefixLength;
    for (const char *permanent : kPermanentRests)
        if (StartsWith(*rest, permanent)) return SCOPE_REFUSED;
    return StartsWith(*rest, "name") ? SCOPE_NAME : SCOPE_CONFIGURABLE;
}

// A slot as GetScopes shows it: at most 63 bytes (the field need not hold
// its NUL), made fit for XML.
void ShownSlot(const char (&slot)[DMS_SCOPE_TEXT], char (&text)[DMS_SCOPE_TEXT]) {
    CopySafeText(text, sizeof text, slot, sizeof slot);
}

// The slot as GetScopes shows it against the rest as a slot would store it:
// a rest longer than a slot is stored cut, and a slot that the firmware holds
// in a form XML cannot carry is shown repaired; both must still be found
// again to be removed.
bool SlotHolds(const char (&slot)[DMS_SCOPE_TEXT], const char *rest) {
    char stored[DMS_SCOPE_TEXT], wanted[DMS_SCOPE_TEXT];
    ShownSlot(slot, stored);
    CopyText(wanted, rest);
    return strcmp(stored, wanted) == 0;
}

bool SlotFree(const char (&slot)[DMS_SCOPE_TEXT]) { return slot[0] == '\0'; }

void StoreSlot(char (&slot)[DMS_SCOPE_TEXT], const char *rest) { CopyText(slot, rest); }

// The host's conversion into a buffer cleared first and terminated after, so
// that a callback that fails or fills the whole buffer still leaves a text.
void ConvertName(const DeviceContext *dc, const char *from, const char *to, const char *in,
                 char (&out)[CHANNEL_NAME_TEXT]) {
    memset(out, 0, sizeof out);
    dc->convert_charset(from, to, in, static_cast<int>(strlen(in)), out, static_cast<int>(sizeof out));
    out[sizeof out - 1] = '\0';
}

bool FillScope(struct soap *soap, tt__Scope *scope, tt__ScopeDefinition def, const char *text, size_t width) {
    scope->ScopeDef = def;
    scope->ScopeItem = ArenaText(soap, text, width);
    return scope->ScopeItem != nullptr;
}

// Adds one item to the record; 0 or the fault.
int AddScope(struct soap *soap, DMS_ONVIF_CFG &cfg, const char *item) {
    const char *rest = nullptr;
    if (ClassifyScope(item, &rest) != SCOPE_CONFIGURABLE) return ScopeOverwriteFault(soap);
    for (const auto &slot : cfg.scopes)
        if (SlotHolds(slot, rest)) return 0;
    for (auto &slot : cfg.scopes) {
        if (!SlotFree(slot)) continue;
        StoreSlot(slot, rest);
        return 0;
    }
    return ScopeOverwriteFault(soap);
}

int RemoveScope(struct soap *soap, DMS_ONVIF_CFG &cfg, const char *item) {
    const char *rest = nullptr;
    if (ClassifyScope(item, &rest) != SCOPE_CONFIGURABLE) return ScopeOverwriteFault(soap);
    for (auto &slot : cfg.scopes) {
        if (SlotFree(slot) || !SlotHolds(slot, rest)) continue;
        memset(slot, 0, sizeof slot);
        return 0;
    }
    return ScopeOverwriteFault(soap);
}

// Add and Remove: every item against the record, then one write and commit,
// and the host is told that the scopes changed.
template <class Change>
int ChangeSlots(struct soap *soap, int count, char **items, Change change) {
    if (count <= 0 || !items) return SOAP_OK;
    int fault = 0;
    bool read = false;
    DmsUpdate<DMS_ONVIF_CFG>(DMS_NET_GET_ONVIF_CFG, 0, [&](DMS_ONVIF_CFG &cfg) -> int {
        read = true;
        for (int i = 0; i < count && fault == 0; i++) fault = change(soap, cfg, items[i]);
        return fault;
    });
    if (fault) return fault;
    if (!read) return -1;
    RaiseHostAction(RequestDevice(soap), HOST_ACTION_SCOPES_CHANGED);
    return SOAP_OK;
}

// The new channel name of a name scope: the rest after "name", less one "/".
// false when a non-empty name converts to nothing.
bool TakeName(const DeviceContext *dc, const char *rest, DMS_OSD_CFG &osd) {
    const char *name = rest + 4;
    if (*name == '/') name++;
    char converted[CHANNEL_NAME_TEXT] = "";
    if (*name) {
        ConvertName(dc, "UTF-8", "GB2312", name, converted);
        if (!converted[0]) return false;
    }
    memset(osd.channel_name, 0, sizeof osd.channel_name);
    CopyText(osd.channel_name, converted);
    osd.show_name = 1;
    return true;
}

}  // namespace

int __tds__GetDiscoveryMode(struct soap *, struct _tds__GetDiscoveryMode *,
                            struct _tds__GetDiscoveryModeResponse *resp) {
    DMS_ONVIF_CFG cfg;
    DmsRead(DMS_NET_GET_ONVIF_CFG, 0, &cfg);  // unreadable: zeros, NonDiscoverable
    resp->DiscoveryMode = cfg.discoverable == 0 ? tt__DiscoveryMode__NonDiscoverable : tt__DiscoveryMode__Discoverable;
    return SOAP_OK;
}

int __tds__SetDiscoveryMode(struct soap *soap, struct _tds__SetDiscoveryMode *req,
                            struct _tds__SetDiscoveryModeResponse *) {
    const uint32_t word = static_cast<unsigned>(req->DiscoveryMode) == tt__DiscoveryMode__Discoverable ? 1 : 0;
    bool read = false;
    DmsUpdate<DMS_ONVIF_CFG>(DMS_NET_GET_ONVIF_CFG, 0, [&](DMS_ONVIF_CFG &cfg) {
        read = true;
        cfg.discoverable = word;
    });
    if (!read) return -1;
    RequestDevice(soap)->discoverable = static_cast<int32_t>(word);
    return SOAP_OK;
}

int __tds__GetScopes(struct soap *soap, struct _tds__GetScopes *, struct _tds__GetScopesResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    DMS_OSD_CFG osd;
    if (DmsRead(DMS_NET_GET_OSD_CFG, 0, &osd) != 0) return -1;
    // GB2312, so cut by bytes: the conversion drops a split last character.
    // The device's field need not hold its NUL.
    char name[CHANNEL_NAME_TEXT], utf8[CHANNEL_NAME_TEXT];
    memcpy(name, osd.channel_name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    ConvertName(dc, "GB2312", "UTF-8", name, utf8);
    printf("#### %s %d, %s-%s, %d-%d\n", "__tds__GetScopes", __LINE__, name, utf8, (int)strlen(name),
           (int)strlen(utf8));

    tt__Scope *scopes = ArenaArray<tt__Scope>(soap, LISTED_SCOPES);
    if (!scopes) return SOAP_EOM;
    int count = 0;
    char text[SLOT_SCOPE_TEXT];
    for (const auto &scope : kBuiltInScopes) {
        bool ok;
        if (scope.item) {
            ok = FillScope(soap, &scopes[count++], scope.def, scope.item, FIXED_SCOPE_TEXT);
        } else {
            snprintf(text, sizeof text, "%sname/%s", kScopePrefix, utf8);
            ok = FillScope(soap, &scopes[count++], scope.def, text, NAME_SCOPE_TEXT);
        }
        if (!ok) return SOAP_EOM;
    }
    DMS_ONVIF_CFG cfg;
    DmsRead(DMS_NET_GET_ONVIF_CFG, 0, &cfg);  // unreadable: no configurable scope
    for (const auto &slot : cfg.scopes) {
        if (SlotFree(slot)) continue;
        char rest[DMS_SCOPE_TEXT];
        ShownSlot(slot, rest);
        snprintf(text, sizeof text, "%s%s", kScopePrefix, rest);
        if (!FillScope(soap, &scopes[count++], tt__ScopeDefinition__Configurable, text, SLOT_SCOPE_TEXT))
            return SOAP_EOM;
    }
    resp->Scopes = scopes;
    resp->__sizeScopes = count;
    return SOAP_OK;
}

int __tds__AddScopes(struct soap *soap, struct _tds__AddScopes *req, struct _tds__AddScopesResponse *) {
    return ChangeSlots(soap, req->__sizeScopeItem, req->ScopeItem, AddScope);
}

int __tds__RemoveScopes(struct soap *soap, struct _tds__RemoveScopes *req, struct _tds__RemoveScopesResponse *) {
    return ChangeSlots(soap, req->__sizeScopeItem, req->ScopeItem, RemoveScope);
}

int __tds__SetScopes(struct soap *soap, struct _tds__SetScopes *req, struct _tds__SetScopesResponse *) {
    const DeviceContext *dc = RequestDevice(soap);
    if (req->__sizeScopes <= 0 || !req->Scopes) return SOAP_OK;
    DMS_ONVIF_CFG cfg;
    if (DmsRead(DMS_NET_GET_ONVIF_CFG, 0, &cfg) != 0) {
        puts("get onvif cfg failed!");
        return -1;
    }
    DMS_OSD_CFG osd;
    if (DmsRead(DMS_NET_GET_OSD_CFG, 0, &osd) != 0) {
        puts("get osdinfo failed!");
        return -1;
    }
    int next_slot = 0;
    bool name_changed = false;
    for (int i = 0; i < req->__sizeScopes; i++) {
        const char *item = req->Scopes[i];
        const char *rest = nullptr;
        switch (ClassifyScope(item, &rest)) {
        case SCOPE_REFUSED:
            return ScopeOverwriteFault(soap);
        case SCOPE_NAME:
            if (!TakeName(dc, rest, osd)) return UnconvertibleNameFault(soap);
            name_changed = true;
            break;
        case SCOPE_CONFIGURABLE:
            printf("set scopes:%s\n", item);
            if (next_slot >= DMS_SCOPE_SLOTS) return ScopeOverwriteFault(soap);
            StoreSlot(cfg.scopes[next_slot++], rest);
            break;
        }
    }
    // the list replaces every configurable scope: slots beyond it are emptied
    for (int slot = next_slot; slot < DMS_SCOPE_SLOTS; slot++) memset(cfg.scopes[slot], 0, sizeof cfg.scopes[slot]);
    // One commit covers both records; the device's answers change nothing here.
    if (name_changed) DmsWrite(DMS_NET_SET_OSD_CFG, 0, &osd);
    DmsWrite(DMS_NET_SET_ONVIF_CFG, 0, &cfg);
    DmsSave(0);
    RaiseHostAction(RequestDevice(soap), HOST_ACTION_SCOPES_CHANGED);
    return SOAP_OK;
}
