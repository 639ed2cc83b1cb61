// Record access to the device-management component, the one place for its
// conventions: records are zero-filled before a read, their size and channel
// words come from the command table, device-wide commands go out on channel 0,
// and a setting is changed read-modify-write with the save command the table
// names. A failed read is never written back.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "frame/dms.h"

// Reading command: zero-fills the record, fills its size and channel words and
// calls. After a failed call the record is zero-filled again (with its words),
// so a caller that goes on sees zeros, whatever the device left there.
// Returns the device's result; -1 without a call when the command is not a
// read, the length is not the record's, the record is NULL or the channel is
// negative.
int DmsRead(uint32_t cmd, int channel, void *rec, size_t len);

// Writing command: fills the size and channel words and calls; no save.
int DmsWrite(uint32_t cmd, int channel, void *rec, size_t len);

// Action command: the caller builds the record from zero; this fills its size
// and channel words and calls.
int DmsAction(uint32_t cmd, int channel, void *rec, size_t len);

// DMS_NET_CMD_SAVE_PARAM on the given channel.
int DmsSave(int channel);

// Writing command followed by the save command that `save` names (none when
// the write fails). Returns the write's result, else the save's.
int DmsWriteAndSave(uint32_t cmd, int channel, void *rec, size_t len, DmsSaveRule save);

// The save rule of a writing command in the table (DMS_SAVE_NONE if unknown).
DmsSaveRule DmsTableSaveRule(uint32_t writecmd);

template <class T> int DmsRead(uint32_t cmd, int channel, T *rec) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain bytes");
    return DmsRead(cmd, channel, rec, sizeof(T));
}
template <class T> int DmsWrite(uint32_t cmd, int channel, T *rec) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain bytes");
    return DmsWrite(cmd, channel, rec, sizeof(T));
}
template <class T> int DmsAction(uint32_t cmd, int channel, T *rec) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain bytes");
    return DmsAction(cmd, channel, rec, sizeof(T));
}

// Read-modify-write of one record: reads with `readcmd`; if the read fails
// returns -1 and writes nothing. `fn(T &)` changes the caller's fields; it may
// return non-zero to abort, and that value is returned with nothing written
// (a void fn never aborts). Then writes with readcmd + 1 and sends the save
// command by `save`. Returns 0, or the write's or the save's result.
template <class T, class Fn> int DmsUpdate(uint32_t readcmd, int channel, DmsSaveRule save, Fn &&fn) {
    static_assert(std::is_trivially_copyable<T>::value, "records are plain bytes");
    T rec;
    if (DmsRead(readcmd, channel, &rec, sizeof rec) != 0) return -1;
    if constexpr (std::is_void<decltype(fn(rec))>::value) {
        fn(rec);
    } else {
        int abort = static_cast<int>(fn(rec));
        if (abort != 0) return abort;
    }
    return DmsWriteAndSave(readcmd + 1, channel, &rec, sizeof rec, save);
}

// The same with the save rule of the command table.
template <class T, class Fn> int DmsUpdate(uint32_t readcmd, int channel, Fn &&fn) {
    return DmsUpdate<T>(readcmd, channel, DmsTableSaveRule(readcmd + 1), static_cast<Fn &&>(fn));
}
