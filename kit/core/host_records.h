// The host's records as the exact bytes read, with typed accessors at their offsets
// (little-endian). Reserved bytes are never touched, so they go back as they came. Each record's
// fields are listed once; the accessors, the host-file tool and the tests all use that list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/dos/text.h"

enum class FieldType : uint8_t { Text, Byte, Bool, U16, S16, S32 };

struct FieldInfo {
    const char* name;
    uint16_t offset;
    FieldType type;
    uint16_t room;  // Text: characters after the length byte (255: as long as the length says)
};

// Little-endian access to a record's bytes wherever they are kept (the records below, the
// host-file tool's buffer). Reads past the end give 0; writes past it are dropped.
namespace record_bytes {

inline uint8_t GetByte(std::span<const uint8_t> r, std::size_t at) {
    return at < r.size() ? r[at] : 0;
}
inline uint16_t GetU16(std::span<const uint8_t> r, std::size_t at) {
    return uint16_t(GetByte(r, at) | GetByte(r, at + 1) << 8);
}
inline int16_t GetS16(std::span<const uint8_t> r, std::size_t at) { return int16_t(GetU16(r, at)); }
inline int32_t GetS32(std::span<const uint8_t> r, std::size_t at) {
    return int32_t(uint32_t(GetU16(r, at)) | uint32_t(GetU16(r, at + 2)) << 16);
}
// A text field: its length byte is honoured, but never past its room or the record's end.
inline pc::Text GetText(std::span<const uint8_t> r, std::size_t at, std::size_t room) {
    if (at >= r.size()) return {};
    std::size_t length = r[at];
    if (length > room) length = room;
    if (at + 1 + length > r.size()) length = r.size() - at - 1;
    return pc::Text(std::string_view(reinterpret_cast<const char*>(&r[at + 1]), length));
}

inline void SetByte(std::span<uint8_t> r, std::size_t at, uint8_t v) {
    if (at < r.size()) r[at] = v;
}
inline void SetU16(std::span<uint8_t> r, std::size_t at, uint16_t v) {
    SetByte(r, at, uint8_t(v));
    SetByte(r, at + 1, uint8_t(v >> 8));
}
inline void SetS32(std::span<uint8_t> r, std::size_t at, int32_t v) {
    SetU16(r, at, uint16_t(uint32_t(v)));
    SetU16(r, at + 2, uint16_t(uint32_t(v) >> 16));
}
// Writes the length byte and the characters; bytes of the room beyond them are kept.
inline void SetText(std::span<uint8_t> r, std::size_t at, std::size_t room, std::string_view text) {
    if (at >= r.size()) return;
    std::size_t length = text.size() < room ? text.size() : room;
    if (at + 1 + length > r.size()) length = r.size() - at - 1;
    r[at] = uint8_t(length);
    for (std::size_t i = 0; i < length; ++i) r[at + 1 + i] = uint8_t(text[i]);
}

}  // namespace record_bytes

// Bytes of a record with the accessors every record shares.
template <std::size_t Size>
struct HostRecordBytes {
    static constexpr std::size_t kSize = Size;
    std::array<uint8_t, Size> bytes{};

    uint8_t GetByte(std::size_t at) const { return record_bytes::GetByte(bytes, at); }
    uint16_t GetU16(std::size_t at) const { return record_bytes::GetU16(bytes, at); }
    int16_t GetS16(std::size_t at) const { return record_bytes::GetS16(bytes, at); }
    int32_t GetS32(std::size_t at) const { return record_bytes::GetS32(bytes, at); }
    pc::Text GetText(std::size_t at, std::size_t room) const {
        return record_bytes::GetText(bytes, at, room);
    }
    void SetByte(std::size_t at, uint8_t v) { record_bytes::SetByte(bytes, at, v); }
    void SetU16(std::size_t at, uint16_t v) { record_bytes::SetU16(bytes, at, v); }
    void SetS16(std::size_t at, int16_t v) { record_bytes::SetU16(bytes, at, uint16_t(v)); }
    void SetS32(std::size_t at, int32_t v) { record_bytes::SetS32(bytes, at, v); }
    void SetText(std::size_t at, std::size_t room, std::string_view text) {
        record_bytes::SetText(bytes, at, room, text);
    }
};

