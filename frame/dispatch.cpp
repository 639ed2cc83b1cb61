// The main-port dispatcher. The request element alone selects the
// operation: the host hands over only the body, so the engine learns no
// path and no SOAP action. A few read-only discovery operations are open;
// every other one passes the digest check first. Where two services share a
// request element, the first entry of the table answers it.
#include <stdio.h>
#include <string.h>

#include "frame/device_access.h"
#include "frame/digest_auth.h"
#include "frame/dispatch.h"
#include "frame/dms.h"
#include "frame/fault.h"
#include "soapH.h"

namespace {

// Operations answered without looking at credentials: adding a line here opens that operation to
// every caller. This table is searched before the protected one, so an element listed in both
// would be served from here and its protected entry never reached. The six names differ, so their
// order has no effect. Each prefix has to be one the engine's namespace table knows, because
// matching goes by namespace and not by the prefix the client happened to write.
const DispatchEntry kOpenEntries[] = {
    {"tds:GetServiceCapabilities", soap_serve___tds__GetServiceCapabilities},
    {"tds:GetServices", soap_serve___tds__GetServices},
    {"tds:GetCapabilities", soap_serve___tds__GetCapabilities},
    {"tds:GetWsdlUrl", soap_serve___tds__GetWsdlUrl},
    {"tds:GetHostname", soap_serve___tds__GetHostname},
    {"tds:GetSystemDateAndTime", soap_serve___tds__GetSystemDateAndTime},
};

// In this order: an element two services share is answered by the first.
const DispatchEntry kProtectedEntries[] = {
    // Events
    {"tev:GetEventProperties", soap_serve___ns3__GetEventProperties},
    {"tev:CreatePullPointSubscription", soap_serve___ns3__CreatePullPointSubscription},
    {"wsnt:Subscribe", soap_serve___ns5__Subscribe},
    // Device
    {"tds:GetDeviceInformation", soap_serve___tds__GetDeviceInformation},
    {"tds:SetSystemDateAndTime", soap_serve___tds__SetSystemDateAndTime},
    {"tds:SetSystemFactoryDefault", soap_serve___tds__SetSystemFactoryDefault},
    {"tds:SystemReboot", soap_serve___tds__SystemReboot},
    {"tds:RestoreSystem", soap_serve___tds__RestoreSystem},
    {"tds:GetSystemBackup", soap_serve___tds__GetSystemBackup},
    {"tds:GetSystemLog", soap_serve___tds__GetSystemLog},
    {"tds:GetScopes", soap_serve___tds__GetScopes},
    {"tds:SetScopes", soap_serve___tds__SetScopes},
    // Analytics, ver10 interface
    {"tan10:GetSupportedRules", soap_serve___ns10__GetSupportedRules},
    {"tan10:CreateRules", soap_serve___ns10__CreateRule},
    {"tan10:DeleteRules", soap_serve___ns10__DeleteRule},
    {"tan10:GetRules", soap_serve___ns10__GetRules},
    {"tan10:ModifyRules", soap_serve___ns10__ModifyRule},
    {"tan10:GetSupportedAnalyticsModules", soap_serve___ns11__GetSupportedAnalytics},
    {"tan10:CreateAnalyticsModules", soap_serve___ns11__CreateAnalytics},
    {"tan10:DeleteAnalyticsModules", soap_serve___ns11__DeleteAnalytics},
    {"tan10:GetAnalyticsModules", soap_serve___ns11__GetAnalytics},
    {"tan10:ModifyAnalyticsModules", soap_serve___ns11__ModifyAnalytics},
    // Analytics, ver20 interface
    {"tan:GetSupportedRules", soap_serve___ns12__GetSupportedRules},
    {"tan:GetRules", soap_serve___ns12__GetRules},
    {"tan:ModifyRules", soap_serve___ns12__ModifyRules},
    {"tan:GetServiceCapabilities", soap_serve___ns13__GetServiceCapabilities},
    {"tan:GetSupportedAnalyticsModules", soap_serve___ns13__GetSupportedAnalyticsModules},
    {"tan:GetAnalyticsModules", soap_serve___ns13__GetAnalyticsModules},
    {"tan:ModifyAnalyticsModules", soap_serve___ns13__ModifyAnalyticsModules},
    // Events
    {"tev:GetServiceCapabilities", soap_serve___ns3__GetServiceCapabilities},
    // Media
    {"trt:GetSnapshotUri", soap_serve___trt__GetSnapshotUri},
    // Analytics device
    {"tad:GetServiceCapabilities", soap_serve___tad__GetServiceCapabilities},
    // Device
    {"tds:AddScopes", soap_serve___tds__AddScopes},
    {"tds:RemoveScopes", soap_serve___tds__RemoveScopes},
    {"tds:GetDiscoveryMode", soap_serve___tds__GetDiscoveryMode},
    {"tds:SetDiscoveryMode", soap_serve___tds__SetDiscoveryMode},
    {"tds:GetUsers", soap_serve___tds__GetUsers},
    {"tds:CreateUsers", soap_serve___tds__CreateUsers},
    {"tds:DeleteUsers", soap_serve___tds__DeleteUsers},
    {"tds:SetUser", soap_serve___tds__SetUser},
    {"tds:SetHostname", soap_serve___tds__SetHostname},
    {"tds:SetHostnameFromDHCP", soap_serve___tds__SetHostnameFromDHCP},
    {"tds:GetDNS", soap_serve___tds__GetDNS},
    {"tds:SetDNS", soap_serve___tds__SetDNS},
    {"tds:GetNTP", soap_serve___tds__GetNTP},
    {"tds:SetNTP", soap_serve___tds__SetNTP},
    {"tds:GetDynamicDNS", soap_serve___tds__GetDynamicDNS},
    {"tds:SetDynamicDNS", soap_serve___tds__SetDynamicDNS},
    {"tds:GetNetworkInterfaces", soap_serve___tds__GetNetworkInterfaces},
    {"tds:SetNetworkInterfaces", soap_serve___tds__SetNetworkInterfaces},
    {"tds:GetNetworkProtocols", soap_serve___tds__GetNetworkProtocols},
    {"tds:SetNetworkProtocols", soap_serve___tds__SetNetworkProtocols},
    {"tds:GetNetworkDefaultGateway", soap_serve___tds__GetNetworkDefaultGateway},
    {"tds:SetNetworkDefaultGateway", soap_serve___tds__SetNetworkDefaultGateway},
    {"tds:GetZeroConfiguration", soap_serve___tds__GetZeroConfiguration},
    {"tds:GetRelayOutputs", soap_serve___tds__GetRelayOutputs},
    {"tds:SetRelayOutputSettings", soap_serve___tds__SetRelayOutputSettings},
    {"tds:SetRelayOutputState", soap_serve___tds__SetRelayOutputState},
    // Imaging, ver20 interface
    {"timg:GetServiceCapabilities", soap_serve___timg__GetServiceCapabilities},
    {"timg:GetImagingSettings", soap_serve___timg__GetImagingSettings},
    {"timg:SetImagingSettings", soap_serve___timg__SetImagingSettings},
    {"timg:GetOptions", soap_serve___timg__GetOptions},
    {"timg:Move", soap_serve___timg__Move},
    {"timg:Stop", soap_serve___timg__Stop},
    {"timg:GetStatus", soap_serve___timg__GetStatus},
    {"timg:GetMoveOptions", soap_serve___timg__GetMoveOptions},
    // Imaging, ver10 interface
    {"timg10:GetImagingSettings", soap_serve___timg10__GetImagingSettings},
    {"timg10:SetImagingSettings", soap_serve___timg10__SetImagingSettings},
    {"timg10:GetOptions", soap_serve___timg10__GetOptions},
    {"timg10:Move", soap_serve___timg10__Move},
    {"timg10:Stop", soap_serve___timg10__Stop},
    {"timg10:GetStatus", soap_serve___timg10__GetStatus},
    {"timg10:GetMoveOptions", soap_serve___timg10__GetMoveOptions},
    // Device I/O
    {"tmd:GetServiceCapabilities", soap_serve___tmd__GetServiceCapabilities},
    {"tmd:GetRelayOutputOptions", soap_serve___tmd__GetRelayOutputOptions},
    {"trt:GetAudioSources", soap_serve___tmd__GetAudioSources},
    {"trt:GetAudioOutputs", soap_serve___tmd__GetAudioOutputs},
    {"trt:GetVideoSources", soap_serve___tmd__GetVideoSources},
    {"tmd:GetDigitalInputs", soap_serve___tmd__GetDigitalInputs},
    // PTZ, ver20 interface
    {"tptz:GetServiceCapabilities", soap_serve___tptz__GetServiceCapabilities},
    {"tptz:GetConfigurations", soap_serve___tptz__GetConfigurations},
    {"tptz:GetPresets", soap_serve___tptz__GetPresets},
    {"tptz:SetPreset", soap_serve___tptz__SetPreset},
    {"tptz:RemovePreset", soap_serve___tptz__RemovePreset},
    {"tptz:GotoPreset", soap_serve___tptz__GotoPreset},
    {"tptz:GetStatus", soap_serve___tptz__GetStatus},
    {"tptz:GetConfiguration", soap_serve___tptz__GetConfiguration},
    {"tptz:GetNodes", soap_serve___tptz__GetNodes},
    {"tptz:GetNode", soap_serve___tptz__GetNode},
    {"tptz:SetConfiguration", soap_serve___tptz__SetConfiguration},
    {"tptz:GetConfigurationOptions", soap_serve___tptz__GetConfigurationOptions},
    {"tptz:GotoHomePosition", soap_serve___tptz__GotoHomePosition},
    {"tptz:SetHomePosition", soap_serve___tptz__SetHomePosition},
    {"tptz:ContinuousMove", soap_serve___tptz__ContinuousMove},
    {"tptz:RelativeMove", soap_serve___tptz__RelativeMove},
    {"tptz:SendAuxiliaryCommand", soap_serve___tptz__SendAuxiliaryCommand},
    {"tptz:AbsoluteMove", soap_serve___tptz__AbsoluteMove},
    {"tptz:Stop", soap_serve___tptz__Stop},
    {"tptz:GetPresetTours", soap_serve___tptz__GetPresetTours},
    {"tptz:GetPresetTour", soap_serve___tptz__GetPresetTour},
    {"tptz:GetPresetTourOptions", soap_serve___tptz__GetPresetTourOptions},
    {"tptz:CreatePresetTour", soap_serve___tptz__CreatePresetTour},
    {"tptz:ModifyPresetTour", soap_serve___tptz__ModifyPresetTour},
    {"tptz:OperatePresetTour", soap_serve___tptz__OperatePresetTour},
    {"tptz:RemovePresetTour", soap_serve___tptz__RemovePresetTour},
    // PTZ, ver10 interface
    {"tptz10:GetConfigurations", soap_serve___tptz10__GetConfigurations},
    {"tptz10:GetPresets", soap_serve___tptz10__GetPresets},
    {"tptz10:SetPreset", soap_serve___tptz10__SetPreset},
    {"tptz10:RemovePreset", soap_serve___tptz10__RemovePreset},
    {"tptz10:GotoPreset", soap_serve___tptz10__GotoPreset},
    {"tptz10:GetStatus", soap_serve___tptz10__GetStatus},
    {"tptz10:GetConfiguration", soap_serve___tptz10__GetConfiguration},
    {"tptz10:GetNodes", soap_serve___tptz10__GetNodes},
    {"tptz10:GetNode", soap_serve___tptz10__GetNode},
    {"tptz10:SetConfiguration", soap_serve___tptz10__SetConfiguration},
    {"tptz10:GetConfigurationOptions", soap_serve___tptz10__GetConfigurationOptions},
    {"tptz10:GotoHomePosition", soap_serve___tptz10__GotoHomePosition},
    {"tptz10:SetHomePosition", soap_serve___tptz10__SetHomePosition},
    {"tptz10:ContinuousMove", soap_serve___tptz10__ContinuousMove},
    {"tptz10:RelativeMove", soap_serve___tptz10__RelativeMove},
    {"tptz10:SendAuxiliaryCommand", soap_serve___tptz10__SendAuxiliaryCommand},
    {"tptz10:AbsoluteMove", soap_serve___tptz10__AbsoluteMove},
    {"tptz10:Stop", soap_serve___tptz10__Stop},
    // Replay
    {"trp:GetServiceCapabilities", soap_serve___trp__GetServiceCapabilities},
    {"trp:GetReplayUri", soap_serve___trp__GetReplayUri},
    {"trp:GetReplayConfiguration", soap_serve___trp__GetReplayConfiguration},
    {"trp:SetReplayConfiguration", soap_serve___trp__SetReplayConfiguration},
    // Media
    {"trt:GetServiceCapabilities", soap_serve___trt__GetServiceCapabilities},
    {"trt:CreateProfile", soap_serve___trt__CreateProfile},
    {"trt:GetProfile", soap_serve___trt__GetProfile},
    {"trt:GetProfiles", soap_serve___trt__GetProfiles},
    {"trt:AddVideoEncoderConfiguration", soap_serve___trt__AddVideoEncoderConfiguration},
    {"trt:AddVideoSourceConfiguration", soap_serve___trt__AddVideoSourceConfiguration},
    {"trt:AddAudioEncoderConfiguration", soap_serve___trt__AddAudioEncoderConfiguration},
    {"trt:AddAudioSourceConfiguration", soap_serve___trt__AddAudioSourceConfiguration},
    {"trt:AddPTZConfiguration", soap_serve___trt__AddPTZConfiguration},
    {"trt:AddAudioOutputConfiguration", soap_serve___trt__AddAudioOutputConfiguration},
    {"trt:AddAudioDecoderConfiguration", soap_serve___trt__AddAudioDecoderConfiguration},
    {"trt:RemoveVideoEncoderConfiguration", soap_serve___trt__RemoveVideoEncoderConfiguration},
    {"trt:RemoveVideoSourceConfiguration", soap_serve___trt__RemoveVideoSourceConfiguration},
    {"trt:RemoveAudioEncoderConfiguration", soap_serve___trt__RemoveAudioEncoderConfiguration},
    {"trt:RemoveAudioSourceConfiguration", soap_serve___trt__RemoveAudioSourceConfiguration},
    {"trt:RemovePTZConfiguration", soap_serve___trt__RemovePTZConfiguration},
    {"trt:RemoveVideoAnalyticsConfiguration", soap_serve___trt__RemoveVideoAnalyticsConfiguration},
    {"trt:RemoveMetadataConfiguration", soap_serve___trt__RemoveMetadataConfiguration},
    {"trt:RemoveAudioOutputConfiguration", soap_serve___trt__RemoveAudioOutputConfiguration},
    {"trt:RemoveAudioDecoderConfiguration", soap_serve___trt__RemoveAudioDecoderConfiguration},
    {"trt:DeleteProfile", soap_serve___trt__DeleteProfile},
    {"trt:GetVideoSourceConfigurations", soap_serve___trt__GetVideoSourceConfigurations},
    {"trt:GetVideoEncoderConfigurations", soap_serve___trt__GetVideoEncoderConfigurations},
    {"trt:GetAudioSourceConfigurations", soap_serve___trt__GetAudioSourceConfigurations},
    {"trt:GetAudioEncoderConfigurations", soap_serve___trt__GetAudioEncoderConfigurations},
    {"trt:GetVideoAnalyticsConfigurations", soap_serve___trt__GetVideoAnalyticsConfigurations},
    {"trt:GetMetadataConfigurations", soap_serve___trt__GetMetadataConfigurations},
    {"trt:GetAudioOutputConfigurations", soap_serve___trt__GetAudioOutputConfigurations},
    {"trt:GetAudioDecoderConfigurations", soap_serve___trt__GetAudioDecoderConfigurations},
    {"trt:GetVideoSourceConfiguration", soap_serve___trt__GetVideoSourceConfiguration},
    {"trt:GetVideoEncoderConfiguration", soap_serve___trt__GetVideoEncoderConfiguration},
    {"trt:GetAudioSourceConfiguration", soap_serve___trt__GetAudioSourceConfiguration},
    {"trt:GetAudioEncoderConfiguration", soap_serve___trt__GetAudioEncoderConfiguration},
    {"trt:GetVideoAnalyticsConfiguration", soap_serve___trt__GetVideoAnalyticsConfiguration},
    {"trt:GetMetadataConfiguration", soap_serve___trt__GetMetadataConfiguration},
    {"trt:GetAudioOutputConfiguration", soap_serve___trt__GetAudioOutputConfiguration},
    {"trt:GetAudioDecoderConfiguration", soap_serve___trt__GetAudioDecoderConfiguration},
    {"trt:GetCompatibleVideoEncoderConfigurations", soap_serve___trt__GetCompatibleVideoEncoderConfigurations},
    {"trt:GetCompatibleVideoSourceConfigurations", soap_serve___trt__GetCompatibleVideoSourceConfigurations},
    {"trt:GetCompatibleAudioEncoderConfigurations", soap_serve___trt__GetCompatibleAudioEncoderConfigurations},
    {"trt:GetCompatibleAudioSourceConfigurations", soap_serve___trt__GetCompatibleAudioSourceConfigurations},
    {"trt:GetCompatibleVideoAnalyticsConfigurations", soap_serve___trt__GetCompatibleVideoAnalyticsConfigurations},
    {"trt:GetCompatibleMetadataConfigurations", soap_serve___trt__GetCompatibleMetadataConfigurations},
    {"trt:GetCompatibleAudioOutputConfigurations", soap_serve___trt__GetCompatibleAudioOutputConfigurations},
    {"trt:GetCompatibleAudioDecoderConfigurations", soap_serve___trt__GetCompatibleAudioDecoderConfigurations},
    {"trt:SetVideoSourceConfiguration", soap_serve___trt__SetVideoSourceConfiguration},
    {"trt:SetVideoEncoderConfiguration", soap_serve___trt__SetVideoEncoderConfiguration},
    {"trt:SetAudioSourceConfiguration", soap_serve___trt__SetAudioSourceConfiguration},
    {"trt:SetAudioEncoderConfiguration", soap_serve___trt__SetAudioEncoderConfiguration},
    {"trt:SetVideoAnalyticsConfiguration", soap_serve___trt__SetVideoAnalyticsConfiguration},
    {"trt:SetMetadataConfiguration", soap_serve___trt__SetMetadataConfiguration},
    {"trt:SetAudioOutputConfiguration", soap_serve___trt__SetAudioOutputConfiguration},
    {"trt:SetAudioDecoderConfiguration", soap_serve___trt__SetAudioDecoderConfiguration},
    {"trt:GetVideoSourceConfigurationOptions", soap_serve___trt__GetVideoSourceConfigurationOptions},
    {"trt:GetVideoEncoderConfigurationOptions", soap_serve___trt__GetVideoEncoderConfigurationOptions},
    {"trt:GetAudioSourceConfigurationOptions", soap_serve___trt__GetAudioSourceConfigurationOptions},
    {"trt:GetAudioEncoderConfigurationOptions", soap_serve___trt__GetAudioEncoderConfigurationOptions},
    {"trt:GetMetadataConfigurationOptions", soap_serve___trt__GetMetadataConfigurationOptions},
    {"trt:GetAudioOutputConfigurationOptions", soap_serve___trt__GetAudioOutputConfigurationOptions},
    {"trt:GetAudioDecoderConfigurationOptions", soap_serve___trt__GetAudioDecoderConfigurationOptions},
    {"trt:GetGuaranteedNumberOfVideoEncoderInstances", soap_serve___trt__GetGuaranteedNumberOfVideoEncoderInstances},
    {"trt:GetStreamUri", soap_serve___trt__GetStreamUri},
    {"trt:SetSynchronizationPoint", soap_serve___trt__SetSynchronizationPoint},
};

}  // namespace

