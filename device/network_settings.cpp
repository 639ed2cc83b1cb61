// Gateway, DNS, NTP, host name and protocol settings. Gateway and DNS live in
// the record of the interface the request arrived on and are committed at
// once (no reboot); the NTP server in the NTP record; the search domain, the
// NTP-from-DHCP switch and the protocol switches only in the host's device
// record; the host name in the running system. Name servers learned by DHCP
// are read from /etc/resolv.conf.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "device/device_faults.h"
#include "device/network.h"
#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "soapH.h"

namespace {

enum {
    SEARCH_DOMAIN_TEXT = sizeof(DeviceContext::search_domain),
    ADDRESS_BLOCK = 128,
    HOST_NAME_BUFFER = 64,
    HOST_NAME_MAX_LENGTH = HOST_NAME_BUFFER - 1,  // what reading it back can hold
    NTP_SERVER_MAX_LENGTH = DMS_NTP_SERVER_TEXT - 1,
    RESOLV_PIECE = 32,
};

const char kResolvConf[] = "/etc/resolv.conf";
const char kDefaultHostname[] = "IPCAM";
const char kUnsetHostname[] = "(none)";

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Dot-separated labels of letters, digits and '-', each 1 to 63 long and not
// starting or ending with '-'; at most max_length in all. Nothing else gets
// into a name the system or a peer will act on.
bool ValidDnsName(const char *name, size_t max_length) {
    size_t length = name ? strnlen(name, max_length + 1) : 0;
    if (length == 0 || length > max_length) return false;
    size_t label = 0;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        if (c == '.') {
            if (label == 0 || name[i - 1] == '-') return false;
            label = 0;
        } else if (IsLetter(c) || IsDigit(c) || (c == '-' && label > 0)) {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label > 0 && name[length - 1] != '-';
}

int InvalidGatewayFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidGatewayAddress",
                         "The suggested IPv4 address is invalid.");
}

int InvalidHostnameFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidHostname",
                         "The requested hostname cannot be accepted by the NVT.");
}

int InvalidDnsNameFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDnsName",
                         "The suggested name is not a valid DNS name.");
}

int ServiceNotSupportedFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:ServiceNotSupported",
                         "not supported.");
}

// The first two IPv4 name servers of the resolver file. The file is read in
// pieces of a 32-byte buffer; a piece that continues an over-long line is
// not taken for a line of its own. An IPv6 server cannot be reported as IPv4
// and takes no place.
int ReadNameServers(FILE *file, char servers[2][DMS_ADDRESS_TEXT]) {
    char piece[RESOLV_PIECE];
    int found = 0;
    bool at_line_start = true;
    while (found < 2 && fgets(piece, sizeof piece, file)) {
        bool starts_line = at_line_start;
        at_line_start = strchr(piece, '\n') != nullptr;
        if (!starts_line) continue;
        char *rest = nullptr;
        const char *word = strtok_r(piece, " \r\n\t", &rest);
        if (!word || strcmp(word, "nameserver") != 0) continue;
        const char *address = strtok_r(nullptr, " \r\n\t", &rest);
        uint8_t octets[4];
        if (!ParseDottedQuad(address, octets)) continue;
        CopyText(servers[found++], DMS_ADDRESS_TEXT, address);
    }
    return found;
}

// Servers 1 and 2 as the answer lists them: both when the second is set, the
// first alone when only it is set.
tt__IPAddress *ServerList(struct soap *soap, const char *first, const char *second, int *count) {
    *count = second[0] ? 2 : first[0] ? 1 : 0;
    if (*count == 0) return nullptr;
    tt__IPAddress *list = ArenaArray<tt__IPAddress>(soap, (size_t)*count);
    if (!list) return nullptr;
    const char *texts[2] = {first, second};
    for (int i = 0; i < *count; i++) {
        list[i].Type = tt__IPType__IPv4;
        list[i].IPv4Address = ArenaText(soap, texts[i], ADDRESS_BLOCK);
        if (!list[i].IPv4Address) return nullptr;
    }
    return list;
}

}  // namespace

