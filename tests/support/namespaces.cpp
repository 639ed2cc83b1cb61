// Private namespaces through unshare; the loopback is renamed and brought
// up with one netlink request.
#include "tests/support/namespaces.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/text.h"

// One RTM_NEWLINK request on the namespace's loopback (index 1 in a new
// namespace) renames it and brings it up: netlink rather than the interface
// ioctls, which user-mode emulation does not carry for a renaming.
bool EnterPrivateNetwork(const char *loopback_name) {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return false;
    struct {
        nlmsghdr header;
        ifinfomsg link;
        char attributes[RTA_SPACE(IFNAMSIZ)];
    } request;
    memset(&request, 0, sizeof request);
    request.header.nlmsg_type = RTM_NEWLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.link);
    request.link.ifi_family = AF_UNSPEC;
    request.link.ifi_index = (int)if_nametoindex("lo");
    request.link.ifi_flags = request.link.ifi_change = IFF_UP;
    if (loopback_name) {
        rtattr *name = reinterpret_cast<rtattr *>(request.attributes);
        name->rta_type = IFLA_IFNAME;
        name->rta_len = RTA_LENGTH(strnlen(loopback_name, IFNAMSIZ - 1) + 1);
        CopyText(static_cast<char *>(RTA_DATA(name)), IFNAMSIZ, loopback_name);
        request.header.nlmsg_len += RTA_ALIGN(name->rta_len);
    }
    alignas(nlmsghdr) char answer[512];
    bool ok = request.link.ifi_index > 0 && send(fd, &request, request.header.nlmsg_len, 0) >= 0;
    ssize_t n = ok ? recv(fd, answer, sizeof answer, 0) : -1;
    const nlmsghdr *ack = reinterpret_cast<const nlmsghdr *>(answer);
    ok = n >= (ssize_t)NLMSG_LENGTH(sizeof(nlmsgerr)) && ack->nlmsg_type == NLMSG_ERROR &&
         static_cast<const nlmsgerr *>(NLMSG_DATA(ack))->error == 0;
    close(fd);
    return ok;
}

bool EnterPrivateHostname() { return unshare(CLONE_NEWUTS) == 0; }
