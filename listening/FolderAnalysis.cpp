/*
 * Fills one result per file, from the cache where its stamp matches and otherwise by decoding on
 * worker threads. Workers touch only the queue, the outbox and the atomics; results, stamps,
 * counters and signals stay on the owner's thread. A finished analysis goes from Work into the
 * outbox, and a queued DrainOutbox hands it to Deliver. The run number ties each delivery to the
 * Start that asked for it.
 */
#include "listening/FolderAnalysis.h"

#include <QMetaObject>
#include <utility>
#include <algorithm>

#include "framework/PlatformThread.h"

TFolderAnalysis::TFolderAnalysis(TAnalysisCache* cache, QObject* parent)
    : QObject(parent), FCache(cache), FWorkerCount(DefaultWorkers()) {}

TFolderAnalysis::~TFolderAnalysis() { StopWorkers(); }

// hardware_concurrency may return 0 when the count is unknown; 0 - 1 = -1 is then raised to 1,
// while 8 cores give 7.
int TFolderAnalysis::DefaultWorkers() {
  const int cores = int(std::thread::hardware_concurrency());
  return std::max(1, cores - 1);
}

void TFolderAnalysis::StopWorkers() {
  FCancel.store(true);
  // Joined before the lock is taken: a worker needs FQueueMutex to finish its step, so joining
  // while holding it would deadlock.
  for (std::thread& t : FThreads) t.join();
  FThreads.clear();
  std::lock_guard<std::mutex> g(FQueueMutex);
  FQueue.clear();
  FOutbox.clear();
}

void TFolderAnalysis::Start(std::vector<std::string> names) {
  if (FRunning) Cancel();
  StopWorkers();
  // Lowered only after the old workers are joined; earlier, one of them could miss the cancel and
  // carry on.
  FCancel.store(false);
  const uint64_t run = ++FRun;
  FResults.assign(names.size(), TTrackResult());
  FStamps.assign(names.size(), TFileStamp());
  FDone = 0;
  FRunning = true;
  std::vector<int> cached;
  std::vector<std::pair<int, std::string>> queue;
  for (size_t i = 0; i < names.size(); ++i) {
    TTrackResult& r = FResults[i];
    r.Name = names[i];
    FStamps[i] = ReadFileStamp(r.Name);
    std::optional<TTrackSpectrum> kept = FCache ? FCache->Find(r.Name, FStamps[i]) : std::nullopt;
    if (kept) {
      r.Done = true;
      r.Status = TAnalysisStatus::Analysed;
      r.Spectrum = std::move(*kept);
      r.FromCache = true;
      cached.push_back(int(i));
    } else {
      queue.emplace_back(int(i), r.Name);
    }
  }
  // The workers take from the back: the first files first.
  std::reverse(queue.begin(), queue.end());
  {
    std::lock_guard<std::mutex> g(FQueueMutex);
    FQueue = std::move(queue);
  }
  // No more threads than files to decode: 7 workers and 3 queued files start 3, and a fully cached
  // list starts none.
  const size_t workers = std::min(size_t(FWorkerCount), FQueue.size());
  for (size_t w = 0; w < workers; ++w) FThreads.emplace_back([this, run] { Work(run); });
  for (int index : cached) {
    ++FDone;
    emit TrackDone(index);
  }
  // An empty list ends here at once, 0 of 0 done. FRunning is tested again because a TrackDone
  // handler may have cancelled.
  if (FRunning && FDone == Total()) {
    FRunning = false;
    emit Finished(false);
  }
}

void TFolderAnalysis::Cancel() {
  StopWorkers();
  if (!FRunning) return;
  // What the workers finished but did not hand over yet stays undone, like the rest.
  ++FRun;
  // The new run number also stops a DrainOutbox that is halfway through its batch when a TrackDone
  // handler cancels: Deliver drops the rest.
  FRunning = false;
  emit Finished(true);
}

void TFolderAnalysis::Work(uint64_t run) {
  PlatformSetThreadName("FolderAnalysis");
  PlatformLowerThreadPriority();
  for (;;) {
    std::pair<int, std::string> job;
    {
      std::lock_guard<std::mutex> g(FQueueMutex);
      if (FQueue.empty() || FCancel.load()) return;
      job = std::move(FQueue.back());
      FQueue.pop_back();
    }
    FDecoded.fetch_add(1);
    TTrackAnalysis analysis = AnalyseTrack(job.second, FCancel);
    if (analysis.Status == TAnalysisStatus::Cancelled) return;
    bool wasEmpty;
    {
      std::lock_guard<std::mutex> g(FQueueMutex);
      // Only the push into an empty outbox posts a call; later ones rely on the call already
      // posted.
      wasEmpty = FOutbox.empty();
      FOutbox.push_back({run, job.first, std::move(analysis)});
    }
    // One wake-up of the owner's thread takes whatever has piled up by then.
    if (wasEmpty) QMetaObject::invokeMethod(this, "DrainOutbox", Qt::QueuedConnection);
  }
}

void TFolderAnalysis::DrainOutbox() {
  std::vector<TDelivery> done;
  {
    std::lock_guard<std::mutex> g(FQueueMutex);
    done.swap(FOutbox);
  }
  for (TDelivery& d : done) Deliver(d.Run, d.Index, std::move(d.Analysis));
}

void TFolderAnalysis::Deliver(uint64_t run, int index, TTrackAnalysis analysis) {
  if (run != FRun || index < 0 || index >= Total()) return;
  TTrackResult& r = FResults[size_t(index)];
  if (r.Done) return;
  r.Done = true;
  r.Status = analysis.Status;
  r.Reason = std::move(analysis.Reason);
  r.Spectrum = std::move(analysis.Spectrum);
  // Kept for the file as it was when the run began: a file that changed meanwhile is
  // analysed again next time.
  if (FCache && r.Status == TAnalysisStatus::Analysed) FCache->Store(r.Name, FStamps[size_t(index)], r.Spectrum);
  ++FDone;
  emit TrackDone(index);
  if (FRunning && FDone == Total()) {
    FRunning = false;
    emit Finished(false);
  }
}