int __tds__GetNetworkDefaultGateway(struct soap *soap, struct _tds__GetNetworkDefaultGateway *,
                                    struct _tds__GetNetworkDefaultGatewayResponse *resp) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);
    char gateway[DMS_ADDRESS_TEXT + 1];
    RecordAddress(wireless ? wifi.gateway : wired.gateway, gateway);

    tt__NetworkGateway *answer = ArenaNew<tt__NetworkGateway>(soap);
    char **list = ArenaArray<char *>(soap, 1);
    if (!answer || !list) return SOAP_EOM;
    list[0] = ArenaText(soap, gateway, DMS_ADDRESS_TEXT);
    if (!list[0]) return SOAP_EOM;
    answer->__sizeIPv4Address = 1;
    answer->IPv4Address = list;
    resp->NetworkGateway = answer;
    return SOAP_OK;
}

int __tds__SetNetworkDefaultGateway(struct soap *soap, struct _tds__SetNetworkDefaultGateway *req,
                                    struct _tds__SetNetworkDefaultGatewayResponse *) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);
    if (req && req->IPv4Address) printf("#### %s %d\n", "__tds__SetNetworkDefaultGateway", __LINE__);
    const char *gateway = req && req->__sizeIPv4Address >= 1 && req->IPv4Address ? req->IPv4Address[0] : nullptr;
    uint8_t octets[4];
    if (!ParseDottedQuad(gateway, octets) || !IsHostAddress(octets)) return InvalidGatewayFault(soap);

    bool read = false, changed = false;
    auto change = [&](auto &rec) -> int {
        read = true;
        char current[DMS_ADDRESS_TEXT + 1];
        RecordAddress(rec.gateway, current);
        if (strcmp(current, gateway) == 0) return 1;  // nothing to write
        CopyText(rec.gateway, gateway);
        changed = true;
        return 0;
    };
    int result = wireless ? DmsUpdate<DMS_WIFI_CFG>(DMS_NET_GET_WIFI_CFG, 0, change)
                          : DmsUpdate<DMS_NETWORK_CFG>(DMS_NET_GET_NETWORK_CFG, 0, change);
    if (!read || (changed && result != 0)) return -1;
    if (!changed) DmsSave(0);  // committed also when the gateway stays
    return SOAP_OK;
}

int __tds__GetDNS(struct soap *soap, struct _tds__GetDNS *, struct _tds__GetDNSResponse *resp) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);
    const bool dhcp = (wireless ? wifi.dhcp : wired.dhcp) != 0;

    // without the file no learned server is known; the rest is still answered,
    // as the answer's information element is required
    char learned[2][DMS_ADDRESS_TEXT] = {{0}, {0}};
    FILE *file = fopen(kResolvConf, "r");
    if (file) {
        ReadNameServers(file, learned);
        fclose(file);
    } else {
        printf("open %s Error!", kResolvConf);
    }

    DeviceContext *dc = RequestDevice(soap);
    tt__DNSInformation *info = ArenaNew<tt__DNSInformation>(soap);
    char **domains = ArenaArray<char *>(soap, 1);
    if (!info || !domains) return SOAP_EOM;
    domains[0] = ArenaText(soap, dc ? dc->search_domain : "", SEARCH_DOMAIN_TEXT);
    if (!domains[0]) return SOAP_EOM;
    info->__sizeSearchDomain = 1;
    info->SearchDomain = domains;

    int count = 0;
    tt__IPAddress *list;
    if (dhcp) {
        info->FromDHCP = xsd__boolean__true_;
        list = ServerList(soap, learned[0], learned[1], &count);
        info->__sizeDNSFromDHCP = list ? count : 0;
        info->DNSFromDHCP = list;
    } else {
        // the wired servers on either interface: the wireless field is never read back
        char first[DMS_ADDRESS_TEXT + 1], second[DMS_ADDRESS_TEXT + 1];
        RecordAddress(wired.dns1, first);
        RecordAddress(wired.dns2, second);
        info->FromDHCP = xsd__boolean__false_;
        list = ServerList(soap, first, second, &count);
        info->__sizeDNSManual = list ? count : 0;
        info->DNSManual = list;
    }
    if (count > 0 && !list) return SOAP_EOM;
    resp->DNSInformation = info;
    return SOAP_OK;
}

