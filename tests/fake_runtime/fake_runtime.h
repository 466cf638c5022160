// The fake runtime: a scriptable, audited stand-in for every runtime object the
// library talks to, installed behind the creation functions (wm::InstallRuntime).
//
// Typical use (or derive a fixture from fake::FakeRuntimeTest, fake_fixture.h):
//
//   fake::Reset();                                   // fresh script, empty log, installed
//   fake::script().systemProfiles = {fake::AudioVideoProfile(u"Video 1")};
//   fake::FailCall(fake::Fn::IWMWriter_SetProfile, E_FAIL);  // first SetProfile fails
//   ... run the library operation ...
//   EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_BeginWriting), 0);
//   fake::ExpectAllReleased();                       // every object back to zero, once
//
// Method names are "<Object>::<Method>", where <Object> names the object by its
// main interface, whichever interface declares the method:
//   IWMWriter (also its IWMWriterAdvanced and IWMHeaderInfo methods),
//   IWMWriterSink, IWMInputMediaProps, INSSBuffer, IWMProfileManager (also its
//   IWMProfileManager2 and IWMCodecInfo3 methods), IWMProfile, IWMStreamConfig
//   (also its media props and property vault methods), IWMMetadataEditor (also
//   its IWMHeaderInfo methods), IWMIndexer;
// e.g. "IWMWriter::SetProfile", "IWMWriter::GetSinkCount", "IWMWriter::SetAttribute",
// "IWMStreamConfig::SetMediaType", "IWMProfileManager::GetCodecFormat".
// The creation functions go by their own names ("WMCreateWriter") and queries
// as "<Object>::QueryInterface(<Interface>)"
// ("IWMWriter::QueryInterface(IWMHeaderInfo)",
//  "IWMWriterSink::QueryInterface(IWMWriterFileSink3)").
// The calls are keyed by the enum Fn below, one value per name with "::" and
// the parentheses as "_" (Fn::IWMWriter_QueryInterface_IWMHeaderInfo), so a
// misspelt call does not compile; NameOf gives the name back. A query for a
// pair not listed is logged as Fn::OtherQueryInterface (with its IID); add the
// pair to the list to script or count it.
// Every method that returns an HRESULT can be scripted to fail, and is logged;
// AddRef and Release are not logged but are audited.
//
// Objects and what they answer:
//   writer        IWMWriter + IWMWriterAdvanced + IWMHeaderInfo. Its inputs are
//                 one per stream of the profile set on it (or script().writerInputs);
//                 it takes a reference to that profile. Its sinks (script().sinkCount)
//                 are IWMWriterFileSink3 unless script().sinkIsFileSink3 is false;
//                 GetAutoIndexing reports script().autoIndexing.
//   input props   IWMInputMediaProps, a new object for every GetInputProps.
//   sample        INSSBuffer from AllocateSample, exactly the size asked for.
//   manager       IWMProfileManager + IWMProfileManager2 + IWMCodecInfo3 (and 1, 2);
//                 system profiles from script().systemProfiles, codecs from
//                 script().audioCodecs / videoCodecs.
//   profile       IWMProfile3 (and 2, 1); AddStream keeps a copy of the stream.
//   stream config IWMStreamConfig3 (2, 1) + IWMMediaProps + IWMPropertyVault, and
//                 IWMVideoMediaProps for video streams only.
//   editor        IWMMetadataEditor + IWMHeaderInfo answering script().fileAttributes,
//                 and IAsfFileStreams answering script().fileStreams (a new
//                 profile of them) and script().fileIndexed.
//   indexer       IWMIndexer: StartIndexing reports script().indexerStatuses (ending
//                 with WMT_CLOSED) to the callback, synchronously or from a thread of
//                 its own (script().indexerOnThread), holding a reference to the
//                 callback while it does.
#pragma once

