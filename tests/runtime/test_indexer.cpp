// The indexer: which entries the data gives, the index objects' layout, the
// thread and its reports, and real files indexed in place (seeking with
// ffmpeg, indexing twice, other producers' files, an indexing cut short).
#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_parser.h"
#include "runtime/asf/byte_reader.h"
#include "runtime/asf/header_writer.h"
#include "runtime/asf/index_builder.h"
#include "runtime/asf/index_writer.h"
#include "runtime/reader/index_file.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "runtime/runtime_factories.h"
#include "reader_util.h"
#include "platform/wm_guids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <set>
#include <thread>

using namespace readertest;

namespace {

const WCHAR* W(const std::u16string& s) { return reinterpret_cast<const WCHAR*>(s.c_str()); }

// ---- entries from the data -------------------------------------------------------

asf::Header ParsedHeader(const Bytes& bytes) {
  asf::Header h;
  EXPECT_EQ(asf::ParseHeader(bytes, h), S_OK);
  return h;
}

void Feed(asf::IndexBuilder& builder, uint32_t packetSize, const std::vector<std::vector<Fragment>>& packets) {
  for (size_t i = 0; i < packets.size(); ++i) {
    builder.BeginPacket(static_cast<uint32_t>(i));
    ASSERT_EQ(asf::ParsePacket(MultiplePayloadPacket(packetSize, packets[i]), builder), S_OK) << i;
  }
}

TEST(IndexerEntries, EachSecondPointsAtTheLatestKeyFrameBeforeIt) {
  const asf::Header h = ParsedHeader(HeaderObject({FilePropertiesObject(300), StreamPropertiesObject(2, asf::kAudioMedia),
                                                   StreamPropertiesObject(1, asf::kVideoMedia)}));
  asf::IndexBuilder builder(h);
  ASSERT_TRUE(builder.IndexesVideo());
  // stream, key, object, offset, object size, time (ms), length
  Feed(builder, 300,
       {{{1, true, 0, 0, 300, 100, 150}},                                   // key frame over packets 0..1
        {{1, true, 0, 150, 300, 100, 150}, {2, true, 0, 0, 20, 100, 20}},
        {{1, false, 1, 0, 50, 900, 50}},
        {{1, true, 2, 0, 50, 1500, 50}, {1, false, 3, 0, 50, 2000, 50}},   // key frame at 1.5 s
        {{2, true, 1, 0, 20, 2600, 20}},
        {{1, true, 4, 0, 50, 3000, 50}}});                                  // key frame at exactly 3 s
  asf::IndexSet set;
  ASSERT_EQ(builder.Finish(300, 1 << 20, set), S_OK);
  ASSERT_EQ(set.simple.size(), 1u);
  EXPECT_TRUE(set.audio.empty()) << "files with video get Simple Indexes only";
  EXPECT_EQ(set.simple[0].stream, 1);
  const std::vector<asf::SimpleIndexEntry> expected = {
      {0, 2},  // 0 s: before any key frame, the first one
      {0, 2},  // 1 s: the key frame at 0.1 s, two packets long
      {3, 1},  // 2 s: the one at 1.5 s
      {5, 1},  // 3 s: the one at 3 s itself
  };
  EXPECT_EQ(set.simple[0].entries, expected);
}

TEST(IndexerEntries, FilesWithoutVideoGetAnIndexObjectOfPacketOffsets) {
  const asf::Header h = ParsedHeader(HeaderObject({FilePropertiesObject(200), StreamPropertiesObject(1, asf::kAudioMedia)}));
  asf::IndexBuilder builder(h);
  ASSERT_FALSE(builder.IndexesVideo());
  Feed(builder, 200,
       {{{1, false, 0, 0, 40, 0, 40}, {1, false, 1, 0, 40, 500, 40}},
        {{1, false, 2, 0, 40, 1200, 40}},
        {{1, false, 3, 0, 40, 1900, 40}},
        {{1, false, 4, 0, 40, 2100, 40}}});
  asf::IndexSet set;
  ASSERT_EQ(builder.Finish(200, 1 << 20, set), S_OK);
  EXPECT_TRUE(set.simple.empty());
  ASSERT_EQ(set.audio.size(), 1u);
  EXPECT_EQ(set.audio[0].stream, 1);
  EXPECT_EQ(set.audio[0].indexType, asf::kIndexNearestPastDataPacket);
  EXPECT_EQ(set.audio[0].offsets, (std::vector<uint64_t>{0, 0, 400, 600}));
}

TEST(IndexerEntries, TheIntervalGrowsOnlyWhereTheIndexWouldPassItsBound) {
  struct Row {
    uint32_t lastMs;
    uint64_t bytesPerEntry, maxIndexBytes;
    uint32_t intervalMs;
  };
  const Row rows[] = {
      {0, 6, 6, 1000},                      // one entry, at 0 s
      {0, 6, 5, 0},                         // not even that
      {9000, 6, 60, 1000},                  // entries 0..9 s fill the bound exactly
      {9001, 6, 60, 2000},                  // 0..10 s would pass it: every other second
      {7200 * 1000, 6, 65536 + 200, 1000},  // two hours at a second, as before
      {20000 * 1000, 6, 65536 + 200, 2000},
      {asf::kLatestTimeMs, 6, 65536 + 200, 393000},  // the file's time limit: 10,930 entries
      {asf::kLatestTimeMs, 4, 65536, 263000},        // ... of an Index Object's 4 bytes
      {asf::kLatestTimeMs, 6, 12, 0},  // two entries would need an interval past the 32-bit field
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.lastMs << " ms, " << row.maxIndexBytes << " bytes");
    const uint32_t interval = asf::IndexIntervalMs(row.lastMs, row.bytesPerEntry, row.maxIndexBytes);
    EXPECT_EQ(interval, row.intervalMs);
    if (interval == 0) continue;
    const uint64_t entries = (uint64_t{row.lastMs} + interval - 1) / interval + 1;
    EXPECT_LE(entries * row.bytesPerEntry, row.maxIndexBytes);
    if (interval > asf::kIndexIntervalMs) {
      // One second shorter would not have fitted.
      const uint64_t shorter = interval - asf::kIndexIntervalMs;
      EXPECT_GT(((row.lastMs + shorter - 1) / shorter + 1) * row.bytesPerEntry, row.maxIndexBytes);
    }
  }
}

