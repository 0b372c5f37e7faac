// What the response view shows, measured: the figures of the filter's design (depth at the
// band's centre, the edges, the deep notch's zone) with the dense response they were read
// from, the spectrum of the music, and a thread that measures designs away from the window.
#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dsp/FIRResponse.h"
#include "filter/FilterSnapshot.h"
#include "framework/LPThread.h"

class QObject;

// What the view prints about one snapshot.
struct TResponseFigures {
  double Rate = 44100;  // the stream's rate (the snapshot's; 44100 when it has none)
  double Nyquist = 22050;
  double Low = 0, High = 0;  // the band the taps were designed for
  double CentreDepthDb = 0;  // how far the response lies below 0 dB at (Low + High) / 2
  double LowEdgeDb = 0, HighEdgeDb = 0;  // the response at the edges (negative: a cut)
  double PeakDb = 0;  // the largest gain from 0 Hz to the Nyquist frequency
  size_t TapCount = 0;  // from the first tap that is not 0 to the last one
  bool Enabled = true;
  bool Deep = false;
  // Deep notch only: where the design holds its depth (the band less a transition zone at
  // each edge), the smallest attenuation there, and the depth the design aims for.
  double StopLow = 0, StopHigh = 0;
  double ZoneDepthDb = 0;
  double TargetDb = 0;
  bool DepthReached() const { return ZoneDepthDb >= TargetDb - 0.05; }
};

// A snapshot with its figures and the dense response they were read from (null without
// taps): the view draws the curve from it, so that a design is transformed once.
struct TMeasuredResponse {
  TFilterSnapshot Snapshot;
  TResponseFigures Figures;
  std::shared_ptr<const TDenseResponse> Dense;
};

// The figures of a snapshot, measured on its taps.
TResponseFigures MeasureResponse(const TFilterSnapshot& snapshot);
// The same with transforms kept for the next measurement (by one thread).
TMeasuredResponse MeasureSnapshot(TFilterSnapshot snapshot, TTransformCache& transforms);
// The lines of text the view prints for them.
std::vector<QString> FigureLines(const TResponseFigures& figures);

// Measures snapshots on a thread of its own and hands each result to `done` on the thread
// of `receiver` (the main thread): a deep design takes milliseconds to measure, and a slider
// moved with the view open asks for one at every look. Only the latest snapshot asked for
// waits: one asked for while another is measured replaces the one waiting. The thread
// starts at the first request and sleeps while nothing is asked.
class TResponseMeasurer : public QObject, private TLPThread {
  Q_OBJECT

 public:
  using TDone = std::function<void(std::shared_ptr<TMeasuredResponse>)>;
  TResponseMeasurer(QObject* receiver, TDone done);
  // Waits for the measurement in hand; nothing reaches `done` after the measurer is gone.
  ~TResponseMeasurer() override;

  void Ask(TFilterSnapshot snapshot);

 private:
  void Execute() override;
  // On the receiver's thread: hands on what the thread finished last.
  Q_INVOKABLE void DeliverFinished();

  const TDone FDone;
  TTransformCache FTransforms;  // the thread's own
  std::mutex FMutex;
  std::condition_variable FWake;
  std::optional<TFilterSnapshot> FWaiting;
  // Finished and not yet handed on: passed under the mutex, the call posted by name, so that
  // every hand-over between the threads is one that the sanitizers can follow.
  std::shared_ptr<TMeasuredResponse> FFinished;
  bool FStopping = false;
  bool FStarted = false;
};

// A short-time average of the power spectrum of one mono stream: Hann-windowed FFTs (FFTW)
// every half frame, averaged over the frames of about the last third of a second (a plain
// mean, so that what left the music has left the average that long after). Levels are in dB
// of full scale: a sine of amplitude 1 reads 0 dB.
class TSpectrumAverager {
 public:
  // size: the FFT's length; 0 chooses one by the rate (about a twelfth of a second).
  explicit TSpectrumAverager(size_t size = 0);
  ~TSpectrumAverager();
  TSpectrumAverager(const TSpectrumAverager&) = delete;
  TSpectrumAverager& operator=(const TSpectrumAverager&) = delete;

  // Forgets everything; the samples that follow are at this rate.
  void Reset(int rate);
  // Takes n samples; returns how many new FFT frames they completed.
  size_t Add(const float* samples, size_t n);

  int Rate() const { return FRate; }
  size_t Size() const { return FSize; }
  // How many of the last frames the average takes.
  size_t FramesAveraged() const { return FFrames.size(); }
  double BinWidth() const { return FRate > 0 && FSize > 0 ? double(FRate) / double(FSize) : 0; }
  // No frame yet.
  bool Empty() const { return FCount == 0; }
  // The highest level over the bins from f0 to f1 Hz (the nearest bin when the range holds
  // none); very low for an empty average.
  double LevelDb(double f0, double f1) const;

 private:
  struct TPlan;
  std::unique_ptr<TPlan> FPlan;
  size_t FFixedSize;
  size_t FSize = 0;
  int FRate = 0;
  std::vector<double> FWindow;
  std::vector<float> FPending;              // the last samples, the next frame's start
  std::vector<std::vector<double>> FFrames;  // |X[k]|^2 of the last frames, a ring
  size_t FNext = 0;                          // the ring's slot for the next frame
  uint64_t FCount = 0;                       // frames since the reset
  std::vector<double> FPower;                // their mean
};
