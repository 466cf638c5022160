// The ffmpeg command line's rule: an input option binds to the next input.
#include "input_args.h"

#include "time_syntax.h"

namespace cli {
namespace {

struct InputOption {
  const char* name;  // as written
  InputSpec::Takes takes;
};

constexpr InputOption kInputs[] = {{"-i", InputSpec::Takes::kAny},
                                   {"--input", InputSpec::Takes::kAny},
                                   {"--video", InputSpec::Takes::kVideo},
                                   {"--audio", InputSpec::Takes::kAudio}};

bool IsInputOption(const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  for (const InputOption& o : kInputs)
    if (name == o.name) return true;
  return name == "-f" || name == "-ss" || name == "--no-autorotate";
}

// The options gathered for the input that has not come yet.
struct Pending {
  InputSpec spec;
  bool format = false, start = false, noAutorotate = false;
  // An input option binds to one input: a second one would silently win over
  // the first. Whether it was for an input or after the last one is known
  // only at the next input or at the end.
  std::string givenTwice;
  void Given(bool already, const std::string& option) {
    if (already && givenTwice.empty()) givenTwice = option;
  }
};

}  // namespace

InputArgs SplitInputArgs(int argc, char** argv, int first, const std::vector<Options::Spec>& specs) {
  auto findSpec = [&](const std::string& arg) -> const Options::Spec* {
    for (const Options::Spec& s : specs) {
      if (arg.size() == 2 && arg[0] == '-' && s.shortName == arg[1]) return &s;
      const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(2) : arg.substr(1);
      if (name == s.name) return &s;
    }
    return nullptr;
  };
  InputArgs out;
  Pending pending;
  auto valueOf = [&](int* i, const std::string& option, const std::string* inlineValue) {
    if (inlineValue) return *inlineValue;
    if (*i + 1 >= argc) UsageError("option " + option + " needs a value");
    return std::string(argv[++*i]);
  };
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      for (; i < argc; ++i) out.rest.push_back(argv[i]);
      break;
    }
    const size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const std::string inlineText = eq == std::string::npos ? "" : arg.substr(eq + 1);
    const std::string* inlineValue = eq == std::string::npos ? nullptr : &inlineText;
    const InputOption* input = nullptr;
    for (const InputOption& o : kInputs)
      if (name == o.name) input = &o;
    if (input) {
      if (!pending.givenTwice.empty())
        UsageError(pending.givenTwice + " is given twice for one input; give it once before its " + name);
      InputSpec spec = pending.spec;
      spec.path = valueOf(&i, name, inlineValue);
      spec.takes = input->takes;
      spec.option = name;
      out.inputs.push_back(spec);
      pending = Pending{};
    } else if (name == "-f") {
      pending.Given(pending.format, name);
      pending.spec.format = valueOf(&i, name, nullptr);
      pending.format = true;
    } else if (name == "-ss") {
      pending.Given(pending.start, name);
      pending.spec.startUs = ParseTimeOption("-ss", valueOf(&i, name, nullptr), true);
      pending.start = true;
    } else if (name == "--no-autorotate") {
      if (inlineValue) UsageError("option --no-autorotate takes no value");
      pending.spec.autorotate = false;
      pending.noAutorotate = true;
    } else if (const Options::Spec* spec = arg.size() > 1 && arg[0] == '-' ? findSpec(name) : nullptr) {
      out.rest.push_back(arg);
      if (spec->takesValue && !inlineValue && i + 1 < argc) out.rest.push_back(argv[++i]);
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && !(i + 1 < argc && IsInputOption(argv[i + 1]))) {
      // An option of the format or device of the input that follows; one
      // that no input takes is refused when that input is opened. (A flag
      // of the command itself followed by an input is left to the command.)
      const std::string value = valueOf(&i, arg, nullptr);
      for (const auto& option : pending.spec.demuxerOptions) pending.Given(option.first == arg.substr(1), arg);
      pending.spec.demuxerOptions.emplace_back(arg.substr(1), value);
    } else {
      out.rest.push_back(arg);
    }
  }
  if (pending.format || !pending.spec.demuxerOptions.empty())
    UsageError((pending.format ? std::string("-f") : "-" + pending.spec.demuxerOptions[0].first) +
               " is an option of the input that follows it, and no input follows (give it before its -i)");
  if (!pending.givenTwice.empty())
    UsageError(pending.givenTwice + " is given twice after the last input; give it once");
  // After the last input, -ss and --no-autorotate are the whole save's.
  for (InputSpec& spec : out.inputs) {
    if (pending.start) spec.startUs += pending.spec.startUs;
    if (pending.noAutorotate) spec.autorotate = false;
  }
  return out;
}

}  // namespace cli
