// Record access to the device-management component: one routine prepares the
// record (size and channel words, call channel) from the command table for
// every kind of command, so that no operation repeats it.
#include "frame/dms_access.h"

#include <stdio.h>
#include <string.h>

namespace {

// The command's table entry when it is of `kind` and `len` is its record's
// length; else prints why and gives NULL.
const DmsCommandInfo *CheckedInfo(const char *who, uint32_t cmd, DmsKind kind, int channel,
                                  const void *rec, size_t len) {
    const DmsCommandInfo *info = DmsCommandFind(cmd);
    if (!info || info->kind != kind) {
        printf("%s: command 0x%x is not of this kind\n", who, (unsigned)cmd);
        return nullptr;
    }
    // The length must match exactly: Call passes the table's length along with rec, so a shorter
    // buffer would be overrun.
    if (!rec || len != info->length) {
        printf("%s: %s record of %u bytes, expected %u\n", who, info->name, (unsigned)len,
               (unsigned)info->length);
        return nullptr;
    }
    // This applies to device-wide commands too, although Call sends those on channel 0.
    if (channel < 0) {
        printf("%s: %s channel %d out of range\n", who, info->name, channel);
        return nullptr;
    }
    return info;
}

// The size word takes bytes 0 to 3 and the channel word starts at byte 4. memcpy is used because
// rec is untyped and may not be aligned.
void FillWords(const DmsCommandInfo &info, int channel, void *rec) {
    uint8_t *bytes = static_cast<uint8_t *>(rec);
    if (info.size_word) {
        uint32_t size = info.length;
        memcpy(bytes, &size, sizeof size);
    }
    if (info.channel_word == DMS_CHWORD_U32) {
        uint32_t ch = static_cast<uint32_t>(channel);
        memcpy(bytes + 4, &ch, sizeof ch);
    } else if (info.channel_word == DMS_CHWORD_U16) {
        // Only bytes 4 and 5 are written; bytes 6 and 7 keep what the caller had there.
        uint16_t ch = static_cast<uint16_t>(channel);
        memcpy(bytes + 4, &ch, sizeof ch);
    }
}

int Call(const DmsCommandInfo &info, int channel, void *rec) {
    // The call channel is chosen apart from the record's channel word: a device-wide command given
    // channel 3 goes out on 0, while a channel word in its record still says 3.
    int call_channel = info.call_channel == DMS_CALL_CHANNEL ? channel : 0;
    return dms_sysnetapi_ioctrl(DMS_CALL_TYPE, info.code, call_channel, rec,
                                static_cast<int>(info.length));
}

}  // namespace

int DmsRead(uint32_t cmd, int channel, void *rec, size_t len) {
    const DmsCommandInfo *info = CheckedInfo("DmsRead", cmd, DMS_KIND_READ, channel, rec, len);
    if (!info) {
        // A refused read also leaves zeros, over the caller's own len, since the table's length
        // may be unknown or larger than the buffer.
        if (rec && len) memset(rec, 0, len);
        return -1;
    }
    // Clearing must come before FillWords, or it would erase the words just set.
    memset(rec, 0, len);
    FillWords(*info, channel, rec);
    int result = Call(*info, channel, rec);
    if (result != 0) {
        memset(rec, 0, len);
        FillWords(*info, channel, rec);
    }
    return result;
}

int DmsWrite(uint32_t cmd, int channel, void *rec, size_t len) {
    const DmsCommandInfo *info = CheckedInfo("DmsWrite", cmd, DMS_KIND_WRITE, channel, rec, len);
    if (!info) return -1;
    // The record is not cleared here, because it carries the caller's settings; only the size and
    // channel words are overwritten.
    FillWords(*info, channel, rec);
    return Call(*info, channel, rec);
}

int DmsAction(uint32_t cmd, int channel, void *rec, size_t len) {
    const DmsCommandInfo *info = CheckedInfo("DmsAction", cmd, DMS_KIND_ACTION, channel, rec, len);
    if (!info) return -1;
    FillWords(*info, channel, rec);
    return Call(*info, channel, rec);
}

int DmsSave(int channel) {
    // No record is involved, so CheckedInfo is not used and the channel is tested here.
    if (channel < 0) return -1;
    return dms_sysnetapi_ioctrl(DMS_CALL_TYPE, DMS_NET_CMD_SAVE_PARAM, channel, nullptr, 0);
}

DmsSaveRule DmsTableSaveRule(uint32_t writecmd) {
    const DmsCommandInfo *info = DmsCommandFind(writecmd);
    // A command found under another kind also gives DMS_SAVE_NONE, so its save field is not
    // consulted.
    return info && info->kind == DMS_KIND_WRITE ? info->save : DMS_SAVE_NONE;
}

int DmsWriteAndSave(uint32_t cmd, int channel, void *rec, size_t len, DmsSaveRule save) {
    int result = DmsWrite(cmd, channel, rec, len);
    if (result != 0) return result;
    switch (save) {
    // The save goes to channel 0 even when the write was for, say, channel 2.
    case DMS_SAVE_ON_ZERO: return DmsSave(0);
    case DMS_SAVE_ON_CHANNEL: return DmsSave(channel);
    case DMS_SAVE_NONE: break;
    }
    return 0;
}
