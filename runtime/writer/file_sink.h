// The writer's one sink: the file. It names the output file like
// SetOutputFilename does, and it does not index the file by itself
// (GetAutoIndexing answers FALSE), so whoever ends the save runs the
// indexer over the closed file.
#pragma once

#include "platform/com_object.h"

#include <memory>
#include <mutex>
#include <string>

namespace rt {

// The output name, shared by the writer and its file sink.
struct OutputName {
  std::mutex mutex;  // guards name
  std::u16string name;
};

class FileSink final : public wm::ComObject<FileSink, IWMWriterFileSink3> {
 public:
  HRESULT WMAPI IsRealTime(BOOL* realTime) override;
  HRESULT WMAPI Open(const WCHAR* fileName) override;
  HRESULT WMAPI SetAutoIndexing(BOOL doIndexing) override;
  HRESULT WMAPI GetAutoIndexing(BOOL* doIndexing) override;

 private:
  friend class wm::ComObject<FileSink, IWMWriterFileSink3>;
  explicit FileSink(std::shared_ptr<OutputName> name) : name_(std::move(name)) {}
  std::shared_ptr<OutputName> name_;
};

// Sets the shared name from a wide, terminated string; E_INVALIDARG when
// null or empty.
HRESULT SetOutputName(OutputName& target, const WCHAR* fileName);

}  // namespace rt