// A payload 49 days after the rest (4 million seconds for 200 bytes of
// data): the index takes a longer interval, within the bound and without
// holding an entry per second, and still reaches that payload.
TEST(IndexerEntries, TimesFarBeyondTheDataGetALongerInterval) {
  for (const GUID* type : {&asf::kVideoMedia, &asf::kAudioMedia}) {
    const bool video = type == &asf::kVideoMedia;
    SCOPED_TRACE(video ? "video" : "audio");
    const asf::Header h = ParsedHeader(HeaderObject({FilePropertiesObject(200), StreamPropertiesObject(1, *type)}));
    asf::IndexBuilder builder(h);
    Feed(builder, 200, {{{1, true, 0, 0, 10, 0, 10}}, {{1, true, 1, 0, 10, 0xFFFFFF00u, 10}}});
    asf::IndexSet set;
    ASSERT_EQ(builder.Finish(200, 400 + 65536, set), S_OK);
    const uint64_t perEntry = video ? 6 : 4;
    EXPECT_EQ(set.intervalMs, asf::IndexIntervalMs(0xFFFFFF00u, perEntry, 400 + 65536));
    EXPECT_GT(set.intervalMs, asf::kIndexIntervalMs);
    const uint64_t entries = video ? set.simple.at(0).entries.size() : set.audio.at(0).offsets.size();
    EXPECT_LE(entries * perEntry, 400u + 65536);
    EXPECT_GE((entries - 1) * set.intervalMs, 0xFFFFFF00u);
    // The first entries point at packet 0, the last at packet 1.
    if (video) {
      EXPECT_EQ(set.simple[0].entries.front().packet, 0u);
      EXPECT_EQ(set.simple[0].entries.back().packet, 1u);
    } else {
      EXPECT_EQ(set.audio[0].offsets.front(), 0u);
      EXPECT_EQ(set.audio[0].offsets.back(), 200u);
    }
  }
}

