// The shared PTZ fault tuples; the reason texts, trailing blanks included,
// are what clients have always been sent.
#include "ptz/ptz_faults.h"

#include "frame/fault.h"

int PtzProfileFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                         "The requested profile does not exist. ");
}

int PtzNoProfileFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                         "The requested profile does not exist. ");
}

