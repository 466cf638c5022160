#include "runtime/writer/asf_muxer.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/asf_layout.h"
#include "runtime/asf/index_writer.h"
#include "runtime/asf/objects/data_object.h"
#include "platform/hresult_flow.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <random>

namespace rt {
namespace {

constexpr size_t kHandOverBytes = 64 * 1024;

GUID RandomFileId() {
  std::random_device random;
  GUID id;
  id.Data1 = random();
  const uint32_t b = random(), c = random(), d = random();
  id.Data2 = static_cast<uint16_t>(b);
  id.Data3 = static_cast<uint16_t>((b >> 16 & 0x0FFF) | 0x4000);  // a random (version 4) identifier
  for (int i = 0; i < 4; ++i) id.Data4[i] = static_cast<uint8_t>(c >> (8 * i));
  for (int i = 0; i < 4; ++i) id.Data4[4 + i] = static_cast<uint8_t>(d >> (8 * i));
  id.Data4[0] = static_cast<uint8_t>((id.Data4[0] & 0x3F) | 0x80);
  return id;
}

// Now, in 100-ns units since 1 January 1601 (UTC), as the format dates files.
uint64_t FileTimeNow() {
  constexpr int64_t kUnixEpochOffset = 11644473600LL;  // seconds from 1601 to 1970
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int64_t units = std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
  return static_cast<uint64_t>(units + kUnixEpochOffset * asf::kUnitsPerSecond);
}

}  // namespace

AsfMuxer::~AsfMuxer() {
  if (thread_.joinable()) {
    {
      std::lock_guard<wm::Mutex> lock(mutex_);
      for (Pending& p : pending_) p.ended = true;
    }
    changed_.notify_all();
    thread_.join();
  }
}

HRESULT AsfMuxer::Begin(std::unique_ptr<OutputFile> file, std::vector<MuxStream> streams,
                        const HeaderAttributes& attributes) {
  if (!file || streams.empty() || thread_.joinable()) {
    if (file) file->Discard();
    return E_UNEXPECTED;
  }
  try {
    file_ = std::move(file);
    streams_ = std::move(streams);
    fileId_ = RandomFileId();
    creationDate_ = FileTimeNow();
    // Readers start playing after the preroll; it must cover every stream's
    // buffer window.
    prerollMs_ = 0;
    for (const MuxStream& s : streams_) prerollMs_ = std::max<uint32_t>(prerollMs_, s.plan.bufferWindowMs);
    // A payload's presentation time is its time plus the preroll, in 32-bit
    // milliseconds.
    latestTime_ = (int64_t{asf::kLatestTimeMs} - prerollMs_) * asf::kUnitsPerMillisecond + (asf::kUnitsPerMillisecond - 1);

    RETURN_IF_FAILED(BuildHeaderModel(streams_, attributes, headerBase_));

    pending_.assign(streams_.size(), Pending{});
    objectNumbers_.assign(streams_.size(), 0);
    written_.assign(streams_.size(), Written{});
    totals_ = {};
    totals_.maxObjectSize.assign(streams_.size(), 0);
    packets_ = std::make_unique<asf::PacketWriter>(asf::kDefaultPacketSize);

    std::vector<uint8_t> header;
    RETURN_IF_FAILED(BuildHeader(totals_, header));
    headerSize_ = header.size();
    RETURN_IF_FAILED(file_->Append(header));
    RETURN_IF_FAILED(file_->Flush());
    thread_ = std::thread([this] { Run(); });
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;  // no thread could be started
  }
}

HRESULT AsfMuxer::BuildHeader(const Totals& totals, std::vector<uint8_t>& out) const {
  asf::HeaderObjects h = headerBase_;
  asf::FileProperties& f = h.file;
  f.fileId = fileId_;
  f.creationDate = creationDate_;
  f.prerollMs = prerollMs_;
  f.minPacketSize = f.maxPacketSize = packets_->PacketSize();
  for (const MuxStream& s : streams_) f.maxBitrate += s.plan.bitrate;
  if (totals.final) {
    f.fileSize = totals.fileSize;
    f.dataPacketsCount = totals.packets;
    f.sendDuration = static_cast<uint64_t>(totals.endTime);
    f.playDuration = static_cast<uint64_t>(totals.endTime) + uint64_t{prerollMs_} * asf::kUnitsPerMillisecond;
    // Not marked seekable: the indexer marks the file so when it gives it an
    // index, and a file it cannot index does not claim to be.
    f.flags = 0;
    for (asf::ExtendedStreamProperties& e : h.extendedStreams)
      for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].plan.streamNumber == e.streamNumber) e.maxObjectSize = totals.maxObjectSize[i];
  } else {
    // Still being written: sizes, counts and durations are not known, and
    // the broadcast flag tells readers so.
    f.flags = asf::kFileFlagBroadcast;
  }
  asf::ByteWriter writer;
  RETURN_IF_FAILED(asf::WriteHeader(writer, h));
  const uint64_t dataSize =
      totals.final ? asf::kDataObjectHeaderSize + totals.packets * packets_->PacketSize() : 0;
  asf::DataObjectHeader data;
  data.size = dataSize;
  data.fileId = fileId_;
  data.declaredPackets = totals.packets;
  data.Render(writer);
  if (writer.Failed()) return ASF_E_INVALIDHEADER;
  out = std::move(writer.Data());
  return S_OK;
}

