// The fake runtime itself: its audit must catch what the library's tests rely
// on it to catch, and its scripted failures must hit exactly the call named.
#include "fake_fixture.h"

#include "platform/com_ptr.h"
#include "platform/runtime_seam.h"

namespace {

class FakeRuntime : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override {
    fake::Reset();
    fake::Uninstall();
  }
};

TEST_F(FakeRuntime, AuditCountsLeaksAndOverReleases) {
  IWMWriter* writer = nullptr;
  ASSERT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
  EXPECT_EQ(fake::LiveObjectCount(), 1);
  EXPECT_EQ(writer->Release(), 0u);
  EXPECT_EQ(fake::LiveObjectCount(), 0);
  EXPECT_EQ(fake::AuditText().find("too often"), std::string::npos);
  writer->Release();  // the registry keeps the memory, so this is only counted
  EXPECT_NE(fake::AuditText().find("too often"), std::string::npos);
}

TEST_F(FakeRuntime, WriterReleasesTheProfileAndSinksItHolds) {
  fake::script().systemProfiles = {fake::AudioVideoProfile(u"AV")};
  {
    wm::ComPtr<IWMProfileManager> manager;
    ASSERT_EQ(WMCreateProfileManager(manager.put()), S_OK);
    wm::ComPtr<IWMProfile> profile;
    ASSERT_EQ(manager->LoadSystemProfile(0, profile.put()), S_OK);
    wm::ComPtr<IWMWriter> writer;
    ASSERT_EQ(WMCreateWriter(nullptr, writer.put()), S_OK);
    ASSERT_EQ(writer->SetProfile(profile.get()), S_OK);
    DWORD inputs = 0;
    ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
    EXPECT_EQ(inputs, 2u);
    wm::ComPtr<IWMWriterAdvanced> advanced;
    ASSERT_EQ(writer.queryTo(advanced), S_OK);
    wm::ComPtr<IWMWriterSink> sink;
    ASSERT_EQ(advanced->GetSink(0, sink.put()), S_OK);
    wm::ComPtr<IWMWriterFileSink3> fileSink;
    ASSERT_EQ(sink.queryTo(fileSink), S_OK);
  }
  EXPECT_EQ(fake::LiveObjectCount(), 0) << fake::AuditText();
  fake::ExpectAllReleased();
}

TEST_F(FakeRuntime, ScriptedFailureHitsTheNamedCallOnly) {
  fake::FailCall(fake::Fn::IWMWriter_BeginWriting, E_OUTOFMEMORY, 2);
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, writer.put()), S_OK);
  EXPECT_EQ(writer->BeginWriting(), S_OK);
  EXPECT_EQ(writer->BeginWriting(), E_OUTOFMEMORY);
  EXPECT_EQ(writer->BeginWriting(), S_OK);
  ASSERT_TRUE(fake::FailedCall().has_value());
  EXPECT_EQ(fake::FailedCall()->method, fake::Fn::IWMWriter_BeginWriting);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_BeginWriting), 3);
}

TEST_F(FakeRuntime, NthFailableCallFailsWhateverItIs) {
  fake::FailNthCall(2, E_ABORT);
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, writer.put()), S_OK);
  wm::ComPtr<IWMHeaderInfo> info;
  EXPECT_EQ(writer.queryTo(info), E_ABORT);
  EXPECT_EQ(fake::FailedCall()->method, fake::Fn::IWMWriter_QueryInterface_IWMHeaderInfo);
}

TEST_F(FakeRuntime, SinkThatIsNoFileSinkRefusesTheQuery) {
  fake::script().sinkIsFileSink3 = false;
  wm::ComPtr<IWMWriter> writer;
  ASSERT_EQ(WMCreateWriter(nullptr, writer.put()), S_OK);
  wm::ComPtr<IWMWriterAdvanced> advanced;
  ASSERT_EQ(writer.queryTo(advanced), S_OK);
  wm::ComPtr<IWMWriterSink> sink;
  ASSERT_EQ(advanced->GetSink(0, sink.put()), S_OK);
  wm::ComPtr<IWMWriterFileSink3> fileSink;
  EXPECT_EQ(sink.queryTo(fileSink), E_NOINTERFACE);
}

}  // namespace
