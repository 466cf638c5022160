// The runtime's COM-shaped interfaces, declared here from what this system
// calls: QueryInterface/AddRef/Release plus the methods the library and its
// tests use. Each interface carries its published IID (wm_guids.h). The
// declarations are our own; only the names, IIDs and argument meanings follow
// the published runtime. IAsfFileStreams alone is of our own making, name and
// IID included.
#pragma once

#include "platform/wm_types.h"

#ifndef _WIN32
struct IUnknown {
  virtual HRESULT WMAPI QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG WMAPI AddRef() = 0;
  virtual ULONG WMAPI Release() = 0;
};
#endif

// A sample buffer handed out by the writer.
struct INSSBuffer : IUnknown {
  virtual HRESULT WMAPI GetLength(DWORD* length) = 0;
  virtual HRESULT WMAPI SetLength(DWORD length) = 0;
  virtual HRESULT WMAPI GetMaxLength(DWORD* length) = 0;
  virtual HRESULT WMAPI GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT WMAPI GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};

// Media type of a stream configuration or a writer input. GetMediaType with a
// null type reports the size needed (record + format block) in *cbType.
struct IWMMediaProps : IUnknown {
  virtual HRESULT WMAPI GetType(GUID* majorType) = 0;
  virtual HRESULT WMAPI GetMediaType(WM_MEDIA_TYPE* type, DWORD* cbType) = 0;
  virtual HRESULT WMAPI SetMediaType(WM_MEDIA_TYPE* type) = 0;
};

struct IWMVideoMediaProps : IWMMediaProps {
  virtual HRESULT WMAPI GetMaxKeyFrameSpacing(LONGLONG* time) = 0;
  virtual HRESULT WMAPI SetMaxKeyFrameSpacing(LONGLONG time) = 0;
  virtual HRESULT WMAPI GetQuality(DWORD* quality) = 0;
  virtual HRESULT WMAPI SetQuality(DWORD quality) = 0;
};

struct IWMInputMediaProps : IWMMediaProps {
  virtual HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT WMAPI GetGroupName(WCHAR* name, WORD* length) = 0;
};

// Name/value properties of a stream configuration ("_VBRENABLED",
// "_DECODERCOMPLEXITYPROFILE").
struct IWMPropertyVault : IUnknown {
  virtual HRESULT WMAPI GetPropertyCount(DWORD* count) = 0;
  virtual HRESULT WMAPI GetPropertyByName(const WCHAR* name, WMT_ATTR_DATATYPE* type,
                                          BYTE* value, DWORD* size) = 0;
  virtual HRESULT WMAPI SetProperty(const WCHAR* name, WMT_ATTR_DATATYPE type,
                                    BYTE* value, DWORD size) = 0;
};

// One stream of a profile. Name getters take a length in wide characters
// (terminator included) and report the length needed when the buffer is null.
struct IWMStreamConfig : IUnknown {
  virtual HRESULT WMAPI GetStreamType(GUID* type) = 0;
  virtual HRESULT WMAPI GetStreamNumber(WORD* number) = 0;
  virtual HRESULT WMAPI SetStreamNumber(WORD number) = 0;
  virtual HRESULT WMAPI GetStreamName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT WMAPI SetStreamName(const WCHAR* name) = 0;
  virtual HRESULT WMAPI GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT WMAPI SetConnectionName(const WCHAR* name) = 0;
  virtual HRESULT WMAPI GetBitrate(DWORD* bitrate) = 0;
  virtual HRESULT WMAPI SetBitrate(DWORD bitrate) = 0;
  virtual HRESULT WMAPI GetBufferWindow(DWORD* ms) = 0;
  virtual HRESULT WMAPI SetBufferWindow(DWORD ms) = 0;
};

struct IWMStreamConfig2 : IWMStreamConfig {};

struct IWMStreamConfig3 : IWMStreamConfig2 {
  virtual HRESULT WMAPI GetLanguage(WCHAR* language, WORD* length) = 0;
  virtual HRESULT WMAPI SetLanguage(const WCHAR* language) = 0;
};

