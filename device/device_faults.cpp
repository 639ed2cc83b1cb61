// Fault tuples shared by the device-service operations, one builder each.
#include "device/device_faults.h"

#include <stdio.h>

#include "frame/arena.h"
#include "frame/fault.h"

// Callers return this result straight out as the operation's own; CheckInterfaceChange's caller
// goes on to apply the change unless it is nonzero.
int InvalidIPv4AddressFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidIPv4Address",
                         "The suggested IPv4 address is invalid.");
}

int ScopeOverwriteFault(struct soap *soap) {
    // The one builder here whose first subcode is not ter:InvalidArgVal.
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:OperationProhibited", "ter:ScopeOverwrite",
                         "Trying overwriting permanent device scope setting");
}

int RelayTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:RelayToken", "error relay token");
}

int MissingElementFault(struct soap *soap, const char *element) {
    char reason[96];
    // The fixed words take 33 characters, so an element name beyond 62 is cut short rather than
    // overrunning the buffer.
    snprintf(reason, sizeof reason, "The required element %s is missing.", Str(element));
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "", reason);
}
