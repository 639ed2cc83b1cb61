// PTZ preset tours of the current PTZ service over the firmware's five tour
// slots per channel. A slot is free (no spots, not created), created (no
// spots, created flag) or filled (spots); its token and Name are "tour<i>".
// A spot is a preset number 1..255, a dwell of 1..60 s and a speed step
// 1..7; out-of-range dwell and speed take the defaults 10 s and 4. Slot
// writes that may meet a creation run one at a time, so that a slot found
// free is still free when CreatePresetTour writes it.
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/duration.h"
#include "frame/fault.h"
#include "frame/lock.h"
#include "media/tokens.h"
#include "ptz/presets.h"
#include "ptz/ptz_faults.h"
#include "soapH.h"

namespace {

// Answers the preset tour requests by translating between the SOAP records and the device's
// per-channel tour slots. Each handler first turns the profile token into a channel, and where a
// tour is named its token into a slot index, so a refused request reaches no slot. Reads fetch the
// channel's whole tour configuration and describe slots from it in arena memory; writes send one
// complete slot record built from zeros. The device holds the tours, and the state shared between
// requests here is one mutex. Faults go back as the handler's return value, while a device failure
// is returned as -1.
enum {
    TOUR_TEXT = 64,         // Name and token
    NEW_TOUR_TEXT = 16,     // CreatePresetTour's token
    SPOT_TOKEN_TEXT = 32,
    STAY_TIME_TEXT = 16,
    // The longest int, "-2147483648", has 11 characters, which with the NUL gives 12.
    OPTION_TOKEN_TEXT = 12, // "%d" of any preset number and the NUL
    // ModifyPresetTour checks against this before it narrows the count or fills the slot's points.
    MAX_SPOTS = 31,         // one entry of the record stays unused
};

// A missing or unusable dwell or speed falls back to these instead of refusing the tour; only a
// bad preset does that.
constexpr uint8_t kDefaultDwell = 10;
constexpr uint8_t kDefaultSpeed = 4;

const char kTourPrefix[] = "tour";
#define TOUR_TOKEN_FORMAT "tour%d"

// The list operations refuse a foreign or out-of-range profile with NoConfig,
// the single-tour ones answer every refusal NoProfile.
constexpr PtzChannelRule kListRule = {PtzNoProfileFault, PtzProfileFault, PtzProfileFault};
// The members stand in the order absent, foreign, out of range. CreatePresetTour uses the list
// rule above, and GetPresetTourOptions uses this one.
constexpr PtzChannelRule kTourRule = {PtzNoProfileFault, PtzNoProfileFault, PtzNoProfileFault};

int NoTourTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoToken",
                         "The requested PresetTourToken does not exist.");
}

// Sent by CreateTour when its search finds no free slot on the channel.
int TooManyToursFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:TooManyPresetTours",
                         "There is not enough space in the device to create the new preset tour to the profile");
}

// The one fault here with the Receiver code; the others blame the Sender.
int TooManySpotsFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:InvalidArgVal", "ter:TooManyPresets",
                         "Too many TourSpots are included in the PresetTour.");
}

// One spot that ConvertSpot refuses is enough for this answer; the rest of the tour is not stored
// either.
int InvalidTourFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidPresetTour",
                         "The suggested PresetTour includes  invalid parameter(s)");
}

// Answers an operation other than Start or Stop, before any command is sent.
int ActivationFailedFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ActivationFailed",
                         "The requested operation is not supported.");
}

// "tour<n>" with 0 <= n < 5; text after the digits is ignored.
bool TourIndex(const char *token, int *index) {
    // The upper bound keeps the index inside cfg.tours: "tour4" passes and "tour5" is refused. The
    // caller's index is set only on success.
    int n;
    if (!ParseIndexedTokenStrict(kTourPrefix, token, &n) || n < 0 || n >= DMS_TOUR_SLOTS) return false;
    *index = n;
    return true;
}

