// PTZ presets of both PTZ services. The firmware keeps each channel's presets
// (number and name); the library stores nothing, reads the channel's list and
// sends set, go-to and clear commands. A preset's token is its number in
// decimal. The older service answers every preset at one fixed position: the
// firmware's real one is never read. Stores run one at a time, so that a
// number chosen from the list is still free when its set command arrives.
#include "ptz/presets.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/lock.h"
#include "frame/request.h"
#include "media/tokens.h"
#include "ptz/ptz_config.h"
#include "ptz/ptz_faults.h"
#include "soapH.h"

namespace {

enum {
    NUMBER_TEXT = 16,    // "%d" of any int and the NUL
    PRESET_TEXT = 128,   // names, tokens and space URIs of the list answer
    AUTO_NUMBER_MAX = 254,  // automatic numbers stop short of 255
};

constexpr float kFixedPosition = 0.25f;

// Token faults: the go-to form keeps the profile reason clients have matched on.
int NoPresetTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoToken",
                         "The requested profile does not exist. ");
}

// A name the firmware would keep but XML could not carry back.
int InvalidPresetNameFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidPresetName",
                         "The PresetName is either too long or contains invalid characters.");
}

int NoRemoveTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoToken",
                         "The requested preset token does not exist.");
}

// SetPreset and GotoPreset act on channel 0 when the token is absent;
// RemovePreset likewise but names a foreign token NoProfile; GetPresets needs one.
constexpr PtzChannelRule kStoreRule = {nullptr, PtzProfileFault, PtzProfileFault};
constexpr PtzChannelRule kRemoveRule = {nullptr, PtzNoProfileFault, PtzProfileFault};
constexpr PtzChannelRule kListRule = {PtzNoProfileFault, PtzProfileFault, PtzProfileFault};

// Lowest of 1..254 that the list's valid entries do not use; 0 when all are taken.
int FreePresetNumber(const DMS_ALL_PRESET &list) {
    bool used[AUTO_NUMBER_MAX + 1] = {};
    for (int i = 0; i < list.count; i++)
        if (list.numbers[i] >= 1 && list.numbers[i] <= AUTO_NUMBER_MAX) used[list.numbers[i]] = true;
    for (int n = 1; n <= AUTO_NUMBER_MAX; n++)
        if (!used[n]) return n;
    return 0;
}

char *NumberText(struct soap *soap, int number, size_t width) {
    char *p = static_cast<char *>(soap_malloc(soap, width));
    if (p) snprintf(p, width, "%d", number);
    return p;
}

// Both services answer the stored number as the preset's token.
int StorePreset(struct soap *soap, const char *op, bool ver20, const struct _tptz__SetPreset &req, char **token) {
    int channel;
    if (int fault = SelectPtzChannel(soap, req.ProfileToken, kStoreRule, &channel)) return fault;
    if (!IsXmlText(req.PresetName)) return InvalidPresetNameFault(soap);
    int number;
    if (req.PresetToken) {
        number = PresetNumber(req.PresetToken);
    } else {
        DMS_ALL_PRESET list;
        int ret = ReadPresetList(channel, &list);
        if (ret < 0) {
            if (ver20)
                printf("%s dms:%d error!ret=%d\n", op, (int)DMS_NET_GET_ALL_PRESET, ret);
            else
                printf("%s DMS_NET_GET_ALL_PRESET error!ret=%d\n", op, ret);
            return -1;
        }
        number = FreePresetNumber(list);
        if (number == 0) {
            printf("%s ,cannot set more preset!\n", op);
            return -1;
        }
    }
    char name[DMS_PRESET_NAME];
    if (req.PresetName) {
        CopyText(name, req.PresetName);
    } else {
        snprintf(name, sizeof name, "preset%d", number);
    }
    int ret = SendPtzCommand(channel, DMS_PTZ_CMD_SET_PRESET, number, name);
    if (ret < 0) {
        printf("%s DMS_NET_CMD_PTZ_CONTROL error!ret=%d\n", op, ret);
        return -1;
    }
    printf("Set preset, point:%d, name:%s\n", number, name);
    return (*token = NumberText(soap, number, NUMBER_TEXT)) ? SOAP_OK : SOAP_EOM;
}