// A file whose data holds nothing gets no index: after a Data Object without
// packets, readers would take one for packets. Nor does it claim to be
// seekable; a file with media does, with an index at the interval it needs,
// which an audio-only file's Index Parameters then give too.
TEST(IndexerEntries, AFileGetsAnIndexAndTheSeekableFlagOnlyForMedia) {
  asf::IndexParameters reserved;
  reserved.intervalMs = asf::kIndexIntervalMs;
  reserved.specifiers = {{1, asf::kIndexNearestPastDataPacket}};
  Bytes parameters;
  ASSERT_TRUE(asf::RenderObject(reserved, parameters));
  const Bytes header = HeaderObject({FilePropertiesObject(200, 0, 0), StreamPropertiesObject(1, asf::kAudioMedia),
                                     HeaderExtensionObject({parameters})});
  struct Row {
    const char* name;
    std::vector<Bytes> packets;
    bool indexed;
    bool longerInterval;
  };
  const Row rows[] = {
      {"no packets", {}, false, false},
      {"a second of sound", {MultiplePayloadPacket(200, {{1, true, 0, 0, 10, 0, 10}}),
                             MultiplePayloadPacket(200, {{1, true, 1, 0, 10, 1000, 10}})}, true, false},
      {"sound 49 days apart", {MultiplePayloadPacket(200, {{1, true, 0, 0, 10, 0, 10}}),
                               MultiplePayloadPacket(200, {{1, true, 1, 0, 10, 0xFFFFFF00u, 10}})}, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes file = Concat({header, DataObject(200, row.packets)});
    asf::MemorySource source(file);
    rt::IndexPlan plan;
    ASSERT_EQ(rt::PlanIndex(source, nullptr, plan), S_OK);
    EXPECT_EQ(plan.flags, row.indexed ? asf::kFileFlagSeekable : 0u);
    EXPECT_EQ(plan.tailOffset, file.size());
    EXPECT_EQ(plan.tail.empty(), !row.indexed) << "nothing appended to a file without media";
    if (!row.indexed) {
      EXPECT_TRUE(plan.indexParameters.empty()) << "the header is left as it is";
      continue;
    }
    // The Index Object's interval, and the header's parameters to agree with it.
    ASSERT_GE(plan.tail.size(), 28u);
    const uint32_t interval = asf::LoadU32(plan.tail.data() + 24);
    EXPECT_EQ(interval > asf::kIndexIntervalMs, row.longerInterval) << interval;
    asf::IndexParameters expected = reserved;
    expected.intervalMs = interval;
    Bytes rendered;
    ASSERT_TRUE(asf::RenderObject(expected, rendered));
    EXPECT_EQ(plan.indexParameters, rendered);
  }
}

// ---- the walk shared between threads ------------------------------------------------

// A file of many small packets: video objects over three packets each with a
// key frame every 25, an audio object in every packet, and now and then a
// broken packet.
Bytes ManyPacketFile(uint32_t packetSize, uint32_t packets) {
  std::vector<Bytes> data;
  for (uint32_t i = 0; i < packets; ++i) {
    const uint8_t object = static_cast<uint8_t>(i / 3);
    Bytes packet = MultiplePayloadPacket(
        packetSize, {{1, (i / 3) % 25 == 0, object, (i % 3) * 100, 300, (i / 3) * 120, 100},
                     {2, true, static_cast<uint8_t>(i), 0, 40, i * 40, 40}});
    if (i % 97 == 13) packet[0] = 0xFF;  // error correction with length types: refused
    data.push_back(packet);
  }
  return Concat({HeaderObject({FilePropertiesObject(packetSize, packets), StreamPropertiesObject(1, asf::kVideoMedia),
                               StreamPropertiesObject(2, asf::kAudioMedia)}),
                 DataObject(packetSize, data)});
}

// Fails every read that reaches `failAt`.
class FailingSource final : public asf::Source {
 public:
  FailingSource(const Bytes& bytes, uint64_t failAt) : inner_(bytes), failAt_(failAt) {}
  uint64_t Size() const override { return inner_.Size(); }
  HRESULT ReadAt(uint64_t offset, void* data, size_t size) override {
    if (offset <= failAt_ && failAt_ < offset + size) return WM_E_READ_FAULT;
    return inner_.ReadAt(offset, data, size);
  }

 private:
  asf::MemorySource inner_;
  uint64_t failAt_;
};

class StopAt final : public asf::WalkProgress {
 public:
  explicit StopAt(uint32_t percent) : stop_(percent) {}
  bool Continue(uint32_t percent) override {
    seen.push_back(percent);
    return percent < stop_;
  }
  std::vector<uint32_t> seen;

 private:
  uint32_t stop_;
};

TEST(IndexerWalk, AnyNumberOfWorkersGivesTheOneThreadPlan) {
  const uint32_t packetSize = 400;
  const Bytes file = ManyPacketFile(packetSize, 2000);
  asf::MemorySource source(file);
  rt::IndexPlan alone;
  ASSERT_EQ(rt::PlanIndex(source, nullptr, alone, {1, 0}), S_OK);
  ASSERT_GT(alone.tail.size(), 100u);
  // Chunks of whole packets, of one packet, and of a size no packet divides.
  const asf::WalkThreads cases[] = {{4, 4000}, {2, 400}, {3, 4321}, {4, 1}, {8, 1 << 20}};
  for (const asf::WalkThreads& threads : cases) {
    SCOPED_TRACE(testing::Message() << threads.workers << " workers, chunks of " << threads.chunkBytes);
    rt::IndexPlan shared;
    ASSERT_EQ(rt::PlanIndex(source, nullptr, shared, threads), S_OK);
    EXPECT_EQ(shared.tail, alone.tail);
    EXPECT_EQ(shared.tailOffset, alone.tailOffset);
    EXPECT_EQ(shared.fileSize, alone.fileSize);
    EXPECT_EQ(shared.dataPackets, alone.dataPackets);
    EXPECT_EQ(shared.flags, alone.flags);
  }
}

TEST(IndexerWalk, WorkersCountBrokenPacketsAndStopLikeOneThread) {
  const uint32_t packetSize = 400;
  const Bytes file = ManyPacketFile(packetSize, 2000);
  asf::MemorySource memory(file);
  asf::Header h;
  asf::FileLayout layout;
  ASSERT_EQ(asf::ReadHeader(memory, h), S_OK);
  ASSERT_EQ(asf::ReadLayout(memory, h.size, layout), S_OK);
  const uint64_t midData = layout.data.offset + layout.data.size / 2;
  for (const asf::WalkThreads threads : {asf::WalkThreads{1, 0}, asf::WalkThreads{4, 4000}}) {
    SCOPED_TRACE(threads.workers);
    asf::IndexSet set;
    ASSERT_EQ(asf::BuildIndexes(memory, h, layout, nullptr, set, threads), S_OK);
    EXPECT_EQ(set.malformedPackets, 21u);
    // A read that fails half way fails the walk, whichever thread met it.
    FailingSource failing(file, midData);
    EXPECT_EQ(asf::BuildIndexes(failing, h, layout, nullptr, set, threads), WM_E_READ_FAULT);
    // Told to stop, the walk stops, having reported in order.
    StopAt stop(40);
    EXPECT_EQ(asf::BuildIndexes(memory, h, layout, &stop, set, threads), E_ABORT);
    ASSERT_FALSE(stop.seen.empty());
    EXPECT_TRUE(std::is_sorted(stop.seen.begin(), stop.seen.end()));
    EXPECT_GE(stop.seen.back(), 40u);
    // (one thread reads all this data at once, so it reports 100 alone)
    if (threads.workers > 1) {
      EXPECT_LT(stop.seen.back(), 100u);
    }
  }
}

TEST(IndexerObjects, SimpleIndexLayout) {
  const GUID fileId = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(asf::WriteSimpleIndex(fileId, {1, {{0, 2}, {7, 3}}}, bytes));
  const Bytes expected = Concat({GuidBytes(asf::kSimpleIndexObject), U64(56 + 12), GuidBytes(fileId),
                                 U64(10000000), U32(3), U32(2), U32(0), U16(2), U32(7), U16(3)});
  EXPECT_EQ(bytes, expected);
}

TEST(IndexerObjects, IndexObjectStartsANewBlockPast4GiB) {
  const uint64_t g4 = uint64_t{1} << 32;
  const asf::IndexedStream stream{2, asf::kIndexNearestPastDataPacket, {0, g4 - 1, g4 + 5, 2 * g4}};
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(asf::WriteIndexObject(std::span(&stream, 1), bytes));
  const Bytes expected = Concat({GuidBytes(asf::kIndexObject), U64(bytes.size()), U32(1000), U16(1), U32(2),
                                 U16(2), U16(1),                                      // specifier
                                 U32(2), U64(0), U32(0), U32(static_cast<uint32_t>(g4 - 1)),  // block 1
                                 U32(2), U64(g4 + 5), U32(0), U32(static_cast<uint32_t>(g4 - 5))});
  EXPECT_EQ(bytes, expected);
  const asf::IndexedStream uneven[2] = {stream, {3, 1, {0}}};
  EXPECT_FALSE(asf::WriteIndexObject(uneven, bytes));
}

// ---- the thread and its reports ------------------------------------------------------

// Records what the indexer reports. A test may hold the first report back to
// show that StartIndexing did not wait for it.
class Recorder final : public wm::ComObject<Recorder, IWMStatusCallback> {
 public:
  struct Report {
    WMT_STATUS status;
    HRESULT hr;
    DWORD percent;
    std::thread::id thread;
  };

  HRESULT WMAPI OnStatus(WMT_STATUS status, HRESULT hr, WMT_ATTR_DATATYPE type, BYTE* value,
                         void* context) override {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !holding_; });
    Report r{status, hr, 0, std::this_thread::get_id()};
    if (status == WMT_INDEX_PROGRESS && type == WMT_TYPE_DWORD && value) std::memcpy(&r.percent, value, 4);
    EXPECT_EQ(context, &contextTag) << "the context is handed back as given";
    reports_.push_back(r);
    changed_.notify_all();
    return S_OK;
  }

  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = hold;
    changed_.notify_all();
  }
  // Waits for WMT_CLOSED; its hr, or E_FAIL after a minute without it.
  HRESULT WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool closed = changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ClosedCount() > 0; });
    return closed ? Closed().hr : E_FAIL;
  }
  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  ULONG Count() {
    AddRef();
    return Release();
  }

  int contextTag = 0;

 private:
  size_t ClosedCount() const {
    size_t n = 0;
    for (const Report& r : reports_) n += r.status == WMT_CLOSED;
    return n;
  }
  const Report& Closed() const {
    for (const Report& r : reports_)
      if (r.status == WMT_CLOSED) return r;
    return reports_.back();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<Report> reports_;
};

