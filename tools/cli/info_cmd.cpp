// asfsave info: a file's content description (through the library's
// export), its other attributes, its streams and its codecs (through the
// runtime's metadata editor).
#include "cli.h"

#include "platform/com_ptr.h"
#include "platform/media_type.h"
#include "platform/runtime_seam.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace cli {
namespace {

const char kHelp[] =
    "usage: asfsave info FILE [--json]\n"
    "\n"
    "Shows what the library reads of a Windows Media file: its content description\n"
    "(title, author, copyright, description, rating), its length, whether it is\n"
    "indexed and seekable, its streams as their own stream objects describe them\n"
    "(codec, FourCC or format tag, picture size, frame rate, bit rate, sample rate,\n"
    "channels, bits per sample, display aspect) with the names of the file's codec\n"
    "list, and its other attributes (those of the whole file and of each stream;\n"
    "Duration in 100-ns units, Bitrate in bits per second). Control characters in\n"
    "the file's text are shown escaped (\\n, \\x1b).\n"
    "\n"
    "  --json    the same as one JSON object: numbers as numbers, null for what the\n"
    "            file does not say, binary values as hex (up to 256 bytes)\n";

struct Attribute {
  WORD stream = 0;
  std::string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<BYTE> value;
};

// One stream as the file describes it. Numbers the file does not give are 0.
struct Stream {
  WORD number = 0;  // 0 when only the codec list names the stream
  std::string type;  // "audio", "video" or "unknown"
  std::string codec;  // the codec's short name ("wmv3", "wmav2"); empty when not known
  std::string codecName, description;  // the codec list's entry; empty without one
  bool listed = false;  // a codec list entry was given to it
  bool hasFormat = false;  // the stream's own media type was read
  DWORD bitrate = 0;
  // video
  std::string fourcc;
  LONG width = 0, height = 0;
  LONGLONG avgTimePerFrame = 0;
  DWORD aspectX = 0, aspectY = 0;  // display aspect, reduced
  // audio
  int formatTag = -1;
  DWORD sampleRate = 0;
  WORD channels = 0, blockAlign = 0;
  WORD bitsPerSample = 0;  // of audio samples, or of the video format's pixels

  double FrameRate() const { return avgTimePerFrame > 0 ? 1e7 / static_cast<double>(avgTimePerFrame) : 0; }
};

const char* TypeName(WMT_ATTR_DATATYPE type) {
  switch (type) {
    case WMT_TYPE_DWORD: return "DWORD";
    case WMT_TYPE_STRING: return "STRING";
    case WMT_TYPE_BINARY: return "BINARY";
    case WMT_TYPE_BOOL: return "BOOL";
    case WMT_TYPE_QWORD: return "QWORD";
    case WMT_TYPE_WORD: return "WORD";
    case WMT_TYPE_GUID: return "GUID";
  }
  return "UNKNOWN";
}

unsigned long long Number(const std::vector<BYTE>& value) {
  unsigned long long v = 0;
  for (size_t i = value.size(); i-- > 0 && i < 8;) v = v << 8 | value[i];
  return v;
}

std::string Text(const std::vector<BYTE>& value) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(value[i] | value[i + 1] << 8);
    if (c == 0) break;
    wide.push_back(c);
  }
  return FromWide(wide.c_str(), static_cast<int>(wide.size()));
}

std::string Hex(const std::vector<BYTE>& value) {
  std::string out;
  char byte[4];
  for (BYTE b : value) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    out += byte;
  }
  return out;
}

std::string GuidText(const std::vector<BYTE>& v) {
  if (v.size() != 16) return Hex(v);
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", v[3], v[2],
                v[1], v[0], v[5], v[4], v[7], v[6], v[8], v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
  return text;
}