// The channel, then the tour token; with op NULL a bad token is refused silently.
int SelectTour(struct soap *soap, const char *profile, const char *tour, const char *op, int *channel,
               int *index) {
    // The profile is judged first, so a request with both tokens wrong gets the NoProfile fault,
    // not NoToken.
    if (int fault = SelectPtzChannel(soap, profile, kTourRule, channel)) return fault;
    if (TourIndex(tour, index)) return 0;
    if (op) printf("%s, Invalid PresetTourToken!\n", op);
    return NoTourTokenFault(soap);
}

// A slot write is the tour's only copy: a refused one fails the operation.
int WriteTour(const char *op, int channel, DMS_CRUISE_INFO *slot) {
    // Any nonzero result is logged, but only a negative one fails the operation; a positive one is
    // still answered as success.
    int ret = DmsAction(DMS_NET_SET_CRUISE_INFO, channel, slot);
    if (ret != 0) printf("%s, DMS_NET_SET_CRUISE_INFO failed!\n", op);
    return ret < 0 ? -1 : SOAP_OK;
}

// Callers must check for a negative result before they look at cfg.
int ReadTours(const char *op, int channel, DMS_CRUISE_CFG *cfg) {
    int ret = DmsRead(DMS_NET_GET_CRUISE_CFG, channel, cfg);
    if (ret < 0) printf("%s DMS_NET_GET_CRUISE_CFG error!ret=%d\n", op, ret);
    return ret;
}

// The format must take exactly one int. Text longer than width - 1 characters is cut, and NULL
// means the allocation failed. The text belongs to the soap context, so callers don't free it.
char *FormatText(struct soap *soap, size_t width, const char *format, int value) {
    char *p = static_cast<char *>(soap_malloc(soap, width));
    if (p) snprintf(p, width, format, value);
    return p;
}

// Speed from PanTilt.x, else Zoom.x; the comparisons fail for NaN too.
uint8_t SpotSpeed(const tt__PTZSpeed *speed) {
    // No speed element, or one with neither PanTilt nor Zoom, gives the default. When both are
    // present, Zoom is ignored.
    if (!speed) return kDefaultSpeed;
    float v;
    if (speed->PanTilt)
        v = speed->PanTilt->x;
    else if (speed->Zoom)
        v = speed->Zoom->x;
    else
        return kDefaultSpeed;
    // The range is tested before the cast, because converting a float that does not fit the
    // integer type is undefined. The cast drops the fraction: 2.6 becomes 2 and 7.9 becomes 7,
    // while 8.0 takes the default 4.
    return v > 1.0f && v < 8.0f ? static_cast<uint8_t>(v) : kDefaultSpeed;
}

// The dwell of a StayTime, in whole seconds rounded to the nearest; 10 for
// none or one outside 1 to 60 s. false for a text that is no duration.
bool SpotDwell(const char *stay_time, uint8_t *dwell) {
    *dwell = kDefaultDwell;
    if (!stay_time) return true;
    int32_t d = 0;
    if (!ReadDurationSeconds(stay_time, &d)) return false;
    if (d >= 1 && d <= 60) *dwell = static_cast<uint8_t>(d);
    return true;
}

bool ConvertSpot(const tt__PTZPresetTourSpot &spot, DMS_CRUISE_POINT *point) {
    const char *op = "__tptz__ModifyPresetTour";
    const tt__PTZPresetTourPresetDetail *detail = spot.PresetDetail;
    if (!detail || detail->__union_PTZPresetTourPresetDetail != SOAP_UNION__tt__union_PTZPresetTourPresetDetail_PresetToken ||
        !detail->union_PTZPresetTourPresetDetail.PresetToken) {
        printf("%s, Invalid TourSpots type!\n", op);
        return false;
    }
    int preset = PresetNumber(detail->union_PTZPresetTourPresetDetail.PresetToken);
    if (preset < 1 || preset > DMS_PRESET_MAX) {
        printf("%s, Invalid PresetNo:%d!\n", op, preset);
        return false;
    }
    point->preset = static_cast<uint8_t>(preset);
    point->speed = SpotSpeed(spot.Speed);
    if (!SpotDwell(spot.StayTime, &point->dwell)) {
        printf("%s, Invalid StayTime!\n", op);
        return false;
    }
    return true;
}

