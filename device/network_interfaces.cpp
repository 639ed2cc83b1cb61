// The IPv4 interface the request arrived on: reporting it, and changing its
// address, netmask or DHCP switch. A change is written only after the reply
// has gone out and the connection is closed, then 2 s later, so the client is
// answered over the old address; the host reboots afterwards.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/device_faults.h"
#include "device/network.h"
#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/host_action.h"
#include "frame/request.h"
#include "frame/response.h"
#include "soapH.h"

namespace {

enum {
    INTERFACE_NAME_TEXT = 6,
    INTERFACE_TEXT = 24,
    LINK_SPEED = 100,
    INTERFACE_TYPE_ETHERNET = 6,  // IANA ifType
    DHCP_PREFIX_LENGTH = 24,      // reported in DHCP mode whatever the real netmask
    APPLY_DELAY_SECONDS = 2,
};

// Tried in this order; the first with an address names the interface.
const char *const kInterfaceNames[] = {"eth0", "ra0", "ppp0"};
const char kWirelessInterface[] = "ra0";
const char kZeroConfInterface[] = "eth0";

struct PendingNetChange {
    int dhcp;  // -1: not given, else 0 or 1
    char address[DMS_ADDRESS_TEXT];
    char netmask[DMS_ADDRESS_TEXT];
    int is_wireless;
};

// The response of one interface, allocated as one block.
struct InterfaceBlocks {
    tt__NetworkInterface interface;
    tt__NetworkInterfaceInfo info;
    int mtu;
    tt__NetworkInterfaceLink link;
    tt__NetworkInterfaceConnectionSetting admin;
    tt__NetworkInterfaceConnectionSetting oper;
    tt__IPv4NetworkInterface ipv4;
    tt__IPv4Configuration config;
    tt__PrefixedIPv4Address address;
};

bool ParseOctet(const char **p, uint8_t *out) {
    const char *s = *p;
    if (*s < '0' || *s > '9') return false;
    unsigned value = 0;
    int digits = 0;
    while (*s >= '0' && *s <= '9') {
        if (++digits > 3) return false;
        value = value * 10 + (unsigned)(*s - '0');
        s++;
    }
    if (value > 255 || (digits > 1 && **p == '0')) return false;
    *out = (uint8_t)value;
    *p = s;
    return true;
}

// The hardware address of the wireless interface; zeros when the kernel has
// none. -1 when no socket can be opened.
int WirelessHwAddress(uint8_t mac[6]) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    CopyText(ifr.ifr_name, sizeof ifr.ifr_name, kWirelessInterface);
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
        puts("hwaddr error.");
        memset(&ifr.ifr_hwaddr, 0, sizeof ifr.ifr_hwaddr);
    }
    close(fd);
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    printf("HWaddr: %02X:%02X:%02X:%02X:%02X:%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

int InvalidNetworkInterfaceFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidNetworkInterface",
                         "The supplied network interface token does not exists.");
}

// Only IPv4.DHCP and the first manual entry count; the token, link, MTU and
// IPv6 settings are not looked at.
int CheckInterfaceChange(struct soap *soap, const _tds__SetNetworkInterfaces *req, PendingNetChange *change) {
    if (!req || !req->NetworkInterface) return InvalidNetworkInterfaceFault(soap);
    const tt__IPv4NetworkInterfaceSetConfiguration *ipv4 = req->NetworkInterface->IPv4;
    if (!ipv4) return SOAP_OK;
    if (ipv4->DHCP) change->dhcp = *ipv4->DHCP == xsd__boolean__true_ ? 1 : 0;
    if (ipv4->__sizeManual < 1 || !ipv4->Manual || !ipv4->Manual[0].Address) return SOAP_OK;
    const tt__PrefixedIPv4Address &manual = ipv4->Manual[0];
    // the device reboots onto it: one it cannot be reached on would be for good
    if (!IsInterfaceAddress(manual.Address, manual.PrefixLength)) return InvalidIPv4AddressFault(soap);
    CopyText(change->address, manual.Address);
    PrefixLengthToMask(manual.PrefixLength, change->netmask);
    return SOAP_OK;
}

template <class Record>
void ChangeRecord(Record &rec, const PendingNetChange &change) {
    if (change.dhcp != -1) rec.dhcp = (uint8_t)change.dhcp;
    if (change.address[0]) {
        CopyText(rec.ip_address, change.address);
        CopyText(rec.netmask, change.netmask);
    }
}

// Read-modify-write of the arrival interface's record, read afresh so that
// nothing the device did not answer is written back.
void ApplyNetConfig(struct soap *soap, const PendingNetChange &change) {
    int result = change.is_wireless
                     ? DmsUpdate<DMS_WIFI_CFG>(DMS_NET_GET_WIFI_CFG, 0,
                                               [&](DMS_WIFI_CFG &rec) { ChangeRecord(rec, change); })
                     : DmsUpdate<DMS_NETWORK_CFG>(DMS_NET_GET_NETWORK_CFG, 0,
                                                  [&](DMS_NETWORK_CFG &rec) { ChangeRecord(rec, change); });
    if (result != 0) {
        printf("ApplyNetConfig: the %s record was not changed (%d)\n", change.is_wireless ? "wireless" : "wired",
               result);
        return;
    }
    RaiseHostAction(RequestDevice(soap), HOST_ACTION_REBOOT);  // the device restarts onto the change
}

}  // namespace