// Held from the list read to the set command of every store, on any channel:
// two automatic stores would otherwise both take the same free number, and a
// store by token could land between another's choice and its set command.
pthread_mutex_t preset_store_lock = PTHREAD_MUTEX_INITIALIZER;

int SetPreset(struct soap *soap, const char *op, bool ver20, const struct _tptz__SetPreset &req, char **token) {
    ScopedLock lock(preset_store_lock);
    return StorePreset(soap, op, ver20, req, token);
}

// One position shared by every entry of the older service's answer.
tt__PTZVector *FixedPosition(struct soap *soap) {
    tt__PTZVector *v = ArenaNew<tt__PTZVector>(soap);
    if (!v || !(v->PanTilt = ArenaNew<tt__Vector2D>(soap)) || !(v->Zoom = ArenaNew<tt__Vector1D>(soap)) ||
        !(v->PanTilt->space = ArenaText(soap, kPtzSpacePanTiltPositionGeneric, PRESET_TEXT)) ||
        !(v->Zoom->space = ArenaText(soap, kPtzSpaceZoomPositionGeneric, PRESET_TEXT)))
        return nullptr;
    v->PanTilt->x = v->PanTilt->y = v->Zoom->x = kFixedPosition;
    return v;
}

int GetPresets(struct soap *soap, const char *op, bool with_position, const char *profile, int *size,
               tt__PTZPreset **presets) {
    int channel;
    if (int fault = SelectPtzChannel(soap, profile, kListRule, &channel)) return fault;
    DMS_ALL_PRESET list;
    int ret = ReadPresetList(channel, &list);
    if (ret < 0) {
        printf("%s DMS_NET_GET_ALL_PRESET error!ret=%d\n", op, ret);
        return -1;
    }
    printf("%s  presetNum=%d\n", op, (int)list.count);
    tt__PTZVector *position = with_position ? FixedPosition(soap) : nullptr;
    tt__PTZPreset *out = ArenaArray<tt__PTZPreset>(soap, list.count);
    if (!out || (with_position && !position)) return SOAP_EOM;
    for (int i = 0; i < list.count; i++) {
        int number = static_cast<int>(list.numbers[i]);
        if (list.names[i][0] != '\0') {
            out[i].Name = ArenaField(soap, list.names[i]);  // all 64 bytes when it has no NUL
        } else if ((out[i].Name = static_cast<char *>(soap_malloc(soap, PRESET_TEXT)))) {
            snprintf(out[i].Name, PRESET_TEXT, "preset%d", number);
        }
        out[i].token = NumberText(soap, number, PRESET_TEXT);
        if (!out[i].Name || !out[i].token) return SOAP_EOM;
        out[i].PTZPosition = position;
    }
    *size = list.count;
    *presets = out;
    return SOAP_OK;
}

int GotoPreset(struct soap *soap, const char *op, const char *profile, const char *preset) {
    int channel;
    if (int fault = SelectPtzChannel(soap, profile, kStoreRule, &channel)) return fault;
    if (!preset) return NoPresetTokenFault(soap);
    // neither looked up in the list nor slowed: the firmware has no preset speed
    int ret = SendPtzCommand(channel, DMS_PTZ_CMD_GOTO_PRESET, PresetNumber(preset), nullptr);
    if (ret < 0) {
        printf("%s DMS_NET_CMD_PTZ_CONTROL error!ret=%d\n", op, ret);
        return -1;
    }
    return SOAP_OK;
}

// A preset that is not in the list is already gone: success, nothing sent.
int RemovePreset(struct soap *soap, const char *op, const char *profile, const char *preset) {
    puts("run here!");
    int channel;
    if (int fault = SelectPtzChannel(soap, profile, kRemoveRule, &channel)) return fault;
    if (!preset) return NoRemoveTokenFault(soap);
    int number = PresetNumber(preset);
    printf("ch is %d\n", channel);
    DMS_ALL_PRESET list;
    int ret = ReadPresetList(channel, &list);
    if (ret < 0) {
        printf("%s DMS_NET_GET_ALL_PRESET error!ret=%d\n", op, ret);
        return -1;
    }
    printf("nodenum is %d\n", (int)list.count);
    int found = -1;
    for (int i = 0; i < list.count && found < 0; i++) {
        printf("remove node is %d cur node is %d\n", number, (int)list.numbers[i]);
        if (static_cast<int>(list.numbers[i]) == number) found = i;
    }
    if (found < 0) return SOAP_OK;
    printf("%s  %d, remove preset:%d\n", op, 6366, number);
    ret = SendPtzCommand(channel, DMS_PTZ_CMD_CLEAR_PRESET, number, nullptr);
    if (ret < 0) {
        printf("%s DMS_NET_CMD_PTZ_CONTROL error!ret=%d\n", op, ret);
        return -1;
    }
    return SOAP_OK;
}

}  // namespace

