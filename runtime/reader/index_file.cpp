#include "runtime/reader/index_file.h"

#include "runtime/guarded.h"
#include "platform/hresult_flow.h"

#include "runtime/asf/asf_guids.h"
#include "runtime/asf/byte_reader.h"
#include "runtime/asf/byte_writer.h"
#include "runtime/asf/header_writer.h"
#include "runtime/reader/file_source.h"

#include <algorithm>
#include <new>

namespace rt {
namespace {

// The index objects this indexer writes and so replaces; other producers'
// objects after the data (other kinds of index, metadata) are kept.
bool IsReplacedIndex(const GUID& id) {
  return IsEqualGuid(id, asf::kSimpleIndexObject) || IsEqualGuid(id, asf::kIndexObject);
}

// Where the replaced part of the file begins: at the first index of ours, or
// where the whole objects after the data end (bytes after that are no
// object, e.g. an index cut short by an earlier indexing that stopped).
uint64_t TailStart(const asf::FileLayout& layout) {
  for (const asf::TopLevelObject& object : layout.trailing)
    if (IsReplacedIndex(object.id)) return object.offset;
  return layout.trailingEnd;
}

HRESULT AppendKept(asf::Source& source, const asf::FileLayout& layout, uint64_t tailOffset,
                   std::vector<uint8_t>& tail) {
  for (const asf::TopLevelObject& object : layout.trailing) {
    if (object.offset < tailOffset || IsReplacedIndex(object.id)) continue;
    const size_t at = tail.size();
    tail.resize(at + static_cast<size_t>(object.size));
    RETURN_IF_FAILED(source.ReadAt(object.offset, tail.data() + at, static_cast<size_t>(object.size)));
  }
  return S_OK;
}

HRESULT AppendIndexes(const asf::Header& header, const asf::IndexSet& indexes,
                      std::vector<uint8_t>& tail) {
  std::vector<uint8_t> object;
  for (const asf::SimpleIndex& index : indexes.simple) {
    if (!asf::WriteSimpleIndex(header.fileProperties.fileId, index, object, indexes.intervalMs)) return E_FAIL;
    tail.insert(tail.end(), object.begin(), object.end());
  }
  if (!indexes.audio.empty()) {
    if (!asf::WriteIndexObject(indexes.audio, object, indexes.intervalMs)) return E_FAIL;
    tail.insert(tail.end(), object.begin(), object.end());
  }
  return S_OK;
}

// The Index Parameters Object that must describe the tail's Index Object. Our
// writer reserves it, already right, in the files it gives an Index Object;
// another producer's of the same size is written over; one of another size
// cannot be, since the header is rewritten in place.
HRESULT PlanIndexParameters(const asf::Header& header, const asf::IndexSet& indexes, IndexPlan& plan) {
  if (indexes.audio.empty() || !header.indexParameters) return S_OK;
  std::vector<uint8_t> object;
  if (!asf::RenderObject(asf::IndexParametersOf(indexes.audio, indexes.intervalMs), object)) return E_FAIL;
  if (object.size() != header.indexParameters->objectSize) return S_OK;
  plan.indexParametersOffset = header.indexParameters->objectOffset;
  plan.indexParameters = std::move(object);
  return S_OK;
}

// Writes the planned Index Parameters Object where it differs from the file's.
HRESULT FixIndexParameters(wm::RandomAccessFile& file, const IndexPlan& plan) {
  if (plan.indexParameters.empty()) return S_OK;
  std::vector<uint8_t> current(plan.indexParameters.size());
  RETURN_IF_FAILED(file.ReadAt(plan.indexParametersOffset, current.data(), current.size()));
  if (current == plan.indexParameters) return S_OK;
  RETURN_IF_FAILED(
      file.WriteAt(plan.indexParametersOffset, plan.indexParameters.data(), plan.indexParameters.size()));
  return file.Flush();
}

// Writes the File Properties fields that differ from the plan.
HRESULT FixFileProperties(wm::RandomAccessFile& file, const IndexPlan& plan) {
  uint8_t current[asf::kFilePropertiesSize];
  RETURN_IF_FAILED(file.ReadAt(plan.filePropertiesOffset, current, sizeof current));
  uint8_t fixed[asf::kFilePropertiesSize];
  std::copy(current, current + sizeof current, fixed);
  asf::StoreU64(fixed + asf::kFilePropsFileSizeOffset, plan.fileSize);
  asf::StoreU64(fixed + asf::kFilePropsDataPacketsOffset, plan.dataPackets);
  asf::StoreU32(fixed + asf::kFilePropsFlagsOffset, plan.flags);
  if (std::equal(current, current + sizeof current, fixed)) return S_OK;
  RETURN_IF_FAILED(file.WriteAt(plan.filePropertiesOffset, fixed, sizeof fixed));
  return file.Flush();
}

// True when the file already ends with exactly the planned tail, so that
// indexing an indexed file writes nothing.
HRESULT TailUnchanged(wm::RandomAccessFile& file, uint64_t fileSize, const IndexPlan& plan,
                      bool& same) {
  same = false;
  if (fileSize - plan.tailOffset != plan.tail.size()) return S_OK;
  std::vector<uint8_t> existing(plan.tail.size());
  RETURN_IF_FAILED(file.ReadAt(plan.tailOffset, existing.data(), existing.size()));
  same = existing == plan.tail;
  return S_OK;
}

}  // namespace

HRESULT PlanIndex(asf::Source& source, asf::WalkProgress* progress, IndexPlan& plan,
                  const asf::WalkThreads& threads) noexcept {
  plan = IndexPlan{};
  const HRESULT hr = Guarded([&] {
    asf::Header header;
    RETURN_IF_FAILED(asf::ReadHeader(source, header));
    if (asf::FixedPacketSize(header) == 0) return WM_E_INVALID_DATA;
    asf::FileLayout layout;
    RETURN_IF_FAILED(asf::ReadLayout(source, header.size, layout));
    // A file without audio or video has nothing an index could point into;
    // it is left as it is.
    if (!asf::IndexBuilder(header).HasStreams()) return WM_E_INVALID_DATA;
    asf::IndexSet indexes;
    RETURN_IF_FAILED(asf::BuildIndexes(source, header, layout, progress, indexes, threads));

    plan.tailOffset = TailStart(layout);
    RETURN_IF_FAILED(AppendKept(source, layout, plan.tailOffset, plan.tail));
    RETURN_IF_FAILED(AppendIndexes(header, indexes, plan.tail));
    RETURN_IF_FAILED(PlanIndexParameters(header, indexes, plan));

    const asf::FileInfo& fp = header.fileProperties;
    plan.filePropertiesOffset = fp.objectOffset;
    plan.fileSize = plan.tailOffset + plan.tail.size();
    plan.dataPackets = (layout.data.size - asf::kDataObjectHeaderSize) / asf::FixedPacketSize(header);
    // Seekable is what the index makes the file; one without an index (its
    // data held nothing to index) does not claim to be.
    plan.flags = indexes.Empty() ? fp.flags & ~asf::kFileFlagSeekable : fp.flags | asf::kFileFlagSeekable;
    return S_OK;
  });
  if (FAILED(hr)) plan = IndexPlan{};
  return hr;
}

HRESULT IndexFile(const WCHAR* path, asf::WalkProgress* progress) noexcept {
  return Guarded([&] {
    wm::RandomAccessFile file;
    // The walk reads every data packet once, in file order.
    RETURN_IF_FAILED(file.Open(path, wm::RandomAccessFile::Mode::kReadWrite,
                               wm::RandomAccessFile::Access::kSequential));
    uint64_t size;
    RETURN_IF_FAILED(file.Size(&size));
    FileSource source(file, size);
    IndexPlan plan;
    RETURN_IF_FAILED(PlanIndex(source, progress, plan));

    bool same;
    RETURN_IF_FAILED(TailUnchanged(file, size, plan, same));
    if (!same) {
      // The index first, on the disk before the header speaks of it.
      HRESULT hr = file.WriteAt(plan.tailOffset, plan.tail.data(), plan.tail.size());
      if (SUCCEEDED(hr) && size > plan.fileSize) hr = file.Truncate(plan.fileSize);
      if (SUCCEEDED(hr)) hr = file.Flush();
      if (FAILED(hr)) {
        // An index that did not fit (a full disk) is taken off again where
        // it only grew the file: the file stays as it was before.
        if (plan.tailOffset == size) file.Truncate(size);
        return hr;
      }
    }
    RETURN_IF_FAILED(FixIndexParameters(file, plan));
    return FixFileProperties(file, plan);
  });
}

}  // namespace rt
