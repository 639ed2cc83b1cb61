// Service discovery: the services the camera offers, their addresses and what
// each can do. All of it is fixed data except the host address and HTTP port
// (of the interface the request arrived on) and the channel count. The
// capability texts of GetServices go into the reply unescaped, so they must be
// well-formed XML whose prefixes the reply declares, attributes unqualified.
#include "device/services.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/media_capabilities.h"
#include "soapH.h"

#ifndef ONVIF_WSDL_URL
// Applies only when the build has not defined the macro already. GetWsdlUrl returns the text
// unchanged.
#define ONVIF_WSDL_URL "http://www.onvif.org/"
#endif

namespace {

// The one count a capability text states, if any.
enum CapabilityCount { COUNT_NONE, COUNT_PROFILES, COUNT_CHANNELS };

// Each capability text is a printf format given the count it names, as a
// long long; a text that names none holds no conversion.
struct ServiceEntry {
    const char *ns;
    const char *path;
    int major;
    int minor;
    const char *capabilities;
    CapabilityCount count;
};

const ServiceEntry kServices[] = {
    {"http://www.onvif.org/ver10/device/wsdl", "device_service", 2, 40,
     "<tds:Capabilities>"
     "<tds:Network NTP=\"1\" HostnameFromDHCP=\"false\" Dot11Configuration=\"false\" DynDNS=\"false\""
     " IPVersion6=\"false\" ZeroConfiguration=\"false\" IPFilter=\"false\"/>"
     "<tds:Security RELToken=\"false\" HttpDigest=\"false\" UsernameToken=\"true\" KerberosToken=\"false\""
     " SAMLToken=\"false\" X.509Token=\"false\" RemoteUserHandling=\"false\" Dot1X=\"false\""
     " DefaultAccessPolicy=\"false\" AccessPolicyConfig=\"false\" OnboardKeyGeneration=\"false\""
     " TLS1.2=\"false\" TLS1.1=\"false\" TLS1.0=\"false\"/>"
     "<tds:System HttpSupportInformation=\"false\" HttpSystemLogging=\"false\" HttpSystemBackup=\"false\""
     " HttpFirmwareUpgrade=\"false\" FirmwareUpgrade=\"false\" SystemLogging=\"false\" SystemBackup=\"false\""
     " RemoteDiscovery=\"false\" DiscoveryBye=\"true\" DiscoveryResolve=\"false\"/>"
     "</tds:Capabilities>",
     COUNT_NONE},
    {"http://www.onvif.org/ver10/media/wsdl", "Media", 2, 40,
     "<trt:Capabilities SnapshotUri=\"true\" Rotation=\"false\" OSD=\"true\">"
     "<trt:ProfileCapabilities MaximumNumberOfProfiles=\"%lld\"/>"
     "<trt:StreamingCapabilities RTPMulticast=\"false\" RTP_TCP=\"true\" RTP_RTSP_TCP=\"true\""
     " NonAggregateControl=\"false\"/>"
     "</trt:Capabilities>",
     COUNT_PROFILES},
    {"http://www.onvif.org/ver10/events/wsdl", "Events", 2, 40,
     "<tev:Capabilities WSSubscriptionPolicySupport=\"true\" WSPullPointSupport=\"true\""
     " WSPausableSubscriptionManagerInterfaceSupport=\"false\" MaxNotificationProducers=\"10\""
     " MaxPullPoints=\"10\"></tev:Capabilities>",
     COUNT_NONE},
    {"http://www.onvif.org/ver20/ptz/wsdl", "PTZ", 2, 40,
     "<tptz:Capabilities EFlip=\"false\" Reverse=\"false\"></tptz:Capabilities>", COUNT_NONE},
    {"http://www.onvif.org/ver20/imaging/wsdl", "Imaging", 2, 40,
     "<timg:Capabilities ImageStabilization=\"false\"></timg:Capabilities>", COUNT_NONE},
    // one video source per channel, as tmd:GetServiceCapabilities and GetVideoSources count them
    {"http://www.onvif.org/ver10/deviceIO/wsdl", "DeviceIO", 2, 21,
     "<tmd:Capabilities VideoSources=\"%lld\" VideoOutputs=\"0\" AudioSources=\"1\" AudioOutputs=\"1\""
     " RelayOutputs=\"1\" DigitalInputs=\"1\" SerialPorts=\"0\"></tmd:Capabilities>",
     COUNT_CHANNELS},
    {"http://www.onvif.org/ver20/analytics/wsdl", "Analytics", 2, 20,
     "<tan:Capabilities RuleSupport=\"true\" AnalyticsModuleSupport=\"true\""
     " CellBasedSceneDescriptionSupported=\"true\"/>",
     COUNT_NONE},
};

// FillDeviceCapabilities pairs each value with major 2, giving 2.40, 2.30, 2.20, 2.10 and 2.0. The
// array's length sets both the allocation and the reported count, so the list can grow or shrink
// here alone.
const int kSupportedMinors[] = {40, 30, 20, 10, 0};  // all of major version 2

// Gives 0 when the request has no device record, so callers can use the result without a null
// check of their own.
int ChannelCount(const struct soap *soap) {
    const DeviceContext *dc = RequestDevice(soap);
    return dc ? dc->channel_count : 0;
}

// Leaves that fail to allocate are only left absent; the operation turns the
// context's out-of-memory error into its result at the end.
int ArenaStatus(const struct soap *soap) {
    // Only the out-of-memory error is passed on; any other value in the context's error field
    // still ends in SOAP_OK.
    return soap->error == SOAP_EOM ? SOAP_EOM : SOAP_OK;
}

char *FormatCapabilities(struct soap *soap, const char *format, long long count) {
    int n = snprintf(nullptr, 0, format, count);
    if (n < 0) return nullptr;
    char *text = static_cast<char *>(soap_malloc_zero(soap, (size_t)n + 1));
    if (text) snprintf(text, (size_t)n + 1, format, count);
    return text;
}

// The single place that sets the port rule for GetCapabilities: its addresses leave out port 80,
// while GetServices always writes the port. Builders should come through here so that their
// addresses agree.
char *CapabilityXAddr(struct soap *soap, const ServiceHost &host, const char *path) {
    return ServiceXAddr(soap, host, path, SERVICE_PORT_UNLESS_80);
}

// The answer to a category number beyond the section builder table.
int NoSuchServiceFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:ActionNotSupported", "ter:NoSuchService",
                         "The matching rule specified is not supported");
}

