// The addresses that connect a profile to the camera's streaming side: the
// RTSP URI of a profile's stream, the snapshot page URI of its channel, and
// the key-frame request. The address in a URI is that of the interface the
// request arrived on. The snapshot URI carries the device account only while
// the device checks digests: then only a caller that knows the password gets
// it; with the check switched off it would go to anyone who asks.
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/digest_auth.h"
#include "frame/device_access.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "media/custom_profile.h"
#include "media/media_faults.h"
#include "media/profiles.h"
#include "media/tokens.h"
#include "soapH.h"

enum {
    STREAM_URI_TEXT = 64,
    // the snapshot form with both account fields fully percent-encoded
    SNAPSHOT_URI_TEXT = 320,
    ENCODED_ACCOUNT_TEXT = 3 * (DMS_USER_TEXT - 1) + 1,
};

static int SnapshotTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ProfileToken",
                         "The ProfileToken is NULL. ");
}

struct ArrivalAddress {
    char address[DMS_ADDRESS_TEXT];  // "" when the device records could not be read
    unsigned http_port;              // always the wired record's
};

static ArrivalAddress FindArrivalAddress(struct soap *soap) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    memset(&wired, 0, sizeof wired);
    memset(&wifi, 0, sizeof wifi);
    int wireless = 0;
    ArrivalAddress a;
    if (GetNetInfo(soap, &wired, &wifi, &wireless) != 0) wireless = 0;
    CopyText(a.address, wireless ? wifi.ip_address : wired.ip_address);
    a.http_port = wired.http_port;
    return a;
}

static tt__MediaUri *NewMediaUri(struct soap *soap, const char *uri, size_t width, const char *timeout) {
    tt__MediaUri *m = ArenaNew<tt__MediaUri>(soap);
    if (!m) return nullptr;
    m->Uri = ArenaText(soap, uri, width);
    m->Timeout = ArenaText(soap, timeout, 8);
    m->InvalidAfterConnect = xsd__boolean__false_;
    m->InvalidAfterReboot = xsd__boolean__false_;
    return m->Uri && m->Timeout ? m : nullptr;
}

int __trt__GetStreamUri(struct soap *soap, struct _trt__GetStreamUri *req, struct _trt__GetStreamUriResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    // the Transport is required; without it the setup says nothing to build on
    if (!req->ProfileToken || !req->StreamSetup || !req->StreamSetup->Transport)
        return ConfigurationTokenNullFault(soap);

    ProfileTokenReading t = ParseProfileToken(dc, req->ProfileToken);
    int channel = 0, stream = 0;
    switch (t.kind) {
    case PROFILE_TOKEN_MALFORMED:
        return -1;
    case PROFILE_TOKEN_FIXED:
        channel = t.channel;
        stream = t.stream;
        break;
    case PROFILE_TOKEN_ALIAS:
        break;
    case PROFILE_TOKEN_CUSTOM:
        if (!t.custom_exists) return NoProfileFault(soap);
        CustomProfileStream(dc, &channel, &stream);
        break;
    default:
        return NoProfileFault(soap);
    }
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;

    ArrivalAddress a = FindArrivalAddress(soap);
    char uri[STREAM_URI_TEXT];
    if (req->StreamSetup->Transport->Protocol == tt__TransportProtocol__HTTP)
        snprintf(uri, sizeof uri, "rtsp://%s/ROH/channel/%d%d", a.address, channel + 1, stream + 1);
    else
        snprintf(uri, sizeof uri, "rtsp://%s:%d/%s/%d%d", a.address, GetRtspPort(),
                 req->StreamSetup->Stream == tt__StreamType__RTP_Multicast ? "mcast" : "ucast", channel + 1,
                 stream + 1);
    resp->MediaUri = NewMediaUri(soap, uri, sizeof uri, "PT60S");
    return resp->MediaUri ? SOAP_OK : SOAP_EOM;
}

