// PTZ nodes, configurations and configuration options of both PTZ services,
// the current service's capabilities, and the PTZ operations that are taken
// and ignored. One node and one configuration per video channel, all fixed:
// only channel_count is read, nothing is sent or stored. The services differ
// in data alone (spaces, home support, tours, time-outs, token rules).
#include <stdio.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/media_faults.h"
#include "media/tokens.h"
#include "ptz/ptz_config.h"
#include "soapH.h"

namespace {

// PTZ_PRESETS is the preset maximum that every node reports. Automatic numbering in
// ptz/presets.cpp stops at 254, so 255 can only be reached by a client that names the number
// itself.
enum { PTZ_TOKEN_TEXT = 32, PTZ_TIMEOUT_TEXT = 32, PTZ_PRESETS = 255, PTZ_PRESET_TOURS = 5 };

// These ranges are only advertised to clients. ContinuousMove in ptz/moves.cpp tests velocities
// against bounds of its own, so changing a row here does not change what a move accepts.
const PtzSpaceRange kVer10PanTilt[] = {{kPtzSpacePanTiltVelocityDegrees, -1, 1}};
const PtzSpaceRange kVer10Zoom[] = {{kPtzSpaceZoomVelocityMillimeter, -1, 1}};
// The current service's node list names the generic spaces twice; clients
// have always been given it so.
const PtzSpaceRange kGenericPanTiltTwice[] = {{kPtzSpacePanTiltVelocityGeneric, -1, 1},
                                              {kPtzSpacePanTiltVelocityGeneric, -1, 1}};
const PtzSpaceRange kGenericZoomTwice[] = {{kPtzSpaceZoomVelocityGeneric, -1, 1}, {kPtzSpaceZoomVelocityGeneric, -1, 1}};
const PtzSpaceRange kVer20PanTilt[] = {{kPtzSpacePanTiltVelocityGeneric, -1, 1}, {kPtzSpacePanTiltVelocityFov, -1, 1}};
const PtzSpaceRange kVer20NodeZoom[] = {{kPtzSpaceZoomVelocityGeneric, -1, 1}, {kPtzSpaceZoomVelocityMillimeter, -1, 1}};
// Same two spaces as kVer20NodeZoom, but the millimeter range is -7 to 7 here and -1 to 1 there,
// so the node and options answers cannot share one table.
const PtzSpaceRange kVer20OptionsZoom[] = {{kPtzSpaceZoomVelocityGeneric, -1, 1},
                                           {kPtzSpaceZoomVelocityMillimeter, -7, 7}};

// The part of a node answer that depends on the service and on the operation. FillNode adds the
// token, the name and the preset maximum, which do not come from the view.
struct NodeView {
    // Pan/tilt table with its row count, then zoom table with its row count. The counts are
    // written by hand, so adding or removing a row means changing the count in every initializer
    // that names the table.
    PtzContinuousSpaces spaces;
    bool home_supported;
    bool preset_tours;  // Extension.SupportedPresetTour: 5 tours, Start and Stop
};

const NodeView kVer10Node = {{kVer10PanTilt, 1, kVer10Zoom, 1}, true, false};
// Used for GetNodes of the current service; GetNode answers from kVer20SingleNode, so the two
// operations describe the same node with different spaces.
const NodeView kVer20ListNode = {{kGenericPanTiltTwice, 2, kGenericZoomTwice, 2}, false, true};
const NodeView kVer20SingleNode = {{kVer20PanTilt, 2, kVer20NodeZoom, 2}, false, true};

// One row of data per service. The shared functions below take it by reference and never ask which
// service they serve, so a new difference between the services belongs here as a field.
struct PtzService {
    // The list operation reads list_node and the single-node operation reads single_node. They are
    // pointers to constants of static lifetime, and the older service points both at the same
    // view.
    const NodeView *list_node, *single_node;
    int use_count;
    // Passed on to FillPtzConfig: list_spaces by ListConfigs, single_spaces by GetConfig. Only the
    // older service has two different values.
    PtzDefaultSpaces list_spaces, single_spaces;
    // an absent configuration token, or one of another prefix, means node 0
    bool lenient_config_token;
    // Spaces for the configuration options answer, kept apart from the node views because the
    // current service's zoom range differs there.
    PtzContinuousSpaces option_spaces;
    // Durations in XML Schema form, sent as they stand: PT30S is 30 seconds, PT3M is 3 minutes,
    // PT1S is 1 second.
    const char *timeout_min, *timeout_max;
};

// Filled by position, so the order must follow the fields of PtzService. Here the nested braces
// are option_spaces, and the false before them makes a bad configuration token a fault.
const PtzService kVer10 = {&kVer10Node, &kVer10Node, 1, PTZ_SPACES_VER10_VELOCITY, PTZ_SPACES_VER10_SPEED,
                           false, {kVer10PanTilt, 1, kVer10Zoom, 1}, "PT30S", "PT3M"};
// With equal minimum and maximum, the time-out range offers exactly one value, 1 second.
const PtzService kVer20 = {&kVer20ListNode, &kVer20SingleNode, 2, PTZ_SPACES_GENERIC_VELOCITY,
                           PTZ_SPACES_GENERIC_VELOCITY, true, {kVer20PanTilt, 2, kVer20OptionsZoom, 2}, "PT1S", "PT1S"};

// A missing device context or a count below zero becomes 0, so callers can use the result as an
// array size and loop limit. With 0, any token number from 0 up is refused.
int ChannelCount(struct soap *soap) {
    const DeviceContext *dc = RequestDevice(soap);
    return dc && dc->channel_count > 0 ? dc->channel_count : 0;
}

// Only for a node token that does not parse. A token that parses but lies past the last channel
// gets NoConfigFault from GetNode instead.
int NoNodeFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoEntity",
                         "No such PTZNode on the device .");
}

