// Namespaces of a test's own, so that nothing it does reaches the machine:
// a network whose loopback only the test uses, a host name only it sees.
#pragma once

// Moves this process into a network namespace of its own whose loopback is
// up (renamed first when `loopback_name` is given); what it starts later
// lives there too. false when the system refuses.
bool EnterPrivateNetwork(const char *loopback_name = nullptr);

// Moves this process into a UTS namespace of its own: sethostname changes
// only what this process and its children see. false when the system refuses.
bool EnterPrivateHostname();