// Searches one table for the current request element and returns a pointer into that table, or
// null. It needs soap->tag to be filled already, so soap_peek_element has to run first. The table
// is a parameter, which lets the open and the protected operations share this one search. A count
// of 0 simply gives null.
const DispatchEntry *FindEntry(struct soap *soap, const DispatchEntry *table, size_t count) {
    // soap_match_tag returns 0 on a match, hence the negation. It compares the local name and the
    // namespace, which is what keeps "tmd:GetServiceCapabilities" and "trt:GetServiceCapabilities"
    // apart although their local names are equal. The scan goes upwards and stops at the first
    // hit, and the rule that the earlier of two equal entries wins rests on that; sorting a table
    // or searching it in another way could change which service answers.
    for (size_t i = 0; i < count; i++)
        if (!soap_match_tag(soap, soap->tag, table[i].element)) return &table[i];
    // No match is not an error at this level: soap->error is not set here, because after the open
    // table the caller still has the digest check and the protected table to go through.
    return nullptr;
}

// Unlinks the request's security header from the context. The engine writes soap->header into the
// reply as well, so a header left in place would send the client's own UsernameToken back to it.
// Only the pointer is cleared; the structure stays with the context's memory and is released with
// it, so nothing is freed here. CheckDigestAuth reads the token through this same pointer, so on
// the protected path this must not run before the check, or every request that needs a token would
// be refused.
void DropSecurityHeader(struct soap *soap) {
    // A request without a SOAP header leaves soap->header null, and there is then nothing to
    // unlink. Other header parts are kept.
    if (soap->header) soap->header->wsse__Security = nullptr;
}

