// Fault tuples that several PTZ operations share. Each sets the context's
// error and returns it (400, or 20 when the arena is exhausted).
#pragma once

struct soap;

// Sender / InvalidArgVal / NoConfig, "The requested profile does not exist. "
int PtzProfileFault(struct soap *soap);
// Sender / InvalidArgVal / NoProfile, "The requested profile does not exist. "
int PtzNoProfileFault(struct soap *soap);

