// Fault tuples that several event operations answer with. Each sets the
// context's error and returns it (400, or 20 when the arena is exhausted);
// the caller sets the fault Action of the reply header first.
#pragma once

struct soap;

// Sender / InvalidArgVal / InvalidFilterFaultType, "invalid filter fault"
int InvalidFilterFault(struct soap *soap);
// Sender / InvalidArgVal / OutOfMemory, "get system config failed": no free slot
int TableFullFault(struct soap *soap);
