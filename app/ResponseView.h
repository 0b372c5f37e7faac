// The response view: a window of its own, beside the main window, that draws what the
// band-stop filter does. It shows the magnitude response of the taps the filter is using
// (log frequency from 20 Hz to the Nyquist frequency of the playing stream, dB from -80 to
// +5), marks the band edges, and prints the depth at the band's centre and the band the
// filter really uses. While a file plays it also draws the spectrum of the music before and
// after the filter, a short-time average taken from analysis taps on the audio path.
//
// It polls the filter's snapshot while it is shown and stands still while it is hidden; the
// analysis taps are attached only while it is shown. What costs is kept for as long as it
// holds: the grid, scales, texts and band are drawn into a picture when the band, the range
// or the size changes, and so are the response curve and the band's edges, which lie over
// the music's spectra, kept as the few pixels they cover. A new spectrum makes the plot's
// picture anew from those two and two thin lines, and repaints the plot alone. It repaints
// only when the spectrum or the design changed, at most once a look (about 15 a second).
#pragma once

#include <QImage>
#include <QPointF>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "filter/FilterSnapshot.h"

class TALBandStop;
class TAudioTap;
class TDenseResponse;
class TTransformCache;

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

// The figures of a snapshot, measured on its taps.
TResponseFigures MeasureResponse(const TFilterSnapshot& snapshot);
// The same with transforms kept for the next measurement, handing out the dense response the
// figures were read from (null without taps) for drawing the curve.
TResponseFigures MeasureResponse(const TFilterSnapshot& snapshot, TTransformCache& transforms,
                                 std::unique_ptr<TDenseResponse>& dense);
// The lines of text the view prints for them.
std::vector<QString> FigureLines(const TResponseFigures& figures);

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

class TResponseView : public QWidget {
  Q_OBJECT
 public:
  // How often the view looks at the filter and the taps while shown (about 15 times a
  // second): the most it repaints. A slider move shows at the next look.
  static constexpr int kPollMs = 70;
  // How long the spectrum stays up after the last audio arrived.
  static constexpr int kSpectrumHoldMs = 600;
  // The drawn range.
  static constexpr double kMinFreq = 20;
  static constexpr double kMinDb = -80;
  static constexpr double kMaxDb = 5;

  // A window of its own (owned by parent when one is given) on the given filter, which must
  // outlive it.
  explicit TResponseView(TALBandStop& filter, QWidget* parent = nullptr);
  ~TResponseView() override;

  // What is drawn now.
  const TFilterSnapshot& Shown() const { return FShown; }
  const TResponseFigures& Figures() const { return FFigures; }
  std::vector<QString> Lines() const { return FigureLines(FFigures); }
  // True while the view looks at the filter (only while it is shown).
  bool Polling() const { return FTimer.isActive(); }
  // The spectra of the music before and after the filter, and whether they are drawn.
  const TSpectrumAverager& SpectrumBefore() const { return FBefore; }
  const TSpectrumAverager& SpectrumAfter() const { return FAfter; }
  bool SpectrumShown() const { return FSpectrumShown; }
  // The taps the view gives the filter while it is shown.
  const std::shared_ptr<TAudioTap>& TapBefore() const { return FTapBefore; }
  const std::shared_ptr<TAudioTap>& TapAfter() const { return FTapAfter; }

  // The plot's geometry: where a frequency and a level are drawn.
  QRectF PlotArea() const;
  double XOf(double freq) const;
  double YOf(double db) const;

  // Looks at the filter and the taps once (the timer does this every kPollMs).
  void Poll();
  // Paints so far, and how many of them drew the still parts anew.
  uint64_t Paints() const { return FPaints; }
  uint64_t LayerRedraws() const { return FLayerRedraws; }

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Attach();
  void Detach();
  void TakeSnapshot(TFilterSnapshot snapshot);
  // Takes what the taps hold; true when the spectrum drawn changed.
  bool ReadTaps();
  // The response in dB at the plot's columns, from the shown taps (cached per width).
  const std::vector<double>& CurveDb();
  // The still parts are drawn anew at the next paint.
  void LayersStale();
  void DrawLayers();
  void DrawBackground(QPainter& p, const QRectF& r);
  void DrawOverlay(QPainter& p, const QRectF& r);
  // The plot's picture made anew from the background, the spectra and the overlay: all of it,
  // or only the strips that the spectra's lines leave or reach. Returns where it changed.
  QRegion ComposePlot(bool whole);
  void SpectrumLine(const TSpectrumAverager& s, std::vector<QPointF>& line) const;
  // Where the plot's picture lies: the plot and the frame's edge around it.
  QRect OverlayRect() const;

  TALBandStop& FFilter;
  QTimer FTimer;
  bool FAttached = false;
  bool FHaveSnapshot = false;
  TFilterSnapshot FShown;
  TResponseFigures FFigures;
  std::unique_ptr<TTransformCache> FTransforms;
  std::unique_ptr<TDenseResponse> FDense;  // the shown taps' response, from their measurement
  std::vector<double> FCurve;  // dB per plot column
  int FCurveWidth = -1;
  std::shared_ptr<TAudioTap> FTapBefore, FTapAfter;
  TSpectrumAverager FBefore, FAfter;
  std::vector<float> FScratch;
  bool FSpectrumShown = false;
  int FQuietMs = 0;  // since audio last arrived
  // The still parts: everything but the spectra and what lies over them (the whole window),
  // and what lies over them: its pixels that are not clear, premultiplied, by the strip of
  // the plot's picture they lie in, row by row.
  struct TOverlayPixel {
    int Row;
    size_t At;  // in the plot's picture
    QRgb Pixel;
  };
  QImage FBackground;
  std::vector<std::vector<TOverlayPixel>> FOverlay;
  bool FLayersValid = false;
  // The plot as it is drawn, in device pixels over OverlayRect(); made anew when stale.
  QImage FPlot;
  bool FPlotValid = false;
  std::vector<double> FColumnEdges;  // the spectra's columns: where each begins, Hz
  std::vector<QPointF> FLineBefore, FLineAfter;  // the spectra's lines in the picture's pixels
  // Per strip of the picture's columns, the rows the lines drawn there cover (first, last),
  // and those of the lines about to be drawn.
  std::vector<std::pair<int, int>> FDrawnRows, FNewRows;
  uint64_t FPaints = 0;
  uint64_t FLayerRedraws = 0;
};