#define KIT_FIELD_GETTER_Text(name, off, room) \
    pc::Text name() const { return GetText(off, room); }
#define KIT_FIELD_SETTER_Text(name, off, room) \
    void Set##name(std::string_view v) { SetText(off, room, v); }
#define KIT_FIELD_GETTER_Byte(name, off, room) \
    uint8_t name() const { return GetByte(off); }
#define KIT_FIELD_SETTER_Byte(name, off, room) \
    void Set##name(uint8_t v) { SetByte(off, v); }
#define KIT_FIELD_GETTER_Bool(name, off, room) \
    bool name() const { return GetByte(off) != 0; }
#define KIT_FIELD_SETTER_Bool(name, off, room) \
    void Set##name(bool v) { SetByte(off, v ? 1 : 0); }
#define KIT_FIELD_GETTER_U16(name, off, room) \
    uint16_t name() const { return GetU16(off); }
#define KIT_FIELD_SETTER_U16(name, off, room) \
    void Set##name(uint16_t v) { SetU16(off, v); }
#define KIT_FIELD_GETTER_S16(name, off, room) \
    int16_t name() const { return GetS16(off); }
#define KIT_FIELD_SETTER_S16(name, off, room) \
    void Set##name(int16_t v) { SetS16(off, v); }
#define KIT_FIELD_GETTER_S32(name, off, room) \
    int32_t name() const { return GetS32(off); }
#define KIT_FIELD_SETTER_S32(name, off, room) \
    void Set##name(int32_t v) { SetS32(off, v); }
#define KIT_FIELD_ACCESSORS(name, off, type, room) \
    KIT_FIELD_GETTER_##type(name, off, room) KIT_FIELD_SETTER_##type(name, off, room)
#define KIT_FIELD_INFO(name, off, type, room) FieldInfo{#name, off, FieldType::type, room},
#define KIT_FIELD_OFFSET(name, off, type, room) static constexpr uint16_t name = off;
// A record's accessors, and each field's offset as At::<name> for code that sees the bytes.
#define KIT_RECORD_FIELDS(FIELDS) \
    FIELDS(KIT_FIELD_ACCESSORS)   \
    struct At {                   \
        FIELDS(KIT_FIELD_OFFSET)  \
    };

// PCEDOOR.DA<n>, 1704 bytes.
#define KIT_DROP_RECORD_FIELDS(X)        \
    X(UserName, 0x000, Text, 30)         \
    X(Location, 0x01F, Text, 46)         \
    X(PhoneNumber, 0x04E, Text, 15)      \
    X(LastTime, 0x05E, Text, 8)          \
    X(LastDate, 0x067, Text, 8)          \
    X(FirstDate, 0x070, Text, 8)         \
    X(BirthDate, 0x079, Text, 8)         \
    X(MessagesPosted, 0x473, U16, 0)     \
    X(MessagesReceived, 0x475, U16, 0)   \
    X(SecurityLevel, 0x477, U16, 0)      \
    X(LastConference, 0x479, U16, 0)     \
    X(TimesCalled, 0x47B, U16, 0)        \
    X(UploadCount, 0x47D, U16, 0)        \
    X(DownloadCount, 0x47F, U16, 0)      \
    X(Ratio, 0x481, U16, 0)              \
    X(RatioType, 0x483, U16, 0)          \
    X(ScreenLength, 0x485, U16, 0)       \
    X(ComputerType, 0x487, U16, 0)       \
    X(TimePerDay, 0x489, U16, 0)         \
    X(DownloadBytesToday, 0x48D, S32, 0) \
    X(UploadBytes, 0x495, S32, 0)        \
    X(DownloadBytes, 0x499, S32, 0)      \
    X(KillUser, 0x4A0, Bool, 0)          \
    X(VipUser, 0x4A9, Bool, 0)           \
    X(Comment, 0x4B5, Text, 45)          \
    X(UploadBytesWeek, 0x4E3, S32, 0)    \
    X(DownloadBytesWeek, 0x4E7, S32, 0)  \
    X(TopUploadCps, 0x4EC, U16, 0)       \
    X(TopDownloadCps, 0x4EE, U16, 0)     \
    X(ByteCredit, 0x4F0, S32, 0)         \
    X(FileCredit, 0x4F4, S16, 0)         \
    X(UploadBytesMonth, 0x4F8, S32, 0)   \
    X(DownloadBytesMonth, 0x4FC, S32, 0) \
    X(ChatRequested, 0x505, Bool, 0)     \
    X(ComPort, 0x51A, Byte, 0)           \
    X(BaudRate, 0x51B, S32, 0)           \
    X(LockedRate, 0x51F, S32, 0)         \
    X(Conference, 0x523, Byte, 0)        \
    X(NodeNumber, 0x524, Byte, 0)        \
    X(TimeLeft, 0x525, S16, 0)           \
    X(AnsiEnabled, 0x527, Bool, 0)       \
    X(LocalLogon, 0x567, Bool, 0)        \
    X(CommDriver, 0x568, Byte, 0)

