// Fault tuples that several event operations answer with. Each sets the
// context's error and returns it (400, or 20 when the arena is exhausted,
// unless said otherwise); the caller sets the fault Action of the reply
// header first.
#pragma once

struct soap;

// Sender / InvalidArgVal / InvalidFilterFaultType, "invalid filter fault"
int InvalidFilterFault(struct soap *soap);
// Sender / InvalidArgVal / OutOfMemory, "get system config failed": no free slot
int TableFullFault(struct soap *soap);
// Sender / InvalidArgVal / InvalidTerminationTime, "InvalidTerminationTime":
// an absolute termination time that does not read
int InvalidTerminationTimeFault(struct soap *soap);
// Sender / InvalidArgVal / ResourceUnknownFaultType, "NoSubscribe": no live
// subscription or pull point at the request path. Returns the engine's fault
// code 12, so that the HTTP status follows the fault's code.
int NoSuchSubscriptionFault(struct soap *soap);
// 400 as the engine's fault code 12; any other error as it is.
int AsSoapFault(int error);