int __tds__SetDNS(struct soap *soap, struct _tds__SetDNS *req, struct _tds__SetDNSResponse *) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);
    if (!req) return SOAP_OK;

    // the search domain is kept even when a server check fails below
    DeviceContext *dc = RequestDevice(soap);
    if (req->__sizeSearchDomain >= 1 && req->SearchDomain && req->SearchDomain[0]) {
        const char *domain = req->SearchDomain[0];
        if (domain[0] && !ValidDnsName(domain, strlen(domain))) return InvalidDnsNameFault(soap);
        if (dc) CopyText(dc->search_domain, domain);
    }

    const tt__IPAddress *servers = req->__sizeDNSManual >= 1 ? req->DNSManual : nullptr;
    if (!servers || servers[0].Type != tt__IPType__IPv4) {
        DmsSave(0);  // nothing written; committed all the same
        return SOAP_OK;
    }
    const char *first = servers[0].IPv4Address;
    const char *second = req->__sizeDNSManual >= 2 ? servers[1].IPv4Address : nullptr;
    if (CheckIPv4Address(first) < 0 || (!wireless && second && CheckIPv4Address(second) < 0))
        return InvalidIPv4AddressFault(soap);

    int result;
    if (wireless) {
        result = DmsUpdate<DMS_WIFI_CFG>(DMS_NET_GET_WIFI_CFG, 0,
                                         [&](DMS_WIFI_CFG &rec) { CopyText(rec.dns, first); });
    } else {
        result = DmsUpdate<DMS_NETWORK_CFG>(DMS_NET_GET_NETWORK_CFG, 0, [&](DMS_NETWORK_CFG &rec) {
            CopyText(rec.dns1, first);
            CopyText(rec.dns2, second);  // no second server clears it
        });
    }
    return result == 0 ? SOAP_OK : -1;
}

// The server as stored, never looked up: a dotted quad is an address, any
// other text a name; an empty record lists no server.
int __tds__GetNTP(struct soap *soap, struct _tds__GetNTP *, struct _tds__GetNTPResponse *resp) {
    DMS_NTP_CFG ntp;
    DmsRead(DMS_NET_GET_NTP_CFG, 0, &ntp);  // zeros on failure: no server
    char server[DMS_NTP_SERVER_TEXT + 1];
    memcpy(server, ntp.server, DMS_NTP_SERVER_TEXT);
    server[DMS_NTP_SERVER_TEXT] = '\0';

    DeviceContext *dc = RequestDevice(soap);
    tt__NTPInformation *info = ArenaNew<tt__NTPInformation>(soap);
    if (!info) return SOAP_EOM;
    tt__NetworkHost *host = nullptr;
    if (server[0]) {
        if (!(host = ArenaNew<tt__NetworkHost>(soap))) return SOAP_EOM;
        uint8_t octets[4];
        char **text;
        if (ParseDottedQuad(server, octets)) {
            host->Type = tt__NetworkHostType__IPv4;
            text = &host->IPv4Address;
        } else {
            host->Type = tt__NetworkHostType__DNS;
            text = &host->DNSname;
        }
        if (!(*text = ArenaText(soap, server, sizeof server))) return SOAP_EOM;
    }
    const int count = host ? 1 : 0;
    if (dc && dc->ntp_from_dhcp) {
        info->FromDHCP = xsd__boolean__true_;
        info->__sizeNTPFromDHCP = count;
        info->NTPFromDHCP = host;
    } else {
        info->FromDHCP = xsd__boolean__false_;
        info->__sizeNTPManual = count;
        info->NTPManual = host;
    }
    resp->NTPInformation = info;
    return SOAP_OK;
}

int __tds__SetNTP(struct soap *soap, struct _tds__SetNTP *req, struct _tds__SetNTPResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    if (!req || !dc) return SOAP_OK;
    if (req->FromDHCP == xsd__boolean__true_) {
        dc->ntp_from_dhcp = 1;
        return SOAP_OK;
    }
    if (req->__sizeNTPManual >= 1 && req->NTPManual) {
        // the server text reaches the device's time client: an address or a name, nothing else
        const tt__NetworkHost &host = req->NTPManual[0];
        const char *server = host.IPv4Address;
        uint8_t octets[4];
        if (server) {
            if (!ParseDottedQuad(server, octets)) return InvalidIPv4AddressFault(soap);
        } else if (host.DNSname) {
            if (!ValidDnsName(host.DNSname, NTP_SERVER_MAX_LENGTH)) return InvalidDnsNameFault(soap);
            server = host.DNSname;
        } else {
            return InvalidIPv4AddressFault(soap);  // the device keeps no IPv6 server
        }
        int result = DmsUpdate<DMS_NTP_CFG>(DMS_NET_GET_NTP_CFG, 0,
                                            [&](DMS_NTP_CFG &rec) { CopyText(rec.server, server); });
        if (result != 0) return -1;
    }
    dc->ntp_from_dhcp = 0;
    return SOAP_OK;
}

