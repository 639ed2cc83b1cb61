// Fault building. Texts are copied into the request's arena, so the
// caller's strings need not outlive the call; a second call in the same
// request replaces the Code chain and the reason of the first.
#include "frame/fault.h"

#include <stdio.h>

#include "frame/arena.h"
#include "soapH.h"

enum { FAULT_CODE_TEXT = 32, FAULT_REASON_TEXT = 128 };

int SetOnvifFault(struct soap *soap, int error, const char *code, const char *subcode,
                  const char *subsubcode, const char *reason) {
    const char *levels[3] = {code, subcode, subsubcode};
    soap->error = error;
    if (!soap->fault) {
        soap->fault = ArenaNew<SOAP_ENV__Fault>(soap);
        if (!soap->fault) return soap->error;
    }
    SOAP_ENV__Code *level = ArenaNew<SOAP_ENV__Code>(soap);
    if (!level) return soap->error;
    soap->fault->SOAP_ENV__Code = level;
    for (int i = 0; i < 3; i++) {
        level->SOAP_ENV__Value = static_cast<char *>(soap_malloc_zero(soap, FAULT_CODE_TEXT));
        if (!level->SOAP_ENV__Value) return soap->error;
        CopyText(level->SOAP_ENV__Value, FAULT_CODE_TEXT, levels[i]);
        if (i == 2) break;
        level->SOAP_ENV__Subcode = ArenaNew<SOAP_ENV__Code>(soap);
        if (!level->SOAP_ENV__Subcode) return soap->error;
        level = level->SOAP_ENV__Subcode;
    }
    if (!soap->fault->SOAP_ENV__Reason) {
        soap->fault->SOAP_ENV__Reason = ArenaNew<SOAP_ENV__Reason>(soap);
        if (!soap->fault->SOAP_ENV__Reason) return soap->error;
    }
    soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text = ArenaText(soap, reason, FAULT_REASON_TEXT);
    return soap->error;
}

int NotAuthorizedFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:NotAuthorized", "Sender not Authorized",
                         "The action requested requires authorization and the sender is not authorized");
}

int NotBuiltYet(struct soap *soap, const char *operation) {
    char reason[128];
    snprintf(reason, sizeof reason, "%s is not built yet", Str(operation));
    printf("%s, %s\n", "NotBuiltYet", reason);
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "", reason);
}