// The section builders of GetCapabilities: each fills only an absent section,
// so a category asked for twice adds nothing.

void FillAnalyticsCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Analytics) return;
    tt__AnalyticsCapabilities *a = ArenaNew<tt__AnalyticsCapabilities>(soap);
    // A builder returns nothing, so it cannot report the failure itself. The section stays absent
    // and ArenaStatus turns the recorded error into the result once all categories are done.
    if (!a) return;
    a->XAddr = CapabilityXAddr(soap, host, "Analytics");
    a->RuleSupport = xsd__boolean__true_;
    a->AnalyticsModuleSupport = xsd__boolean__true_;
    // Linked last, after the section is filled. The pointer doubles as the mark that the section
    // is done, which the check at the top relies on.
    caps->Analytics = a;
}

// The largest section. All seven parts are allocated before any is linked, so the reply holds
// either the whole device section or none of it, never one with a missing network or system part.
void FillDeviceCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Device) return;
    tt__DeviceCapabilities *d = ArenaNew<tt__DeviceCapabilities>(soap);
    tt__NetworkCapabilities *net = ArenaNew<tt__NetworkCapabilities>(soap);
    tt__SystemCapabilities *sys = ArenaNew<tt__SystemCapabilities>(soap);
    tt__SystemCapabilitiesExtension *sysext = ArenaNew<tt__SystemCapabilitiesExtension>(soap);
    tt__OnvifVersion *versions = ArenaArray<tt__OnvifVersion>(soap, sizeof kSupportedMinors / sizeof(int));
    tt__IOCapabilities *io = ArenaNew<tt__IOCapabilities>(soap);
    tt__SecurityCapabilities *security = ArenaNew<tt__SecurityCapabilities>(soap);  // all false
    if (!d || !net || !sys || !sysext || !versions || !io || !security) return;

    // These members are pointers: a null one would be left out of the reply, while a pointer to
    // false states plainly that the feature is not offered.
    net->IPFilter = ArenaBool(soap, false);
    net->ZeroConfiguration = ArenaBool(soap, false);
    net->IPVersion6 = ArenaBool(soap, false);
    net->DynDNS = ArenaBool(soap, false);  // dynamic DNS and the system URIs are not offered

    sys->DiscoveryBye = xsd__boolean__true_;  // the other required members stay false
    for (size_t i = 0; i < sizeof kSupportedMinors / sizeof(int); i++) {
        versions[i].Major = 2;
        versions[i].Minor = kSupportedMinors[i];
    }
    // Must match the length used to allocate and fill the versions array, hence the same
    // expression in all three places.
    sys->__sizeSupportedVersions = sizeof kSupportedMinors / sizeof(int);
    sys->SupportedVersions = versions;
    sysext->HttpFirmwareUpgrade = ArenaBool(soap, false);
    sysext->HttpSystemBackup = ArenaBool(soap, false);
    sysext->HttpSystemLogging = ArenaBool(soap, false);
    sysext->HttpSupportInformation = ArenaBool(soap, false);
    sys->Extension = sysext;

    // One input and one relay, the same numbers that GetDigitalInputs and GetRelayOutputs list.
    // They have to change together.
    io->InputConnectors = ArenaValue<int>(soap, 1);
    io->RelayOutputs = ArenaValue<int>(soap, 1);

    d->XAddr = CapabilityXAddr(soap, host, "device_service");
    d->Network = net;
    d->System = sys;
    d->IO = io;
    d->Security = security;
    caps->Device = d;
}

void FillEventCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Events) return;
    tt__EventCapabilities *e = ArenaNew<tt__EventCapabilities>(soap);
    if (!e) return;
    e->XAddr = CapabilityXAddr(soap, host, "Events");
    // These three members are plain values rather than pointers, so they need no allocation and
    // cannot fail.
    e->WSSubscriptionPolicySupport = xsd__boolean__true_;
    e->WSPullPointSupport = xsd__boolean__true_;
    e->WSPausableSubscriptionManagerInterfaceSupport = xsd__boolean__false_;
    caps->Events = e;
}

void FillImagingCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Imaging) return;
    tt__ImagingCapabilities *i = ArenaNew<tt__ImagingCapabilities>(soap);
    if (!i) return;
    i->XAddr = CapabilityXAddr(soap, host, "Imaging");
    caps->Imaging = i;
}

void FillMediaCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Media) return;
    tt__MediaCapabilities *m = ArenaNew<tt__MediaCapabilities>(soap);
    tt__RealTimeStreamingCapabilities *streaming = ArenaNew<tt__RealTimeStreamingCapabilities>(soap);
    // Both parts are needed: the streaming section is linked into the media section below, so
    // losing either one drops the whole of Media.
    if (!m || !streaming) return;
    streaming->RTPMulticast = ArenaBool(soap, false);
    // In gSOAP names _USCORE stands for an underscore in the XML name, so this member is RTP_TCP
    // and the next one RTP_RTSP_TCP.
    streaming->RTP_USCORETCP = ArenaBool(soap, true);
    streaming->RTP_USCORERTSP_USCORETCP = ArenaBool(soap, true);
    m->XAddr = CapabilityXAddr(soap, host, "Media");
    m->StreamingCapabilities = streaming;
    caps->Media = m;
}