// RFC 3986 query escaping: everything but the unreserved characters.
static void PercentEncode(const char *in, char *out, size_t size) {
    static const char hex[] = "0123456789ABCDEF";
    size_t n = 0;
    for (; *in && n + 4 <= size; in++) {
        unsigned char c = (unsigned char)*in;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out[n++] = (char)c;
        } else {
            out[n++] = '%';
            out[n++] = hex[c >> 4];
            out[n++] = hex[c & 15];
        }
    }
    out[n] = '\0';
}

// The same two switches the digest check reads: either one off admits every caller.
static bool DeviceChecksDigests(const DMS_USER_CFG &user) {
    return !OnvifAuthenticationOff() && user.authentication != 0;
}

int __trt__GetSnapshotUri(struct soap *soap, struct _trt__GetSnapshotUri *req,
                          struct _trt__GetSnapshotUriResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    if (!req->ProfileToken) return SnapshotTokenFault(soap);

    ProfileTokenReading t = ParseProfileToken(dc, req->ProfileToken);
    int channel = 0, stream = 0;
    if (t.kind == PROFILE_TOKEN_MALFORMED) return -1;
    if (t.kind == PROFILE_TOKEN_FIXED)
        channel = t.channel;  // not range-checked: the snapshot page answers for itself
    else if (t.kind == PROFILE_TOKEN_CUSTOM && t.custom_exists)
        CustomProfileStream(dc, &channel, &stream);
    else if (t.kind != PROFILE_TOKEN_ALIAS)
        return NoProfileFault(soap);

    ArrivalAddress a = FindArrivalAddress(soap);
    DMS_USER_CFG user;
    if (DmsRead(DMS_NET_GET_USER_CFG, 0, &user) != 0) return -1;

    char uri[SNAPSHOT_URI_TEXT];
    int n = snprintf(uri, sizeof uri, "http://%s:%u/cgi-bin/qel/images_cgi?channel=%d", a.address, a.http_port,
                     channel);
    if (DeviceChecksDigests(user) && n > 0 && (size_t)n < sizeof uri) {
        char field[DMS_USER_TEXT], name[ENCODED_ACCOUNT_TEXT], password[ENCODED_ACCOUNT_TEXT];
        CopyText(field, user.name);
        PercentEncode(field, name, sizeof name);
        CopyText(field, user.password);
        PercentEncode(field, password, sizeof password);
        snprintf(uri + n, sizeof uri - (size_t)n, "&user=%s&pwd=%s", name, password);
        memset(field, 0, sizeof field);
        memset(password, 0, sizeof password);
    }
    memset(&user, 0, sizeof user);
    resp->MediaUri = NewMediaUri(soap, uri, sizeof uri, "P1Y");
    memset(uri, 0, sizeof uri);
    return resp->MediaUri ? SOAP_OK : SOAP_EOM;
}

int __trt__SetSynchronizationPoint(struct soap *soap, struct _trt__SetSynchronizationPoint *req,
                                   struct _trt__SetSynchronizationPointResponse *) {
    const DeviceContext *dc = RequestDevice(soap);
    if (!req->ProfileToken) return ProfileTokenNullFault(soap);

    ProfileTokenReading t = ParseProfileToken(dc, req->ProfileToken);
    if (t.kind == PROFILE_TOKEN_MALFORMED) return -1;
    int channel = t.kind == PROFILE_TOKEN_FIXED ? t.channel : 0;
    int stream = t.kind == PROFILE_TOKEN_FIXED ? t.stream : 0;
    if (t.kind == PROFILE_TOKEN_CUSTOM && t.custom_exists) CustomProfileStream(dc, &channel, &stream);
    if (!StreamInRange(stream) || !ChannelInRange(dc, channel)) return -1;

    DMS_IFRAME_REQUEST frame = {(uint32_t)stream};
    return DmsAction(DMS_NET_CMD_REQUEST_IFRAME, channel, &frame) == 0 ? SOAP_OK : -1;
}
