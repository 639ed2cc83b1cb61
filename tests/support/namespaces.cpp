// Private namespaces through unshare; the loopback is brought up with the
// interface ioctls on a datagram socket.
#include "tests/support/namespaces.h"

#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/text.h"

bool EnterPrivateNetwork(const char *loopback_name) {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    bool ok = true;
    if (loopback_name) {
        CopyText(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
        CopyText(ifr.ifr_newname, sizeof ifr.ifr_newname, loopback_name);
        ok = ioctl(fd, SIOCSIFNAME, &ifr) == 0;
        memset(&ifr, 0, sizeof ifr);
    }
    CopyText(ifr.ifr_name, sizeof ifr.ifr_name, loopback_name ? loopback_name : "lo");
    ok = ok && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

bool EnterPrivateHostname() { return unshare(CLONE_NEWUTS) == 0; }