// Fills a node that the caller has allocated. Token and Name are separate arena copies of the same
// text, so the caller's buffer may be reused as soon as this returns. Any failure is reported as
// SOAP_EOM.
int FillNode(struct soap *soap, const char *token, const NodeView &view, tt__PTZNode *out) {
    out->token = ArenaStrdup(soap, token);
    out->Name = ArenaStrdup(soap, token);
    out->SupportedPTZSpaces = ArenaNew<tt__PTZSpaces>(soap);
    if (!out->token || !out->Name || !out->SupportedPTZSpaces) return SOAP_EOM;
    if (FillPtzSpaces(soap, view.spaces, out->SupportedPTZSpaces) != SOAP_OK) return SOAP_EOM;
    out->MaximumNumberOfPresets = PTZ_PRESETS;
    out->HomeSupported = view.home_supported ? xsd__boolean__true_ : xsd__boolean__false_;
    // Leaves Extension unwritten, so without tours the field keeps what the caller's allocation
    // put there.
    if (!view.preset_tours) return SOAP_OK;
    static const tt__PTZPresetTourOperation kTourOperations[] = {tt__PTZPresetTourOperation__Start,
                                                                 tt__PTZPresetTourOperation__Stop};
    tt__PTZNodeExtension *ext = ArenaNew<tt__PTZNodeExtension>(soap);
    tt__PTZPresetTourSupported *tours = ArenaNew<tt__PTZPresetTourSupported>(soap);
    tt__PTZPresetTourOperation *ops = ArenaArray<tt__PTZPresetTourOperation>(soap, 2);
    if (!ext || !tours || !ops) return SOAP_EOM;
    ops[0] = kTourOperations[0];
    ops[1] = kTourOperations[1];
    tours->MaximumNumberOfPresetTours = PTZ_PRESET_TOURS;
    // gSOAP writes as many elements as this count says, so it must match the size of ops and the
    // number of entries copied above.
    tours->__sizePTZPresetTourOperation = 2;
    tours->PTZPresetTourOperation = ops;
    ext->SupportedPresetTour = tours;
    out->Extension = ext;
    return SOAP_OK;
}

