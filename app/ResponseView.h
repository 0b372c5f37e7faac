// The response view: a window of its own, beside the main window, that draws what the
// band-stop filter does. It shows the magnitude response of the taps the filter is using
// (log frequency from 20 Hz to the Nyquist frequency of the playing stream, dB from -80 to
// +5), marks the band edges, and prints the depth at the band's centre and the band the
// filter really uses. While a file plays it also draws the spectrum of the music before and
// after the filter, a short-time average taken from analysis taps on the audio path.
//
// It looks at the filter's snapshot and the taps while it is shown and stands still while
// it is hidden; the analysis taps are attached only while it is shown. It costs what it
// shows: what changes only with the design or the size (the band, grid, scales and texts,
// and the curve and band edges that lie over the spectra) is drawn into two pictures when
// it changes, a new design is measured on a thread of its own, and a new spectrum repaints
// the plot alone: the still picture, the spectra as thin lines, the curve's picture over
// them. It repaints only when the spectrum or the design changed: the design at the next
// look, the spectra at every second look.
#pragma once

#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/ResponseAnalysis.h"

class TALBandStop;
class TAudioTap;

class TResponseView : public QWidget {
  Q_OBJECT
 public:
  // How often the view looks at the filter and the taps while shown (about 15 times a
  // second): the most it repaints. A slider move shows at the next look.
  static constexpr int kPollMs = 70;
  // The spectra move on at every second look (about 7 times a second): their average over
  // a third of a second changes little in between, and each repaint costs the plot's area.
  // (The taps hold about a third of a second of 48 kHz stereo, twice that wait.)
  static constexpr int kSpectrumLooks = 2;
  // How long the spectrum stays up after the last audio arrived.
  static constexpr int kSpectrumHoldMs = 600;
  // The drawn range.
  static constexpr double kMinFreq = 20;
  static constexpr double kMinDb = -80;
  static constexpr double kMaxDb = 5;
  // The text above the plot has room for this many lines of figures, and as many about the
  // playing file below them.
  static constexpr int kTextLines = 4;
  static constexpr int kTrackLines = 2;

  // A window of its own (owned by parent when one is given) on the given filter, which must
  // outlive it.
  explicit TResponseView(TALBandStop& filter, QWidget* parent = nullptr);
  ~TResponseView() override;

  // What is drawn now.
  const TFilterSnapshot& Shown() const { return FShown; }
  const TResponseFigures& Figures() const { return FFigures; }
  // The text above the plot, a line each: the figures (at most kTextLines), then the
  // playing file's (at most kTrackLines).
  std::vector<QString> Lines() const;
  // Where the view asks, at each look, for up to two lines about the playing file to print
  // below its figures (the share of the file's sound in the band and what the filter does
  // to it); the answer must be cheap.
  void SetTrackSource(std::function<std::vector<QString>()> source) { FTrackSource = std::move(source); }
  const std::vector<QString>& TrackLines() const { return FTrackLines; }
  // True while the view looks at the filter (only while it is shown).
  bool Polling() const { return FTimer.isActive(); }
  // True while a design newer than the one drawn is being measured.
  bool Measuring() const { return FWantedSerial != FShown.Serial; }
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

  // Looks at the filter and the taps once (the timer does this every kPollMs). A new design
  // is drawn once it has been measured, a few milliseconds later.
  void Poll();
  // Paints so far, and how many of them drew the still pictures anew.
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
  // The filter's design as it is now, measured here and drawn at once.
  void TakeCurrentDesign();
  void TakeMeasured(std::shared_ptr<TMeasuredResponse> measured);
  // Takes what the taps hold; true when the spectrum drawn changed.
  bool ReadTaps();
  // The response in dB at the plot's columns, from the shown design (cached per width).
  const std::vector<double>& CurveDb();
  // The still pictures are drawn anew at the next paint.
  void LayersStale();
  void DrawLayers();
  void DrawBackground(QPainter& p, const QRectF& r);
  void DrawOverlay(QPainter& p, const QRectF& r);
  void DrawSpectrum(QPainter& p, const TSpectrumAverager& s, const QColor& colour);
  // Where the picture that lies over the spectra goes: the plot and its frame's edge.
  QRect OverlayRect() const;

  TALBandStop& FFilter;
  QTimer FTimer;
  bool FAttached = false;
  TFilterSnapshot FShown;
  TResponseFigures FFigures;
  std::shared_ptr<const TDenseResponse> FDense;  // the shown taps' response, from their measurement
  TTransformCache FTransforms;                    // for the designs measured here
  std::unique_ptr<TResponseMeasurer> FMeasurer;   // and for those measured away from the window
  uint64_t FWantedSerial = 0;                     // the latest design asked for
  bool FWantedEnabled = true;
  std::vector<double> FCurve;  // dB per plot column
  int FCurveWidth = -1;
  std::shared_ptr<TAudioTap> FTapBefore, FTapAfter;
  TSpectrumAverager FBefore, FAfter;
  std::vector<float> FScratch;
  bool FSpectrumShown = false;
  bool FSpectrumMoved = false;  // since the plot was last repainted
  int FLooksSinceTaps = 0;
  int FQuietMs = 0;             // since audio last arrived
  // The still pictures: everything but the spectra and what lies over them (the whole
  // window), and what lies over them (the curve, the band's edges and the plot's frame, on
  // a clear picture over OverlayRect()).
  QImage FBackground, FOverlay;
  bool FLayersValid = false;
  std::vector<double> FColumnEdges;  // the spectra's columns: where each begins, Hz
  std::vector<QPointF> FLine;        // a spectrum's line, made anew at each paint
  uint64_t FPaints = 0;
  uint64_t FLayerRedraws = 0;
  std::function<std::vector<QString>()> FTrackSource;
  std::vector<QString> FTrackLines;
};
