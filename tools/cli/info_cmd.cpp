// asfsave info: a file's content description (through the library's
// export), its other attributes and its codecs (through the runtime's
// metadata editor).
#include "cli.h"

#include "platform/com_ptr.h"
#include "platform/runtime_seam.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

const char kHelp[] =
    "usage: asfsave info FILE [--json]\n"
    "\n"
    "Shows what the library reads of a Windows Media file: its content description\n"
    "(title, author, copyright, description, rating), its other attributes (those\n"
    "of the whole file and of each stream; Duration in 100-ns units, Bitrate in\n"
    "bits per second), and its streams as the file's codec list names them.\n"
    "\n"
    "  --json    the same as one JSON object (binary values as hex, up to 256 bytes)\n";

struct Attribute {
  WORD stream = 0;
  std::string name;
  WMT_ATTR_DATATYPE type = WMT_TYPE_STRING;
  std::vector<BYTE> value;
};

struct Stream {
  std::string type, codec, description;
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

void ReadStreams(IWMMetadataEditor* editor, std::vector<Stream>& out) {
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
    Stream s;
    s.type = type == WMT_CODECINFO_AUDIO ? "audio" : type == WMT_CODECINFO_VIDEO ? "video" : "unknown";
    s.codec = FromWide(name.c_str());
    s.description = FromWide(description.c_str());
    out.push_back(std::move(s));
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
  ReadStreams(editor.get(), streams);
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
    json.endObject().beginArray("streams");
    for (const Stream& s : streams)
      json.beginObject().string("type", s.type).string("codec", s.codec).string("description", s.description).endObject();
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
  std::printf("file:         %s\n", file.c_str());
  for (const auto& f : fields) std::printf("%-13s %s\n", (std::string(f.name) + ":").c_str(), f.value);
  std::printf("streams:%s\n", streams.empty() ? " (the file lists no codecs)" : "");
  for (const Stream& s : streams)
    std::printf("  %-6s %-28s %s\n", s.type.c_str(), s.codec.c_str(), s.description.c_str());
  std::printf("attributes:\n");
  for (const Attribute& a : attributes) {
    if (IsContentName(a)) continue;
    const std::string name = a.stream ? "stream " + std::to_string(a.stream) + " " + a.name : a.name;
    std::printf("  %-24s %-7s %s\n", name.c_str(), TypeName(a.type), ValueText(a).c_str());
  }
  return 0;
}

}  // namespace cli
