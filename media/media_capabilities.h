// What the media service states about itself wherever a capability answer
// carries it (the media service's own and the device service's list).
#pragma once

// Two fixed profiles for every video channel, and the client's own one.
long long MaximumMediaProfiles(int channel_count);