bool ParseDottedQuad(const char *text, uint8_t out[4]) {
    if (!text) return false;
    uint8_t octets[4];
    const char *p = text;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *p++ != '.') return false;
        if (!ParseOctet(&p, &octets[i])) return false;
    }
    if (*p != '\0') return false;
    memcpy(out, octets, sizeof octets);
    return true;
}

bool IsHostAddress(const uint8_t a[4]) {
    // 0/8 is "this network" (0.0.0.0 among it): a source address only
    return a[0] != 0 && a[0] != 127 && a[0] < 224;
}

bool IsInterfaceAddress(const char *text, int prefix_length) {
    uint8_t a[4];
    if (CheckIPv4Address(text) != 1 || !ParseDottedQuad(text, a) || !IsHostAddress(a)) return false;
    if (prefix_length < 1 || prefix_length > 32) return false;
    if (prefix_length > 30) return true;  // /31 and /32 have no network or broadcast address
    const uint32_t address = (uint32_t)a[0] << 24 | (uint32_t)a[1] << 16 | (uint32_t)a[2] << 8 | a[3];
    const uint32_t host_bits = 0xffffffffu >> prefix_length;
    return (address & host_bits) != 0 && (address & host_bits) != host_bits;
}

int CheckIPv4Address(const char *text) {
    uint8_t a[4];
    if (!ParseDottedQuad(text, a)) return -1;
    return a[0] != 127 && a[0] <= 223 && a[3] <= 254 ? 1 : -1;
}

int MaskToPrefixLength(const char *text) {
    uint32_t octets[4] = {0, 0, 0, 0};
    const char *p = text ? text : "";
    // the device's own text: lenient like a "%d.%d.%d.%d" reading, without overflow
    for (int i = 0; i < 4 && *p >= '0' && *p <= '9'; i++) {
        while (*p >= '0' && *p <= '9') octets[i] = (octets[i] * 10 + (uint32_t)(*p++ - '0')) & 0xff;
        if (*p != '.') break;
        p++;
    }
    int count = 0;
    for (uint32_t octet : octets)
        for (int bit = 7; bit >= 0; bit--) {
            if (!(octet & (1u << bit))) return count;
            count++;
        }
    return count;
}

void PrefixLengthToMask(int prefix_length, char mask[DMS_ADDRESS_TEXT]) {
    int n = prefix_length < 0 ? 0 : prefix_length > 32 ? 32 : prefix_length;
    uint32_t bits = n == 0 ? 0 : 0xffffffffu << (32 - n);
    snprintf(mask, DMS_ADDRESS_TEXT, "%u.%u.%u.%u", (unsigned)(bits >> 24), (unsigned)(bits >> 16) & 0xff,
             (unsigned)(bits >> 8) & 0xff, (unsigned)bits & 0xff);
}

int get_ip_addr(const char *ifname, char *text) {
    if (!ifname || !text) {
        puts("get_ip_addr: invalid argument!");
        return -1;
    }
    text[0] = '\0';
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    CopyText(ifr.ifr_name, sizeof ifr.ifr_name, ifname);
    ifr.ifr_addr.sa_family = AF_INET;
    int result = ioctl(fd, SIOCGIFADDR, &ifr);
    close(fd);
    if (result != 0) return -1;
    const struct sockaddr_in *in = reinterpret_cast<const struct sockaddr_in *>(&ifr.ifr_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, DMS_ADDRESS_TEXT)) {
        text[0] = '\0';
        return -1;
    }
    return 0;
}

void ReadNetConfig(struct soap *soap, DMS_NETWORK_CFG *wired, DMS_WIFI_CFG *wifi, int *is_wireless) {
    memset(wired, 0, sizeof *wired);
    memset(wifi, 0, sizeof *wifi);
    *is_wireless = 0;
    if (GetNetInfo(soap, wired, wifi, is_wireless) != 0) *is_wireless = 0;
}