// The size and list are handed over only after every node is filled; a failure midway leaves both
// outputs untouched.
int ListNodes(struct soap *soap, const PtzService &service, int *size, tt__PTZNode **list) {
    int n = ChannelCount(soap);
    tt__PTZNode *nodes = ArenaArray<tt__PTZNode>(soap, n);
    if (!nodes) return SOAP_EOM;
    for (int i = 0; i < n; i++) {
        // Rewritten on each pass. This works because FillNode copies the text and keeps no pointer
        // to it.
        char token[PTZ_TOKEN_TEXT];
        snprintf(token, sizeof token, PTZ_TOKEN_FORMAT, i);
        if (FillNode(soap, token, *service.list_node, &nodes[i]) != SOAP_OK) return SOAP_EOM;
    }
    *size = n;
    *list = nodes;
    return SOAP_OK;
}

// The node answer echoes the client's token whole, trailing text included.
int GetNode(struct soap *soap, const PtzService &service, const char *token, tt__PTZNode **out) {
    int number;
    if (!ParseIndexedToken(kPtzPrefix, token, &number)) return NoNodeFault(soap);
    // Numbers start at 0, so with 2 channels the numbers 0 and 1 pass and 2 is refused.
    if (number >= ChannelCount(soap)) return NoConfigFault(soap);
    *out = ArenaNew<tt__PTZNode>(soap);
    if (!*out) return SOAP_EOM;
    return FillNode(soap, token, *service.single_node, *out);
}

// Only the upper bound is tested: a negative number passes and is answered.
int ConfigNumber(struct soap *soap, const PtzService &service, const char *token, int *number) {
    if (!ParseIndexedToken(kPtzPrefix, token, number)) {
        // With a token of another prefix, kVer10 ends here with the fault, while kVer20 carries on
        // as if node 0 had been named.
        if (!service.lenient_config_token) return NoConfigFault(soap);
        *number = 0;
    }
    // The fallback to 0 is tested as well, so on a device with no channels even the lenient
    // service answers the fault.
    return *number < ChannelCount(soap) ? SOAP_OK : NoConfigFault(soap);
}

// Built like ListNodes, with the loop index as the configuration's number, and again the outputs
// are set only when all entries are complete.
int ListConfigs(struct soap *soap, const PtzService &service, int *size, tt__PTZConfiguration **list) {
    int n = ChannelCount(soap);
    tt__PTZConfiguration *configs = ArenaArray<tt__PTZConfiguration>(soap, n);
    if (!configs) return SOAP_EOM;
    for (int i = 0; i < n; i++)
        if (FillPtzConfig(soap, i, service.use_count, service.list_spaces, &configs[i]) != SOAP_OK) return SOAP_EOM;
    *size = n;
    *list = configs;
    return SOAP_OK;
}

// Differs from a list entry only in taking single_spaces, so for the older service the two answers
// carry different default spaces.
int GetConfig(struct soap *soap, const PtzService &service, const char *token, tt__PTZConfiguration **out) {
    int number;
    if (int err = ConfigNumber(soap, service, token, &number)) return err;
    *out = ArenaNew<tt__PTZConfiguration>(soap);
    if (!*out) return SOAP_EOM;
    return FillPtzConfig(soap, number, service.use_count, service.single_spaces, *out);
}

