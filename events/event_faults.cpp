// The shared event fault tuples; the texts are what clients have always
// been sent.
#include "events/event_faults.h"

#include "frame/fault.h"
#include "stdsoap2.h"

// Fixed code, subcode and reason tuples go to SetOnvifFault with status 400, and its result is
// returned so that an operation can return the call directly. The missing-subscription fault also
// passes through AsSoapFault, which swaps 400 for SOAP_FAULT.
int InvalidFilterFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidFilterFaultType",
                         "invalid filter fault");
}

int TableFullFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:OutOfMemory",
                         "get system config failed");
}

int InvalidTerminationTimeFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTerminationTime",
                         "InvalidTerminationTime");
}

int NoSuchSubscriptionFault(struct soap *soap) {
    return AsSoapFault(SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal",
                                     "ter:ResourceUnknownFaultType", "NoSubscribe"));
}

// Only 400 is swapped, so an exhausted arena (20) still reaches the caller as 20.
int AsSoapFault(int error) { return error == 400 ? SOAP_FAULT : error; }
