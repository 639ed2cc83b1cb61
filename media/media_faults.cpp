// The shared media fault tuples; the reason texts, trailing blanks
// included, are what clients have always been sent.
#include "media/media_faults.h"

#include "frame/fault.h"

// Each function passes one fault tuple to SetOnvifFault and returns its result, so an operation
// can end directly with the call. ProfileTokenNullFault and ProfileNotExistingFault put the fault
// on the receiver, the others on the sender, and ConfigModifyFault alone takes its reason text
// from the caller.
int NoProfileFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile",
                         "The media profile does not exist. ");
}

int NoConfigFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                         "The requested configuration does not exist. ");
}

int ProfileTokenNullFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:ProfileToken", "The ProfileToken is NULL");
}

// GetProfile answers with this one for a missing profile, GetStreamUri and GetSnapshotUri with
// NoProfileFault; code, subcodes and text all differ, so swapping them changes the reply.
int ProfileNotExistingFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:ProfileToken",
                         "The ProfileToken is not existing");
}

// GetStreamUri also uses this when its ProfileToken, StreamSetup or Transport is absent.
int ConfigurationTokenNullFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ConfigurationToken",
                         "The ConfigurationToken is NULL. ");
}

int ProfileExistsFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ProfileExists",
                         "The profile is already exists.");
}

int NoVideoSourceFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoVideoSource",
                         "The requested VideoSource does not exist.");
}

int ConfigModifyFault(struct soap *soap, const char *reason) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ConfigModify", reason);
}
