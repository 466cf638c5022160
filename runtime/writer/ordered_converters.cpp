#include "runtime/writer/ordered_converters.h"

#include "platform/hresult_flow.h"

namespace rt {

HRESULT OrderedConverters::Open(int count, std::unique_ptr<PictureConverter> first, const PictureLayout& layout,
                                int width, int height, const PicturePlanes& planes) {
  planes_ = planes;
  for (int i = 0; i < count; ++i) {
    auto thread = std::make_unique<ConverterThread>();
    if (i == 0) {
      thread->converter = std::move(first);
    } else {
      RETURN_IF_FAILED(PictureConverter::Create(layout, width, height, thread->converter));
    }
    // One picture waiting each beside the one it converts: the threads take
    // turns, so the next has its picture while this one converts; more would
    // only hold more of the host's pictures.
    thread->queue = std::make_unique<BoundedQueue<Delivered>>(1, SIZE_MAX);
    threads_.push_back(std::move(thread));
  }
  return S_OK;
}

void OrderedConverters::Start() {
  for (auto& t : threads_) t->thread = std::thread([this, c = t.get()] { Run(*c); });
}

HRESULT OrderedConverters::Push(wm::ComPtr<INSSBuffer>& sample, std::shared_ptr<PictureBytes> bytes,
                                const uint8_t* data, size_t size, int64_t time, int64_t number) {
  // Each thread's turns come in the order of its pictures.
  Delivered delivered;
  delivered.sample = std::move(sample);
  delivered.bytes = std::move(bytes);
  delivered.data = data;
  delivered.size = size;
  delivered.time = time;
  delivered.number = number;
  ConverterThread& thread = *threads_[static_cast<size_t>(number % static_cast<int64_t>(threads_.size()))];
  if (!thread.queue->Push(std::move(delivered), 1)) return E_UNEXPECTED;
  return S_OK;
}

// Every picture a thread was given has its turn, converted or not (after a
// failure of the save), so the threads after it never wait forever, and the
// worker's hand-overs always find room in the end.
void OrderedConverters::Run(ConverterThread& thread) {
  Delivered delivered;
  while (thread.queue->Pop(delivered)) {
    std::shared_ptr<PictureBytes> bytes = std::move(delivered.bytes);
    bool converted = false;
    if (!status_.Failed()) status_.Run([&] {
      HRESULT hr = ConvertPicture(*thread.converter, delivered.data, delivered.size, planes_, *bytes);
      converted = SUCCEEDED(hr);
      if (converted && converted_) converted_(*bytes);
      return hr;
    });
    delivered.sample.reset();  // the host's buffer goes back to the pool
    {
      std::unique_lock<wm::Mutex> lock(turnMutex_);
      thread.waiting = true;
      thread.turn.wait(lock, [&] { return nextTurn_ == delivered.number; });
      thread.waiting = false;
    }
    if (converted && !status_.Failed())
      status_.Run([&] { return handOn_(std::move(bytes), delivered.time, delivered.number); });
    bytes.reset();  // what was not handed on
    ConverterThread* next = nullptr;
    {
      std::lock_guard<wm::Mutex> lock(turnMutex_);
      ++nextTurn_;
      next = threads_[static_cast<size_t>(nextTurn_ % static_cast<int64_t>(threads_.size()))].get();
      if (!next->waiting) next = nullptr;
    }
    if (next) next->turn.notify_one();
  }
}

void OrderedConverters::Stop() {
  for (auto& t : threads_) t->queue->Close();
  for (auto& t : threads_)
    if (t->thread.joinable()) t->thread.join();
}

}  // namespace rt