// EXPRESS.CF<n>, 15211 bytes. ComputerTypeNames is a table with an accessor of its own.
#define KIT_HOST_CONFIG_FIELDS(X)      \
    X(BbsName, 0x1F5, Text, 30)        \
    X(SysopName, 0x214, Text, 255)     \
    X(TextFileDir, 0x706, Text, 255)   \
    X(PipeColor1, 0x780, Text, 10)     \
    X(PipeColor2, 0x78B, Text, 10)     \
    X(PipeColor3, 0x796, Text, 10)     \
    X(PipeColor4, 0x7A1, Text, 10)     \
    X(ChatColorSysop, 0xE4E, Text, 10) \
    X(ChatColorUser, 0xE59, Text, 10)  \
    X(ComIrq, 0x13BD, Byte, 0)         \
    X(ComBase, 0x13BE, U16, 0)         \
    X(BbsLocation, 0x1497, Text, 255)

// CONFER.CFG, 718 bytes a conference.
#define KIT_CONFERENCE_FIELDS(X) X(ConferenceName, 0x000, Text, 16)

// BBS.DAT, 139 bytes.
#define KIT_BBS_STATS_FIELDS(X)  \
    X(TotalCalls, 0x000, S32, 0) \
    X(CallsToday, 0x011, U16, 0)

struct DropRecord : HostRecordBytes<1704> {
    KIT_RECORD_FIELDS(KIT_DROP_RECORD_FIELDS)
};

struct HostConfig : HostRecordBytes<15211> {
    KIT_RECORD_FIELDS(KIT_HOST_CONFIG_FIELDS)
    static constexpr uint16_t kComputerTypeNames = 0x4D0;
    static constexpr uint16_t kComputerTypeRoom = 15;
    // Entry k of the table; an index whose entry would lie past the record gives an empty text.
    pc::Text ComputerTypeName(uint16_t k) const {
        std::size_t at = kComputerTypeNames + std::size_t(k) * (kComputerTypeRoom + 1);
        if (at + kComputerTypeRoom + 1 > kSize) return {};
        return GetText(at, kComputerTypeRoom);
    }
    void SetComputerTypeName(uint16_t k, std::string_view v) {
        std::size_t at = kComputerTypeNames + std::size_t(k) * (kComputerTypeRoom + 1);
        if (at + kComputerTypeRoom + 1 <= kSize) SetText(at, kComputerTypeRoom, v);
    }
};

struct ConferenceRecord : HostRecordBytes<718> {
    KIT_RECORD_FIELDS(KIT_CONFERENCE_FIELDS)
};

struct BbsStatsRecord : HostRecordBytes<139> {
    KIT_RECORD_FIELDS(KIT_BBS_STATS_FIELDS)
};

inline constexpr FieldInfo kDropRecordFields[] = {KIT_DROP_RECORD_FIELDS(KIT_FIELD_INFO)};
inline constexpr FieldInfo kHostConfigFields[] = {KIT_HOST_CONFIG_FIELDS(KIT_FIELD_INFO)};
inline constexpr FieldInfo kConferenceFields[] = {KIT_CONFERENCE_FIELDS(KIT_FIELD_INFO)};
inline constexpr FieldInfo kBbsStatsFields[] = {KIT_BBS_STATS_FIELDS(KIT_FIELD_INFO)};

// The records of the call, global while the door runs.
struct HostRecords {
    DropRecord Drop;
    HostConfig Config;
    ConferenceRecord Conference;
    BbsStatsRecord Stats;
};
extern HostRecords Host;
