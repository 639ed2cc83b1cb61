// The action the host carries out after a request (reboot, factory default,
// scopes changed) is one word of the device record, which requests on several
// host threads write while the host may be taking it. It is only ever raised,
// atomically, so the highest action asked for survives until the host takes
// it and clears it in one atomic exchange.
#pragma once

struct DeviceContext;

// Leaves in dc->host_action the greater of what is pending and `action`: a
// factory default (hard above soft) over a reboot over scopes changed. A
// network change asks for a reboot. A value that is no action (0, or one the
// library never writes) gives way to any action.
void RaiseHostAction(DeviceContext *dc, int action);
