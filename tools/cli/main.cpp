// asfsave: the library's command-line tool.
//
//   asfsave profiles [--json]            the system profiles of both lists
//   asfsave record ... -o OUT            save a file of one's own
//   asfsave info FILE [--json]           what a file holds
#include "cli.h"
#include "log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#ifndef ASFSAVE_VERSION
// Used when the build defines no version of its own; it has to be a string literal, since
// --version prints it with %s.
#define ASFSAVE_VERSION "unknown"
#endif

namespace {

const char kHelp[] =
    "usage: asfsave COMMAND [options]\n"
    "\n"
    "Saves video and sound into Windows Media files (WMV, WMA) through the asfsave\n"
    "library, and reads them back.\n"
    "\n"
    "commands:\n"
    "  profiles   list the system profiles (WMV and WMA lists)\n"
    "  record     save a file from a media file, a Y4M pipe or a WAV file\n"
    "  info       show a file's content description, attributes and streams\n"
    "\n"
    "'asfsave COMMAND --help' tells more. Errors go to standard error; the exit\n"
    "status is 0 only on success (1 for a failure, also when standard output\n"
    "cannot be written; 2 for bad options).\n";

// Turns a command word into an exit status. Exceptions derived from std::exception end here as one
// line on standard error, so main still gets to flush standard output after a failure.
int Run(int argc, char** argv, const char* command) {
  try {
    if (!std::strcmp(command, "profiles")) return cli::RunProfiles(argc, argv);
    if (!std::strcmp(command, "record")) return cli::RunRecord(argc, argv);
    if (!std::strcmp(command, "info")) return cli::RunInfo(argc, argv);
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "-h") || !std::strcmp(command, "help")) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (!std::strcmp(command, "--version")) {
      std::printf("asfsave %s\n", ASFSAVE_VERSION);
      return 0;
    }
    // The temporary string behind c_str() lives until the whole fprintf call is done, so the
    // pointer stays valid. An empty command means no argument, or an empty one.
    std::fprintf(stderr, "asfsave: %s\n\n%s", *command ? ("unknown command '" + std::string(command) + "'").c_str()
                                                        : "no command given", kHelp);
    return 2;
  } catch (const cli::CliError& e) {
    // The level only decides whether the message shows; the status is returned either way, so a
    // quiet run still reports failure to its caller.
    if (cli::Logs(cli::LogLevel::kError)) {
      std::fprintf(stderr, "asfsave %s: %s\n", command, e.what());
      if (e.status() == 2) std::fprintf(stderr, "(asfsave %s --help shows the options)\n", command);
    }
    return e.status();
  } catch (const std::bad_alloc&) {
    if (cli::Logs(cli::LogLevel::kError)) std::fprintf(stderr, "asfsave %s: out of memory\n", command);
  } catch (const std::exception& e) {
    if (cli::Logs(cli::LogLevel::kError)) std::fprintf(stderr, "asfsave %s: %s\n", command, e.what());
  }
  // Reached only from the two handlers above that do not return.
  return 1;
}

// What a command printed is only delivered once standard output takes it:
// a full disk or a closed descriptor shows at the flush or the close.
int FinishStandardOutput(const char* command, int status) {
  // Cleared so that a write error from earlier, which ferror still remembers, is not explained by
  // an unrelated old errno.
  errno = 0;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  // Saved here because fclose may overwrite errno.
  const int flushError = errno;
  // fclose stands first so that it runs even when the flush has failed.
  if (std::fclose(stdout) != 0 || failed) {
    const int error = failed ? flushError : errno;
    if (cli::Logs(cli::LogLevel::kError))
      std::fprintf(stderr, "asfsave %s: writing to standard output failed%s%s\n", command, error ? ": " : "",
                   error ? std::strerror(error) : "");
    // A command's own failure status is kept: 2 stays 2, while 0 becomes 1.
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  cli::SetLogLevel(cli::LogLevel::kInfo);
  const int status = Run(argc, argv, command);
  // Has to come last, as it closes standard output.
  return FinishStandardOutput(command, status);
}