struct IWMProfile : IUnknown {
  virtual HRESULT WMAPI GetVersion(WMT_VERSION* version) = 0;
  virtual HRESULT WMAPI GetName(WCHAR* name, DWORD* length) = 0;
  virtual HRESULT WMAPI SetName(const WCHAR* name) = 0;
  virtual HRESULT WMAPI GetStreamCount(DWORD* count) = 0;
  virtual HRESULT WMAPI GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT WMAPI GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;
  virtual HRESULT WMAPI AddStream(IWMStreamConfig* config) = 0;
  virtual HRESULT WMAPI CreateNewStream(REFGUID type, IWMStreamConfig** config) = 0;
};

struct IWMProfile2 : IWMProfile {};
struct IWMProfile3 : IWMProfile2 {};

struct IWMProfileManager : IUnknown {
  virtual HRESULT WMAPI CreateEmptyProfile(WMT_VERSION version, IWMProfile** profile) = 0;
  virtual HRESULT WMAPI GetSystemProfileCount(DWORD* count) = 0;
  virtual HRESULT WMAPI LoadSystemProfile(DWORD index, IWMProfile** profile) = 0;
};

struct IWMProfileManager2 : IWMProfileManager {
  virtual HRESULT WMAPI GetSystemProfileVersion(WMT_VERSION* version) = 0;
  virtual HRESULT WMAPI SetSystemProfileVersion(WMT_VERSION version) = 0;
};

struct IWMCodecInfo : IUnknown {
  virtual HRESULT WMAPI GetCodecInfoCount(REFGUID type, DWORD* count) = 0;
  virtual HRESULT WMAPI GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) = 0;
  virtual HRESULT WMAPI GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                       IWMStreamConfig** config) = 0;
};

struct IWMCodecInfo2 : IWMCodecInfo {
  // length in wide characters, terminator included; a null name asks for it.
  virtual HRESULT WMAPI GetCodecName(REFGUID type, DWORD codec, WCHAR* name, DWORD* length) = 0;
};

struct IWMCodecInfo3 : IWMCodecInfo2 {
  virtual HRESULT WMAPI SetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                                   WMT_ATTR_DATATYPE dataType, const BYTE* value,
                                                   DWORD size) = 0;
  virtual HRESULT WMAPI GetCodecEnumerationSetting(REFGUID type, DWORD codec, const WCHAR* name,
                                                   WMT_ATTR_DATATYPE* dataType, BYTE* value,
                                                   DWORD* size) = 0;
};

// Header attributes of a file being written or read. Lengths are in bytes.
struct IWMHeaderInfo : IUnknown {
  virtual HRESULT WMAPI GetAttributeCount(WORD stream, WORD* count) = 0;
  virtual HRESULT WMAPI GetAttributeByIndex(WORD index, WORD* stream, WCHAR* name,
                                            WORD* nameLength, WMT_ATTR_DATATYPE* type,
                                            BYTE* value, WORD* length) = 0;
  virtual HRESULT WMAPI GetAttributeByName(WORD* stream, const WCHAR* name,
                                           WMT_ATTR_DATATYPE* type, BYTE* value,
                                           WORD* length) = 0;
  virtual HRESULT WMAPI SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type,
                                     const BYTE* value, WORD length) = 0;
};

// The codecs a file names (its Codec List Object), as the metadata editor
// reads them. Name and description lengths are in wide characters with the
// terminator, the information length in bytes; null buffers ask for them.
enum WMT_CODEC_INFO_TYPE : uint32_t {
  WMT_CODECINFO_AUDIO = 0,
  WMT_CODECINFO_VIDEO = 1,
  WMT_CODECINFO_UNKNOWN = 0xFFFFFFFFu,
};