void AsfMuxer::Submit(size_t stream, std::vector<EncodedFrame>& frames) {
  if (frames.empty() || stream >= pending_.size()) return;
  std::unique_lock<wm::Mutex> lock(mutex_);
  changed_.wait(lock, [&] { return heldBytes_ < limits_.blockBytes; });
  try {
    for (EncodedFrame& f : frames) {
      pending_[stream].frames.push_back(std::move(f));
      heldBytes_ += pending_[stream].frames.back().data.size();
    }
  } catch (const std::bad_alloc&) {
    status_.Report(E_OUTOFMEMORY);  // the frames are lost: the save has failed
  }
  frames.clear();
  // Woken after the lock is let go, so the muxer does not wake only to wait
  // for it.
  lock.unlock();
  changed_.notify_all();
}

void AsfMuxer::EndStream(size_t stream, int64_t endTime) {
  {
    std::lock_guard<wm::Mutex> lock(mutex_);
    if (stream < pending_.size()) {
      pending_[stream].ended = true;
      pending_[stream].endTime = endTime;
    }
  }
  changed_.notify_all();
}

bool AsfMuxer::ReadyLocked() const {
  bool any = false, allPresent = true, force = heldBytes_ >= limits_.forceBytes;
  for (const Pending& p : pending_) {
    if (!p.frames.empty()) any = true;
    else if (!p.ended) allPresent = false;
    if (p.frames.size() >= limits_.forceFrames) force = true;
    if (!p.frames.empty() && p.frames.back().presentationTime - p.frames.front().presentationTime >= limits_.forceSpan)
      force = true;
  }
  // A frame may go once no stream can still bring an earlier one; a stream
  // that lags far behind (or is never fed) does not hold the others, in
  // memory and off the disk, beyond the limits.
  return any && (allPresent || force);
}

bool AsfMuxer::TakeEarliestLocked(size_t& stream, EncodedFrame& frame) {
  size_t best = pending_.size();
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i].frames.empty()) continue;
    if (best == pending_.size() ||
        pending_[i].frames.front().presentationTime < pending_[best].frames.front().presentationTime)
      best = i;
  }
  if (best == pending_.size()) return false;
  stream = best;
  frame = std::move(pending_[best].frames.front());
  pending_[best].frames.pop_front();
  heldBytes_ -= frame.data.size();
  return true;
}

void AsfMuxer::Run() {
  std::unique_lock<wm::Mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return ReadyLocked() || std::all_of(pending_.begin(), pending_.end(),
                                          [](const Pending& p) { return p.ended && p.frames.empty(); });
    });
    size_t stream = 0;
    EncodedFrame frame;
    if (!TakeEarliestLocked(stream, frame)) break;  // every stream ended and written
    lock.unlock();
    changed_.notify_all();  // Submit may wait for room
    // Keeps taking frames after a failure, so no worker waits for room.
    status_.Run([&] {
      WriteFrame(stream, frame);
      HandOver(false);
      return S_OK;
    });
    lock.lock();
  }
}

void AsfMuxer::WriteFrame(size_t stream, const EncodedFrame& frame) {
  if (fileFailed_) return;
  // Times before the start of the file are written at its start; times are
  // kept in 64 bits and only the fields are milliseconds, so long saves do
  // not wrap. A time the fields cannot hold is never written.
  const int64_t time = std::max<int64_t>(frame.presentationTime, 0);
  if (time > latestTime_) {
    status_.Report(E_INVALIDARG);
    return;
  }
  const int64_t ms = time / asf::kUnitsPerMillisecond;
  asf::MediaObject object;
  object.streamNumber = static_cast<uint8_t>(streams_[stream].plan.streamNumber);
  object.objectNumber = objectNumbers_[stream]++;
  object.keyFrame = frame.keyFrame;
  object.sendMs = static_cast<uint32_t>(ms);
  object.presentationMs = static_cast<uint32_t>(ms + prerollMs_);
  object.data = frame.data;
  const uint64_t packetsBefore = packets_->PacketCount();
  const int64_t completeBefore = totals_.endTime;
  packets_->Add(object, ready_);
  for (uint64_t p = packetsBefore; p < packets_->PacketCount(); ++p) readyEndTimes_.push_back(completeBefore);
  const int64_t duration = std::max<int64_t>(frame.duration, 0);
  totals_.endTime = std::max(totals_.endTime, time + duration);
  totals_.maxObjectSize[stream] =
      std::max(totals_.maxObjectSize[stream], static_cast<uint32_t>(std::min<size_t>(frame.data.size(), UINT32_MAX)));
  written_[stream].objects += 1;
  lastTime_ = std::max(lastTime_, time);
}