// The reverse of ConvertSpot. A point with preset 3, speed 5 and dwell 10 becomes token "3", 5 on
// every axis and "PT10S".
int DescribeSpot(struct soap *soap, const DMS_CRUISE_POINT &point, tt__PTZPresetTourSpot *out) {
    tt__PTZPresetTourPresetDetail *detail = ArenaNew<tt__PTZPresetTourPresetDetail>(soap);
    tt__PTZSpeed *speed = ArenaNew<tt__PTZSpeed>(soap);
    if (!detail || !speed || !(speed->PanTilt = ArenaNew<tt__Vector2D>(soap)) ||
        !(speed->Zoom = ArenaNew<tt__Vector1D>(soap)))
        return SOAP_EOM;
    detail->__union_PTZPresetTourPresetDetail = SOAP_UNION__tt__union_PTZPresetTourPresetDetail_PresetToken;
    detail->union_PTZPresetTourPresetDetail.PresetToken = FormatText(soap, SPOT_TOKEN_TEXT, "%d", point.preset);
    // The device keeps a single speed per point, so pan, tilt and zoom all report it.
    speed->PanTilt->x = speed->PanTilt->y = speed->Zoom->x = point.speed;
    out->PresetDetail = detail;
    out->Speed = speed;
    out->StayTime = FormatText(soap, STAY_TIME_TEXT, "PT%dS", point.dwell);
    return detail->union_PTZPresetTourPresetDetail.PresetToken && out->StayTime ? SOAP_OK : SOAP_EOM;
}

// The schema requires a StartingCondition; an empty one says nothing.
int DescribeTour(struct soap *soap, const DMS_CRUISE_CFG &cfg, int index, tt__PresetTour *out) {
    const DMS_CRUISE_INFO &slot = cfg.tours[index];
    // The count comes from the device; capping it at the size of the points array keeps the loop
    // below from reading past the record.
    int spots = slot.count < (int)DMS_TOUR_POINTS ? slot.count : (int)DMS_TOUR_POINTS;
    out->Name = FormatText(soap, TOUR_TEXT, TOUR_TOKEN_FORMAT, index);
    out->token = FormatText(soap, TOUR_TEXT, TOUR_TOKEN_FORMAT, index);
    out->Status = ArenaNew<tt__PTZPresetTourStatus>(soap);
    out->StartingCondition = ArenaNew<tt__PTZPresetTourStartingCondition>(soap);
    out->TourSpot = ArenaArray<tt__PTZPresetTourSpot>(soap, spots);
    if (!out->Name || !out->token || !out->Status || !out->StartingCondition || !out->TourSpot) return SOAP_EOM;
    out->AutoStart = xsd__boolean__false_;
    out->__sizeTourSpot = spots;
    for (int j = 0; j < spots; j++)
        if (DescribeSpot(soap, slot.points[j], &out->TourSpot[j])) return SOAP_EOM;
    // Both tests are needed: 0 is a valid tour number, so running_tour alone could not tell "tour0
    // is running" from "nothing is running".
    if (cfg.touring && cfg.running_tour == index) {
        out->Status->State = tt__PTZPresetTourState__Touring;
        // a current spot past the tour's spots names none: no CurrentTourSpot
        if (cfg.current_spot < spots) {
            // The current spot gets its own description rather than a pointer into the TourSpot
            // array.
            out->Status->CurrentTourSpot = ArenaNew<tt__PTZPresetTourSpot>(soap);
            if (!out->Status->CurrentTourSpot ||
                DescribeSpot(soap, slot.points[cfg.current_spot], out->Status->CurrentTourSpot))
                return SOAP_EOM;
        }
    } else {
        out->Status->State = tt__PTZPresetTourState__Idle;
    }
    return SOAP_OK;
}

