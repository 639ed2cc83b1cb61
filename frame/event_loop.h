// The event port's connections, all served from the host's one thread: each
// ONVIF_EventServer call is one round of this loop. A connection is read
// without blocking until its request is whole, then served; a request whose
// operation waits (ServeLater) is held and served again when its wait ends;
// the reply is sent without blocking. The loop knows HTTP only as far as
// where a request ends; what a request means is the serve function's.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct DeviceContext;
struct ServeLater;

// A reply as the engine writes it, gathered for the loop to send.
struct ReplyText {
    char *data;
    size_t length, capacity;
    bool failed;  // over the bound or out of memory: nothing of it is sent
};
// false, marking the reply failed, when it would grow past the bound.
bool AppendReply(ReplyText *reply, const char *data, size_t n);

// One serve of a whole request: the HTTP request as the client sent it, or
// none when it is over the bound (answered without being read). The reply
// goes into reply; an empty one closes the connection without a reply.
struct ServeCall {
    const char *request;
    size_t length;
    bool too_large;
    ServeLater *later;
    ReplyText *reply;
};
typedef void (*ServeFn)(void *port, DeviceContext *dc, int listen_fd, ServeCall *call);

struct EventLoop;

// NULL when there is no memory for it.
EventLoop *NewEventLoop();
// Closes every connection, answered or not, and frees the loop.
void FreeEventLoop(EventLoop *loop);

// One round: waits at most 10 ms, less when a deadline is nearer, for the
// listening socket and every connection, then takes each one on as far as
// it can go. false when nothing at all came within the wait.
bool RunEventLoop(EventLoop *loop, int listen_fd, DeviceContext *dc, ServeFn serve, void *port);
