// Options, value parsers, text conversion and the JSON writer of the tool.
#include "cli.h"

#include "platform/win_calls.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

Options::Options(int argc, char** argv, int first, const std::vector<Spec>& specs) {
  auto find = [&](const std::string& name) -> const Spec* {
    for (const Spec& s : specs)
      if (name == s.name) return &s;
    return nullptr;
  };
  auto findShort = [&](char c) -> const Spec* {
    for (const Spec& s : specs)
      if (s.shortName == c) return &s;
    return nullptr;
  };
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      values_["help"] = "";
      continue;
    }
    if (arg == "--") {
      for (++i; i < argc; ++i) positional_.push_back(argv[i]);
      break;
    }
    const Spec* spec = nullptr;
    std::string shown = arg, value;
    bool inlineValue = false;
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      spec = find(name);
      if (!spec) UsageError("unknown option " + arg.substr(0, eq));
      if (eq != std::string::npos) {
        if (!spec->takesValue) UsageError("option --" + name + " takes no value");
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
    } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
      spec = findShort(arg[1]);
      if (!spec) UsageError("unknown option " + arg);
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-') {
      // The field's single-dash spelling of long names: -loglevel, -nostats.
      spec = find(arg.substr(1));
      if (!spec) UsageError("unknown option " + arg);
    } else {
      positional_.push_back(arg);  // "-" (standard input) among them
      continue;
    }
    if (spec->takesValue && !inlineValue) {
      if (i + 1 >= argc) UsageError("option " + shown + " needs a value");
      value = argv[++i];
    }
    // One value each: a second one would silently win over the first. A flag
    // given twice says the same thing twice.
    if (spec->takesValue && values_.count(spec->name))
      UsageError("option " + shown.substr(0, shown.find('=')) + " is given twice ('" + values_[spec->name] +
                 "' and '" + value + "'); give it once");
    values_[spec->name] = value;
  }
}

std::optional<std::string> Options::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

int ParseInt(const std::string& option, const std::string& text, int min, int max) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < min || v > max)
    UsageError("--" + option + ": '" + text + "' is not a whole number from " + std::to_string(min) + " to " +
               std::to_string(max));
  return static_cast<int>(v);
}

double ParseRate(const std::string& option, const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() && *end == '/') {
    const char* denominatorText = end + 1;
    const double d = std::strtod(denominatorText, &end);
    v = d > 0 ? v / d : -1;
    if (end == denominatorText) v = -1;
  }
  if (text.empty() || *end || !std::isfinite(v) || v < 1 || v > 240)
    UsageError("--" + option + ": '" + text + "' is not a frame rate from 1 to 240 (30, 29.97, 30000/1001)");
  return v;
}

void ParsePair(const std::string& option, const std::string& text, char separator, int* a, int* b) {
  const size_t at = text.find(separator);
  if (at == std::string::npos)
    UsageError("--" + option + ": '" + text + "' is not of the form A" + separator + "B");
  *a = ParseInt(option, text.substr(0, at), 1, 65535);
  *b = ParseInt(option, text.substr(at + 1), 1, 65535);
}

std::string FromWide(const char16_t* text, int length) {
  if (!text) return "";
  if (length < 0) {
    length = 0;
    while (text[length]) ++length;
  }
  if (length == 0) return "";
  const auto* wide = reinterpret_cast<const WCHAR*>(text);
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "?";
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), bytes, nullptr, nullptr);
  return out;
}

bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t length = 0;
    char32_t cp = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, cp = c & 0x07, least = 0x10000;
    } else {
      return false;  // a continuation byte first, or a byte no sequence starts with
    }
    if (n - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are no characters.
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

std::u16string ToWide(const std::string& text) {
  const int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return u"";
  std::u16string out(static_cast<size_t>(chars), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, reinterpret_cast<WCHAR*>(out.data()), chars);
  out.resize(static_cast<size_t>(chars - 1));
  return out;
}

std::string HResultText(int32_t hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// ---- JSON ------------------------------------------------------------------------

std::string Json::Quote(const std::string& value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

void Json::key(const char* name) {
  if (!first_.empty()) {
    if (!first_.back()) out_ += ",";
    first_.back() = false;
    out_ += "\n" + std::string(2 * first_.size(), ' ');
  }
  if (name) out_ += Quote(name) + ": ";
}

Json& Json::beginObject(const char* name) {
  key(name);
  out_ += "{";
  first_.push_back(true);
  return *this;
}

Json& Json::endObject() {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) out_ += "\n" + std::string(2 * first_.size(), ' ');
  out_ += "}";
  return *this;
}

Json& Json::beginArray(const char* name) {
  key(name);
  out_ += "[";
  first_.push_back(true);
  return *this;
}

Json& Json::endArray() {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) out_ += "\n" + std::string(2 * first_.size(), ' ');
  out_ += "]";
  return *this;
}

Json& Json::string(const char* name, const std::string& value) {
  key(name);
  out_ += Quote(value);
  return *this;
}

Json& Json::number(const char* name, double value, int digits) {
  key(name);
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, std::isfinite(value) ? value : 0.0);
  out_ += text;
  return *this;
}

Json& Json::integer(const char* name, long long value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

Json& Json::unsignedInteger(const char* name, unsigned long long value) {
  key(name);
  out_ += std::to_string(value);
  return *this;
}

Json& Json::boolean(const char* name, bool value) {
  key(name);
  out_ += value ? "true" : "false";
  return *this;
}

Json& Json::null(const char* name) {
  key(name);
  out_ += "null";
  return *this;
}

}  // namespace cli
