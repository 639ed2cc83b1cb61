// The one builder of the ONVIF faults the library raises itself, and the
// fault tuples several operations share.
#pragma once

struct soap;

// Fills the SOAP 1.2 fault: Code = code, Subcode = subcode, Subcode of that =
// subsubcode, Reason = reason (cut to 127). Each level is trimmed of blanks
// and cut to 31 bytes; a subcode without a prefix is taken as ter:; an
// empty, absent or non-QName subcode adds no level. Sets and returns the
// context's error: error, or 20 when the arena is exhausted.
int SetOnvifFault(struct soap *soap, int error, const char *code, const char *subcode,
                  const char *subsubcode, const char *reason);

// Refused digest check, from both dispatchers: 400.
int NotAuthorizedFault(struct soap *soap);

// An operation whose implementation has not landed yet.
int NotBuiltYet(struct soap *soap, const char *operation);