struct IWMHeaderInfo2 : IWMHeaderInfo {
  virtual HRESULT WMAPI GetCodecInfoCount(DWORD* count) = 0;
  virtual HRESULT WMAPI GetCodecInfo(DWORD index, WORD* nameLength, WCHAR* name,
                                     WORD* descriptionLength, WCHAR* description,
                                     WMT_CODEC_INFO_TYPE* type, WORD* infoLength,
                                     BYTE* info) = 0;
};

struct IWMWriterSink : IUnknown {
  virtual HRESULT WMAPI IsRealTime(BOOL* realTime) = 0;
};

struct IWMWriterFileSink : IWMWriterSink {
  virtual HRESULT WMAPI Open(const WCHAR* fileName) = 0;
};

struct IWMWriterFileSink2 : IWMWriterFileSink {};

struct IWMWriterFileSink3 : IWMWriterFileSink2 {
  virtual HRESULT WMAPI SetAutoIndexing(BOOL doIndexing) = 0;
  virtual HRESULT WMAPI GetAutoIndexing(BOOL* doIndexing) = 0;
};

struct IWMWriter : IUnknown {
  virtual HRESULT WMAPI SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT WMAPI SetOutputFilename(const WCHAR* fileName) = 0;
  virtual HRESULT WMAPI GetInputCount(DWORD* count) = 0;
  virtual HRESULT WMAPI GetInputProps(DWORD input, IWMInputMediaProps** props) = 0;
  virtual HRESULT WMAPI SetInputProps(DWORD input, IWMInputMediaProps* props) = 0;
  virtual HRESULT WMAPI BeginWriting() = 0;
  virtual HRESULT WMAPI EndWriting() = 0;
  virtual HRESULT WMAPI AllocateSample(DWORD size, INSSBuffer** sample) = 0;
  virtual HRESULT WMAPI WriteSample(DWORD input, QWORD sampleTime, DWORD flags,
                                    INSSBuffer* sample) = 0;
};

struct IWMWriterAdvanced : IUnknown {
  virtual HRESULT WMAPI GetSinkCount(DWORD* count) = 0;
  virtual HRESULT WMAPI GetSink(DWORD index, IWMWriterSink** sink) = 0;
};

struct IWMMetadataEditor : IUnknown {
  virtual HRESULT WMAPI Open(const WCHAR* fileName) = 0;
  virtual HRESULT WMAPI Close() = 0;
  virtual HRESULT WMAPI Flush() = 0;
};

// Of this system's own making, used by the tool alone: the streams of
// the file a metadata editor has open, read from the file's own stream
// objects, so a host learns every stream's media type and bit rate from a
// file of any producer, codec list or not. A runtime without it answers
// E_NOINTERFACE; the host then has the codec list only.
struct IAsfFileStreams : IUnknown {
  // A new profile (the caller owns the one reference) with one stream per
  // Stream Properties Object, in file order: number, type, bit rate and a
  // media type built from the stored format (WMFORMAT_WaveFormatEx or
  // WMFORMAT_VideoInfo, the subtype from the format tag or FourCC, a video's
  // AvgTimePerFrame from its Extended Stream Properties or 0). A stream whose
  // format does not read has no media type. NS_E_INVALID_REQUEST when no file
  // is open.
  virtual HRESULT WMAPI GetFileProfile(IWMProfile** profile) = 0;
  // Whether a Simple Index or an Index Object follows the file's data.
  virtual HRESULT WMAPI GetIndexed(BOOL* indexed) = 0;
};

struct IWMStatusCallback : IUnknown {
  virtual HRESULT WMAPI OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type,
                                 BYTE* value, void* context) = 0;
};

struct IWMIndexer : IUnknown {
  virtual HRESULT WMAPI StartIndexing(const WCHAR* fileName, IWMStatusCallback* callback,
                                      void* context) = 0;
  virtual HRESULT WMAPI Cancel() = 0;
};

// Sample flags of IWMWriter::WriteSample.
#define WM_SF_CLEANPOINT 0x1
#define WM_SF_DISCONTINUITY 0x2
