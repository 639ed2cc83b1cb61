// Fault building. Texts are copied into the request's arena, so the
// caller's strings need not outlive the call; a second call in the same
// request replaces the Code chain and the reason of the first. SOAP 1.2
// makes every Code and Subcode Value a QName, and strict clients refuse a
// fault that breaks that, so a level is written only when it is one.
#include "frame/fault.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "frame/arena.h"
#include "soapH.h"

enum { FAULT_CODE_TEXT = 32, FAULT_REASON_TEXT = 128 };

static bool NameStart(char c) { return isalpha((unsigned char)c) || c == '_'; }
static bool NameChar(char c) { return isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.'; }

// prefix:local, both plain ASCII names
static bool IsQName(const char *s) {
    const char *colon = strchr(s, ':');
    if (!colon || !NameStart(s[0]) || !NameStart(colon[1])) return false;
    for (const char *p = s; *p; p++)
        if (p != colon && !NameChar(*p)) return false;
    return true;
}

// The level's Value as it goes out: surrounding blanks trimmed, an ONVIF
// subcode without a prefix put in the ter namespace; "" when nothing is left
// or the text is not a QName.
static void LevelText(char (&out)[FAULT_CODE_TEXT], const char *text, bool subcode) {
    out[0] = '\0';
    if (!text) return;
    while (isspace((unsigned char)*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1])) n--;
    if (n == 0) return;
    bool prefixed = memchr(text, ':', n) != nullptr;
    snprintf(out, sizeof out, "%s%.*s", prefixed || !subcode ? "" : "ter:", (int)n, text);
    if (!IsQName(out)) out[0] = '\0';
}

int SetOnvifFault(struct soap *soap, int error, const char *code, const char *subcode,
                  const char *subsubcode, const char *reason) {
    const char *given[3] = {code, subcode, subsubcode};
    soap->error = error;
    if (!soap->fault) {
        soap->fault = ArenaNew<SOAP_ENV__Fault>(soap);
        if (!soap->fault) return soap->error;
    }
    SOAP_ENV__Code *top = ArenaNew<SOAP_ENV__Code>(soap);
    if (!top) return soap->error;
    soap->fault->SOAP_ENV__Code = top;
    // An empty Code Value is left to the engine, which writes its default
    // Sender; empty subcodes add no level.
    SOAP_ENV__Code *level = top;
    for (int i = 0; i < 3; i++) {
        char text[FAULT_CODE_TEXT];
        LevelText(text, given[i], i > 0);
        if (!text[0]) continue;
        if (i > 0 && level->SOAP_ENV__Value) {
            level->SOAP_ENV__Subcode = ArenaNew<SOAP_ENV__Code>(soap);
            if (!level->SOAP_ENV__Subcode) return soap->error;
            level = level->SOAP_ENV__Subcode;
        } else if (i > 0) {
            continue;  // no subcode below an absent code
        }
        level->SOAP_ENV__Value = ArenaText(soap, text, FAULT_CODE_TEXT);
        if (!level->SOAP_ENV__Value) return soap->error;
    }
    if (!soap->fault->SOAP_ENV__Reason) {
        soap->fault->SOAP_ENV__Reason = ArenaNew<SOAP_ENV__Reason>(soap);
        if (!soap->fault->SOAP_ENV__Reason) return soap->error;
    }
    soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text = ArenaText(soap, reason, FAULT_REASON_TEXT);
    return soap->error;
}

int NotAuthorizedFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:NotAuthorized", NULL,
                         "The action requested requires authorization and the sender is not authorized");
}

int NotBuiltYet(struct soap *soap, const char *operation) {
    char reason[128];
    snprintf(reason, sizeof reason, "%s is not built yet", Str(operation));
    printf("%s, %s\n", "NotBuiltYet", reason);
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", NULL, reason);
}