void FillPTZCapabilities(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->PTZ) return;
    tt__PTZCapabilities *p = ArenaNew<tt__PTZCapabilities>(soap);
    if (!p) return;
    // The address is all this section reports.
    p->XAddr = CapabilityXAddr(soap, host, "PTZ");
    caps->PTZ = p;
}

// No category number leads here; only the list for All does. A request that names just Media
// therefore gets no DeviceIO section.
void FillDeviceIOExtension(struct soap *soap, const ServiceHost &host, tt__Capabilities *caps) {
    if (caps->Extension) return;
    tt__CapabilitiesExtension *ext = ArenaNew<tt__CapabilitiesExtension>(soap);
    tt__DeviceIOCapabilities *io = ArenaNew<tt__DeviceIOCapabilities>(soap);
    if (!ext || !io) return;
    io->XAddr = CapabilityXAddr(soap, host, "DeviceIO");
    // Follows the device's channel count, unlike the counts below, which are fixed. It is the same
    // source that tmd:GetServiceCapabilities uses.
    io->VideoSources = ChannelCount(soap);
    io->VideoOutputs = 0;
    io->AudioSources = 1;
    io->AudioOutputs = 1;
    io->RelayOutputs = 1;
    ext->DeviceIO = io;
    caps->Extension = ext;
}

// The shared signature lets both tables below hold any builder.
typedef void (*SectionBuilder)(struct soap *, const ServiceHost &, tt__Capabilities *);

// By tt:CapabilityCategory value; All (0) runs kAllSections.
const SectionBuilder kSectionBuilders[] = {
    nullptr,
    FillAnalyticsCapabilities,
    FillDeviceCapabilities,
    FillEventCapabilities,
    FillImagingCapabilities,
    FillMediaCapabilities,
    FillPTZCapabilities,
};
// Each builder writes a different member of the capabilities, so none depends on the order. A
// builder added to the category table must be added here as well, or All would leave its section
// out.
const SectionBuilder kAllSections[] = {
    FillAnalyticsCapabilities, FillDeviceCapabilities,  FillMediaCapabilities, FillEventCapabilities,
    FillImagingCapabilities,   FillPTZCapabilities,     FillDeviceIOExtension,
};

}  // namespace

// Picks the address a client should use to come back: that of the wireless interface when the
// request came in over it, otherwise the wired one. Both records are cleared first, so a failed
// read gives an empty address and port 0 rather than stack contents.
void GetServiceHost(struct soap *soap, ServiceHost *host) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    memset(&wired, 0, sizeof wired);
    memset(&wifi, 0, sizeof wifi);
    int wireless = 0;
    GetNetInfo(soap, &wired, &wifi, &wireless);  // unreadable records stay zero
    // goes into every service address as it stands: made fit for XML here
    CopySafeText(host->address, sizeof host->address, wireless ? wifi.ip_address : wired.ip_address,
                 DMS_ADDRESS_TEXT);
    // The port comes from the wired record in both cases; the wireless record supplies only the
    // address.
    host->port = wired.http_port;
}

// Builds the address in a buffer of fixed size. A longer text is cut but still terminated, and
// null is returned only when the buffer cannot be allocated.
char *ServiceXAddr(struct soap *soap, const ServiceHost &host, const char *path, ServicePortRule rule) {
    char *text = static_cast<char *>(soap_malloc_zero(soap, SERVICE_XADDR_TEXT));
    if (!text) return nullptr;
    // Only the pair of this rule and port 80 drops the port. Port 8080 is written under either
    // rule, and port 80 is written as ":80" under SERVICE_PORT_ALWAYS.
    if (rule == SERVICE_PORT_UNLESS_80 && host.port == 80)
        snprintf(text, SERVICE_XADDR_TEXT, "http://%s/onvif/%s", host.address, Str(path));
    else
        snprintf(text, SERVICE_XADDR_TEXT, "http://%s:%d/onvif/%s", host.address, host.port, Str(path));
    return text;
}

