// Small response values built from the arena, over the generated types.
#pragma once

#include "frame/arena.h"
#include "soapH.h"

inline enum xsd__boolean *ArenaBool(struct soap *soap, bool value) {
    return ArenaValue(soap, value ? xsd__boolean__true_ : xsd__boolean__false_);
}

// The image record's wide-dynamic-range word: 0 is OFF, every other word ON.
// The firmware writes 1 for on; a word beyond the enumeration's two values
// would go out as a number no client can read.
inline enum tt__WideDynamicMode WideDynamicModeOf(uint32_t word) {
    return word == 0 ? tt__WideDynamicMode__OFF : tt__WideDynamicMode__ON;
}

// For the operations that change the device only after the client has its
// answer: sends the response exactly as the generated skeleton would (counting
// pass, HTTP response line, envelope, header, body) and closes the connection.
// 0 when the reply went out; otherwise the engine's error, and nothing may
// be changed. After 0 the operation does its work and returns ReplySent().
template <typename T>
int SendReplyNow(struct soap *soap, const T *resp, const char *tag, void (*serialize)(struct soap *, const T *),
                 int (*put)(struct soap *, const T *, const char *, const char *)) {
    soap->encodingStyle = NULL;
    soap_serializeheader(soap);
    serialize(soap, resp);
    if (soap_begin_count(soap)) return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         put(soap, resp, tag, "") || soap_body_end_out(soap) || soap_envelope_end_out(soap)))
        return soap->error;
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) ||
        soap_putheader(soap) || soap_body_begin_out(soap) || put(soap, resp, tag, "") || soap_body_end_out(soap) ||
        soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    soap_closesock(soap);
    return SOAP_OK;
}

// The result of an operation whose reply SendReplyNow sent: the skeleton
// and the serve loop take SOAP_STOP as "answered already".
inline int ReplySent() { return SOAP_STOP; }