int __tds__GetHostname(struct soap *soap, struct _tds__GetHostname *, struct _tds__GetHostnameResponse *resp) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);
    char name[HOST_NAME_BUFFER];
    memset(name, 0, sizeof name);
    if (gethostname(name, sizeof name - 1) != 0 || !name[0] || strcmp(name, kUnsetHostname) == 0)
        CopyText(name, kDefaultHostname);

    tt__HostnameInformation *info = ArenaNew<tt__HostnameInformation>(soap);
    if (!info) return SOAP_EOM;
    info->FromDHCP = (wireless ? wifi.dhcp : wired.dhcp) ? xsd__boolean__true_ : xsd__boolean__false_;
    info->Name = ArenaText(soap, name, HOST_NAME_BUFFER);
    if (!info->Name) return SOAP_EOM;
    resp->HostnameInformation = info;
    return SOAP_OK;
}

int __tds__SetHostname(struct soap *soap, struct _tds__SetHostname *req, struct _tds__SetHostnameResponse *) {
    const char *name = req ? req->Name : nullptr;
    if (!name || !IsLetter(name[0]) || !ValidDnsName(name, HOST_NAME_MAX_LENGTH)) return InvalidHostnameFault(soap);
    if (sethostname(name, strlen(name)) != 0) {
        printf("__tds__SetHostname: sethostname failed, errno %d\n", errno);
        return -1;
    }
    return SOAP_OK;
}

int __tds__GetNetworkProtocols(struct soap *soap, struct _tds__GetNetworkProtocols *,
                               struct _tds__GetNetworkProtocolsResponse *resp) {
    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    int wireless;
    ReadNetConfig(soap, &wired, &wifi, &wireless);  // the wired HTTP port on either interface
    DeviceContext *dc = RequestDevice(soap);
    tt__NetworkProtocol *list = ArenaArray<tt__NetworkProtocol>(soap, 2);
    int *ports = ArenaArray<int>(soap, 2);
    if (!list || !ports) return SOAP_EOM;
    ports[0] = wired.http_port;
    ports[1] = GetRtspPort();
    list[0].Name = tt__NetworkProtocolType__HTTP;
    list[0].Enabled = dc && dc->http_enabled ? xsd__boolean__true_ : xsd__boolean__false_;
    list[1].Name = tt__NetworkProtocolType__RTSP;
    list[1].Enabled = dc && dc->rtsp_enabled ? xsd__boolean__true_ : xsd__boolean__false_;
    for (int i = 0; i < 2; i++) {
        list[i].__sizePort = 1;
        list[i].Port = &ports[i];
    }
    resp->__sizeNetworkProtocols = 2;
    resp->NetworkProtocols = list;
    return SOAP_OK;
}

int __tds__SetNetworkProtocols(struct soap *soap, struct _tds__SetNetworkProtocols *req,
                               struct _tds__SetNetworkProtocolsResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    if (!req || !dc || !req->NetworkProtocols) return SOAP_OK;
    const int count = req->__sizeNetworkProtocols;
    for (int i = 0; i < count; i++)
        if (req->NetworkProtocols[i].Name == tt__NetworkProtocolType__HTTPS) return ServiceNotSupportedFault(soap);
    for (int i = 0; i < count; i++) {
        const tt__NetworkProtocol &p = req->NetworkProtocols[i];
        int enabled = p.Enabled == xsd__boolean__true_ ? 1 : 0;
        if (p.Name == tt__NetworkProtocolType__HTTP) dc->http_enabled = enabled;
        else dc->rtsp_enabled = enabled;
    }
    return SOAP_OK;
}

// Dynamic DNS is not offered; the fault goes out with the engine's fault code.
static int DynamicDnsNotSupported(struct soap *soap) {
    SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:DynamicDNSNotSupported",
                  "DynamicDNSNotSupported");
    return soap->error = SOAP_FAULT;
}

int __tds__GetDynamicDNS(struct soap *soap, struct _tds__GetDynamicDNS *, struct _tds__GetDynamicDNSResponse *) {
    return DynamicDnsNotSupported(soap);
}

int __tds__SetDynamicDNS(struct soap *soap, struct _tds__SetDynamicDNS *, struct _tds__SetDynamicDNSResponse *) {
    return DynamicDnsNotSupported(soap);
}