// Every node has the same options; the token is only checked.
int GetOptions(struct soap *soap, const PtzService &service, const char *token, tt__PTZConfigurationOptions **out) {
    // Needed only as the output of ConfigNumber; nothing below reads it.
    int number;
    if (int err = ConfigNumber(soap, service, token, &number)) return err;
    tt__PTZConfigurationOptions *o = ArenaNew<tt__PTZConfigurationOptions>(soap);
    if (!o) return SOAP_EOM;
    o->Spaces = ArenaNew<tt__PTZSpaces>(soap);
    o->PTZTimeout = ArenaNew<tt__DurationRange>(soap);
    if (!o->Spaces || !o->PTZTimeout) return SOAP_EOM;
    if (FillPtzSpaces(soap, service.option_spaces, o->Spaces) != SOAP_OK) return SOAP_EOM;
    o->PTZTimeout->Min = ArenaText(soap, service.timeout_min, PTZ_TIMEOUT_TEXT);
    o->PTZTimeout->Max = ArenaText(soap, service.timeout_max, PTZ_TIMEOUT_TEXT);
    if (!o->PTZTimeout->Min || !o->PTZTimeout->Max) return SOAP_EOM;
    *out = o;
    return SOAP_OK;
}

// For a token or name that is present but does not parse. It shares its codes with
// MissingConfigFault, and only the reason text tells a client which case it met.
int BadConfigTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                         "The  configuration token is invalid.");
}

int MissingConfigFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                         "The configuration does not exist. ");
}

// The parsed number is dropped: this tests the form of the text and says nothing about whether
// such a channel exists.
bool HasPtzPrefix(const char *text) {
    int number;
    return ParseIndexedToken(kPtzPrefix, text, &number);
}

}  // namespace

int __tptz10__GetNodes(struct soap *soap, struct _tptz10__GetNodes *, struct _tptz10__GetNodesResponse *resp) {
    return ListNodes(soap, kVer10, &resp->__sizePTZNode, &resp->PTZNode);
}

int __tptz__GetNodes(struct soap *soap, struct _tptz__GetNodes *, struct _tptz__GetNodesResponse *resp) {
    return ListNodes(soap, kVer20, &resp->__sizePTZNode, &resp->PTZNode);
}

int __tptz10__GetNode(struct soap *soap, struct _tptz10__GetNode *req, struct _tptz10__GetNodeResponse *resp) {
    return GetNode(soap, kVer10, req->NodeToken, &resp->PTZNode);
}

int __tptz__GetNode(struct soap *soap, struct _tptz__GetNode *req, struct _tptz__GetNodeResponse *resp) {
    return GetNode(soap, kVer20, req->NodeToken, &resp->PTZNode);
}

int __tptz10__GetConfigurations(struct soap *soap, struct _tptz10__GetConfigurations *,
                                struct _tptz10__GetConfigurationsResponse *resp) {
    return ListConfigs(soap, kVer10, &resp->__sizePTZConfiguration, &resp->PTZConfiguration);
}

int __tptz__GetConfigurations(struct soap *soap, struct _tptz__GetConfigurations *,
                              struct _tptz__GetConfigurationsResponse *resp) {
    return ListConfigs(soap, kVer20, &resp->__sizePTZConfiguration, &resp->PTZConfiguration);
}

int __tptz10__GetConfiguration(struct soap *soap, struct _tptz10__GetConfiguration *req,
                               struct _tptz10__GetConfigurationResponse *resp) {
    // older clients send ConfigurationToken (with a ConfigurationName that
    // selects nothing), newer ones PTZConfigurationToken
    const char *token = req->ConfigurationToken ? req->ConfigurationToken : req->PTZConfigurationToken;
    // The older service is not lenient, so a request with neither token ends in NoConfigFault.
    return GetConfig(soap, kVer10, token, &resp->PTZConfiguration);
}

int __tptz__GetConfiguration(struct soap *soap, struct _tptz__GetConfiguration *req,
                             struct _tptz__GetConfigurationResponse *resp) {
    // A request without a token is answered with configuration 0, since kVer20 is lenient.
    return GetConfig(soap, kVer20, req->PTZConfigurationToken, &resp->PTZConfiguration);
}