int __tds__GetServices(struct soap *soap, struct _tds__GetServices *req, struct _tds__GetServicesResponse *resp) {
    const size_t count = sizeof kServices / sizeof kServices[0];
    ServiceHost host;
    GetServiceHost(soap, &host);
    tds__Service *services = ArenaArray<tds__Service>(soap, count);
    if (!services) return SOAP_EOM;
    const bool with_capabilities = req && req->IncludeCapability == xsd__boolean__true_;
    const long long counts[] = {0, MaximumMediaProfiles(ChannelCount(soap)), ChannelCount(soap)};

    for (size_t i = 0; i < count; i++) {
        const ServiceEntry &entry = kServices[i];
        tds__Service &s = services[i];
        s.Namespace = ArenaStrdup(soap, entry.ns);
        s.XAddr = ServiceXAddr(soap, host, entry.path, SERVICE_PORT_ALWAYS);
        s.Version = ArenaNew<tt__OnvifVersion>(soap);
        if (!s.Version) return SOAP_EOM;
        s.Version->Major = entry.major;
        s.Version->Minor = entry.minor;
        if (!with_capabilities) continue;
        s.Capabilities = ArenaNew<_tds__Service_Capabilities>(soap);
        if (!s.Capabilities) return SOAP_EOM;
        s.Capabilities->__any = FormatCapabilities(soap, entry.capabilities, counts[entry.count]);
    }
    resp->__sizeService = (int)count;
    resp->Service = services;
    return ArenaStatus(soap);
}

// The typed counterpart of the device capability text. All four parts are checked before use; the
// single attributes are not, and a failure among them shows in the final status.
int __tds__GetServiceCapabilities(struct soap *soap, struct _tds__GetServiceCapabilities *,
                                  struct _tds__GetServiceCapabilitiesResponse *resp) {
    tds__DeviceServiceCapabilities *caps = ArenaNew<tds__DeviceServiceCapabilities>(soap);
    tds__NetworkCapabilities *net = ArenaNew<tds__NetworkCapabilities>(soap);
    tds__SecurityCapabilities *sec = ArenaNew<tds__SecurityCapabilities>(soap);
    tds__SystemCapabilities *sys = ArenaNew<tds__SystemCapabilities>(soap);
    if (!caps || !net || !sec || !sys) return SOAP_EOM;

    // the same values as the device capability text of GetServices
    for (enum xsd__boolean **member : {&net->IPFilter, &net->ZeroConfiguration, &net->IPVersion6,
                                       &net->Dot11Configuration, &net->HostnameFromDHCP, &net->DynDNS})
        *member = ArenaBool(soap, false);
    // An integer attribute, unlike its neighbours, so it cannot join the boolean loop.
    net->NTP = ArenaValue<int>(soap, 1);

    // gSOAP writes a dot in an XML name as _x002e, so TLS1_x002e0 is TLS1.0 and X_x002e509Token is
    // X.509Token. A member missing from the list would not be stated as false by this loop.
    for (enum xsd__boolean **member :
         {&sec->TLS1_x002e0, &sec->TLS1_x002e1, &sec->TLS1_x002e2, &sec->OnboardKeyGeneration,
          &sec->AccessPolicyConfig, &sec->DefaultAccessPolicy, &sec->Dot1X, &sec->RemoteUserHandling,
          &sec->X_x002e509Token, &sec->SAMLToken, &sec->KerberosToken, &sec->HttpDigest, &sec->RELToken})
        *member = ArenaBool(soap, false);
    sec->UsernameToken = ArenaBool(soap, true);

    for (enum xsd__boolean **member :
         {&sys->DiscoveryResolve, &sys->RemoteDiscovery, &sys->SystemBackup, &sys->SystemLogging,
          &sys->HttpSupportInformation, &sys->HttpFirmwareUpgrade, &sys->HttpSystemBackup, &sys->HttpSystemLogging})
        *member = ArenaBool(soap, false);
    // The one system feature reported as offered, in line with DiscoveryBye in GetCapabilities.
    sys->DiscoveryBye = ArenaBool(soap, true);

    caps->Network = net;
    caps->Security = sec;
    caps->System = sys;
    resp->Capabilities = caps;
    return ArenaStatus(soap);
}

