// The pull-point table walk that pulling, renewing and ending a pull point
// share. Expired slots stay in the table until a walk passes them.
#pragma once

#include <stdint.h>

struct DeviceContext;
struct PullPointEntry;

// Frees the slot; the topic wishes stay as they were.
void ClearPullPoint(PullPointEntry *p);

// With pull_points_lock held: walks the table in order, clearing every
// expired slot met (end_time before now), and returns the first live slot
// holding id, which ends the walk; NULL when none does.
PullPointEntry *FindLivePullPoint(DeviceContext *dc, uint32_t id, int64_t now);