int __tptz10__GetConfigurationOptions(struct soap *soap, struct _tptz10__GetConfigurationOptions *req,
                                      struct _tptz10__GetConfigurationOptionsResponse *resp) {
    return GetOptions(soap, kVer10, req->ConfigurationToken, &resp->PTZConfigurationOptions);
}

int __tptz__GetConfigurationOptions(struct soap *soap, struct _tptz__GetConfigurationOptions *req,
                                    struct _tptz__GetConfigurationOptionsResponse *resp) {
    return GetOptions(soap, kVer20, req->ConfigurationToken, &resp->PTZConfigurationOptions);
}

// Checked and then dropped: the configuration is fixed, so every later read
// keeps answering the same values.
int __tptz__SetConfiguration(struct soap *soap, struct _tptz__SetConfiguration *req,
                             struct _tptz__SetConfigurationResponse *) {
    const tt__PTZConfiguration *c = req->PTZConfiguration;
    // Absence is tested before form, so a request with one part missing and another malformed gets
    // the missing-configuration fault.
    if (!c || !c->Name || !c->token || !c->NodeToken) return MissingConfigFault(soap);
    if (!HasPtzPrefix(c->Name) || !HasPtzPrefix(c->token) || !HasPtzPrefix(c->NodeToken))
        return BadConfigTokenFault(soap);
    return SOAP_OK;
}

int __tptz__GetServiceCapabilities(struct soap *soap, struct _tptz__GetServiceCapabilities *,
                                   struct _tptz__GetServiceCapabilitiesResponse *resp) {
    tptz__Capabilities *caps = ArenaNew<tptz__Capabilities>(soap);
    if (!caps) return SOAP_EOM;
    // Both flags are pointers, and gSOAP leaves out a null one; an allocated false makes the
    // answer say no explicitly.
    caps->EFlip = ArenaBool(soap, false);
    caps->Reverse = ArenaBool(soap, false);
    if (!caps->EFlip || !caps->Reverse) return SOAP_EOM;
    resp->Capabilities = caps;
    return SOAP_OK;
}

// The camera has no auxiliary commands; nothing is sent.
int __tptz__SendAuxiliaryCommand(struct soap *soap, struct _tptz__SendAuxiliaryCommand *,
                                 struct _tptz__SendAuxiliaryCommandResponse *resp) {
    // An empty text needs a single byte, for its NUL. The pointer is set so that the response
    // element is present though it carries nothing.
    resp->AuxiliaryResponse = ArenaText(soap, "", 1);
    return resp->AuxiliaryResponse ? SOAP_OK : SOAP_EOM;
}

// Taken and ignored: the mechanism has no home position, and the older
// service stores no configuration and has no auxiliary commands.
int __tptz__GotoHomePosition(struct soap *, struct _tptz__GotoHomePosition *, struct _tptz__GotoHomePositionResponse *) {
    return SOAP_OK;
}

int __tptz10__GotoHomePosition(struct soap *, struct _tptz10__GotoHomePosition *,
                               struct _tptz10__GotoHomePositionResponse *) {
    return SOAP_OK;
}

// The current service treats this operation differently: its handler in ptz/presets.cpp answers a
// CannotOverwriteHome fault.
int __tptz10__SetHomePosition(struct soap *, struct _tptz10__SetHomePosition *,
                              struct _tptz10__SetHomePositionResponse *) {
    return SOAP_OK;
}

// Unlike the current service's handler, this one does not look at the request, so a missing or
// malformed configuration also succeeds.
int __tptz10__SetConfiguration(struct soap *, struct _tptz10__SetConfiguration *,
                               struct _tptz10__SetConfigurationResponse *) {
    return SOAP_OK;
}

// The response is left as it came, whereas the current service sets an empty AuxiliaryResponse.
int __tptz10__SendAuxiliaryCommand(struct soap *, struct _tptz10__SendAuxiliaryCommand *,
                                   struct _tptz10__SendAuxiliaryCommandResponse *) {
    return SOAP_OK;
}
