// AsfGetAttributeFromFile on our files and on files of other producers.
#include "interop_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace interop;

namespace {

std::string SamplesDir() { return ASFSAVE_SAMPLES_DIR; }

AsfContentDesc Read(const std::string& file, int* result) {
  AsfContentDesc desc;
  std::memset(&desc, 0, sizeof desc);
  desc.size = sizeof desc;
  *result = AsfGetAttributeFromFile(file.c_str(), &desc);
  return desc;
}

TEST(ContentRead, FileWrittenByFfmpegDuringTheTest) {
  std::string dir = TempDir("ffmpeg-meta");
  std::string file = dir + "/tagged.wma";
  ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a wmav2 "
                "-metadata title='A title' -metadata author='Somebody' -metadata copyright='(c) 2026' "
                "-metadata comment='Words about it' -metadata rating='5' " + Quote(file)),
            0);
  int ok = 0;
  AsfContentDesc desc = Read(file, &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_STREQ(desc.title, "A title");
  EXPECT_STREQ(desc.author, "Somebody");
  EXPECT_STREQ(desc.copyright, "(c) 2026");
  EXPECT_EQ(desc.size, sizeof desc);

  // A block of 264 bytes takes the title only; the bytes behind it stay.
  AsfContentDesc partial;
  std::memset(&partial, 0x5A, sizeof partial);
  partial.size = 264;
  ASSERT_EQ(AsfGetAttributeFromFile(file.c_str(), &partial), 1);
  EXPECT_STREQ(partial.title, "A title");
  EXPECT_EQ(partial.size, 264u);
  EXPECT_EQ(static_cast<unsigned char>(partial.author[0]), 0x5A);
  std::filesystem::remove_all(dir);
}

// Every shared sample is read without a crash, and where exiftool sees a
// content attribute our reader gives the same text. A file that carries an
// attribute in several header objects (one sample does, on purpose) makes
// exiftool list each: ours must be one of them.
TEST(ContentRead, SamplesOfOtherProducersAgreeWithExiftool) {
  if (!std::filesystem::is_directory(SamplesDir())) GTEST_SKIP() << "no samples at " << SamplesDir();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SamplesDir())) {
    std::string path = entry.path().string();
    std::string ext = entry.path().extension().string();
    if (ext != ".wma" && ext != ".wmv" && ext != ".asf") continue;
    ++files;
    int ok = -1;
    AsfContentDesc desc = Read(path, &ok);
    auto tags = ExifTagValues(path);
    SCOPED_TRACE(path);
    if (ok != 1) {
      EXPECT_TRUE(tags.empty() || !tags.count("Title")) << "exiftool reads a title we could not";
      continue;
    }
    struct Field {
      const char* tag;
      const char* ours;
    } fields[] = {{"Title", desc.title},          {"Author", desc.author},
                  {"Copyright", desc.copyright},  {"Description", desc.description},
                  {"Rating", desc.rating}};
    for (const Field& f : fields) {
      auto it = tags.find(f.tag);
      if (it == tags.end()) continue;
      std::vector<std::string> seen;
      for (const std::string& v : it->second) {
        if (v != "-" && !v.empty()) seen.push_back(v);
      }
      if (seen.empty()) continue;
      EXPECT_THAT(seen, ::testing::Contains(std::string(f.ours))) << f.tag;
    }
  }
  EXPECT_GE(files, 15);
}

TEST(ContentRead, FilesThatAreNotAsfLeaveTheBlockAlone) {
  if (!std::filesystem::is_directory(SamplesDir())) GTEST_SKIP() << "no samples at " << SamplesDir();
  for (const char* name : {"empty_file.wma", "invalid_file.asf"}) {
    AsfContentDesc desc;
    std::memset(&desc, 0x33, sizeof desc);
    desc.size = sizeof desc;
    EXPECT_EQ(AsfGetAttributeFromFile((SamplesDir() + "/" + name).c_str(), &desc), 0) << name;
    EXPECT_EQ(static_cast<unsigned char>(desc.title[0]), 0x33) << name;
  }
}

}  // namespace