// Text of the file for a terminal: control characters escaped, so a title
// cannot move the cursor or change the terminal's colours.
std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string FourccText(DWORD code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(code >> (8 * i) & 0xFF);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

// The codecs a Windows Media file commonly holds, by the short names the
// field's tools give them.
std::string VideoCodec(const std::string& fourcc) {
  static const struct {
    const char* fourcc;
    const char* codec;
  } kCodecs[] = {{"WMV1", "wmv1"}, {"WMV2", "wmv2"}, {"WMV3", "wmv3"}, {"WVC1", "vc1"},
                 {"WMVA", "vc1"},  {"MSS1", "mss1"}, {"MSS2", "mss2"}, {"MP43", "msmpeg4v3"}};
  for (const auto& c : kCodecs)
    if (fourcc == c.fourcc) return c.codec;
  return "";
}

std::string AudioCodec(int tag) {
  switch (tag) {
    case 0x0001: return "pcm";
    case 0x000A: return "wmavoice";
    case 0x0055: return "mp3";
    case 0x0160: return "wmav1";
    case 0x0161: return "wmav2";
    case 0x0162: return "wmapro";
    case 0x0163: return "wmalossless";
  }
  return "";
}

// The five names the content description carries; shown apart.
bool IsContentName(const Attribute& a) {
  if (a.stream != 0) return false;
  for (const char* name : {"Title", "Author", "Copyright", "Description", "Rating"})
    if (a.name == name) return true;
  return false;
}

// Every attribute of one stream (0: the whole file), each asked for its
// lengths first, as the runtime's protocol has it.
void ReadAttributes(IWMHeaderInfo* info, WORD stream, std::vector<Attribute>& out) {
  WORD count = 0;
  if (FAILED(info->GetAttributeCount(stream, &count))) return;
  for (WORD i = 0; i < count; ++i) {
    Attribute a;
    WORD s = stream, nameLength = 0, length = 0;
    if (FAILED(info->GetAttributeByIndex(i, &s, nullptr, &nameLength, &a.type, nullptr, &length)) || nameLength == 0)
      continue;
    std::u16string name(nameLength, u'\0');
    a.value.resize(length);
    if (FAILED(info->GetAttributeByIndex(i, &s, reinterpret_cast<WCHAR*>(name.data()), &nameLength, &a.type,
                                         a.value.data(), &length)))
      continue;
    a.stream = stream;
    a.name = FromWide(name.c_str());
    out.push_back(std::move(a));
  }
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, WORD stream, const char* name) {
  for (const Attribute& a : attributes)
    if (a.stream == stream && a.name == name) return &a;
  return nullptr;
}

// A picture's display aspect: its size times the pixel aspect the stream's
// attributes give (or the whole file's, as some producers write them).
void SetDisplayAspect(const std::vector<Attribute>& attributes, Stream& s) {
  unsigned long long x = 1, y = 1;
  for (WORD scope : {s.number, WORD{0}}) {
    const Attribute* ax = FindAttribute(attributes, scope, "AspectRatioX");
    const Attribute* ay = FindAttribute(attributes, scope, "AspectRatioY");
    if (ax && ay && Number(ax->value) && Number(ay->value)) {
      x = Number(ax->value);
      y = Number(ay->value);
      break;
    }
  }
  unsigned long long dx = static_cast<unsigned long long>(s.width) * x;
  unsigned long long dy = static_cast<unsigned long long>(s.height < 0 ? -s.height : s.height) * y;
  const unsigned long long divisor = std::gcd(dx, dy);
  if (divisor == 0) return;
  s.aspectX = static_cast<DWORD>(dx / divisor);
  s.aspectY = static_cast<DWORD>(dy / divisor);
}

void DescribeFormat(const wm::MediaType& type, Stream& s) {
  if (const auto* info = IsEqualGuid(type.formatType, WMFORMAT_VideoInfo) ? type.FormatAs<VIDEOINFOHEADER>() : nullptr) {
    s.hasFormat = true;
    s.fourcc = FourccText(info->bmiHeader.biCompression);
    s.codec = VideoCodec(s.fourcc);
    s.width = info->bmiHeader.biWidth;
    s.height = info->bmiHeader.biHeight;
    s.bitsPerSample = info->bmiHeader.biBitCount;
    s.avgTimePerFrame = info->AvgTimePerFrame;
  } else if (const auto* wave =
                 IsEqualGuid(type.formatType, WMFORMAT_WaveFormatEx) ? type.FormatAs<WAVEFORMATEX>() : nullptr) {
    s.hasFormat = true;
    s.formatTag = wave->wFormatTag;
    s.codec = AudioCodec(s.formatTag);
    s.sampleRate = wave->nSamplesPerSec;
    s.channels = wave->nChannels;
    s.blockAlign = wave->nBlockAlign;
    s.bitsPerSample = wave->wBitsPerSample;
  }
}

// The file's streams from its own stream objects, through the editor's
// IAsfFileStreams; a runtime without that interface leaves `out` empty.
void ReadFileStreams(IWMMetadataEditor* editor, const std::vector<Attribute>& attributes, std::vector<Stream>& out) {
  wm::ComPtr<IAsfFileStreams> streams;
  wm::ComPtr<IWMProfile> profile;
  DWORD count = 0;
  if (FAILED(wm::ComPtr<IWMMetadataEditor>::share(editor).queryTo(streams)) ||
      FAILED(streams->GetFileProfile(profile.put())) || FAILED(profile->GetStreamCount(&count)))
    return;
  for (DWORD i = 0; i < count; ++i) {
    wm::ComPtr<IWMStreamConfig> config;
    if (FAILED(profile->GetStream(i, config.put()))) continue;
    Stream s;
    GUID type{};
    config->GetStreamNumber(&s.number);
    config->GetBitrate(&s.bitrate);
    config->GetStreamType(&type);
    s.type = IsEqualGuid(type, WMMEDIATYPE_Audio) ? "audio" : IsEqualGuid(type, WMMEDIATYPE_Video) ? "video" : "unknown";
    wm::ComPtr<IWMMediaProps> props;
    wm::MediaType mediaType;
    if (SUCCEEDED(config.queryTo(props)) && SUCCEEDED(wm::ReadMediaType(props.get(), mediaType)))
      DescribeFormat(mediaType, s);
    if (s.type == "video") SetDisplayAspect(attributes, s);
    out.push_back(std::move(s));
  }
}

// The codec list's names, given to the streams of the same type in order (the
// list does not say which stream an entry describes); an entry left over is a
// stream of its own, as a runtime without IAsfFileStreams has them all.
void ReadCodecList(IWMMetadataEditor* editor, std::vector<Stream>& out) {
  wm::ComPtr<IWMHeaderInfo2> info;
  if (FAILED(wm::ComPtr<IWMMetadataEditor>::share(editor).queryTo(info))) return;
  DWORD count = 0;
  if (FAILED(info->GetCodecInfoCount(&count))) return;
  for (DWORD i = 0; i < count; ++i) {
    WORD nameLength = 0, descriptionLength = 0, infoLength = 0;
    WMT_CODEC_INFO_TYPE type = WMT_CODECINFO_UNKNOWN;
    if (FAILED(info->GetCodecInfo(i, &nameLength, nullptr, &descriptionLength, nullptr, &type, &infoLength, nullptr)))
      continue;
    std::u16string name(nameLength, u'\0'), description(descriptionLength, u'\0');
    std::vector<BYTE> codecInfo(infoLength);
    if (FAILED(info->GetCodecInfo(i, &nameLength, reinterpret_cast<WCHAR*>(name.data()), &descriptionLength,
                                  reinterpret_cast<WCHAR*>(description.data()), &type, &infoLength, codecInfo.data())))
      continue;
    const std::string kind = type == WMT_CODECINFO_AUDIO ? "audio" : type == WMT_CODECINFO_VIDEO ? "video" : "unknown";
    Stream* target = nullptr;
    for (Stream& s : out)
      if (s.type == kind && !s.listed) {
        target = &s;
        break;
      }
    if (!target) {
      out.emplace_back();
      target = &out.back();
      target->type = kind;
    }
    target->listed = true;
    target->codecName = FromWide(name.c_str());
    target->description = FromWide(description.c_str());
  }
}

std::string ValueText(const Attribute& a) {
  switch (a.type) {
    case WMT_TYPE_STRING: return "\"" + Text(a.value) + "\"";
    case WMT_TYPE_BOOL: return Number(a.value) ? "true" : "false";
    case WMT_TYPE_DWORD:
    case WMT_TYPE_WORD: return std::to_string(Number(a.value));
    case WMT_TYPE_QWORD: {
      std::string text = std::to_string(Number(a.value));
      if (a.name == "Duration") {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, " (%.3f s)", static_cast<double>(Number(a.value)) / 1e7);
        text += seconds;
      }
      return text;
    }
    case WMT_TYPE_GUID: return GuidText(a.value);
    case WMT_TYPE_BINARY: return std::to_string(a.value.size()) + " bytes";
  }
  return Hex(a.value);
}