// Both fields matter. A newly created tour has no spots, only the flag, while ModifyPresetTour
// stores spots with the flag at 0. Testing one field alone would let a creation overwrite the
// other kind of tour.
bool SlotTaken(const DMS_CRUISE_INFO &slot) { return slot.count != 0 || slot.created != 0; }

// Held by CreatePresetTour from its read of the slots to its write, and by
// ModifyPresetTour around its write: two creations would otherwise take the
// same free slot, and a modification landing in between would be overwritten.
pthread_mutex_t tour_store_lock = PTHREAD_MUTEX_INITIALIZER;

// The caller must hold tour_store_lock, since the search result is good only until someone else
// writes a slot. The lowest free slot wins: with slots 0 and 1 taken, the new tour is "tour2".
int CreateTour(struct soap *soap, int channel, char **token) {
    const char *op = "__tptz__CreatePresetTour";
    DMS_CRUISE_CFG cfg;
    if (DmsRead(DMS_NET_GET_CRUISE_CFG, channel, &cfg) < 0) {
        printf("%s, DMS_NET_GET_CRUISE_CFG failed!\n", op);
        return -1;
    }
    int index = 0;
    while (index < DMS_TOUR_SLOTS && SlotTaken(cfg.tours[index])) index++;
    if (index == DMS_TOUR_SLOTS) return TooManyToursFault(soap);
    // The token is made before the slot is written. In the other order, a failed allocation would
    // leave a created tour whose token the client never received.
    if (!(*token = FormatText(soap, NEW_TOUR_TEXT, TOUR_TOKEN_FORMAT, index))) return SOAP_EOM;
    DMS_CRUISE_INFO slot;
    // The zeros give a count of 0 and empty points, so of the two marks SlotTaken looks at only
    // the created flag below is set.
    memset(&slot, 0, sizeof slot);
    slot.index = static_cast<uint8_t>(index);
    slot.created = 1;
    return WriteTour(op, channel, &slot);
}

}  // namespace

int __tptz__CreatePresetTour(struct soap *soap, struct _tptz__CreatePresetTour *req,
                             struct _tptz__CreatePresetTourResponse *resp) {
    int channel;
    if (int fault = SelectPtzChannel(soap, req->ProfileToken, kListRule, &channel)) return fault;
    // Taken after the profile check, so a refused request does not wait for the lock. It is held
    // until the return, across both the read and the write in CreateTour.
    ScopedLock lock(tour_store_lock);
    return CreateTour(soap, channel, &resp->PresetTourToken);
}

// Replaces the whole slot with the requested spots, without reading what it held before. Name,
// AutoStart and StartingCondition of the request are not looked at.
int __tptz__ModifyPresetTour(struct soap *soap, struct _tptz__ModifyPresetTour *req,
                             struct _tptz__ModifyPresetTourResponse *) {
    const char *op = "__tptz__ModifyPresetTour";
    int channel, index;
    if (int fault = SelectPtzChannel(soap, req->ProfileToken, kTourRule, &channel)) return fault;
    const tt__PresetTour *tour = req->PresetTour;
    // The NULL test must stand first, as the token is read through the pointer. A request without
    // a tour gets the same fault as one with a bad tour token.
    if (!tour || !TourIndex(tour->token, &index)) {
        printf("%s, Invalid parameter!\n", op);
        return NoTourTokenFault(soap);
    }
    // A missing array counts as no spots, whatever size the request states.
    int spots = tour->TourSpot ? tour->__sizeTourSpot : 0;
    // Tested while the count is still an int: as a byte, 257 would become 1 and pass.
    if (spots > MAX_SPOTS) {
        printf("%s, Too many TourSpots are included in the PresetTour!num:%d\n", op, spots);
        return TooManySpotsFault(soap);
    }
    DMS_CRUISE_INFO slot;
    memset(&slot, 0, sizeof slot);
    // A negative size is treated like an empty list.
    slot.count = static_cast<uint8_t>(spots > 0 ? spots : 0);
    slot.index = static_cast<uint8_t>(index);
    // Every spot is converted into the local record before the device is touched, so a bad spot
    // leaves the stored tour as it was. This also keeps the conversion outside the lock.
    for (int j = 0; j < slot.count; j++)
        if (!ConvertSpot(tour->TourSpot[j], &slot.points[j])) return InvalidTourFault(soap);
    // no spots frees the slot
    ScopedLock lock(tour_store_lock);
    return WriteTour(op, channel, &slot);
}

