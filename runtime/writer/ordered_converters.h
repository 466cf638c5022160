// Converter threads that take a video stream's pictures in turn, each a
// whole picture with a converter of its own (so every picture comes out as
// from one converter), and hand them on one at a time in the stream's order.
// Picture n goes to thread n % count; a thread that has converted its
// picture waits for that picture's turn, hands it on, and wakes the thread
// whose turn comes next.
#pragma once

#include "platform/com_ptr.h"
#include "runtime/codecs/picture_convert.h"
#include "platform/thread_sync.h"
#include "runtime/writer/bounded_queue.h"
#include "runtime/writer/converted_picture.h"
#include "runtime/writer/save_status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace rt {

class OrderedConverters {
 public:
  // Takes a converted picture on; called by the thread whose turn it is,
  // one call at a time, in the stream's order.
  using HandOn = std::function<HRESULT(std::shared_ptr<PictureBytes> bytes, int64_t time, int64_t number)>;
  // Work on a converted picture that needs no turn (its measures), done by
  // the thread that converted it before it waits for its turn.
  using Converted = std::function<void(PictureBytes& bytes)>;

  OrderedConverters(SaveStatus& status, HandOn handOn, Converted converted = {})
      : status_(status), handOn_(std::move(handOn)), converted_(std::move(converted)) {}
  ~OrderedConverters() { Stop(); }
  OrderedConverters(const OrderedConverters&) = delete;
  OrderedConverters& operator=(const OrderedConverters&) = delete;

  // `count` threads (not yet started): the first converts with `first`, the
  // others with converters of their own for the same layout and size.
  HRESULT Open(int count, std::unique_ptr<PictureConverter> first, const PictureLayout& layout, int width, int height,
               const PicturePlanes& planes);
  // Throws std::system_error when a thread cannot start; Stop ends those
  // that did.
  void Start();
  bool Empty() const { return threads_.empty(); }
  // From the stream's worker, in the stream's order: the host's picture,
  // the bytes to convert it into (their place in the budget taken in that
  // order), its time and its number counted from the stream's first. The
  // sample keeps the host's bytes until they are converted.
  HRESULT Push(wm::ComPtr<INSSBuffer>& sample, std::shared_ptr<PictureBytes> bytes, const uint8_t* data, size_t size,
               int64_t time, int64_t number);
  // Every picture given is handed on (or, after a failure of the save,
  // dropped in its turn) and the threads end.
  void Stop();

 private:
  // A host's picture on its way to a converter thread.
  struct Delivered {
    wm::ComPtr<INSSBuffer> sample;
    std::shared_ptr<PictureBytes> bytes;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t time = 0;
    int64_t number = 0;
  };
  struct ConverterThread {
    std::unique_ptr<PictureConverter> converter;  // used by the thread only
    std::unique_ptr<BoundedQueue<Delivered>> queue;
    wm::ConditionVariable turn;  // its next picture's turn has come
    bool waiting = false;        // guarded by turnMutex_
    std::thread thread;
  };

  void Run(ConverterThread& thread);

  SaveStatus& status_;
  const HandOn handOn_;
  const Converted converted_;
  PicturePlanes planes_;
  std::vector<std::unique_ptr<ConverterThread>> threads_;
  // The picture whose turn it is to be handed on.
  wm::Mutex turnMutex_;
  int64_t nextTurn_ = 0;  // guarded by turnMutex_
};

}  // namespace rt
