// Identity and maintenance: model, firmware version and the serial number and
// hardware id derived from the wired MAC (on either interface). Reboot and
// factory reset only leave their action code in the device record; the host
// carries it out after the reply has gone and the connection is closed.
// Restore and host name from DHCP are not supported and answer empty; a
// backup cannot be answered empty (the reply must carry a file), so it faults.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "device/device_faults.h"
#include "frame/arena.h"
#include "frame/device_access.h"
#include "frame/device_record.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/host_action.h"
#include "frame/request.h"
#include "soapH.h"

namespace {

enum {
    MANUFACTURER_TEXT = 12,
    MODEL_TEXT = 32,
    FIRMWARE_TEXT = 32,
    FIRMWARE_BUILD_TEXT = 16,  // what GetFirmwareVersion fills
    SERIAL_TEXT = 32,
    HARDWARE_ID_TEXT = 64,
    MESSAGE_TEXT = 8,
    SYSTEM_LOG_TEXT = 128,
};

struct ProductModel {
    uint32_t code;
    const char *model;
};

const ProductModel kModels[] = {
    {DMS_PRODUCT_A100, "MDL-A100"},
    {DMS_PRODUCT_B200, "MDL-B200"},
};
const char kOtherModel[] = "MDL-C300";  // also what an unreadable device shows

// The fixed part of the hardware id; the MAC makes its last group.
const char kHardwareIdPrefix[] = "1419d68a-1dd2-11b2-a105-";

// Clients wait this long before they reconnect after a reboot.
const char kRebootMessage[] = "PT50S";

const char *ModelOf(uint32_t product_code) {
    for (const ProductModel &m : kModels)
        if (m.code == product_code) return m.model;
    return kOtherModel;
}

}  // namespace

int __tds__GetDeviceInformation(struct soap *soap, struct _tds__GetDeviceInformation *,
                                struct _tds__GetDeviceInformationResponse *resp) {
    char firmware[FIRMWARE_BUILD_TEXT] = {0};
    if (GetFirmwareVersion(firmware) < 0) return -1;

    DMS_NETWORK_CFG wired;
    DMS_WIFI_CFG wifi;
    memset(&wired, 0, sizeof wired);
    memset(&wifi, 0, sizeof wifi);
    int wireless = 0;
    GetNetInfo(soap, &wired, &wifi, &wireless);  // the wired MAC whatever the interface

    DMS_DEVICE_INFO info;
    DmsRead(DMS_NET_GET_DEVICE_INFO, 0, &info);  // zeros on failure: product code 0
    const char *model = ModelOf(info.product_code);

    const uint8_t *mac = wired.mac_address;
    char mac_hex[13];
    snprintf(mac_hex, sizeof mac_hex, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    char hardware_id[HARDWARE_ID_TEXT];
    snprintf(hardware_id, sizeof hardware_id, "%s%s", kHardwareIdPrefix, mac_hex);

    resp->Manufacturer = ArenaText(soap, model, MANUFACTURER_TEXT);
    resp->Model = ArenaText(soap, model, MODEL_TEXT);
    resp->FirmwareVersion = ArenaText(soap, firmware, FIRMWARE_TEXT);
    resp->SerialNumber = ArenaText(soap, mac_hex, SERIAL_TEXT);
    resp->HardwareId = ArenaText(soap, hardware_id, HARDWARE_ID_TEXT);
    if (!resp->Manufacturer || !resp->Model || !resp->FirmwareVersion || !resp->SerialNumber ||
        !resp->HardwareId)
        return SOAP_EOM;
    return SOAP_OK;
}

int __tds__SystemReboot(struct soap *soap, struct _tds__SystemReboot *, struct _tds__SystemRebootResponse *resp) {
    resp->Message = ArenaText(soap, kRebootMessage, MESSAGE_TEXT);
    if (!resp->Message) return SOAP_EOM;
    RaiseHostAction(RequestDevice(soap), HOST_ACTION_REBOOT);
    puts("***system reboot***");
    return SOAP_OK;
}

int __tds__SetSystemFactoryDefault(struct soap *soap, struct _tds__SetSystemFactoryDefault *req,
                                   struct _tds__SetSystemFactoryDefaultResponse *) {
    // without the element nothing is reset: the reader would have made it Hard
    if (!req || !req->FactoryDefault) return MissingElementFault(soap, "FactoryDefault");
    const bool soft = *req->FactoryDefault == tt__FactoryDefaultType__Soft;
    RaiseHostAction(RequestDevice(soap), soft ? HOST_ACTION_SOFT_RESET : HOST_ACTION_HARD_RESET);
    return SOAP_OK;
}

int __tds__GetSystemLog(struct soap *soap, struct _tds__GetSystemLog *, struct _tds__GetSystemLogResponse *resp) {
    tt__SystemLog *log = ArenaNew<tt__SystemLog>(soap);
    if (!log) return SOAP_EOM;
    log->String = ArenaText(soap, "no log", SYSTEM_LOG_TEXT);
    if (!log->String) return SOAP_EOM;
    resp->SystemLog = log;
    return SOAP_OK;
}

int __tds__RestoreSystem(struct soap *, struct _tds__RestoreSystem *, struct _tds__RestoreSystemResponse *) {
    return SOAP_OK;
}

int __tds__GetSystemBackup(struct soap *soap, struct _tds__GetSystemBackup *, struct _tds__GetSystemBackupResponse *) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:ActionNotSupported", "",
                         "GetSystemBackup is not supported");
}

int __tds__SetHostnameFromDHCP(struct soap *, struct _tds__SetHostnameFromDHCP *,
                               struct _tds__SetHostnameFromDHCPResponse *) {
    return SOAP_OK;  // RebootNeeded stays false; nothing changes
}
