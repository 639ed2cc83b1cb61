// The host's snapshot page, where every profile's GetSnapshotUri points:
// GET /cgi-bin/qel/images_cgi?channel=N[&user=NAME&pwd=PASSWORD] answers a
// small JPEG test picture of channel N (colour bars that differ by channel).
// While the device checks digests the query must name the device account.
#pragma once

// Encodes one picture a channel; false when the encoder fails.
bool SnapshotInit(int channels);

// True for the page's path, whatever its query.
bool IsSnapshotTarget(const char *target);

// Answers the request on fd (a worker's blocking write) and returns the
// status: 200 with the picture, 401 for a missing or wrong account, 404 for
// an unknown channel.
int ServeSnapshot(int fd, const char *target, bool head_only);
