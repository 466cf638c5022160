// The asfsave command-line tool: what its subcommands share. Every failure
// ends up as one CliError with a message naming the step; main() prints it
// to stderr and exits with a non-zero status.
#pragma once

#include "asfsave.h"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A failure the user is told about; usage errors exit 2, the others 1.
class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

[[noreturn]] inline void UsageError(const std::string& message) { throw CliError(message, 2); }

// ---- options -----------------------------------------------------------------
// Long options as "--name value", "--name=value" or "-name value", flags
// without a value, and positional arguments, in the way of the field's tools.
class Options {
 public:
  struct Spec {
    const char* name;   // without the dashes
    bool takesValue;
    char shortName = 0;  // a one-letter alias ("-o")
  };
  // Parses argv[first..argc); an unknown option, a missing value and an option
  // with a value given twice are usage errors. "--help"/"-h" are always known.
  Options(int argc, char** argv, int first, const std::vector<Spec>& specs);

  bool has(const std::string& name) const { return values_.count(name) != 0; }
  std::optional<std::string> get(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }
  bool help() const { return has("help"); }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Parsers of option values; each refuses malformed text with a usage error
// that names the option.
int ParseInt(const std::string& option, const std::string& text, int min, int max);
double ParseRate(const std::string& option, const std::string& text);  // "30", "29.97", "30000/1001"
void ParsePair(const std::string& option, const std::string& text, char separator, int* a, int* b);

// ---- text ----------------------------------------------------------------------
// Wide text of the runtime to the system code page (UTF-8 here), through the
// same conversion the library uses.
// `length` in characters, or -1 for text that ends in a NUL character.
std::string FromWide(const char16_t* text, int length = -1);
std::u16string ToWide(const std::string& text);
// Whether `text` is well-formed UTF-8 (no stray or missing continuation bytes,
// overlong forms, surrogates or values past U+10FFFF). The conversion above
// turns malformed bytes into replacement characters instead of failing.
bool IsUtf8(const std::string& text);
std::string HResultText(int32_t hr);  // "0x80070002"

// ---- JSON ------------------------------------------------------------------------
// A small writer of pretty-printed JSON: objects and arrays nest by calls.
class Json {
 public:
  Json& beginObject(const char* key = nullptr);
  Json& endObject();
  Json& beginArray(const char* key = nullptr);
  Json& endArray();
  Json& string(const char* key, const std::string& value);
  // `digits`: significant digits; a length in seconds wants more than a rate.
  Json& number(const char* key, double value, int digits = 6);
  Json& integer(const char* key, long long value);
  Json& unsignedInteger(const char* key, unsigned long long value);
  Json& boolean(const char* key, bool value);
  Json& null(const char* key);
  std::string text() const { return out_ + "\n"; }

  static std::string Quote(const std::string& value);

 private:
  void key(const char* name);
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
};

// What the runtime's metadata editor reads of a file the tool saved: whether
// it is finished (its "Broadcast" attribute, set while the file is written,
// is cleared when writing ends) and whether it is indexed ("Seekable", which
// only a written index sets). `unfinished` is empty for a finished file,
// otherwise what was found; `seconds` is its Duration attribute (-1 when it
// has none).
struct FinishedFile {
  std::string unfinished;
  bool indexed = false;
  double seconds = -1;
};
FinishedFile CheckFinishedFile(const std::string& path);

// ---- the output of record ------------------------------------------------------------
// Refuses, before anything is opened for writing, an output that is one of
// the inputs (the same device and inode, through links; "-" is standard
// input), "-" or a pipe, an existing file without `overwrite`, and a path that
// cannot be written, naming the cause.
void CheckOutputFile(const std::string& output, const std::vector<std::string>& inputs, bool overwrite);
// The folder a file is created in: "." for a bare name, "/" for a file at
// the root.
std::string FolderOf(const std::string& path);

// ---- subcommands ------------------------------------------------------------------
int RunProfiles(int argc, char** argv);
int RunRecord(int argc, char** argv);
int RunInfo(int argc, char** argv);

}  // namespace cli
