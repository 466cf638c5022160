// The output of `record`, checked before the save opens anything for
// writing: a refusal leaves every file as it was.
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

namespace {

// Why a path cannot be written, in the words the user knows from errno.
std::string WriteCause(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "read-only file system";
    case ENOENT:
    case ENOTDIR:
      return "no such folder";
    default:
      return std::strerror(error);
  }
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The input a path names: standard input for "-", so `--video - < out.wmv`
// is caught as well.
bool StatInput(const std::string& input, struct stat* info) {
  return input == "-" ? fstat(STDIN_FILENO, info) == 0 : stat(input.c_str(), info) == 0;
}

}  // namespace

void CheckOutputFile(const std::string& output, const std::vector<std::string>& inputs, bool overwrite) {
  if (output.empty()) UsageError("no output file: give -o OUT");
  // The header and the index are written back over the file's start when
  // the save ends, which a pipe cannot take.
  if (output == "-" || output.compare(0, 5, "pipe:") == 0)
    UsageError("-o " + output + ": the output must be a seekable file (its header and index are written back "
               "when the save ends), so it cannot go to standard output or a pipe; give a file name");
  if (output.size() >= ASFSAVE_TEXT_FIELD)
    UsageError("the output path is " + std::to_string(output.size()) +
               " bytes long; the library takes paths of at most 259 bytes");

  const std::string folder = FolderOf(output);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw CliError("cannot write '" + output + "': no such folder (the output folder '" + folder +
                     "' does not exist)");
    throw CliError("cannot write '" + output + "': " + WriteCause(errno) + " (the output folder '" + folder + "')");
  }
  if (!S_ISDIR(info.st_mode))
    throw CliError("cannot write '" + output + "': no such folder ('" + folder + "' is not a folder)");

  if (stat(output.c_str(), &info) == 0) {
    for (const std::string& input : inputs) {
      struct stat in {};
      if (StatInput(input, &in) && SameFile(in, info))
        throw CliError("the output '" + output + "' is the input '" + input +
                       "' (the same file): saving would destroy the input; give another output");
    }
    // Devices are written as they are; a folder, a pipe or a socket cannot
    // hold a file whose start is written back at the end.
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISBLK(info.st_mode))
      throw CliError("cannot write '" + output + "': not a regular file (it is " + KindOf(info.st_mode) + ")");
    if (!overwrite)
      throw CliError("the output '" + output + "' already exists; give -y to replace it, or another name");
    if (access(output.c_str(), W_OK) != 0) throw CliError("cannot replace '" + output + "': " + WriteCause(errno));
  } else if (errno != ENOENT) {
    throw CliError("cannot write '" + output + "': " + WriteCause(errno));
  } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
    throw CliError("cannot create '" + output + "': " + WriteCause(errno) + " (in the folder '" + folder + "')");
  }
}

}  // namespace cli
