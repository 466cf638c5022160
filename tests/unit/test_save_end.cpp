// Ending saves and indexing the finished file through the fake runtime; the
// indexing's status sink on its own.
#include "save_test_fixture.h"

#include "save/status_sink.h"
#include "platform/win_calls.h"

#include <map>

namespace {

class EndTest : public SaveTest {
 protected:
  void SetUp() override {
    SaveTest::SetUp();
    LoadCatalogue();
  }
  // The indexer's own thread may still hold the sink for a moment after it
  // signalled the end: the sinks are counted once its threads are joined.
  void TearDown() override {
    SaveTest::TearDown();
    EXPECT_EQ(asf_test::LiveStatusSinks(), 0);
  }
  AsfSaver* Start() {
    AsfSaver* save = SaveAsfStart2("dir/out.wmv", 0, audio.get(), video.get(), 0);
    EXPECT_NE(save, nullptr);
    fake::ClearCalls();
    return save;
  }
};

TEST_F(EndTest, EndsWritingReleasesEverythingThenIndexesTheClosedFile) {
  AsfSaver* save = Start();
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  EXPECT_TRUE(fake::LastWriter().ended);
  std::vector<fake::Call> indexing = fake::CallsOf(fake::Fn::IWMIndexer_StartIndexing);
  ASSERT_EQ(indexing.size(), 1u);
  EXPECT_EQ(indexing[0].text, u"dir/out.wmv");
  EXPECT_EQ(indexing[0].args[0], 0);  // no writer left: the file is closed
  EXPECT_NE(indexing[0].object, nullptr);
  std::vector<fake::Fn> names = fake::CallNames();
  EXPECT_EQ(names.front(), fake::Fn::IWMWriter_EndWriting);
  EXPECT_EQ(fake::LiveObjectCount(), 0) << fake::AuditText();
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(EndTest, ASinkThatIndexesByItselfMeansNoIndexer) {
  fake::script().autoIndexing = TRUE;
  AsfSaver* save = Start();
  ASSERT_EQ(Saver(save)->IsAutoIndexing(), 1);
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateIndexer), 0);
  EXPECT_EQ(fake::CallCount(fake::Fn::IWMWriter_EndWriting), 1);

  // Without the indexing, a writer that fails to end is all the end can say.
  save = Start();
  fake::FailCall(fake::Fn::IWMWriter_EndWriting, kInjected);
  EXPECT_EQ(SaveAsfEnd2(save), 0);
  EXPECT_EQ(GetFailCode(), -21);
  EXPECT_EQ(fake::CallCount(fake::Fn::WMCreateIndexer), 0);
  EXPECT_EQ(fake::LiveObjectCount(), 0) << fake::AuditText();
}