int __tmd__GetServiceCapabilities(struct soap *soap, struct _tmd__GetServiceCapabilities *,
                                  struct _tmd__GetServiceCapabilitiesResponse *resp) {
    tmd__Capabilities *caps = ArenaNew<tmd__Capabilities>(soap);
    if (!caps) return SOAP_EOM;
    // Taken from the device record, so a camera with four channels reports 4 here, and 0 is
    // reported when there is no record.
    caps->VideoSources = ChannelCount(soap);
    caps->VideoOutputs = 0;
    caps->AudioSources = 1;
    caps->AudioOutputs = 1;
    caps->RelayOutputs = 1;
    caps->SerialPorts = 0;
    caps->DigitalInputs = 1;  // the one input GetDigitalInputs lists
    resp->Capabilities = caps;
    // The members are plain values, so the one allocation checked above is the only thing that
    // could have failed and no ArenaStatus is needed.
    return SOAP_OK;
}

// Runs the section builders for the requested categories over one shared result. As each builder
// skips a section already present, asking for Media and then All builds Media once.
int __tds__GetCapabilities(struct soap *soap, struct _tds__GetCapabilities *req,
                           struct _tds__GetCapabilitiesResponse *resp) {
    ServiceHost host;
    GetServiceHost(soap, &host);
    tt__Capabilities *caps = ArenaNew<tt__Capabilities>(soap);
    if (!caps) return SOAP_EOM;

    // Static so that it has an address to stand in for the request's array: a request without
    // categories then runs through the same loop as a list holding only All.
    static const enum tt__CapabilityCategory kAll = tt__CapabilityCategory__All;
    const enum tt__CapabilityCategory *categories = &kAll;
    int count = 1;
    // Both the count and the pointer must be there; otherwise the default of All stays in force.
    if (req && req->__sizeCategory > 0 && req->Category) {
        categories = req->Category;
        count = req->__sizeCategory;
    }
    for (int i = 0; i < count; i++) {
        // the request reader refuses numbers the enumeration lacks; compared unsigned all the same
        unsigned category = static_cast<unsigned>(categories[i]);
        // The table has seven entries, so 0 to 6 pass and 7 is refused. As the value is unsigned,
        // a negative number becomes a very large one and fails the same test. A refusal partway
        // through also drops the sections built for earlier categories.
        if (category >= sizeof kSectionBuilders / sizeof kSectionBuilders[0])
            return NoSuchServiceFault(soap);  // Capabilities stays absent
        // Has to come before the table call, because entry 0 of the table is null.
        if (category == tt__CapabilityCategory__All) {
            for (SectionBuilder build : kAllSections) build(soap, host, caps);
        } else {
            kSectionBuilders[category](soap, host, caps);
        }
    }
    // Linked only once every category has been accepted.
    resp->Capabilities = caps;
    return ArenaStatus(soap);
}

int __tds__GetWsdlUrl(struct soap *soap, struct _tds__GetWsdlUrl *, struct _tds__GetWsdlUrlResponse *resp) {
    resp->WsdlUrl = ArenaStrdup(soap, ONVIF_WSDL_URL);
    // A single text is the whole answer, so its own pointer is tested instead of the context's
    // error.
    return resp->WsdlUrl ? SOAP_OK : SOAP_EOM;
}