int __tds__GetNetworkInterfaces(struct soap *soap, struct _tds__GetNetworkInterfaces *,
                                struct _tds__GetNetworkInterfacesResponse *resp) {
    char name[INTERFACE_NAME_TEXT] = {0};
    char kernel_address[INTERFACE_TEXT] = {0};
    for (const char *ifname : kInterfaceNames) {
        if (get_ip_addr(ifname, kernel_address) == 0) {
            CopyText(name, ifname);
            break;
        }
    }
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);

    uint8_t mac[6];
    if (!wireless) memcpy(mac, wired.mac_address, sizeof mac);
    else if (WirelessHwAddress(mac) != 0) return -1;
    char mac_text[INTERFACE_TEXT];
    snprintf(mac_text, sizeof mac_text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    char address[DMS_ADDRESS_TEXT + 1], netmask[DMS_ADDRESS_TEXT + 1];
    RecordAddress(wireless ? wifi.ip_address : wired.ip_address, address);
    RecordAddress(wireless ? wifi.netmask : wired.netmask, netmask);
    const bool dhcp = (wireless ? wifi.dhcp : wired.dhcp) != 0;

    InterfaceBlocks *b = ArenaNew<InterfaceBlocks>(soap);
    if (!b) return SOAP_EOM;
    b->interface.token = ArenaText(soap, name, INTERFACE_NAME_TEXT);
    b->interface.Enabled = xsd__boolean__true_;
    b->interface.Info = &b->info;
    b->info.Name = ArenaText(soap, name, INTERFACE_TEXT);
    b->info.HwAddress = ArenaText(soap, mac_text, INTERFACE_TEXT);
    b->mtu = wired.mtu;  // the wired MTU on either interface
    b->info.MTU = &b->mtu;
    b->interface.Link = &b->link;
    b->link.AdminSettings = &b->admin;
    b->link.OperSettings = &b->oper;
    b->link.InterfaceType = INTERFACE_TYPE_ETHERNET;
    for (tt__NetworkInterfaceConnectionSetting *s : {&b->admin, &b->oper}) {
        s->AutoNegotiation = xsd__boolean__true_;
        s->Speed = LINK_SPEED;
        s->Duplex = tt__Duplex__Full;
    }
    b->interface.IPv4 = &b->ipv4;
    b->ipv4.Enabled = xsd__boolean__true_;
    b->ipv4.Config = &b->config;
    b->config.DHCP = dhcp ? xsd__boolean__true_ : xsd__boolean__false_;
    if (dhcp) {
        // no kernel address: nothing learned from DHCP to report
        if (kernel_address[0]) {
            b->address.Address = ArenaText(soap, kernel_address, INTERFACE_TEXT);
            b->address.PrefixLength = DHCP_PREFIX_LENGTH;
            b->config.FromDHCP = &b->address;
        }
    } else {
        b->address.Address = ArenaText(soap, address, INTERFACE_TEXT);
        b->address.PrefixLength = MaskToPrefixLength(netmask);
        b->config.__sizeManual = 1;
        b->config.Manual = &b->address;
    }
    if (!b->interface.token || !b->info.Name || !b->info.HwAddress ||
        ((b->config.FromDHCP || b->config.Manual) && !b->address.Address))
        return SOAP_EOM;
    resp->__sizeNetworkInterfaces = 1;
    resp->NetworkInterfaces = &b->interface;
    return SOAP_OK;
}

// Validates, answers, then applies the change 2 s after the close.
int __tds__SetNetworkInterfaces(struct soap *soap, struct _tds__SetNetworkInterfaces *req,
                                struct _tds__SetNetworkInterfacesResponse *resp) {
    resp->RebootNeeded = xsd__boolean__false_;  // the host reboots all the same, after the reply
    PendingNetChange change;
    memset(&change, 0, sizeof change);
    change.dhcp = -1;
    int fault = CheckInterfaceChange(soap, req, &change);
    if (fault) return fault;
    printf("###### __tds__SetNetworkInterfaces ip:%s \n", change.address);
    if (change.dhcp == -1 && !change.address[0]) return SOAP_OK;  // nothing to apply, no pause

    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    ReadNetConfig(soap, &wired, &wifi, &change.is_wireless);  // the interface of this connection
    int rc = SendReplyNow(soap, resp, "tds:SetNetworkInterfacesResponse",
                          soap_serialize__tds__SetNetworkInterfacesResponse, soap_put__tds__SetNetworkInterfacesResponse);
    if (rc != SOAP_OK) return rc;  // the client was not told: nothing is written
    struct timeval pause = {APPLY_DELAY_SECONDS, 0};
    select(0, nullptr, nullptr, nullptr, &pause);
    ApplyNetConfig(soap, change);
    return ReplySent();
}

// Zero configuration is not offered (the capabilities say so): off, no address.
int __tds__GetZeroConfiguration(struct soap *soap, struct _tds__GetZeroConfiguration *,
                                struct _tds__GetZeroConfigurationResponse *resp) {
    tt__NetworkZeroConfiguration *zero = ArenaNew<tt__NetworkZeroConfiguration>(soap);
    if (!zero) return SOAP_EOM;
    zero->InterfaceToken = ArenaText(soap, kZeroConfInterface, INTERFACE_NAME_TEXT);
    if (!zero->InterfaceToken) return SOAP_EOM;
    zero->Enabled = xsd__boolean__false_;
    resp->ZeroConfiguration = zero;
    return SOAP_OK;
}