void JsonValue(Json& json, const Attribute& a) {
  switch (a.type) {
    case WMT_TYPE_STRING: json.string("value", Text(a.value)); return;
    case WMT_TYPE_BOOL: json.boolean("value", Number(a.value) != 0); return;
    case WMT_TYPE_DWORD:
    case WMT_TYPE_WORD:
    case WMT_TYPE_QWORD: json.unsignedInteger("value", Number(a.value)); return;
    case WMT_TYPE_GUID: json.string("value", GuidText(a.value)); return;
    case WMT_TYPE_BINARY:
      // Pictures and the like: their length, and their bytes only when short.
      json.integer("length", static_cast<long long>(a.value.size()));
      if (a.value.size() <= 256)
        json.string("value", Hex(a.value));
      else
        json.null("value");
      return;
  }
  json.string("value", Hex(a.value));
}

// A Boolean header attribute of the whole file.
HRESULT ReadFlag(IWMHeaderInfo* info, const char16_t* name, BOOL& value) {
  WORD stream = 0, length = sizeof(BOOL);
  WMT_ATTR_DATATYPE type = WMT_TYPE_BOOL;
  value = FALSE;
  return info->GetAttributeByName(&stream, reinterpret_cast<const WCHAR*>(name), &type,
                                  reinterpret_cast<BYTE*>(&value), &length);
}
// What the whole file says of itself; unset where it does not say.
struct FileFacts {
  std::optional<double> duration;  // seconds, preroll left out
  std::optional<unsigned long long> bitrate;
  std::optional<bool> indexed, seekable;
};