int SelectPtzChannel(struct soap *soap, const char *token, const PtzChannelRule &rule, int *channel) {
    if (!token) {
        if (rule.absent) return rule.absent(soap);
        puts("ProfileToken is NULL!");
        *channel = 0;
        return 0;
    }
    const DeviceContext *dc = RequestDevice(soap);
    ProfileChannelReading r = ParseProfileChannel(dc, token);
    if (r.kind == PROFILE_CHANNEL_NONE) return rule.foreign(soap);
    if (!ChannelInRange(dc, r.channel)) return rule.out_of_range(soap);
    *channel = r.channel;
    return 0;
}

int SendPtzCommand(int channel, uint32_t command, int32_t parameter, const char *name) {
    DMS_PTZ_CONTROL rec;
    memset(&rec, 0, sizeof rec);
    rec.command = command;
    rec.parameter = parameter;
    if (name) CopyText(rec.preset_name, name);
    return DmsAction(DMS_NET_CMD_PTZ_CONTROL, channel, &rec);
}

int ReadPresetList(int channel, DMS_ALL_PRESET *list) {
    int ret = DmsRead(DMS_NET_GET_ALL_PRESET, channel, list);
    if (list->count > DMS_PRESET_MAX) list->count = DMS_PRESET_MAX;
    return ret;
}

int PresetNumber(const char *token) {
    int number = 0;
    ParseIndexedToken("", token, &number);
    return number;
}

int __tptz__SetPreset(struct soap *soap, struct _tptz__SetPreset *req, struct _tptz__SetPresetResponse *resp) {
    return SetPreset(soap, "__tptz__SetPreset", true, *req, &resp->PresetToken);
}

int __tptz10__SetPreset(struct soap *soap, struct _tptz10__SetPreset *req, struct _tptz10__SetPresetResponse *resp) {
    const struct _tptz__SetPreset same = {req->ProfileToken, req->PresetName, req->PresetToken};
    return SetPreset(soap, "__tptz10__SetPreset", false, same, &resp->PresetToken);
}

int __tptz__GetPresets(struct soap *soap, struct _tptz__GetPresets *req, struct _tptz__GetPresetsResponse *resp) {
    return GetPresets(soap, "__tptz__GetPresets", false, req->ProfileToken, &resp->__sizePreset, &resp->Preset);
}

int __tptz10__GetPresets(struct soap *soap, struct _tptz10__GetPresets *req,
                         struct _tptz10__GetPresetsResponse *resp) {
    return GetPresets(soap, "__tptz10__GetPresets", true, req->ProfileToken, &resp->__sizePreset, &resp->Preset);
}

int __tptz__GotoPreset(struct soap *soap, struct _tptz__GotoPreset *req, struct _tptz__GotoPresetResponse *) {
    return GotoPreset(soap, "__tptz__GotoPreset", req->ProfileToken, req->PresetToken);
}

int __tptz10__GotoPreset(struct soap *soap, struct _tptz10__GotoPreset *req, struct _tptz10__GotoPresetResponse *) {
    return GotoPreset(soap, "__tptz10__GotoPreset", req->ProfileToken, req->PresetToken);
}

int __tptz__RemovePreset(struct soap *soap, struct _tptz__RemovePreset *req, struct _tptz__RemovePresetResponse *) {
    return RemovePreset(soap, "__tptz__RemovePreset", req->ProfileToken, req->PresetToken);
}

int __tptz10__RemovePreset(struct soap *soap, struct _tptz10__RemovePreset *req,
                           struct _tptz10__RemovePresetResponse *) {
    return RemovePreset(soap, "__tptz10__RemovePreset", req->ProfileToken, req->PresetToken);
}

int __tptz__SetHomePosition(struct soap *soap, struct _tptz__SetHomePosition *,
                            struct _tptz__SetHomePositionResponse *) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:CannotOverwriteHome",
                         "set homepositon not support");
}