TEST_F(EndTest, FailuresOfTheEndAndItsIndexing) {
  struct Case {
    const char* label;
    std::optional<fake::Fn> failing;  // runtime call that fails, or none
    void (*platform)();   // platform, library or indexer failure to arrange, or null
    int code;
    int result;
    bool indexed;
  } cases[] = {
      // The file is not complete: the host hears of it, and the indexer still
      // gets what the file allows.
      {"EndWriting fails", fake::Fn::IWMWriter_EndWriting, nullptr, -21, 0, true},
      // The file is complete and keeps all of its media without the index.
      {"the indexing reports a failure", std::nullopt, [] { fake::script().indexerStatusHr = kInjected; }, -20,
       1, true},
      {"WMCreateIndexer fails", fake::Fn::WMCreateIndexer, nullptr, -18, 1, false},
      {"no event", std::nullopt, [] { wm::platform_test::SetCreateEventFails(true); }, -19, 1, false},
      {"no memory for the sink", std::nullopt, [] { asf_test::FailNextStatusSinkAllocation(); }, -13, 1, false},
      {"file name does not convert", std::nullopt, [] { wm::platform_test::FailTextConversionAfter(0); }, -11, 0,
       false},
      {"StartIndexing fails", fake::Fn::IWMIndexer_StartIndexing, nullptr, -20, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    asf_test::ResetLibraryState();
    fake::Reset();
    LoadCatalogue();
    ASSERT_EQ(SaveAsfStart("dir/out.wmv", 0, audio.get(), video.get()), 1);
    fake::ClearCalls();
    if (c.failing) fake::FailCall(*c.failing, kInjected);
    if (c.platform) c.platform();
    EXPECT_EQ(SaveAsfEnd(), c.result);
    wm::platform_test::SetCreateEventFails(false);
    EXPECT_EQ(GetFailCode(), c.code);
    EXPECT_EQ(DefaultSave(), nullptr);  // the save is gone in every case
    EXPECT_EQ(fake::IndexerStatusesSent() > 0, c.indexed);
    EXPECT_EQ(asf_test::LiveStatusSinks(), 0);
    fake::ExpectAllReleased();
    // And a new default save can start.
    ASSERT_EQ(SaveAsfStart("next.wmv", 0, audio.get(), video.get()), 1);
    EXPECT_EQ(SaveAsfEnd(), 1);
  }
}

TEST_F(EndTest, FaultSweepOfTheEnd) {
  const std::map<fake::Fn, int> codes = {
      {fake::Fn::IWMWriter_EndWriting, -21},
      {fake::Fn::WMCreateIndexer, -18},
      {fake::Fn::IWMIndexer_StartIndexing, -20}};
  AsfSaver* save = nullptr;
  int result = -1;
  SweepFaults([&] {
                LoadCatalogue();
                save = SaveAsfStart2("out.wmv", 0, audio.get(), video.get(), 0);
                ASSERT_NE(save, nullptr);
              },
              [&] { result = SaveAsfEnd2(save); },
              [&](const fake::Call& failed) {
                auto code = codes.find(failed.method);
                EXPECT_EQ(GetFailCode(), code == codes.end() ? 0 : code->second);
                // Only a writer that failed to end leaves the file incomplete.
                EXPECT_EQ(result, failed.method == fake::Fn::IWMWriter_EndWriting ? 0 : 1);
                EXPECT_EQ(Saver(save), nullptr);  // ended in every case
              });
}

TEST_F(EndTest, AnEarlierCodeStays) {
  RecordFailCode(-3);
  AsfSaver* save = Start();
  fake::FailCall(fake::Fn::IWMWriter_EndWriting, kInjected);
  EXPECT_EQ(SaveAsfEnd2(save), 0);
  EXPECT_EQ(GetFailCode(), -3);
}

TEST_F(EndTest, NoSaveToEnd) {
  EXPECT_EQ(SaveAsfEnd2(nullptr), 0);
  EXPECT_EQ(SaveAsfEnd(), 0);
  EXPECT_EQ(fake::CallNames().size(), 0u);
  EXPECT_EQ(GetFailCode(), 0);
}

TEST_F(EndTest, WaitsForTheIndexerReportingFromItsOwnThread) {
  fake::script().indexerOnThread = true;
  fake::script().indexerDelayMs = 30;
  fake::script().indexerStatusHr = kInjected;  // an indexing that fails still ends the wait
  AsfSaver* save = Start();
  EXPECT_EQ(SaveAsfEnd2(save), 1);
  // Counted before each report: all three, WMT_CLOSED included, were on
  // their way when the end returned.
  EXPECT_EQ(fake::IndexerStatusesSent(), 3);
  // The failure that came with WMT_CLOSED is recorded.
  EXPECT_EQ(GetFailCode(), -20);
}

// ---- the save object's release ------------------------------------------------

TEST_F(EndTest, ReleaseGoesAudioInputVideoInputWriterAndOnlyOnce) {
  std::unique_ptr<AsfSaver> saver = OpenedSaver();
  const void* audioProps = dynamic_cast<const void*>(saver->AudioInputProps());
  const void* videoProps = dynamic_cast<const void*>(saver->VideoInputProps());
  const void* writer = dynamic_cast<const void*>(saver->Writer());
  size_t before = fake::FinalReleases().size();
  EXPECT_EQ(saver->ReleaseRuntimeObjects(), S_OK);
  std::vector<const void*> released = fake::FinalReleases();
  ASSERT_GE(released.size(), before + 3);
  EXPECT_EQ(released[before], audioProps);
  EXPECT_EQ(released[before + 1], videoProps);
  EXPECT_EQ(released[before + 2], writer);
  EXPECT_FALSE(saver->Writer() || saver->AudioInputProps() || saver->VideoInputProps());
  EXPECT_FALSE(saver->AudioFormat() || saver->VideoFormat());
  EXPECT_EQ(saver->AudioType().pbFormat, nullptr);

  size_t after = released.size();
  EXPECT_EQ(saver->ReleaseRuntimeObjects(), S_OK);  // finds nothing to do
  EXPECT_EQ(fake::FinalReleases().size(), after);
  saver.reset();
  EXPECT_EQ(fake::FinalReleases().size(), after);
}

TEST_F(EndTest, AFreshSaverDestroyedAtOnceCallsNothing) {
  const int objects = fake::CreatedObjectCount();
  {
    AsfSaver saver;
    EXPECT_EQ(saver.VideoDesc().size, 40u);
    EXPECT_EQ(saver.AudioDesc().size, 36u);
    EXPECT_EQ(saver.IsAutoIndexing(), 0);
  }
  EXPECT_EQ(fake::CallNames().size(), 0u);
  EXPECT_EQ(fake::CreatedObjectCount(), objects);
}

// ---- the status sink ------------------------------------------------------------

class StatusSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    sink = AsfStatusSink::Create(event);  // now owns the event
    ASSERT_NE(sink, nullptr);
  }
  void TearDown() override {
    if (sink) {
      EXPECT_EQ(sink->Release(), 0u);
    }
    EXPECT_EQ(asf_test::LiveStatusSinks(), 0);
  }
  bool Signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

  HANDLE event = nullptr;
  AsfStatusSink* sink = nullptr;
};