FileFacts ReadFileFacts(IWMMetadataEditor* editor, const std::vector<Attribute>& attributes) {
  FileFacts facts;
  if (const Attribute* a = FindAttribute(attributes, 0, "Duration")) facts.duration = Number(a->value) / 1e7;
  if (const Attribute* a = FindAttribute(attributes, 0, "Bitrate")) facts.bitrate = Number(a->value);
  if (const Attribute* a = FindAttribute(attributes, 0, "Seekable")) facts.seekable = Number(a->value) != 0;
  wm::ComPtr<IAsfFileStreams> streams;
  BOOL indexed = FALSE;
  if (SUCCEEDED(wm::ComPtr<IWMMetadataEditor>::share(editor).queryTo(streams)) &&
      SUCCEEDED(streams->GetIndexed(&indexed)))
    facts.indexed = indexed != FALSE;
  return facts;
}

std::string FactsText(const FileFacts& facts) {
  char text[64] = "not given";
  if (facts.duration) std::snprintf(text, sizeof text, "%.3f s", *facts.duration);
  std::string out = text;
  if (facts.indexed) out += *facts.indexed ? ", indexed" : ", not indexed";
  if (facts.seekable) out += *facts.seekable ? ", seekable" : ", not seekable";
  return out;
}

// "2 video wmv3 (WMV3) 320x240 29.97 fps 4:3, 300 kbps: Windows Media Video 9, ..."
std::string StreamText(const Stream& s) {
  char text[160];
  std::string out = (s.number ? std::to_string(s.number) + " " : "") + s.type;
  if (s.hasFormat && s.type == "video") {
    std::snprintf(text, sizeof text, " %s (%s) %ldx%ld", s.codec.empty() ? "?" : s.codec.c_str(), s.fourcc.c_str(),
                  static_cast<long>(s.width), static_cast<long>(s.height));
    out += text;
    if (s.FrameRate() > 0) {
      std::snprintf(text, sizeof text, " %.5g fps", s.FrameRate());
      out += text;
    }
    if (s.aspectX) out += " " + std::to_string(s.aspectX) + ":" + std::to_string(s.aspectY);
  } else if (s.hasFormat && s.type == "audio") {
    std::snprintf(text, sizeof text, " %s (0x%04X) %lu Hz, %u channel%s, %u bits", s.codec.empty() ? "?" : s.codec.c_str(),
                  static_cast<unsigned>(s.formatTag), static_cast<unsigned long>(s.sampleRate), s.channels,
                  s.channels == 1 ? "" : "s", s.bitsPerSample);
    out += text;
  }
  if (s.bitrate) {
    std::snprintf(text, sizeof text, ", %.5g kbps", s.bitrate / 1000.0);
    out += text;
  }
  if (!s.codecName.empty()) out += ": " + s.codecName;
  if (!s.description.empty()) out += ", " + s.description;
  return out;
}

