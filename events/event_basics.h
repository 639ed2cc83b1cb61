// Pieces every event operation shares: the reply's WS-Addressing header, the
// two topics and their dialects, the topic-filter, duration and
// termination-time readers, the number in an event-port request path, and the local address of the
// client's connection that the handed-out addresses carry.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <limits>

#include "frame/duration.h"  // ParseDuration, shared with the device service

struct soap;
struct wsnt__FilterType;

extern const char kMotionTopic[];   // "tns1:RuleEngine/CellMotionDetector/Motion"
extern const char kMotionDialect[];  // the ONVIF ConcreteSet dialect
extern const char kInputTopic[];    // "tns1:Device/Trigger/DigitalInput"
extern const char kInputDialect[];   // the WS-Topics Concrete dialect
extern const char kFaultAction[];   // the WS-Addressing soap/fault action

enum { LOCAL_ADDRESS_TEXT = 32 };

// Header fields an operation clears before it sets its Action.
enum ReplyClear { CLEAR_NOTHING = 0, CLEAR_REPLY_TO_AND_TO = 1, CLEAR_MESSAGE_ID = 2 };

// The context's header, created zeroed in the arena when the request had
// none; NULL only when the arena is exhausted.
struct SOAP_ENV__Header *EnsureReplyHeader(struct soap *soap);
// Ensures the header, clears the fields named by clear (ReplyClear bits) and
// sets wsa:Action to an arena copy of action.
void SetReplyHeader(struct soap *soap, unsigned clear, const char *action);

// Which topics a non-empty filter asks for; both outputs 0 or 1. Each topic
// counts only under its own dialect, as a prefix of the expression's text.
void ParseTopicFilter(const struct wsnt__FilterType *filter, int *want_motion, int *want_input);
// The topics a subscription request wants: both without a filter or with an
// empty one, else the filter's. false when a filter asks for neither.
bool ReadWantedTopics(const struct wsnt__FilterType *filter, int *want_motion, int *want_input);

// The id after pattern in an event-port request path: optional blanks and
// sign, decimal digits. A signed 32-bit number maps onto the id of the same
// bits, so "%d" and "%u" forms of one id read alike; anything outside
// [INT32_MIN, UINT32_MAX], or no number, reads as 0 (no slot holds 0).
// False when path (may be NULL) does not hold pattern.
bool ReadPathId(const char *path, const char *pattern, uint32_t *id);

// v held inside the range of the integer type T.
template <typename T>
constexpr T Saturated(int64_t v) {
    return v > (int64_t)std::numeric_limits<T>::max()   ? std::numeric_limits<T>::max()
           : v < (int64_t)std::numeric_limits<T>::min() ? std::numeric_limits<T>::min()
                                                        : (T)v;
}

// t + seconds, held inside the 32-bit time range of the device record.
int32_t AddSeconds(int64_t t, int64_t seconds);

// A termination time (Subscribe, Renew, CreatePullPointSubscription) as the
// instant it names in the device clock, exact in 64 bits: absent, 10 s from
// device_now; an xs:dateTime in any of its forms (Z, +hh:mm, -hh:mm or no
// zone, read as UTC; fractions dropped), that instant, whatever the process
// time zone; an xs:duration, device_now + its seconds, rounded to the
// nearest. false, with end untouched, for a date and time that does not
// read and for any text that is neither.
bool ReadTerminationTime(const char *text, int64_t device_now, int64_t *end);
// A device-clock instant as the record stores it: in the system clock, held
// in the record's 32-bit range.
int32_t StoredEnd(int64_t end, int64_t now, int64_t device_now);
// A device-clock instant as it is sent: exact when time_t holds it, else
// held at time_t's limit, whatever the width of time_t.
time_t SentTime(int64_t t);

// Dotted IPv4 address of the local end of the client's main-port connection;
// "" without a host connection (event port) or when it cannot be read.
void GetLocalAddress(struct soap *soap, char out[LOCAL_ADDRESS_TEXT]);