// Stops the movement of one channel through the same PTZ command path the device helpers use.
// SendPtzControl does not report the device's answer, so 0 here means that the command was issued,
// not that the device obeyed it. The 0 equals SOAP_OK and becomes the dispatcher's own result; no
// reply body is built here.
int Onvif_StopRequest(int channel) {
    SendPtzControl(DMS_PTZ_CMD_STOP, 0, channel);
    printf("%s  ======PTZ stop======\n", "Onvif_StopRequest");
    return 0;
}

// Runs one request from its element name to its handler, in a fixed order: name, SOAP version,
// open table, digest check, StopRequest, protected table. The engine must already have read the
// envelope and the header and be standing at the first body element, since the digest check relies
// on the parsed header. The result is whatever the chosen handler or fault returns, or the error
// stored in soap->error. Version 2 stands for SOAP 1.2; any other envelope is turned away before a
// table is searched or an account is read.
int soap_serve_request(struct soap *soap) {
    (void)soap_peek_element(soap);
    // The peek has put the element's name into soap->tag but has not consumed the element. That
    // matters because the serve function picked below parses the same element again from its start
    // tag; reading it fully here would leave that function nothing to parse.
    printf("*********soap->tag:%s********\n", soap->tag);
    // without an HTTP header the engine takes a SOAP 1.1 envelope as plain XML
    if (soap->version != 2) return soap->error = SOAP_VERSIONMISMATCH;

    // Taken from the array itself, so a line added to the table is searched without a second
    // number to keep in step. This works only where the array is visible: inside FindEntry the
    // table is a pointer, and the same expression would give a wrong count.
    const size_t open_count = sizeof kOpenEntries / sizeof kOpenEntries[0];
    // The open table comes before the digest check, so these operations are answered whether the
    // token is right, wrong or absent, and no account record is read for them. For
    // "tds:GetHostname" the search ends here; "tds:SetHostname" finds nothing and goes on to the
    // check.
    if (const DispatchEntry *e = FindEntry(soap, kOpenEntries, open_count)) {
        // Done before the call and not after it, because the serve function writes the reply
        // itself; by the time it returns, the header would already have been sent.
        DropSecurityHeader(soap);
        return e->serve(soap);
    }

    // The outcome is kept in a variable instead of being tested at once, because the header has to
    // be dropped between the check and either kind of reply. 0 admits the request, which is also
    // the outcome when one of the device's authentication switches is off, so handlers below
    // cannot take it as proof that a token was sent.
    int refused = CheckDigestAuth(soap);
    // Placed ahead of the branch so that it covers both ways out: the refusal fault and the normal
    // reply each leave without the client's token.
    DropSecurityHeader(soap);
    // A refusal ends the request here, before any protected handler has parsed its input or
    // touched the device.
    if (refused) return NotAuthorizedFault(soap);

    // This request is recognised by a part of its name, so any prefix or surrounding text is
    // accepted, unlike the namespace match used for the tables. No table entry contains
    // "StopRequest", so testing it first hides none of them: "tptz:Stop" and "timg:Stop" fail this
    // test and reach their own handlers. It stands after the digest check, so it needs the same
    // credentials as the protected operations, and it acts on channel 0 only.
    if (strstr(soap->tag, "StopRequest")) return Onvif_StopRequest(0);

    // An entry's element and its function need not carry the same name, so look operations up by
    // element. "trt:GetAudioSources", "trt:GetAudioOutputs" and "trt:GetVideoSources" are media
    // elements served by the tmd functions, and "tan10:CreateRules" leads to the function for
    // CreateRule. A new operation needs a line in this table to be reachable; without one its
    // serve function is never called from here.
    const size_t count = sizeof kProtectedEntries / sizeof kProtectedEntries[0];
    // A null result falls through to the last line, so a handler's own error and an unknown
    // element stay distinct: the first is returned as the handler reports it.
    if (const DispatchEntry *e = FindEntry(soap, kProtectedEntries, count)) return e->serve(soap);
    // Reached only by callers that passed the digest check. An unknown element from anyone else
    // ends in the authorisation fault above, so such a caller is not told whether the operation
    // exists. The value is stored in soap->error as well as returned, since the engine builds its
    // fault from the context.
    return soap->error = SOAP_NO_METHOD;
}