// Writers of values the file may not state: JSON's null where it does not.
void IntegerOrNull(Json& json, const char* key, bool known, long long value) {
  known ? json.integer(key, value) : json.null(key);
}
void StringOrNull(Json& json, const char* key, bool known, const std::string& value) {
  known ? json.string(key, value) : json.null(key);
}
// A count or a rate of 0 is one the file does not state.
void CountOrNull(Json& json, const char* key, unsigned long long value) {
  value ? json.unsignedInteger(key, value) : json.null(key);
}

void JsonStream(Json& json, const Stream& s) {
  json.beginObject();
  IntegerOrNull(json, "number", s.number != 0, s.number);
  json.string("type", s.type);
  StringOrNull(json, "codec", !s.codec.empty(), s.codec);
  json.string("codec_name", s.codecName).string("description", s.description);
  CountOrNull(json, "bit_rate", s.bitrate);
  if (s.type == "video") {
    StringOrNull(json, "fourcc", s.hasFormat, s.fourcc);
    CountOrNull(json, "width", static_cast<unsigned long long>(s.width < 0 ? 0 : s.width));
    CountOrNull(json, "height", static_cast<unsigned long long>(s.height < 0 ? -s.height : s.height));
    if (s.FrameRate() > 0)
      json.number("frame_rate", s.FrameRate());
    else
      json.null("frame_rate");
    CountOrNull(json, "bits_per_sample", s.bitsPerSample);
    if (s.aspectX) {
      json.string("display_aspect", std::to_string(s.aspectX) + ":" + std::to_string(s.aspectY));
      json.number("display_aspect_ratio", static_cast<double>(s.aspectX) / s.aspectY);
    } else {
      json.null("display_aspect").null("display_aspect_ratio");
    }
  } else if (s.type == "audio") {
    IntegerOrNull(json, "format_tag", s.hasFormat, s.formatTag);
    CountOrNull(json, "sample_rate", s.sampleRate);
    CountOrNull(json, "channels", s.channels);
    // 0 is a real value here: compressed sound states no sample size.
    IntegerOrNull(json, "bits_per_sample", s.hasFormat, s.bitsPerSample);
    CountOrNull(json, "block_align", s.blockAlign);
  }
  json.endObject();
}

void JsonFacts(Json& json, const FileFacts& facts) {
  if (facts.duration)
    json.number("duration_seconds", *facts.duration, 12);
  else
    json.null("duration_seconds");
  CountOrNull(json, "bit_rate", facts.bitrate.value_or(0));
  facts.indexed ? json.boolean("indexed", *facts.indexed) : json.null("indexed");
  facts.seekable ? json.boolean("seekable", *facts.seekable) : json.null("seekable");
}
}  // namespace

FinishedFile CheckFinishedFile(const std::string& path) {
  wm::ComPtr<IWMMetadataEditor> editor;
  wm::ComPtr<IWMHeaderInfo> info;
  const std::u16string wide = ToWide(path);
  HRESULT hr = WMCreateEditor(editor.put());
  if (SUCCEEDED(hr)) hr = editor->Open(reinterpret_cast<const WCHAR*>(wide.c_str()));
  if (SUCCEEDED(hr)) hr = editor.queryTo(info);
  if (FAILED(hr)) return {"the runtime's metadata editor cannot read it (" + HResultText(hr) + ")"};
  BOOL broadcast = FALSE, seekable = FALSE;
  hr = ReadFlag(info.get(), u"Broadcast", broadcast);
  const HRESULT seekableRead = ReadFlag(info.get(), u"Seekable", seekable);
  QWORD duration = 0;
  WORD stream = 0, length = sizeof duration;
  WMT_ATTR_DATATYPE type = WMT_TYPE_QWORD;
  const HRESULT durationRead = info->GetAttributeByName(
      &stream, reinterpret_cast<const WCHAR*>(u"Duration"), &type, reinterpret_cast<BYTE*>(&duration), &length);
  editor->Close();
  const double seconds = SUCCEEDED(durationRead) ? static_cast<double>(duration) / 1e7 : -1;
  if (FAILED(hr)) return {"it has no Broadcast attribute (" + HResultText(hr) + ")", false, seconds};
  if (broadcast)
    return {"its header still says it is being written, as a file whose end was never written", false, seconds};
  return {"", SUCCEEDED(seekableRead) && seekable, seconds};
}

