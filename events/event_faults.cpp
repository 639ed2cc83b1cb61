// The shared event fault tuples; the texts are what clients have always
// been sent.
#include "events/event_faults.h"

#include "frame/fault.h"

int InvalidFilterFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidFilterFaultType",
                         "invalid filter fault");
}

int TableFullFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:OutOfMemory",
                         "get system config failed");
}
