// The one relay output and the one digital input, with the device I/O lists.
// The relay's settings live in the host's device record and go to the camera
// as a relay-control command at once; the camera's relay is never read back.
// Device I/O operations whose elements the device or media service answers
// (see the dispatch table) still answer sensibly when called directly.
#include <stdint.h>
#include <string.h>

#include "device/device_faults.h"
#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/duration.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "media/audio_encoder_config.h"
#include "soapH.h"

namespace {

constexpr char kRelayToken[] = "do_i0";
constexpr uint32_t kRelayIndex = kRelayToken[sizeof kRelayToken - 2] - '0';
constexpr char kDigitalInputToken[] = "DigitInputToken0";

enum { RELAY_TOKEN_TEXT = 8, INPUT_TOKEN_TEXT = 32 };

// A monostable delay the relay record cannot carry.
int RelayDelayFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ModeError",
                         "Monostable delay time not valid");
}

bool IsRelayToken(const char *token) { return token && strcmp(token, kRelayToken) == 0; }

// The seconds of a monostable DelayTime, a whole xs:duration (PT1M30S is
// 90, PT1.5S rounds to 2). false for a text that is no duration, a negative
// one and one at or above 0xFFFF, which the 16-bit delay would turn into
// "never returns" or cut. No text reads as 0.
bool ReadDelaySeconds(const char *text, uint16_t *seconds) {
    *seconds = 0;
    if (!text) return true;
    int32_t value = 0;
    if (!ReadDurationSeconds(text, &value) || value < 0 || value >= DMS_RELAY_NO_RETURN) return false;
    *seconds = static_cast<uint16_t>(value);
    return true;
}

// The relay command for a logical state under the stored settings. The
// command's state is the contact position the relay takes now (0 closed,
// 1 open) and its delay the seconds before it falls back to the idle
// position: inactive is the idle position, active the other one; a
// monostable relay returns after its delay, any other never. Inactive is
// what a change of the settings sends too.
void SendRelayState(const DeviceContext *dc, bool active) {
    const uint16_t idle = dc->relay_idle_state == tt__RelayIdleState__open ? 1 : 0;
    const int32_t delay = dc->relay_delay_time;
    const bool returns = dc->relay_mode == tt__RelayMode__Monostable && delay >= 0 && delay < DMS_RELAY_NO_RETURN;
    SendRelayControl(kRelayIndex, active ? 1 - idle : idle,
                     returns ? static_cast<uint16_t>(delay) : static_cast<uint16_t>(DMS_RELAY_NO_RETURN));
}

}  // namespace

int __tds__GetRelayOutputs(struct soap *soap, struct _tds__GetRelayOutputs *,
                           struct _tds__GetRelayOutputsResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    tt__RelayOutput *relay = ArenaNew<tt__RelayOutput>(soap);
    tt__RelayOutputSettings *props = ArenaNew<tt__RelayOutputSettings>(soap);
    if (!relay || !props) return SOAP_EOM;
    char delay[DURATION_TEXT];
    FormatDuration(dc->relay_delay_time, delay);
    relay->token = ArenaText(soap, kRelayToken, RELAY_TOKEN_TEXT);
    props->DelayTime = ArenaText(soap, delay, sizeof delay);
    if (!relay->token || !props->DelayTime) return SOAP_EOM;
    props->Mode = static_cast<tt__RelayMode>(dc->relay_mode);
    props->IdleState = static_cast<tt__RelayIdleState>(dc->relay_idle_state);
    relay->Properties = props;
    resp->RelayOutputs = relay;
    resp->__sizeRelayOutputs = 1;
    return SOAP_OK;
}

int __tds__SetRelayOutputSettings(struct soap *soap, struct _tds__SetRelayOutputSettings *req,
                                  struct _tds__SetRelayOutputSettingsResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    if (!IsRelayToken(req->RelayOutputToken)) return RelayTokenFault(soap);
    const tt__RelayOutputSettings *props = req->Properties;
    if (!props) return RelayDelayFault(soap);
    uint16_t seconds = 0;
    if (props->Mode == tt__RelayMode__Monostable && !ReadDelaySeconds(props->DelayTime, &seconds))
        return RelayDelayFault(soap);
    dc->relay_mode = props->Mode;
    dc->relay_idle_state = props->IdleState;
    if (props->Mode == tt__RelayMode__Bistable) dc->relay_delay_time = 0;
    else if (props->Mode == tt__RelayMode__Monostable) dc->relay_delay_time = seconds;
    else return SOAP_OK;  // a mode the relay does not know is only stored
    SendRelayState(dc, false);
    return SOAP_OK;
}

int __tds__SetRelayOutputState(struct soap *soap, struct _tds__SetRelayOutputState *req,
                               struct _tds__SetRelayOutputStateResponse *) {
    if (!IsRelayToken(req->RelayOutputToken)) return RelayTokenFault(soap);
    if (!req->LogicalState) return MissingElementFault(soap, "LogicalState");  // would read as active
    SendRelayState(RequestDevice(soap), *req->LogicalState == tt__RelayLogicalState__active);
    return SOAP_OK;
}

int __tmd__GetDigitalInputs(struct soap *soap, struct _tmd__GetDigitalInputs *,
                            struct _tmd__GetDigitalInputsResponse *resp) {
    tt__DigitalInput *input = ArenaNew<tt__DigitalInput>(soap);
    if (!input) return SOAP_EOM;
    input->token = ArenaText(soap, kDigitalInputToken, INPUT_TOKEN_TEXT);
    if (!input->token) return SOAP_EOM;
    resp->DigitalInputs = input;
    resp->__sizeDigitalInputs = 1;
    return SOAP_OK;
}

// The same list as the media service's: one audio input per video channel.
int __tmd__GetAudioSources(struct soap *soap, struct _trt__GetAudioSources *,
                           struct _trt__GetAudioSourcesResponse *resp) {
    return FillAudioSources(soap, RequestDevice(soap), resp);
}

// The camera has no audio output and no relay options to offer.
int __tmd__GetAudioOutputs(struct soap *, struct _trt__GetAudioOutputs *, struct _trt__GetAudioOutputsResponse *) {
    return SOAP_OK;
}

int __tmd__GetRelayOutputOptions(struct soap *, struct _tmd__GetRelayOutputOptions *,
                                 struct _tmd__GetRelayOutputOptionsResponse *) {
    return SOAP_OK;
}

// The dispatcher hands these elements to the device service; called directly
// they answer an empty list and send nothing.
int __tmd__GetRelayOutputs(struct soap *, struct _tds__GetRelayOutputs *, struct _tds__GetRelayOutputsResponse *) {
    return SOAP_OK;
}

int __tmd__SetRelayOutputState(struct soap *, struct _tds__SetRelayOutputState *,
                               struct _tds__SetRelayOutputStateResponse *) {
    return SOAP_OK;
}