TEST_F(StatusSinkTest, OnlyClosedSignalsTheEventWhateverItsResult) {
  const WMT_STATUS others[] = {WMT_STARTED, WMT_INDEX_PROGRESS, WMT_ERROR, WMT_EOF, WMT_STOPPED};
  for (WMT_STATUS status : others) {
    EXPECT_EQ(sink->OnStatus(status, E_ABORT, WMT_TYPE_DWORD, nullptr, sink->Context()), S_OK);
    EXPECT_FALSE(Signalled()) << status;
  }
  EXPECT_EQ(sink->ClosedResult(), S_OK);  // only the result of the end is kept
  EXPECT_EQ(sink->OnStatus(WMT_CLOSED, E_FAIL, WMT_TYPE_DWORD, nullptr, sink->Context()), S_OK);
  EXPECT_TRUE(Signalled());
  EXPECT_EQ(sink->ClosedResult(), E_FAIL);
}

TEST_F(StatusSinkTest, QueryInterface) {
  IUnknown* unknown = nullptr;
  EXPECT_EQ(sink->QueryInterface(wm::IID_IWMStatusCallback, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(sink));
  EXPECT_EQ(sink->Release(), 1u);  // the query added exactly one
  EXPECT_EQ(sink->QueryInterface(wm::IidUnknown(), reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(sink->Release(), 1u);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(sink->QueryInterface(wm::IID_IWMIndexer, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(sink->QueryInterface(wm::IID_IWMStatusCallback, nullptr), E_POINTER);
  EXPECT_EQ(sink->AddRef(), 2u);
  EXPECT_EQ(sink->Release(), 1u);
}

TEST_F(StatusSinkTest, ReleaseOfTheLastReferenceDeletesIt) {
  EXPECT_EQ(asf_test::LiveStatusSinks(), 1);
  EXPECT_EQ(sink->Release(), 0u);
  sink = nullptr;
  EXPECT_EQ(asf_test::LiveStatusSinks(), 0);
}

}  // namespace