// Indexes `path` through the indexer and waits for it; the reports.
HRESULT IndexThroughIndexer(const std::string& path, std::vector<Recorder::Report>* reports = nullptr) {
  wm::ComPtr<Recorder> recorder;
  recorder.attach(Recorder::Create());
  wm::ComPtr<IWMIndexer> indexer;
  EXPECT_EQ(rt::CreateIndexer(indexer.put()), S_OK);
  const std::u16string name = Wide(path);
  HRESULT hr = indexer->StartIndexing(W(name), recorder.get(), &recorder->contextTag);
  if (FAILED(hr)) return hr;
  hr = recorder->WaitClosed();
  indexer.reset();
  if (reports) *reports = recorder->Reports();
  return hr;
}

void CheckReports(const std::vector<Recorder::Report>& reports, HRESULT closedWith) {
  ASSERT_FALSE(reports.empty());
  int closed = 0;
  DWORD last = 0;
  for (const Recorder::Report& r : reports) {
    EXPECT_NE(r.thread, std::this_thread::get_id()) << "reports come from the indexer's thread";
    if (r.status == WMT_CLOSED) {
      ++closed;
      EXPECT_EQ(r.hr, closedWith);
    } else {
      ASSERT_EQ(r.status, WMT_INDEX_PROGRESS);
      EXPECT_EQ(closed, 0) << "nothing after WMT_CLOSED";
      EXPECT_GE(r.percent, last);
      EXPECT_LE(r.percent, 100u);
      last = r.percent;
    }
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(reports.back().status, WMT_CLOSED);
  if (SUCCEEDED(closedWith)) {
    EXPECT_EQ(last, 100u);
  }
}

class IndexerFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = TempDir("indexer-files");
    video_ = dir_ + "/written.wmv";
    audio_ = dir_ + "/written.wma";
    videoResult_ = WriteRuntimeFile(video_, kVideoProfile, 4.0);
    audioResult_ = WriteRuntimeFile(audio_, kAudioProfile, 3.0);
  }
  // A fresh copy of a file made once for the suite.
  std::string Copy(const std::string& from, const std::string& name) {
    const std::string to = dir_ + "/" + name;
    CopyFile(from, to);
    return to;
  }

  static std::string dir_, video_, audio_;
  static HRESULT videoResult_, audioResult_;
};
std::string IndexerFiles::dir_, IndexerFiles::video_, IndexerFiles::audio_;
HRESULT IndexerFiles::videoResult_ = E_FAIL, IndexerFiles::audioResult_ = E_FAIL;

