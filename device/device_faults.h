// Fault tuples that several device-service operations answer with.
#pragma once

struct soap;

// An interface, DNS or NTP address that is not one the device takes: 400.
int InvalidIPv4AddressFault(struct soap *soap);

// A scope item that would change a permanent scope, a fourth configurable
// scope, or a removal of a scope no slot holds: 400.
int ScopeOverwriteFault(struct soap *soap);
// A relay output token other than the one relay's: 400.
int RelayTokenFault(struct soap *soap);

// A request without an element it must carry, whose absence would otherwise
// read as the element's first value: 400.
int MissingElementFault(struct soap *soap, const char *element);
