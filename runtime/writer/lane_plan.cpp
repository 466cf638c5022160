#include "runtime/writer/lane_plan.h"

#include "runtime/writer/interleave_limits.h"

#include <algorithm>

namespace rt {
namespace {

// Lanes when the writer leaves the choice: one per processor but two (the
// converters, the sound, the muxer and the host need theirs too), at most
// kMostLanes; on a machine of 2 or 3 processors two, as the pictures'
// coding outweighs everything else a save does (no lane warms up, so a
// second lane costs no coding of its own); and no more than the memory and
// the file's interleaving allow.
//
// Memory: pictures go to the lanes in the stream's order, a whole segment to
// one lane before the next gets any, so staggered lanes hold about half a
// segment each, and a lane whose pictures find no place in the budget waits.
// Lanes are admitted while their half segments come to no more than one and
// a half budgets: the last of them then wait for a place now and then, which
// costs less than running without them. A lane's warm-up shares
// the pictures of the lanes before it, so it costs no memory of its own.
//
// Interleaving: a lane takes its next segment only once every segment up to
// the one it had before is finished, so the segments between the earliest
// unfinished one and the one being handed out span at most the lane count,
// and that much media time at most kLanesMaxSpan (interleave_limits.h). A
// fast host also delivers at most that much beyond a failure of the file (a
// full disk) before it hears of it.
constexpr int kMostLanes = 7;
constexpr int kProcessorsBesideLanes = 2;

// Converter threads when the writer leaves the choice: one for every two
// lanes, at least two (one would only move the work off the stream's worker)
// and at most kMostConverters, on processors the lanes leave once the host,
// the sound and the muxer have theirs. A conversion takes about a third of
// the time of an encode, so these keep up with the lanes; more only cost
// processor time. With fewer processors the worker converting beside the
// lanes is as fast.
constexpr int kMostConverters = 4;
constexpr int kProcessorsForOthers = 3;

// One lane needs no more than a few pictures waiting.
constexpr size_t kOneLaneBudget = 4;

// Picture threads when the writer leaves the choice, for an encoder that can
// spread a picture over several. Lanes first: a lane's rows wait for each
// other and each picture is written on one thread, so a processor given to
// another lane does more than one given to another thread (four lanes of
// four threads took 10 % more processor time than six of two, for the same
// wall time). So such an encoder gets as many lanes as any other, but at
// most kMostSpreadingLanes (a seventh held the memory next to its limit and
// gained nothing), and the processors are shared out among them as threads,
// at most kPictureThreadsPerLane a lane (more wait for each other more than
// they gain). Where the memory allows few lanes (large pictures), each gets
// more threads. Threads asked for: the lanes fill the processors the host,
// the sound and the muxer leave with as many threads, rounded up (a lane's
// threads are not all busy all the time), at least two wherever they can
// (a lane codes a segment only as its pictures come, so one lane alone
// leaves its threads idle between them).
constexpr int kMostSpreadingLanes = 6;
constexpr int kPictureThreadsPerLane = 4;

int Processors(const LaneRequest& r) { return static_cast<int>(std::clamp<unsigned>(r.processors, 1, 1024)); }

int MostPictureThreads(const LaneRequest& r) { return std::max(r.mostPictureThreads, 1); }

// Threads asked for, as far as the encoder goes; 0 when the plan chooses.
int AskedPictureThreads(const LaneRequest& r) {
  return r.pictureThreads > 0 ? std::min(r.pictureThreads, MostPictureThreads(r)) : 0;
}

int ChosenPictureThreads(const LaneRequest& r, int lanes) {
  if (const int asked = AskedPictureThreads(r)) return asked;
  return std::clamp(Processors(r) / std::max(lanes, 1), 1, std::min(MostPictureThreads(r), kPictureThreadsPerLane));
}

int ChosenLanes(const LaneRequest& r, size_t budget) {
  const int processors = Processors(r);
  const int forLanes = processors - kProcessorsBesideLanes;
  const int asked = AskedPictureThreads(r);
  int lanes = asked > 1            ? std::clamp((forLanes + asked - 1) / asked, 2, kMostLanes)
              : processors < 4     ? std::clamp(processors, 1, 2)
                                   : std::min(kMostLanes, forLanes);
  if (asked == 0 && MostPictureThreads(r) > 1) lanes = std::min(lanes, kMostSpreadingLanes);
  const auto frames = static_cast<size_t>(std::max<int64_t>(r.intervalFrames, 1));
  // Lanes 2 to N hold (N - 1) / 2 segments, within 3 / 2 budgets.
  while (lanes > 1 && (static_cast<size_t>(lanes - 1) * frames > 3 * budget ||
                       lanes * r.interval > kLanesMaxSpan))
    --lanes;
  return lanes;
}

int ChosenConverters(const LaneRequest& r, int lanes) {
  const int spare = static_cast<int>(std::min<unsigned>(r.processors, 1024)) - lanes - kProcessorsForOthers;
  const int wanted = std::clamp((lanes + 1) / 2, 2, kMostConverters);
  return spare >= wanted ? wanted : 0;
}

}  // namespace

LanePlan PlanLanes(const LaneRequest& r) {
  LanePlan plan;
  const size_t byBytes = r.waitingBytes / std::max<size_t>(r.pictureBytes, 1);
  const size_t byTime = static_cast<size_t>(kMaxWaitingTime / std::max<int64_t>(r.frameTime, 1));
  const size_t budget = std::max<size_t>(1, std::min(byBytes, byTime));
  plan.lanes = r.lanes > 0 ? r.lanes : ChosenLanes(r, budget);
  plan.pictureThreads = ChosenPictureThreads(r, plan.lanes);
  plan.converters = r.converters >= 0 ? r.converters : ChosenConverters(r, plan.lanes);
  // A picture holds its place from before it goes to a converter thread: at
  // least one for each of them and one more, so the converters are not held
  // back by the budget alone where it is small.
  plan.budget = std::max(plan.lanes > 1 ? budget : kOneLaneBudget, static_cast<size_t>(plan.converters) + 1);
  // The first lane starts with the stream, as a fresh encoder does anyway.
  plan.warmUpPictures = plan.lanes > 1 ? std::max<int64_t>(r.warmUpPictures, 0) : 0;
  return plan;
}

}  // namespace rt