// The same files, for the tests of the indexer's thread (run under
// ThreadSanitizer as well).
class IndexerThreads : public IndexerFiles {};

TEST_F(IndexerThreads, ReportsComeFromAnotherThreadAndCloseOnce) {
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(video_, "reports.wmv");
  wm::ComPtr<Recorder> recorder;
  recorder.attach(Recorder::Create());
  wm::ComPtr<IWMIndexer> indexer;
  ASSERT_EQ(rt::CreateIndexer(indexer.put()), S_OK);
  const std::u16string name = Wide(file);
  // The first report is held back until StartIndexing has returned: were it
  // to wait for the indexing, this would only end by the recorder's timeout.
  recorder->Hold(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(indexer->StartIndexing(W(name), recorder.get(), &recorder->contextTag), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GT(recorder->Count(), 1u) << "the indexer holds the callback while it works";
  recorder->Hold(false);
  ASSERT_EQ(recorder->WaitClosed(), S_OK);
  indexer.reset();  // waits for the thread to let go
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  CheckReports(recorder->Reports(), S_OK);
  EXPECT_EQ(recorder->Count(), 1u) << "every reference the indexer took is released";
}

TEST_F(IndexerFiles, FailuresCloseOnceWithTheErrorAndLeaveTheFile) {
  const std::string notAsf = dir_ + "/not-asf.wmv";
  WriteBytes(notAsf, Bytes(5000, 'x'));
  const std::string noMedia = dir_ + "/no-media.asf";
  const GUID otherStream = {0x59DACFC0, 0x59E6, 0x11D0, {0xA3, 0xAC, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6}};
  WriteBytes(noMedia, Concat({HeaderObject({FilePropertiesObject(200, 1), StreamPropertiesObject(1, otherStream)}),
                              DataObject(200, {MultiplePayloadPacket(200, {{1, true, 0, 0, 10, 0, 10}})})}));
  // Our own sound file, cut inside its data: the Data Object declares more
  // than the file holds.
  ASSERT_EQ(audioResult_, S_OK);
  const Bytes ours = ReadBytes(audio_);
  const size_t headerSize = static_cast<size_t>(asf::LoadU64(ours.data() + 16));
  const uint64_t dataSize = asf::LoadU64(ours.data() + headerSize + 16);
  ASSERT_GT(ours.size(), headerSize + dataSize / 2);
  const std::string cut = dir_ + "/cut.wma";
  WriteBytes(cut, Bytes(ours.begin(), ours.begin() + static_cast<ptrdiff_t>(headerSize + dataSize / 2)));
  // The same file whose Header Object size is one byte too small: its last
  // object runs past the header.
  Bytes small = ours;
  asf::StoreU64(small.data() + 16, headerSize - 1);
  const std::string smallHeader = dir_ + "/small-header.wma";
  WriteBytes(smallHeader, small);
  const std::vector<std::pair<std::string, HRESULT>> cases = {
      {dir_ + "/missing.wmv", WM_E_FILE_NOT_FOUND},
      {notAsf, ASF_E_INVALIDHEADER},
      {noMedia, WM_E_INVALID_DATA},  // no audio or video to index
      {cut, WM_E_INVALID_DATA},
      {smallHeader, ASF_E_INVALIDHEADER},
  };
  for (const auto& [path, expected] : cases) {
    const Bytes before = ReadBytes(path);
    std::vector<Recorder::Report> reports;
    EXPECT_EQ(IndexThroughIndexer(path, &reports), expected) << path;
    CheckReports(reports, expected);
    EXPECT_EQ(ReadBytes(path), before) << path;
  }
}

TEST_F(IndexerThreads, ArgumentsBusyAndCancel) {
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(video_, "cancel.wmv");
  const Bytes before = ReadBytes(file);
  wm::ComPtr<Recorder> recorder;
  recorder.attach(Recorder::Create());
  wm::ComPtr<IWMIndexer> indexer;
  ASSERT_EQ(rt::CreateIndexer(indexer.put()), S_OK);
  const std::u16string name = Wide(file), empty;
  EXPECT_EQ(indexer->StartIndexing(nullptr, recorder.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(indexer->StartIndexing(W(empty), recorder.get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(indexer->StartIndexing(W(name), nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(indexer->Cancel(), NS_E_INVALID_REQUEST) << "nothing running";

  recorder->Hold(true);  // the indexing waits in its first report
  ASSERT_EQ(indexer->StartIndexing(W(name), recorder.get(), &recorder->contextTag), S_OK);
  EXPECT_EQ(indexer->StartIndexing(W(name), recorder.get(), &recorder->contextTag), NS_E_INVALID_REQUEST);
  EXPECT_EQ(indexer->Cancel(), S_OK);
  recorder->Hold(false);
  EXPECT_EQ(recorder->WaitClosed(), E_ABORT);
  indexer.reset();
  CheckReports(recorder->Reports(), E_ABORT);
  EXPECT_EQ(ReadBytes(file), before) << "a cancelled indexing writes nothing";
}

TEST_F(IndexerThreads, IndexerReleasedWhileItWorksStillClosesOnce) {
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(video_, "released.wmv");
  wm::ComPtr<Recorder> recorder;
  recorder.attach(Recorder::Create());
  {
    wm::ComPtr<IWMIndexer> indexer;
    ASSERT_EQ(rt::CreateIndexer(indexer.put()), S_OK);
    const std::u16string name = Wide(file);
    recorder->Hold(true);
    ASSERT_EQ(indexer->StartIndexing(W(name), recorder.get(), &recorder->contextTag), S_OK);
  }  // our reference goes while the indexing waits in its first report
  recorder->Hold(false);
  ASSERT_EQ(recorder->WaitClosed(), S_OK);
  for (int i = 0; i < 100 && recorder->Count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(recorder->Count(), 1u);
  CheckReports(recorder->Reports(), S_OK);
}

// ---- files indexed in place --------------------------------------------------------------

std::vector<asf::TopLevelObject> TrailingObjects(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  asf::MemorySource source(bytes);
  asf::Header h;
  asf::FileLayout layout;
  EXPECT_EQ(asf::ReadHeader(source, h), S_OK);
  EXPECT_EQ(asf::ReadLayout(source, h.size, layout), S_OK);
  EXPECT_EQ(layout.trailingEnd, bytes.size()) << "the file ends with whole objects";
  return layout.trailing;
}

size_t CountObjects(const std::vector<asf::TopLevelObject>& objects, const GUID& id) {
  size_t n = 0;
  for (const auto& o : objects) n += IsEqualGuid(o.id, id);
  return n;
}

// The bytes up to the end of the data, with the File Properties fields that
// indexing updates (file size, packet count, flags) blanked.
Bytes MediaPart(const std::string& path) {
  Bytes bytes = ReadBytes(path);
  asf::MemorySource source(bytes);
  asf::Header h;
  asf::FileLayout layout;
  if (FAILED(asf::ReadHeader(source, h)) || FAILED(asf::ReadLayout(source, h.size, layout))) return {};
  bytes.resize(static_cast<size_t>(layout.data.offset + layout.data.size));
  const size_t fp = static_cast<size_t>(h.fileProperties.objectOffset);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(fp + asf::kFilePropsFileSizeOffset), 8, 0);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(fp + asf::kFilePropsDataPacketsOffset), 8, 0);
  std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(fp + asf::kFilePropsFlagsOffset), 4, 0);
  return bytes;
}

uint64_t DeclaredFileSize(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  asf::Header h;
  asf::ParseHeader(bytes, h);
  return h.fileProperties.fileSize;
}

TEST_F(IndexerFiles, FfmpegSeeksToTheFrameAtTwoSecondsOfAnIndexedFile) {
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(video_, "seek.wmv");
  EXPECT_EQ(CountObjects(TrailingObjects(file), asf::kSimpleIndexObject), 0u) << "our writer leaves indexing to the indexer";
  std::vector<Recorder::Report> reports;
  ASSERT_EQ(IndexThroughIndexer(file, &reports), S_OK);
  CheckReports(reports, S_OK);
  EXPECT_EQ(CountObjects(TrailingObjects(file), asf::kSimpleIndexObject), 1u);
  EXPECT_EQ(DeclaredFileSize(file), std::filesystem::file_size(file));

  // The frame ffmpeg shows after seeking to 2 s must be the one it reaches
  // at 2 s when it decodes from the start.
  const int width = 176, height = 144;
  const std::vector<Bytes> seeked = DecodeFrames(file, 2.0, 1, width, height);
  std::string command = "ffmpeg -v error -i " + Quote(file) + " -ss 2 -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::string reference;
  RunCommand(command, &reference);
  ASSERT_EQ(seeked.size(), 1u);
  ASSERT_EQ(reference.size(), seeked[0].size());
  EXPECT_TRUE(seeked[0] == Bytes(reference.begin(), reference.end())) << "a different frame after seeking";
  // ... and not the first frame of the file.
  const std::vector<Bytes> first = DecodeFrames(file, 0, 1, width, height);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0], seeked[0]);
}

TEST_F(IndexerFiles, IndexingTwiceGivesTheSameFileAndNeverTouchesTheMedia) {
  ASSERT_EQ(videoResult_, S_OK);
  ASSERT_EQ(audioResult_, S_OK);
  std::vector<std::string> files = {Copy(video_, "twice.wmv"), Copy(audio_, "twice.wma")};
  if (HaveTool("ffmpeg")) {
    // ffmpeg's own file carries ffmpeg's Simple Index, which ours replaces.
    const std::string ff = dir_ + "/ffmpeg.wmv";
    ASSERT_TRUE(WriteFfmpegFile(ff, 3.0, true));
    ASSERT_EQ(CountObjects(TrailingObjects(ff), asf::kSimpleIndexObject), 1u);
    files.push_back(ff);
  }
  for (const std::string& file : files) {
    const Bytes media = MediaPart(file);
    ASSERT_FALSE(media.empty()) << file;
    ASSERT_EQ(IndexThroughIndexer(file), S_OK) << file;
    const Bytes once = ReadBytes(file);
    EXPECT_EQ(MediaPart(file), media) << file;
    ASSERT_EQ(IndexThroughIndexer(file), S_OK) << file;
    EXPECT_EQ(ReadBytes(file), once) << file;
    const auto trailing = TrailingObjects(file);
    const bool video = file.find(".wmv") != std::string::npos;
    EXPECT_EQ(CountObjects(trailing, asf::kSimpleIndexObject), video ? 1u : 0u) << file;
    EXPECT_EQ(CountObjects(trailing, asf::kIndexObject), video ? 0u : 1u) << file;
    if (HaveTool("ffprobe")) {
      EXPECT_EQ(RunCommand("ffprobe -v error " + Quote(file) + " >/dev/null 2>&1"), 0) << file;
    }
  }
}

// What the Index Object after the data says of itself: its interval and the
// stream number and index type of each stream it indexes.
asf::IndexParameters IndexObjectParameters(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  asf::IndexParameters p;
  for (const asf::TopLevelObject& o : TrailingObjects(path)) {
    if (!IsEqualGuid(o.id, asf::kIndexObject)) continue;
    asf::ByteReader r(std::span<const uint8_t>(bytes).subspan(static_cast<size_t>(o.offset + 24)));
    uint16_t count = 0;
    uint32_t blocks = 0;
    r.U32(p.intervalMs);
    r.U16(count);
    r.U32(blocks);
    p.specifiers.resize(count);
    for (asf::IndexSpecifier& s : p.specifiers) {
      r.U16(s.stream);
      r.U16(s.indexType);
    }
    EXPECT_TRUE(r.Ok());
  }
  return p;
}

std::optional<asf::IndexParametersInfo> HeaderIndexParameters(const std::string& path) {
  asf::Header h;
  EXPECT_EQ(asf::ParseHeader(ReadBytes(path), h), S_OK);
  return h.indexParameters;
}

// A file without video gets an Index Object, and its header the Index
// Parameters that go with it: reserved by the writer, checked and, where
// another producer's say otherwise, written over by the indexer in place.
TEST_F(IndexerFiles, TheIndexParametersOfAWmaAgreeWithItsIndexObject) {
  ASSERT_EQ(audioResult_, S_OK);
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(audio_, "parameters.wma");
  auto reserved = HeaderIndexParameters(file);
  ASSERT_TRUE(reserved);
  EXPECT_TRUE(reserved->whole);
  ASSERT_EQ(IndexThroughIndexer(file), S_OK);
  const asf::IndexParameters fromIndex = IndexObjectParameters(file);
  ASSERT_EQ(fromIndex.specifiers.size(), 1u);
  EXPECT_EQ(fromIndex.specifiers[0].stream, 1);
  EXPECT_EQ(fromIndex.intervalMs, asf::kIndexIntervalMs);
  auto indexed = HeaderIndexParameters(file);
  ASSERT_TRUE(indexed);
  EXPECT_TRUE(indexed->whole);
  EXPECT_EQ(indexed->value, fromIndex);
  EXPECT_EQ(indexed->objectOffset, reserved->objectOffset);
  EXPECT_EQ(reserved->value, fromIndex) << "the writer reserved them right";
  const Bytes indexedBytes = ReadBytes(file);

  // Parameters that say otherwise (another interval, another index type, as
  // other producers write them) are made to agree, and nothing else moves.
  Bytes other = indexedBytes;
  const size_t at = static_cast<size_t>(indexed->objectOffset);
  asf::StoreU32(other.data() + at + 24, 2000);
  other[at + 32] = 3;
  WriteBytes(file, other);
  ASSERT_NE(HeaderIndexParameters(file)->value, fromIndex);
  ASSERT_EQ(IndexThroughIndexer(file), S_OK);
  EXPECT_EQ(HeaderIndexParameters(file)->value, fromIndex);
  EXPECT_TRUE(ReadBytes(file) == indexedBytes) << "the indexing changed more than the parameters";

  // A file with video gets a Simple Index, which has no parameters object.
  const std::string video = Copy(video_, "parameters.wmv");
  EXPECT_FALSE(HeaderIndexParameters(video));
  ASSERT_EQ(IndexThroughIndexer(video), S_OK);
  EXPECT_FALSE(HeaderIndexParameters(video));
}

TEST_F(IndexerFiles, AnIndexingCutShortIsRepairedByTheNext) {
  ASSERT_EQ(videoResult_, S_OK);
  const std::string file = Copy(video_, "cut.wmv");
  const Bytes unindexed = ReadBytes(file);
  ASSERT_EQ(IndexThroughIndexer(file), S_OK);
  const Bytes indexed = ReadBytes(file);
  ASSERT_GT(indexed.size(), unindexed.size());
  // Stopped while the index was being written: part of it on the disk, the
  // header not yet updated. The media is whole, so the file still plays.
  for (size_t keep : {size_t{10}, size_t{30}, indexed.size() - unindexed.size() - 1}) {
    Bytes partial = unindexed;
    partial.insert(partial.end(), indexed.begin() + static_cast<ptrdiff_t>(unindexed.size()),
                   indexed.begin() + static_cast<ptrdiff_t>(unindexed.size() + keep));
    WriteBytes(file, partial);
    if (HaveTool("ffprobe")) {
      EXPECT_EQ(RunCommand("ffprobe -v error " + Quote(file) + " >/dev/null 2>&1"), 0) << keep;
    }
    ASSERT_EQ(IndexThroughIndexer(file), S_OK) << keep;
    EXPECT_EQ(ReadBytes(file), indexed) << keep;
  }
}

TEST_F(IndexerFiles, SamplesOfOtherProducersIndexOrFailCleanly) {
  const std::vector<std::string> samples = SampleFiles();
  if (samples.empty()) GTEST_SKIP() << "no samples at " << SamplesDir();
  // Not ASF: nothing to index. (Broken headers and data cut short are our
  // own fixtures, in FailuresCloseOnceWithTheErrorAndLeaveTheFile.)
  const std::set<std::string> refused = {"empty_file.wma", "invalid_file.asf"};
  for (const std::string& sample : samples) {
    const std::string name = BaseName(sample);
    const std::string file = Copy(sample, "sample-" + name);
    const Bytes before = ReadBytes(file);
    const HRESULT hr = IndexThroughIndexer(file);
    if (refused.count(name)) {
      EXPECT_TRUE(FAILED(hr)) << name;
      EXPECT_EQ(ReadBytes(file), before) << name;
      continue;
    }
    ASSERT_EQ(hr, S_OK) << name;
    const Bytes once = ReadBytes(file);
    EXPECT_EQ(MediaPart(file), MediaPart(sample)) << name;
    ASSERT_EQ(IndexThroughIndexer(file), S_OK) << name;
    EXPECT_EQ(ReadBytes(file), once) << name;
    if (name == "xmp_data.wma") {
      // The other producer's object after the data stays, ahead of the index.
      const auto trailing = TrailingObjects(file);
      ASSERT_EQ(trailing.size(), 2u);
      EXPECT_TRUE(IsEqualGuid(trailing[1].id, asf::kIndexObject));
      const auto original = TrailingObjects(sample);
      ASSERT_EQ(original.size(), 1u);
      EXPECT_EQ(trailing[0].size, original[0].size);
    }
    if (HaveTool("ffprobe")) {
      EXPECT_EQ(RunCommand("ffprobe -v error " + Quote(file) + " >/dev/null 2>&1"), 0) << name;
    }
  }
}

}  // namespace