#include "platform/runtime_seam.h"
#include "platform/wm_interfaces.h"

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace fake {

// ---- data the fake answers with --------------------------------------------

// A media type record with its own copy of the format block.
struct MediaType {
  WM_MEDIA_TYPE record{};  // pbFormat is not meaningful here; use format
  std::vector<BYTE> format;

  static MediaType From(const WM_MEDIA_TYPE& type);  // copies cbFormat bytes at pbFormat
  const WAVEFORMATEX* wave() const;      // the format block as a wave format, or null
  const VIDEOINFOHEADER* video() const;  // the format block as a video info header, or null
};

MediaType PcmAudioType(WORD channels = 2, DWORD samplesPerSec = 44100, WORD bitsPerSample = 16);
MediaType RgbVideoType(LONG width = 320, LONG height = 240, LONGLONG avgTimePerFrame = 333333,
                       WORD bitCount = 24);
// Compressed stream types as profiles carry them.
MediaType WmaStreamType(WORD channels = 2, DWORD samplesPerSec = 44100, DWORD bytesPerSec = 8000);
MediaType WmvStreamType(LONG width = 320, LONG height = 240, LONGLONG avgTimePerFrame = 333333);

struct StreamSetup {
  GUID type{};  // WMMEDIATYPE_Audio, WMMEDIATYPE_Video or anything else
  MediaType mediaType;
  DWORD bitrate = 0;
  DWORD bufferWindow = 0;
  WORD number = 0;
  std::u16string name;
  std::u16string connection;
};
StreamSetup AudioStream(DWORD bitrate = 64000, MediaType type = WmaStreamType());
StreamSetup VideoStream(DWORD bitrate = 300000, MediaType type = WmvStreamType());

struct ProfileSetup {
  std::u16string name;
  std::vector<StreamSetup> streams;
};
ProfileSetup AudioVideoProfile(std::u16string name);  // audio stream 1, video stream 2
ProfileSetup AudioProfile(std::u16string name);       // one audio stream

struct CodecRow {
  std::u16string name;
  std::vector<StreamSetup> formats;     // listed with variable bit rate off
  std::vector<StreamSetup> vbrFormats;  // listed with variable bit rate on
  // false: setting "_VBRENABLED" fails with NS_E_UNSUPPORTED_PROPERTY
  bool vbrSetting = true;
};

struct Attribute {
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<BYTE> value;  // as the runtime hands it out (wide text with terminator)
};
Attribute StringAttribute(const std::u16string& text);
Attribute DwordAttribute(DWORD value);

// What the fake runtime answers; edit after Reset() and before the operation.
struct Script {
  std::vector<ProfileSetup> systemProfiles;
  std::vector<CodecRow> audioCodecs;
  std::vector<CodecRow> videoCodecs;
  // Major types of the writer's inputs; unset: one input per profile stream.
  std::optional<std::vector<GUID>> writerInputs;
  DWORD sinkCount = 1;
  bool sinkIsFileSink3 = true;
  BOOL autoIndexing = FALSE;
  // The indexer's reports, in order, and the hr that goes with them.
  std::vector<WMT_STATUS> indexerStatuses{WMT_STARTED, WMT_INDEX_PROGRESS, WMT_CLOSED};
  HRESULT indexerStatusHr = S_OK;
  bool indexerOnThread = false;  // report from a thread of the indexer's own
  int indexerDelayMs = 0;        // on that thread, wait this long first
  // WriteSample takes this long before it answers, as a writer whose queues
  // are full does: a call then stays inside the library for a while.
  int writeSampleDelayUs = 0;
  // The header of the file the metadata editor opens, by attribute name.
  std::map<std::u16string, Attribute> fileAttributes;
  // Its streams and whether it is indexed, as IAsfFileStreams tells them.
  ProfileSetup fileStreams;
  BOOL fileIndexed = FALSE;
};
Script& script();

// ---- the calls ---------------------------------------------------------------

// Every call the fake logs: its value in Fn and its logged name.
#define FAKE_RUNTIME_CALLS(X) \
  X(INSSBuffer_GetBuffer, "INSSBuffer::GetBuffer") \
  X(INSSBuffer_GetBufferAndLength, "INSSBuffer::GetBufferAndLength") \
  X(INSSBuffer_GetLength, "INSSBuffer::GetLength") \
  X(INSSBuffer_GetMaxLength, "INSSBuffer::GetMaxLength") \
  X(INSSBuffer_SetLength, "INSSBuffer::SetLength") \
  X(IWMIndexer_Cancel, "IWMIndexer::Cancel") \
  X(IWMIndexer_StartIndexing, "IWMIndexer::StartIndexing") \
  X(IWMInputMediaProps_GetConnectionName, "IWMInputMediaProps::GetConnectionName") \
  X(IWMInputMediaProps_GetGroupName, "IWMInputMediaProps::GetGroupName") \
  X(IWMInputMediaProps_GetMediaType, "IWMInputMediaProps::GetMediaType") \
  X(IWMInputMediaProps_GetType, "IWMInputMediaProps::GetType") \
  X(IWMInputMediaProps_SetMediaType, "IWMInputMediaProps::SetMediaType") \
  X(IWMMetadataEditor_Close, "IWMMetadataEditor::Close") \
  X(IWMMetadataEditor_Flush, "IWMMetadataEditor::Flush") \
  X(IWMMetadataEditor_GetAttributeByIndex, "IWMMetadataEditor::GetAttributeByIndex") \
  X(IWMMetadataEditor_GetAttributeByName, "IWMMetadataEditor::GetAttributeByName") \
  X(IWMMetadataEditor_GetAttributeCount, "IWMMetadataEditor::GetAttributeCount") \
  X(IWMMetadataEditor_GetFileProfile, "IWMMetadataEditor::GetFileProfile") \
  X(IWMMetadataEditor_GetIndexed, "IWMMetadataEditor::GetIndexed") \
  X(IWMMetadataEditor_Open, "IWMMetadataEditor::Open") \
  X(IWMMetadataEditor_QueryInterface_IAsfFileStreams, "IWMMetadataEditor::QueryInterface(IAsfFileStreams)") \
  X(IWMMetadataEditor_QueryInterface_IWMHeaderInfo, "IWMMetadataEditor::QueryInterface(IWMHeaderInfo)") \
  X(IWMMetadataEditor_SetAttribute, "IWMMetadataEditor::SetAttribute") \
  X(IWMProfile_AddStream, "IWMProfile::AddStream") \
  X(IWMProfile_CreateNewStream, "IWMProfile::CreateNewStream") \
  X(IWMProfile_GetName, "IWMProfile::GetName") \
  X(IWMProfile_GetStream, "IWMProfile::GetStream") \
  X(IWMProfile_GetStreamByNumber, "IWMProfile::GetStreamByNumber") \
  X(IWMProfile_GetStreamCount, "IWMProfile::GetStreamCount") \
  X(IWMProfile_GetVersion, "IWMProfile::GetVersion") \
  X(IWMProfile_QueryInterface_IWMProfile3, "IWMProfile::QueryInterface(IWMProfile3)") \
  X(IWMProfile_SetName, "IWMProfile::SetName") \
  X(IWMProfileManager_CreateEmptyProfile, "IWMProfileManager::CreateEmptyProfile") \
  X(IWMProfileManager_GetCodecEnumerationSetting, "IWMProfileManager::GetCodecEnumerationSetting") \
  X(IWMProfileManager_GetCodecFormat, "IWMProfileManager::GetCodecFormat") \
  X(IWMProfileManager_GetCodecFormatCount, "IWMProfileManager::GetCodecFormatCount") \
  X(IWMProfileManager_GetCodecInfoCount, "IWMProfileManager::GetCodecInfoCount") \
  X(IWMProfileManager_GetCodecName, "IWMProfileManager::GetCodecName") \
  X(IWMProfileManager_GetSystemProfileCount, "IWMProfileManager::GetSystemProfileCount") \
  X(IWMProfileManager_GetSystemProfileVersion, "IWMProfileManager::GetSystemProfileVersion") \
  X(IWMProfileManager_LoadSystemProfile, "IWMProfileManager::LoadSystemProfile") \
  X(IWMProfileManager_QueryInterface_IWMCodecInfo3, "IWMProfileManager::QueryInterface(IWMCodecInfo3)") \
  X(IWMProfileManager_QueryInterface_IWMProfileManager2, "IWMProfileManager::QueryInterface(IWMProfileManager2)") \
  X(IWMProfileManager_SetCodecEnumerationSetting, "IWMProfileManager::SetCodecEnumerationSetting") \
  X(IWMProfileManager_SetSystemProfileVersion, "IWMProfileManager::SetSystemProfileVersion") \
  X(IWMStreamConfig_GetBitrate, "IWMStreamConfig::GetBitrate") \
  X(IWMStreamConfig_GetBufferWindow, "IWMStreamConfig::GetBufferWindow") \
  X(IWMStreamConfig_GetConnectionName, "IWMStreamConfig::GetConnectionName") \
  X(IWMStreamConfig_GetLanguage, "IWMStreamConfig::GetLanguage") \
  X(IWMStreamConfig_GetMaxKeyFrameSpacing, "IWMStreamConfig::GetMaxKeyFrameSpacing") \
  X(IWMStreamConfig_GetMediaType, "IWMStreamConfig::GetMediaType") \
  X(IWMStreamConfig_GetPropertyByName, "IWMStreamConfig::GetPropertyByName") \
  X(IWMStreamConfig_GetPropertyCount, "IWMStreamConfig::GetPropertyCount") \
  X(IWMStreamConfig_GetQuality, "IWMStreamConfig::GetQuality") \
  X(IWMStreamConfig_GetStreamName, "IWMStreamConfig::GetStreamName") \
  X(IWMStreamConfig_GetStreamNumber, "IWMStreamConfig::GetStreamNumber") \
  X(IWMStreamConfig_GetStreamType, "IWMStreamConfig::GetStreamType") \
  X(IWMStreamConfig_GetType, "IWMStreamConfig::GetType") \
  X(IWMStreamConfig_QueryInterface_IWMMediaProps, "IWMStreamConfig::QueryInterface(IWMMediaProps)") \
  X(IWMStreamConfig_QueryInterface_IWMPropertyVault, "IWMStreamConfig::QueryInterface(IWMPropertyVault)") \
  X(IWMStreamConfig_SetBitrate, "IWMStreamConfig::SetBitrate") \
  X(IWMStreamConfig_SetBufferWindow, "IWMStreamConfig::SetBufferWindow") \
  X(IWMStreamConfig_SetConnectionName, "IWMStreamConfig::SetConnectionName") \
  X(IWMStreamConfig_SetLanguage, "IWMStreamConfig::SetLanguage") \
  X(IWMStreamConfig_SetMaxKeyFrameSpacing, "IWMStreamConfig::SetMaxKeyFrameSpacing") \
  X(IWMStreamConfig_SetMediaType, "IWMStreamConfig::SetMediaType") \
  X(IWMStreamConfig_SetProperty, "IWMStreamConfig::SetProperty") \
  X(IWMStreamConfig_SetQuality, "IWMStreamConfig::SetQuality") \
  X(IWMStreamConfig_SetStreamName, "IWMStreamConfig::SetStreamName") \
  X(IWMStreamConfig_SetStreamNumber, "IWMStreamConfig::SetStreamNumber") \
  X(IWMWriter_AllocateSample, "IWMWriter::AllocateSample") \
  X(IWMWriter_BeginWriting, "IWMWriter::BeginWriting") \
  X(IWMWriter_EndWriting, "IWMWriter::EndWriting") \
  X(IWMWriter_GetAttributeByIndex, "IWMWriter::GetAttributeByIndex") \
  X(IWMWriter_GetAttributeByName, "IWMWriter::GetAttributeByName") \
  X(IWMWriter_GetAttributeCount, "IWMWriter::GetAttributeCount") \
  X(IWMWriter_GetInputCount, "IWMWriter::GetInputCount") \
  X(IWMWriter_GetInputProps, "IWMWriter::GetInputProps") \
  X(IWMWriter_GetSink, "IWMWriter::GetSink") \
  X(IWMWriter_GetSinkCount, "IWMWriter::GetSinkCount") \
  X(IWMWriter_QueryInterface_IWMHeaderInfo, "IWMWriter::QueryInterface(IWMHeaderInfo)") \
  X(IWMWriter_QueryInterface_IWMWriterAdvanced, "IWMWriter::QueryInterface(IWMWriterAdvanced)") \
  X(IWMWriter_SetAttribute, "IWMWriter::SetAttribute") \
  X(IWMWriter_SetInputProps, "IWMWriter::SetInputProps") \
  X(IWMWriter_SetOutputFilename, "IWMWriter::SetOutputFilename") \
  X(IWMWriter_SetProfile, "IWMWriter::SetProfile") \
  X(IWMWriter_WriteSample, "IWMWriter::WriteSample") \
  X(IWMWriterSink_GetAutoIndexing, "IWMWriterSink::GetAutoIndexing") \
  X(IWMWriterSink_IsRealTime, "IWMWriterSink::IsRealTime") \
  X(IWMWriterSink_Open, "IWMWriterSink::Open") \
  X(IWMWriterSink_QueryInterface_IWMWriterFileSink3, "IWMWriterSink::QueryInterface(IWMWriterFileSink3)") \
  X(IWMWriterSink_SetAutoIndexing, "IWMWriterSink::SetAutoIndexing") \
  X(WMCreateEditor, "WMCreateEditor") \
  X(WMCreateIndexer, "WMCreateIndexer") \
  X(WMCreateProfileManager, "WMCreateProfileManager") \
  X(WMCreateWriter, "WMCreateWriter")

enum class Fn {
#define FAKE_RUNTIME_CALL_ENUM(id, name) id,
  FAKE_RUNTIME_CALLS(FAKE_RUNTIME_CALL_ENUM)
#undef FAKE_RUNTIME_CALL_ENUM
  OtherQueryInterface,
};
const char* NameOf(Fn method);
inline std::ostream& operator<<(std::ostream& out, Fn method) { return out << NameOf(method); }
// The call a logged name stands for; Fn::OtherQueryInterface for a name not listed.
Fn FnOf(const std::string& name);

// ---- scripted failures -------------------------------------------------------

// The nth call (1-based) of `method` fails with hr; several may be scripted.
void FailCall(Fn method, HRESULT hr, int nth = 1);
// Every call of `method` fails with hr.
void FailEveryCall(Fn method, HRESULT hr);
// The nth failable call of any method fails with hr: a fault sweep runs an
// operation with n = 1, 2, 3 ... until FailedCall() stays empty.
void FailNthCall(int n, HRESULT hr = E_FAIL);

// ---- the call log ------------------------------------------------------------

// What a logged call keeps (args in order; text, guid, bytes, mediaType where named):
//   WMCreateWriter                 args {reserved != null}
//   IWMWriter::SetProfile          args {profile != null}
//   IWMWriter::SetOutputFilename   text
//   IWMWriter::GetInputProps       args {input}
//   IWMWriter::SetInputProps       args {input}, mediaType (of the props handed in)
//   IWMWriter::AllocateSample      args {size}
//   IWMWriter::WriteSample         args {input, time, flags}, bytes (the sample's), object (the sample)
//   IWMWriter::GetSink             args {index}
//   IWMWriter::SetAttribute        args {stream, type, length}, text (name), bytes (value)
//   IWMWriterSink::SetAutoIndexing args {doIndexing}
//   IWMInputMediaProps::SetMediaType / IWMStreamConfig::SetMediaType   mediaType
//   INSSBuffer::SetLength          args {length}
//   IWMProfileManager::LoadSystemProfile       args {index}
//   IWMProfileManager::SetSystemProfileVersion args {version}
//   IWMProfileManager::CreateEmptyProfile      args {version}
//   IWMProfileManager::GetCodecInfoCount       guid
//   IWMProfileManager::GetCodecFormatCount     guid, args {codec}
//   IWMProfileManager::GetCodecFormat          guid, args {codec, format}
//   IWMProfileManager::GetCodecName            guid, args {codec, name != null}
//   IWMProfileManager::SetCodecEnumerationSetting  guid, text, args {codec, type, size}, bytes
//   IWMProfile::GetStream / GetStreamByNumber  args {index / number}
//   IWMProfile::AddStream          args {number}, guid (stream type), mediaType
//   IWMProfile::CreateNewStream    guid
//   IWMStreamConfig::SetStreamNumber / SetBitrate / SetBufferWindow / SetQuality /
//     SetMaxKeyFrameSpacing        args {value}
//   IWMStreamConfig::SetStreamName / SetConnectionName / SetLanguage   text
//   IWMStreamConfig::SetProperty   text (name), args {type, size}, bytes
//   IWMMetadataEditor::Open        text
//   IWMMetadataEditor::GetAttributeByName  text, args {*stream, *length, value != null}
//   IWMIndexer::StartIndexing      text (file name), object (the context),
//                                  args {writers still alive: the file is still open}
//   *::QueryInterface(...)         guid (the IID)
struct Call {
  Fn method = Fn::OtherQueryInterface;
  std::vector<long long> args;   // numbers that matter: indices, sizes, times, flags, types
  std::u16string text;           // a wide text argument: file name, attribute or setting name
  GUID guid{};                   // a GUID argument: major type, IID
  std::vector<BYTE> bytes;       // data: sample bytes, attribute or setting value
  std::optional<MediaType> mediaType;  // a media type handed in (SetMediaType, SetInputProps)
  const void* object = nullptr;  // the fake object called (tells two writers apart)
  bool failedByScript = false;
  HRESULT scriptedResult = S_OK;
};

const std::vector<Call>& Calls();  // in order; read it only while no thread is running
std::vector<Call> CallsOf(Fn method);
int CallCount(Fn method);
std::vector<Fn> CallNames();                 // the methods called, in order
std::optional<Call> FailedCall();            // the first call failed by the script
int FailableCallCount();                     // calls that could have been failed so far
std::string LogText();                       // the log as text, for failure messages
// Forgets the log and the call counts (a scripted "nth call" counts from here);
// objects, script and scripted failures stay.
void ClearCalls();
// Statuses the indexer has started to report so far (counted just before each
// OnStatus call, so a caller woken by WMT_CLOSED sees it counted).
int IndexerStatusesSent();

// ---- the reference audit -----------------------------------------------------

// Fails the current test for every object handed out that is not released
// exactly to zero, or was released more often than referenced. Waits for the
// indexer's threads first.
void ExpectAllReleased();
// The objects whose count reached zero, in that order, each as the address of
// its whole object (dynamic_cast<const void*> of any of its interfaces).
std::vector<const void*> FinalReleases();
int LiveObjectCount();      // objects whose count is above zero
int LiveObjectCount(const std::string& className);  // of one kind ("IWMWriter")
int CreatedObjectCount();   // objects handed out since Reset()
std::string AuditText();    // one line per object: class, count, over-releases

// ---- state -------------------------------------------------------------------

// Waits for the indexer's threads, frees every object, forgets the script, the
// log and the failures, and installs the fake runtime.
void Reset();
// Puts the built-in runtime back.
void Uninstall();
// The wm::Runtime table of the fake (Reset() installs it).
const wm::Runtime& Runtime();

// A new fake profile (one reference, the caller's), as the manager would load it.
IWMProfile* NewProfile(const ProfileSetup& setup, WMT_VERSION version = WMT_VER_7_0);

// What the last writer created was given (empty until a writer exists).
struct WriterView {
  std::u16string outputFilename;
  std::vector<std::optional<MediaType>> inputTypes;  // set through SetInputProps, per input
  std::map<std::u16string, Attribute> attributes;    // SetAttribute at stream 0
  bool began = false;
  bool ended = false;
};
WriterView LastWriter();

}  // namespace fake