void AsfMuxer::HandOver(bool force) {
  if (ready_.empty() || fileFailed_) return;
  if (!force && ready_.size() < kHandOverBytes && lastTime_ - lastHandOverTime_ < limits_.flushInterval) return;
  HRESULT hr = file_->Append(ready_);
  if (SUCCEEDED(hr)) hr = file_->Flush();
  if (FAILED(hr)) {
    // The save has failed; what the file took before stays, and from here on
    // frames are taken and dropped so no worker waits on a file that no
    // longer takes data. readyEndTimes_ keeps the failed packets' times.
    fileFailed_ = true;
    status_.Report(hr);
    return;
  }
  packetsHanded_ += readyEndTimes_.size();
  if (!readyEndTimes_.empty()) endTimeHanded_ = readyEndTimes_.back();
  ready_.clear();
  readyEndTimes_.clear();
  lastHandOverTime_ = lastTime_;
}

// After a failed write: the packets that reached the file whole stay, the
// partial one after them is cut off, and the header is made final for them
// (counts, sizes, duration, no broadcast flag), so readers and the indexer
// take the file as it is.
HRESULT AsfMuxer::KeepWhatReachedTheFile() {
  uint64_t length = 0;
  RETURN_IF_FAILED(file_->LengthOnDisk(length));
  if (length < headerSize_) return S_OK;  // not even the header is there
  const uint64_t packetSize = packets_->PacketSize();
  const uint64_t onDisk = (length - headerSize_) / packetSize;
  const uint64_t packets = std::min<uint64_t>(onDisk, packetsHanded_ + readyEndTimes_.size());
  Totals totals = totals_;
  totals.final = true;
  totals.packets = packets;
  totals.fileSize = headerSize_ + packets * packetSize;
  totals.endTime = packets > packetsHanded_ ? readyEndTimes_[static_cast<size_t>(packets - packetsHanded_ - 1)]
                                            : endTimeHanded_;
  std::vector<uint8_t> header;
  RETURN_IF_FAILED(BuildHeader(totals, header));
  if (header.size() != headerSize_) return E_UNEXPECTED;
  return file_->CutAfterFailure(totals.fileSize, header);
}

HRESULT AsfMuxer::Finish() {
  if (!thread_.joinable()) return E_UNEXPECTED;
  {
    std::lock_guard<wm::Mutex> lock(mutex_);
    for (Pending& p : pending_) p.ended = true;
  }
  changed_.notify_all();
  thread_.join();
  try {
    if (!fileFailed_) {
      packets_->Flush(ready_);
      const uint64_t complete = packets_->PacketCount() - packetsHanded_;
      readyEndTimes_.resize(static_cast<size_t>(complete), totals_.endTime);
      HandOver(true);
    }
    HRESULT hr = file_->Error();
    if (FAILED(hr)) {
      KeepWhatReachedTheFile();
      file_->Close();
      return hr;
    }
    totals_.final = true;
    // The duration is that of the media delivered; the sound encoder's
    // last packets reach a little beyond it, carrying its tail.
    int64_t delivered = INT64_MIN;
    for (const Pending& p : pending_) delivered = std::max(delivered, p.endTime);
    if (delivered != INT64_MIN) totals_.endTime = std::max<int64_t>(delivered, 0);
    totals_.packets = packets_->PacketCount();
    totals_.fileSize = file_->Size();
    std::vector<uint8_t> header;
    hr = BuildHeader(totals_, header);
    // The exact header replaces the provisional one byte for byte.
    if (SUCCEEDED(hr) && header.size() != headerSize_) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = file_->WriteAtStart(header);
    HRESULT closed = file_->Close();
    return FAILED(hr) ? hr : closed;
  } catch (const std::bad_alloc&) {
    file_->Close();
    return E_OUTOFMEMORY;
  }
}

void AsfMuxer::DiscardFile() {
  // The muxer's thread writes to the file until Finish has ended it.
  if (file_ && !thread_.joinable()) file_->Discard();
}

}  // namespace rt