int __tptz__RemovePresetTour(struct soap *soap, struct _tptz__RemovePresetTour *req,
                             struct _tptz__RemovePresetTourResponse *) {
    const char *op = "__tptz__RemovePresetTour";
    int channel, index;
    if (int fault = SelectTour(soap, req->ProfileToken, req->PresetTourToken, op, &channel, &index)) return fault;
    DMS_CRUISE_INFO slot;
    memset(&slot, 0, sizeof slot);
    // Only the index is set; count and created stay 0, which is what SlotTaken reads as free.
    // Removing a slot that is already free therefore writes the same empty record and succeeds.
    slot.index = static_cast<uint8_t>(index);
    return WriteTour(op, channel, &slot);
}

int __tptz__OperatePresetTour(struct soap *soap, struct _tptz__OperatePresetTour *req,
                              struct _tptz__OperatePresetTourResponse *) {
    const char *op = "__tptz__OperatePresetTour";
    int channel, index;
    // Both tokens are checked before the operation, so a bad token is reported even when the
    // operation is unsupported too.
    if (int fault = SelectTour(soap, req->ProfileToken, req->PresetTourToken, op, &channel, &index)) return fault;
    uint32_t command;
    if (req->Operation == tt__PTZPresetTourOperation__Start)
        command = DMS_PTZ_CMD_START_CRUISE;
    else if (req->Operation == tt__PTZPresetTourOperation__Stop)
        command = DMS_PTZ_CMD_STOP_CRUISE;
    else
        return ActivationFailedFault(soap);
    // The tour index travels as the command's parameter, and no name is needed. Whether the slot
    // holds any spots is not checked here; the result is the device's answer.
    if (SendPtzCommand(channel, command, index, nullptr) < 0) {
        printf("%s DMS_NET_CMD_PTZ_CONTROL failed!\n", op);
        return -1;
    }
    return SOAP_OK;
}

int __tptz__GetPresetTour(struct soap *soap, struct _tptz__GetPresetTour *req,
                          struct _tptz__GetPresetTourResponse *resp) {
    const char *op = "__tptz__GetPresetTour";
    int channel, index;
    // The NULL op keeps a bad tour token out of the log; the client still gets the NoToken fault.
    if (int fault = SelectTour(soap, req->ProfileToken, req->PresetTourToken, nullptr, &channel, &index))
        return fault;
    DMS_CRUISE_CFG cfg;
    if (ReadTours(op, channel, &cfg) < 0) return -1;
    if (!(resp->PresetTour = ArenaNew<tt__PresetTour>(soap))) return SOAP_EOM;
    // This covers a tour that was created but has no spots yet as well as a free slot. The answer
    // leaves out Name and token, and it is a success, not a fault.
    if (cfg.tours[index].count == 0) {
        // a slot without spots describes no tour: only what the schema requires
        tt__PresetTour *t = resp->PresetTour;
        t->Status = ArenaNew<tt__PTZPresetTourStatus>(soap);
        t->StartingCondition = ArenaNew<tt__PTZPresetTourStartingCondition>(soap);
        return t->Status && t->StartingCondition ? SOAP_OK : SOAP_EOM;
    }
    return DescribeTour(soap, cfg, index, resp->PresetTour);
}

