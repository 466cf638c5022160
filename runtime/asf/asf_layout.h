// Fixed layouts of the ASF objects and of the data packets as our muxer
// writes them, shared by the writer, the reader and the object models; the
// one place for sizes and offsets of the format.
#pragma once

#include <cstdint>

namespace asf {

// Times in the header are 100-ns units; payload presentation times and packet
// send times are milliseconds.
inline constexpr int64_t kUnitsPerMillisecond = 10000;
inline constexpr int64_t kUnitsPerSecond = 10000000;
// The latest time the 32-bit millisecond fields hold: a payload's
// presentation time (its time plus the preroll) may not pass it, so no time
// in a file does, and an index interval of the fields' width is never longer.
inline constexpr uint32_t kLatestTimeMs = UINT32_MAX;

// Every object starts with its GUID and its 64-bit size.
inline constexpr uint64_t kObjectHeaderSize = 16 + 8;

// Data Object: GUID, size, File ID, Total Data Packets, Reserved (0x0101).
inline constexpr uint32_t kDataObjectHeaderSize = 16 + 8 + 16 + 8 + 2;
inline constexpr uint16_t kDataObjectReserved = 0x0101;

// Header Object: GUID, size, object count, two reserved bytes (1 and 2).
inline constexpr uint64_t kHeaderObjectFixedSize = 16 + 8 + 4 + 1 + 1;
// A header is read whole into memory; one this large is not a media file's.
inline constexpr uint64_t kMaxHeaderSize = 64ull << 20;

// Header Extension Object: GUID, size, reserved GUID, reserved WORD (6),
// data size (4), then the objects inside it.
inline constexpr uint64_t kHeaderExtensionFixedSize = 24 + 16 + 2 + 4;
inline constexpr uint16_t kHeaderExtensionReserved2 = 6;

// File Properties Object: GUID, size, File ID, file size, creation date, data
// packets count, play and send durations, preroll (8 bytes each), flags,
// minimum and maximum packet size, maximum bit rate (4 bytes each).
inline constexpr uint64_t kFilePropertiesSize = 16 + 8 + 16 + 6 * 8 + 4 * 4;
// Offsets inside it of the fields the indexer writes back.
inline constexpr uint64_t kFilePropsFileSizeOffset = 40;
inline constexpr uint64_t kFilePropsDataPacketsOffset = 56;
inline constexpr uint64_t kFilePropsFlagsOffset = 88;
// File Properties flags.
inline constexpr uint32_t kFileFlagBroadcast = 0x1;
inline constexpr uint32_t kFileFlagSeekable = 0x2;

// Stream Properties Object: GUID, size, stream type, error correction type
// (16 each), time offset (8), type-specific and error correction data lengths
// (4 each), flags (2), reserved (4), then the two data parts.
inline constexpr uint64_t kStreamPropertiesFixedSize = 24 + 16 + 16 + 8 + 4 + 4 + 2 + 4;

// Content Description Object: GUID, size, five text lengths (2 each), then
// the texts.
inline constexpr uint64_t kContentDescriptionFixedSize = 24 + 5 * 2;

// Codec List Object: GUID, size, reserved GUID, entry count (4), then entries.
inline constexpr uint64_t kCodecListFixedSize = 24 + 16 + 4;

// Extended Stream Properties Object as we write it (no stream names, no
// payload extension systems): GUID, size, start and end time (8 each), six
// rate and buffer fields, maximum object size, flags (4 each), stream number,
// language index (2 each), average time per frame (8), two counts (2 each).
inline constexpr uint64_t kExtendedStreamPropertiesSize = 24 + 8 + 8 + 6 * 4 + 4 + 4 + 2 + 2 + 8 + 2 + 2;
inline constexpr uint32_t kStreamFlagSeekable = 0x2;

// Stream Bitrate Properties Object: GUID, size, record count, then records of
// flags (stream number, 2) and average bit rate (4).
inline constexpr uint64_t kStreamBitrateFixedSize = 24 + 2;
inline constexpr uint64_t kStreamBitrateRecordSize = 2 + 4;

// Index Parameters Object: GUID, size, interval (4), specifier count (2),
// then specifiers of stream number and index type (2 each).
inline constexpr uint64_t kIndexParametersFixedSize = 24 + 4 + 2;
inline constexpr uint64_t kIndexSpecifierSize = 2 + 2;

// Every packet we write starts with two bytes of (empty) error correction
// data, announced by this flags byte: present, 2 bytes, type "none".
inline constexpr uint8_t kErrorCorrectionFlags = 0x82;
inline constexpr uint32_t kErrorCorrectionDataSize = 2;

// Length type flags: multiple payloads, padding length as a WORD, no packet
// length (packets have the file's fixed size), no sequence.
inline constexpr uint8_t kLengthTypeMultiplePayloads = 0x01;
inline constexpr uint8_t kLengthTypePaddingWord = 0x10;
inline constexpr uint8_t kLengthTypeFlags = kLengthTypeMultiplePayloads | kLengthTypePaddingWord;

// Property flags: replicated data length BYTE, offset into media object
// DWORD, media object number BYTE, stream number BYTE.
inline constexpr uint8_t kPropertyFlags = 0x01 | 0x0C | 0x10 | 0x40;

// Payload flags: payload length as a WORD, payload count in the low 6 bits.
inline constexpr uint8_t kPayloadLengthWord = 0x80;
inline constexpr uint32_t kMaxPayloadsPerPacket = 63;

// Packet header as written: error correction (3), length type (1), property
// flags (1), padding length (2), send time (4), duration (2), payload flags (1).
inline constexpr uint32_t kPacketHeaderSize = 1 + kErrorCorrectionDataSize + 1 + 1 + 2 + 4 + 2 + 1;
// Offsets inside a packet of the fields written after the payloads are known.
inline constexpr uint32_t kPacketPaddingOffset = 5;
inline constexpr uint32_t kPacketSendTimeOffset = 7;
inline constexpr uint32_t kPacketDurationOffset = 11;
inline constexpr uint32_t kPacketPayloadFlagsOffset = 13;

// Replicated data of every payload: media object size (DWORD) and
// presentation time (DWORD, milliseconds, preroll included).
inline constexpr uint8_t kReplicatedDataSize = 8;
// Payload header: stream number (1), media object number (1), offset (4),
// replicated data length (1), replicated data (8), payload length (2).
inline constexpr uint32_t kPayloadHeaderSize = 1 + 1 + 4 + 1 + kReplicatedDataSize + 2;
inline constexpr uint8_t kKeyFrameBit = 0x80;

// Packet size of our files: room for several audio blocks and a share of a
// video frame, small enough that a file cut short loses little.
inline constexpr uint32_t kDefaultPacketSize = 3200;

// Simple Index Object: GUID, size, File ID, Index Entry Time Interval
// (100 ns), Maximum Packet Count, Index Entries Count, then entries of
// Packet Number (DWORD) and Packet Count (WORD).
inline constexpr uint64_t kSimpleIndexHeaderSize = 16 + 8 + 16 + 8 + 4 + 4;
inline constexpr uint64_t kSimpleIndexEntrySize = 4 + 2;

// Index Object: GUID, size, interval (4), specifier count (2), block count
// (4), the specifiers, then blocks of an entry count (4), a position per
// stream (8) and an offset per stream and entry (4).
inline constexpr uint64_t kIndexObjectFixedSize = 24 + 4 + 2 + 4;

}  // namespace asf
