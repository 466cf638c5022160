// Every system profile of the built-in catalogue written through the writer
// with the inputs' own starting types, and read back by ffprobe with its
// streams, codecs and picture counts.
#include "writer_support.h"

#include "interop_util.h"
#include "runtime/runtime_factories.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace writer_test;

namespace {

struct Input {
  bool video = false;
  size_t bytes = 0;         // of one picture, or of one second of sound
  int64_t frameTime = 0;    // pictures
  int width = 0, height = 0;
};

Input DescribeInput(IWMWriter* writer, DWORD index) {
  InputFormat format;
  EXPECT_TRUE(ReadInputFormat(writer, index, format));
  Input in;
  in.video = format.video;
  in.width = format.width;
  in.height = format.height;
  in.frameTime = format.frameTime;
  in.bytes = format.video ? format.imageBytes : format.wave.nAvgBytesPerSec;
  return in;
}

TEST(WriterSystemProfiles, EverySystemProfileIsWrittenAndRead) {
  wm::ComPtr<IWMProfileManager> manager = SystemProfileManager();
  ASSERT_TRUE(manager);
  DWORD count = 0;
  ASSERT_EQ(manager->GetSystemProfileCount(&count), S_OK);
  ASSERT_GT(count, 0u);
  const std::string dir = interop::TempDir("writer-system");
  for (DWORD p = 0; p < count; ++p) {
    SCOPED_TRACE("system profile " + std::to_string(p));
    wm::ComPtr<IWMProfile> profile;
    ASSERT_EQ(manager->LoadSystemProfile(p, profile.put()), S_OK);
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(rt::CreateWriter(nullptr, writer.put()), S_OK);
    ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
    DWORD inputs = 0;
    ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
    std::vector<Input> described;
    for (DWORD i = 0; i < inputs; ++i) described.push_back(DescribeInput(writer.get(), i));
    const std::string file = dir + "/profile" + std::to_string(p) + ".asf";
    const std::u16string name = Wide(file);
    ASSERT_EQ(writer->SetOutputFilename(reinterpret_cast<const WCHAR*>(name.c_str())), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    // Half a second: a tenth of a second of sound at a time, pictures in between.
    int pictures = 0;
    for (int step = 0; step < 5; ++step) {
      for (DWORD i = 0; i < inputs; ++i) {
        const Input& in = described[i];
        if (in.video) {
          for (; pictures * in.frameTime < (step + 1) * 1000000LL; ++pictures)
            ASSERT_EQ(WriteBytes(writer.get(), i, PatternFrame(Layout::kRgb24, in.width, in.height, pictures),
                                 pictures * in.frameTime),
                      S_OK);
        } else {
          ASSERT_EQ(WriteBytes(writer.get(), i, std::vector<uint8_t>(in.bytes / 10 & ~size_t{3}, 0), step * 1000000LL),
                    S_OK);
        }
      }
    }
    ASSERT_EQ(writer->EndWriting(), S_OK);

    // The file lists pictures first and sound last, each kind in the
    // profile's order.
    auto streams = interop::ProbeStreams(file);
    ASSERT_EQ(streams.size(), described.size());
    std::vector<const Input*> expected;
    for (bool video : {true, false})
      for (const Input& in : described)
        if (in.video == video) expected.push_back(&in);
    for (size_t i = 0; i < streams.size(); ++i) {
      const Input& in = *expected[i];
      EXPECT_EQ(streams[i]["codec_type"], in.video ? "video" : "audio");
      if (in.video) {
        EXPECT_EQ(streams[i]["width"], std::to_string(in.width));
        EXPECT_EQ(streams[i]["nb_read_frames"], std::to_string(pictures));
      } else {
        EXPECT_NE(streams[i]["codec_name"].find("wmav"), std::string::npos);
      }
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
