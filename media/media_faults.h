// Fault tuples that several media operations answer with. Each sets the
// context's error and returns it (400, or 20 when the arena is exhausted).
#pragma once

struct soap;

// Sender / InvalidArgVal / NoProfile, "The media profile does not exist. "
int NoProfileFault(struct soap *soap);
// Sender / InvalidArgVal / NoConfig, "The requested configuration does not exist. "
int NoConfigFault(struct soap *soap);
// Sender / InvalidArgVal / ProfileExists, "The profile is already exists."
int ProfileExistsFault(struct soap *soap);
// Receiver / Action / ProfileToken, "The ProfileToken is NULL"
int ProfileTokenNullFault(struct soap *soap);
// Receiver / Action / ProfileToken, "The ProfileToken is not existing"
int ProfileNotExistingFault(struct soap *soap);
// Sender / InvalidArgVal / ConfigurationToken, "The ConfigurationToken is NULL. "
int ConfigurationTokenNullFault(struct soap *soap);
// Sender / InvalidArgVal / NoVideoSource, "The requested VideoSource does not exist."
int NoVideoSourceFault(struct soap *soap);
// Sender / InvalidArgVal / ConfigModify, with the operation's own reason
int ConfigModifyFault(struct soap *soap, const char *reason);
