// The one map from the system's file errors to results, and the file
// primitive's create mode as the writer uses it: the same failure gives the
// same result in the writer, the reader and the indexer.
#include "platform/file_errors.h"
#include "platform/random_access_file.h"

#include "interop_util.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

TEST(FileErrors, ErrnoValuesMapToOneResultEach) {
  struct Case {
    int error;
    HRESULT expected;
  };
  const Case cases[] = {
      {ENOSPC, WM_E_DISK_FULL},       {EDQUOT, WM_E_DISK_FULL},      {EFBIG, WM_E_DISK_FULL},
      {EACCES, E_ACCESSDENIED},       {EPERM, E_ACCESSDENIED},       {EROFS, E_ACCESSDENIED},
      {EISDIR, E_ACCESSDENIED},       {ENOENT, WM_E_FILE_NOT_FOUND}, {ENOTDIR, WM_E_PATH_NOT_FOUND},
      {ENOMEM, E_OUTOFMEMORY},        {EIO, WM_E_WRITE_FAULT},       {0, WM_E_WRITE_FAULT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wm::FromErrno(c.error, WM_E_WRITE_FAULT), c.expected) << "errno " << c.error;
  }
  // What has no meaning of its own is the call's own failure.
  EXPECT_EQ(wm::FromErrno(EIO, WM_E_READ_FAULT), WM_E_READ_FAULT);
}

TEST(FileErrors, WindowsErrorsMapToOneResultEach) {
  struct Case {
    uint32_t error;
    HRESULT expected;
  };
  const Case cases[] = {
      {112, WM_E_DISK_FULL},                    // ERROR_DISK_FULL
      {39, WM_E_DISK_FULL},                     // ERROR_HANDLE_DISK_FULL
      {2, WM_E_FILE_NOT_FOUND},                 // ERROR_FILE_NOT_FOUND
      {3, WM_E_PATH_NOT_FOUND},                 // ERROR_PATH_NOT_FOUND
      {5, E_ACCESSDENIED},                      // ERROR_ACCESS_DENIED
      {32, static_cast<HRESULT>(0x80070020)},   // ERROR_SHARING_VIOLATION: the system's own result
      {0, WM_E_WRITE_FAULT},                    // no error given: the call's own failure
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wm::FromWindowsError(c.error, WM_E_WRITE_FAULT), c.expected) << "error " << c.error;
  }
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

HRESULT Create(const std::string& path, bool* created = nullptr) {
  wm::RandomAccessFile file;
  const std::u16string name = Wide(path);
  return file.Open(reinterpret_cast<const WCHAR*>(name.c_str()), wm::RandomAccessFile::Mode::kCreate,
                   wm::RandomAccessFile::Access::kRandom, created);
}

// A name the writer cannot use fails at once with the map's result and
// leaves nothing behind; a file that is there is emptied, and only a file
// the open made counts as created.
TEST(FileErrors, CreateModeRefusesWhatIsNoFileAndEmptiesWhatIs) {
  const std::string dir = interop::TempDir("file-create");
  std::ofstream(dir + "/plain") << "not a folder";
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a missing folder", dir + "/missing/out.wmv", WM_E_FILE_NOT_FOUND},
      {"a file as a folder", dir + "/plain/out.wmv", WM_E_PATH_NOT_FOUND},
      {"a folder", dir, E_ACCESSDENIED},
      {"a FIFO nobody reads", dir + "/fifo", E_ACCESSDENIED},
  };
  for (const Case& c : cases) {
    bool created = true;
    EXPECT_EQ(Create(c.path, &created), c.expected) << c.name;
    EXPECT_FALSE(created) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));

  bool created = false;
  EXPECT_EQ(Create(dir + "/new.wmv", &created), S_OK);
  EXPECT_TRUE(created);
  std::ofstream(dir + "/old.wmv") << std::string(5000, 'x');
  EXPECT_EQ(Create(dir + "/old.wmv", &created), S_OK);
  EXPECT_FALSE(created);
  EXPECT_EQ(std::filesystem::file_size(dir + "/old.wmv"), 0u);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
