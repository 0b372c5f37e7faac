// Analyses a list of files on worker threads of its own, as fast as the machine allows and
// below the normal priority, so that playback never waits for it: by default on all cores
// but one. Files kept in the cache with their current size and time are not decoded again.
//
// Results come back on the thread that owns this object (the main thread), one signal per
// file as each is done, in whatever order the workers finish; the cache is read and written
// there too. Cancel stops the workers within a few hundredths of a second.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listening/AnalysisCache.h"
#include "listening/TrackAnalysis.h"

struct TTrackResult {
  std::string Name;  // as given
  bool Done = false;
  // Analysed (Spectrum holds it) or Unreadable (Reason says why); a file not done yet, or
  // cancelled, says Cancelled.
  TAnalysisStatus Status = TAnalysisStatus::Cancelled;
  std::string Reason;
  TTrackSpectrum Spectrum;
  bool FromCache = false;
};

class TFolderAnalysis : public QObject {
  Q_OBJECT
 public:
  // The cache may be null: then nothing is kept. It must outlive this object.
  explicit TFolderAnalysis(TAnalysisCache* cache, QObject* parent = nullptr);
  // Cancels what runs and waits for the workers.
  ~TFolderAnalysis() override;

  // All cores but one, and at least one.
  static int DefaultWorkers();
  // How many workers the next Start uses.
  void SetWorkers(int count) { FWorkerCount = count > 0 ? count : 1; }
  int Workers() const { return FWorkerCount; }

  // Starts on these files (names as the player takes them), cancelling a run before. The
  // files found in the cache are done before this returns (TrackDone for each).
  void Start(std::vector<std::string> names);
  // Stops the workers; the files not done stay so, and no TrackDone comes after this.
  // Finished(true) follows, unless the run had finished already.
  void Cancel();

  bool Running() const { return FRunning; }
  int Total() const { return int(FResults.size()); }
  int DoneCount() const { return FDone; }
  const TTrackResult& Result(int index) const { return FResults[size_t(index)]; }
  // How many files this object has decoded (files found in the cache are not).
  uint64_t Decoded() const { return FDecoded.load(); }

 signals:
  void TrackDone(int index);
  void Finished(bool cancelled);

 private:
  // Takes what the workers finished (posted to the owner's thread).
  Q_INVOKABLE void DrainOutbox();
  void Work(uint64_t run);
  void Deliver(uint64_t run, int index, TTrackAnalysis analysis);
  void StopWorkers();

  TAnalysisCache* FCache;
  int FWorkerCount;
  std::vector<TTrackResult> FResults;  // main thread
  std::vector<TFileStamp> FStamps;     // main thread: each file as it was when the run began
  int FDone = 0;
  bool FRunning = false;
  uint64_t FRun = 0;  // main thread: the current run; deliveries of an older one are dropped

  // Shared with the workers, under FQueueMutex: the files to do and the results done.
  struct TDelivery {
    uint64_t Run;
    int Index;
    TTrackAnalysis Analysis;
  };
  std::mutex FQueueMutex;
  std::vector<std::pair<int, std::string>> FQueue;  // taken from the back
  std::vector<TDelivery> FOutbox;
  std::atomic<bool> FCancel{false};
  std::atomic<uint64_t> FDecoded{0};
  std::vector<std::thread> FThreads;
};