int RunInfo(int argc, char** argv) {
  Options options(argc, argv, 2, {{"json", false}});
  if (options.help()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.positional().size() != 1) UsageError("info takes one file (asfsave info FILE [--json])");
  const std::string file = options.positional()[0];
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) throw CliError("cannot open '" + file + "': " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw CliError("'" + file + "' is a folder");
  if (file.size() >= ASFSAVE_TEXT_FIELD)
    throw CliError("the path is " + std::to_string(file.size()) +
                   " bytes long; the library takes paths of at most 259 bytes");

  AsfContentDesc content{};
  content.size = sizeof content;
  if (AsfGetAttributeFromFile(file.c_str(), &content) != 1)
    throw CliError("reading the content description of '" + file +
                   "' failed (AsfGetAttributeFromFile): it is not a Windows Media file the library can read");

  wm::ComPtr<IWMMetadataEditor> editor;
  HRESULT hr = WMCreateEditor(editor.put());
  if (FAILED(hr)) throw CliError("creating the runtime's metadata editor (WMCreateEditor) failed: " + HResultText(hr));
  const std::u16string wide = ToWide(file);
  hr = editor->Open(reinterpret_cast<const WCHAR*>(wide.c_str()));
  if (FAILED(hr))
    throw CliError("opening '" + file + "' with the runtime's metadata editor failed: " + HResultText(hr));
  wm::ComPtr<IWMHeaderInfo> info;
  hr = editor.queryTo(info);
  if (FAILED(hr)) throw CliError("the metadata editor gives no header information: " + HResultText(hr));
  std::vector<Attribute> attributes;
  ReadAttributes(info.get(), 0, attributes);
  for (WORD stream = 1; stream <= 127; ++stream) ReadAttributes(info.get(), stream, attributes);
  std::vector<Stream> streams;
  ReadFileStreams(editor.get(), attributes, streams);
  ReadCodecList(editor.get(), streams);
  const FileFacts facts = ReadFileFacts(editor.get(), attributes);
  editor->Close();

  const struct {
    const char* name;
    const char* value;
  } fields[] = {{"title", content.title},
                {"author", content.author},
                {"copyright", content.copyright},
                {"description", content.description},
                {"rating", content.rating}};
  if (options.has("json")) {
    Json json;
    json.beginObject().string("file", file).beginObject("content");
    for (const auto& f : fields) json.string(f.name, f.value);
    json.endObject();
    JsonFacts(json, facts);
    json.beginArray("streams");
    for (const Stream& s : streams) JsonStream(json, s);
    json.endArray().beginArray("attributes");
    for (const Attribute& a : attributes) {
      if (IsContentName(a)) continue;
      json.beginObject().string("name", a.name).integer("stream", a.stream).string("type", TypeName(a.type));
      JsonValue(json, a);
      json.endObject();
    }
    json.endArray().endObject();
    std::fputs(json.text().c_str(), stdout);
    return 0;
  }
  std::printf("file:         %s\n", Shown(file).c_str());
  for (const auto& f : fields) std::printf("%-13s %s\n", (std::string(f.name) + ":").c_str(), Shown(f.value).c_str());
  std::printf("duration:     %s\n", FactsText(facts).c_str());
  std::printf("streams:%s\n", streams.empty() ? " (the file names none)" : "");
  for (const Stream& s : streams) std::printf("  %s\n", Shown(StreamText(s)).c_str());
  std::printf("attributes:\n");
  for (const Attribute& a : attributes) {
    if (IsContentName(a)) continue;
    const std::string name = a.stream ? "stream " + std::to_string(a.stream) + " " + a.name : a.name;
    std::printf("  %-24s %-7s %s\n", Shown(name).c_str(), TypeName(a.type), Shown(ValueText(a)).c_str());
  }
  return 0;
}

}  // namespace cli
