// The pull-point table walk that pulling, renewing and ending a pull point
// share, and a pull point's exact end. Expired slots stay in the table until
// a walk passes them.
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

// With pull_points_lock held: the slot's end in the system clock, exact also
// beyond the record's 32-bit word (which stops in 2038) while the word is
// as the library stored it.
int64_t PullPointEnd(const DeviceContext *dc, const PullPointEntry *p);
// With pull_points_lock held: stores end into the slot (its word held in
// 32 bits) and keeps it exact for PullPointEnd. p is a slot of dc's table.
void SetPullPointEnd(DeviceContext *dc, PullPointEntry *p, int64_t end);