int __tptz__GetPresetTours(struct soap *soap, struct _tptz__GetPresetTours *req,
                           struct _tptz__GetPresetToursResponse *resp) {
    int channel;
    if (int fault = SelectPtzChannel(soap, req->ProfileToken, kListRule, &channel)) return fault;
    DMS_CRUISE_CFG cfg;
    if (ReadTours("__tptz__GetPresetTours", channel, &cfg) < 0) return -1;
    tt__PresetTour *tours = ArenaArray<tt__PresetTour>(soap, DMS_TOUR_SLOTS);
    if (!tours) return SOAP_EOM;
    // Slots without spots are passed to DescribeTour as well, unlike in GetPresetTour, so an
    // entry's position in the list equals its slot index.
    for (int i = 0; i < DMS_TOUR_SLOTS; i++)
        if (DescribeTour(soap, cfg, i, &tours[i])) return SOAP_EOM;
    // The response is set only after all slots are described, so a failure midway leaves no
    // partial list in it.
    resp->__sizePresetTour = DMS_TOUR_SLOTS;
    resp->PresetTour = tours;
    return SOAP_OK;
}

int __tptz__GetPresetTourOptions(struct soap *soap, struct _tptz__GetPresetTourOptions *req,
                                 struct _tptz__GetPresetTourOptionsResponse *resp) {
    int channel;
    if (int fault = SelectPtzChannel(soap, req->ProfileToken, kTourRule, &channel)) return fault;
    DMS_ALL_PRESET list;
    // The presets the channel has now are what a tour spot may name, so the list is read anew for
    // each request.
    int ret = ReadPresetList(channel, &list);
    if (ret < 0) {
        printf("%s DMS_NET_GET_ALL_PRESET error!ret=%d\n", "__tptz__GetPresetTourOptions", ret);
        return -1;
    }
    tt__PTZPresetTourOptions *o = ArenaNew<tt__PTZPresetTourOptions>(soap);
    // The order of this chain matters: each object is allocated and stored before a later term
    // reaches through it, and the first failure ends the chain. The stay time limits offered, 1
    // and 60 seconds, are the ones SpotDwell accepts; change them together.
    if (!o || !(o->StartingCondition = ArenaNew<tt__PTZPresetTourStartingConditionOptions>(soap)) ||
        !(o->StartingCondition->RecurringTime = ArenaNew<tt__IntRange>(soap)) ||
        !(o->TourSpot = ArenaNew<tt__PTZPresetTourSpotOptions>(soap)) ||
        !(o->TourSpot->PresetDetail = ArenaNew<tt__PTZPresetTourPresetDetailOptions>(soap)) ||
        !(o->TourSpot->StayTime = ArenaNew<tt__DurationRange>(soap)) ||
        !(o->TourSpot->StayTime->Min = ArenaText(soap, "PT1S", STAY_TIME_TEXT)) ||
        !(o->TourSpot->StayTime->Max = ArenaText(soap, "PT60S", STAY_TIME_TEXT)))
        return SOAP_EOM;
    o->AutoStart = xsd__boolean__false_;
    o->StartingCondition->RecurringTime->Min = 32;
    o->StartingCondition->RecurringTime->Max = 1920;
    tt__PTZPresetTourPresetDetailOptions *d = o->TourSpot->PresetDetail;
    // Without presets the token array stays absent and its size is left alone. Otherwise each
    // stored number becomes one decimal token, which PresetNumber can turn back into that number
    // when the client sends it in a spot.
    if (list.count > 0) {
        if (!(d->PresetToken = ArenaArray<char *>(soap, list.count))) return SOAP_EOM;
        for (int i = 0; i < list.count; i++)
            if (!(d->PresetToken[i] = FormatText(soap, OPTION_TOKEN_TEXT, "%d", (int)list.numbers[i])))
                return SOAP_EOM;
        d->__sizePresetToken = list.count;
    }
    resp->Options = o;
    return SOAP_OK;
}
