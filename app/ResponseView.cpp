#include "app/ResponseView.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/AudioTap.h"
#include "filter/ALBandStop.h"

namespace {

double ToDb(double magnitude) {
  return magnitude > 0 ? std::max(kResponseFloorDb, 20 * std::log10(magnitude)) : kResponseFloorDb;
}

// Where frequencies and levels fall in a plot area.
struct TPlotScale {
  TPlotScale(const QRectF& area, double nyquist)
      : R(area), Lo(std::log(TResponseView::kMinFreq)),
        Hi(std::log(std::max(nyquist, TResponseView::kMinFreq * 2))) {}
  double X(double freq) const { return R.left() + (std::log(std::max(freq, 1e-9)) - Lo) / (Hi - Lo) * R.width(); }
  double Y(double db) const {
    db = std::clamp(db, TResponseView::kMinDb, TResponseView::kMaxDb);
    return R.top() + (TResponseView::kMaxDb - db) / (TResponseView::kMaxDb - TResponseView::kMinDb) * R.height();
  }
  QRectF R;
  double Lo, Hi;  // log of the range's ends
};

const QColor kFilterColour(20, 40, 160);
const QColor kBeforeColour(150, 150, 220);
const QColor kAfterColour(40, 150, 60);

}  // namespace

TResponseView::TResponseView(TALBandStop& filter, QWidget* parent)
    : QWidget(parent, Qt::Window), FFilter(filter) {
  setWindowTitle("Filter response");
  setObjectName("ResponseView");
  setMinimumSize(480, 300);
  resize(720, 420);
  setAttribute(Qt::WA_OpaquePaintEvent);
  FTimer.setInterval(kPollMs);
  connect(&FTimer, &QTimer::timeout, this, &TResponseView::Poll);
  FMeasurer = std::make_unique<TResponseMeasurer>(
      this, [this](std::shared_ptr<TMeasuredResponse> measured) { TakeMeasured(std::move(measured)); });
  FTapBefore = std::make_shared<TAudioTap>();
  FTapAfter = std::make_shared<TAudioTap>();
  FScratch.resize(FTapBefore->Capacity());
  TakeCurrentDesign();
}

TResponseView::~TResponseView() {
  FMeasurer.reset();  // before anything it could hand a result to
  Detach();
}

void TResponseView::Attach() {
  if (FAttached) return;
  // Whatever is left from an earlier showing is stale.
  while (FTapBefore->Read(FScratch.data(), FScratch.size()) > 0) {}
  while (FTapAfter->Read(FScratch.data(), FScratch.size()) > 0) {}
  FBefore.Reset(0);
  FAfter.Reset(0);
  FSpectrumShown = false;
  FFilter.SetAnalysisTaps(FTapBefore, FTapAfter);
  FAttached = true;
}

void TResponseView::Detach() {
  if (!FAttached) return;
  FFilter.SetAnalysisTaps(nullptr, nullptr);
  FAttached = false;
}

void TResponseView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  Attach();
  // Current at once: what changed while it was hidden is measured here.
  TakeCurrentDesign();
  LayersStale();
  Poll();
  FTimer.start();
}

void TResponseView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  FTimer.stop();
  Detach();
  FSpectrumShown = false;
  // Nothing is drawn while hidden: the pictures are made again when it shows.
  FBackground = QImage();
  FOverlay = QImage();
  FLayersValid = false;
}

void TResponseView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayersStale();
}

void TResponseView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange)
    LayersStale();
}

void TResponseView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TResponseView::LayersStale() {
  FLayersValid = false;
  update();
}

std::vector<QString> TResponseView::Lines() const {
  std::vector<QString> lines = FigureLines(FFigures);
  lines.insert(lines.end(), FTrackLines.begin(), FTrackLines.end());
  return lines;
}

void TResponseView::TakeCurrentDesign() {
  TFilterSnapshot s = FFilter.Snapshot();
  FWantedSerial = s.Serial;
  FWantedEnabled = s.Enabled;
  if (FDense && s.Serial == FShown.Serial && s.Enabled == FShown.Enabled) return;
  TakeMeasured(std::make_shared<TMeasuredResponse>(MeasureSnapshot(std::move(s), FTransforms)));
}

void TResponseView::TakeMeasured(std::shared_ptr<TMeasuredResponse> measured) {
  // A design older than the one drawn is dropped; one older than the latest asked for is
  // drawn until that one arrives, so that the picture follows a slider that keeps moving.
  if (measured->Snapshot.Serial < FShown.Serial) return;
  FShown = std::move(measured->Snapshot);
  FFigures = measured->Figures;
  FDense = std::move(measured->Dense);
  // Switching the filter on or off measures nothing anew: the latest switch holds.
  FShown.Enabled = FFigures.Enabled = FWantedEnabled;
  FCurveWidth = -1;
  LayersStale();
}

void TResponseView::Poll() {
  TFilterSnapshot s = FFilter.Snapshot();
  if (s.Serial != FWantedSerial) {
    FWantedSerial = s.Serial;
    FWantedEnabled = s.Enabled;
    FMeasurer->Ask(std::move(s));
  } else if (s.Enabled != FWantedEnabled) {
    // The same taps drawn another way (grey and dashed while off); a design on its way
    // takes the switch along.
    FWantedEnabled = s.Enabled;
    if (!Measuring()) {
      FShown.Enabled = FFigures.Enabled = s.Enabled;
      LayersStale();
    }
  }
  if (FTrackSource) {
    std::vector<QString> track = FTrackSource();
    if (track.size() > kTrackLines) track.resize(kTrackLines);
    if (track != FTrackLines) {
      FTrackLines = std::move(track);
      LayersStale();
    }
  }
  // The taps are read at every kSpectrumLooks-th look; a new spectrum repaints the plot
  // alone. While a new design is measured it waits for that, which repaints everything.
  if (FAttached && ++FLooksSinceTaps >= kSpectrumLooks) {
    FLooksSinceTaps = 0;
    if (ReadTaps()) FSpectrumMoved = true;
  }
  if (FSpectrumMoved && !Measuring()) update(OverlayRect());
}

bool TResponseView::ReadTaps() {
  bool arrived = false;
  size_t frames = 0;
  auto drain = [&](TAudioTap& tap, TSpectrumAverager& spectrum) {
    const int rate = tap.SampleRate();
    size_t n;
    while ((n = tap.Read(FScratch.data(), FScratch.size())) > 0) {
      arrived = true;
      if (rate != spectrum.Rate()) spectrum.Reset(rate);
      frames += spectrum.Add(FScratch.data(), n);
    }
  };
  drain(*FTapBefore, FBefore);
  drain(*FTapAfter, FAfter);
  const bool was = FSpectrumShown;
  if (arrived) {
    FQuietMs = 0;
    FSpectrumShown = !FBefore.Empty() && !FAfter.Empty();
  } else if (FSpectrumShown) {
    FQuietMs += kPollMs * kSpectrumLooks;
    // The music stopped: the picture goes back to the response alone, and the next file
    // starts a fresh average.
    if (FQuietMs >= kSpectrumHoldMs) {
      FSpectrumShown = false;
      FBefore.Reset(0);
      FAfter.Reset(0);
    }
  }
  if (was != FSpectrumShown) {
    LayersStale();  // the legend names the spectra only while they are drawn
    return false;
  }
  return frames > 0 && FSpectrumShown;
}

QRectF TResponseView::PlotArea() const {
  // Room for the text's lines (the figures' and two about the playing file) and the unit
  // above the level scale.
  const double top = 10 + (kTextLines + kTrackLines) * (fontMetrics().height() + 1) + fontMetrics().height() + 4;
  return QRectF(QPointF(52, top), QPointF(width() - 24, height() - 2 * fontMetrics().height() - 8));
}

double TResponseView::XOf(double freq) const { return TPlotScale(PlotArea(), FFigures.Nyquist).X(freq); }

double TResponseView::YOf(double db) const { return TPlotScale(PlotArea(), FFigures.Nyquist).Y(db); }

QRect TResponseView::OverlayRect() const {
  // The frame's line and the curve's pen reach past the plot's edges by under two pixels.
  return PlotArea().toAlignedRect().adjusted(-3, -3, 3, 3) & rect();
}

const std::vector<double>& TResponseView::CurveDb() {
  const QRectF r = PlotArea();
  const int columns = std::max(2, int(r.width()) + 1);
  if (FCurveWidth == columns) return FCurve;
  FCurveWidth = columns;
  FCurve.assign(size_t(columns), 0.0);
  if (!FDense) return FCurve;
  // The response measured for the figures gives it densely. Each column shows the highest
  // point over the frequencies it covers (the shallowest point of a notch's ripple, so that
  // what is drawn is never deeper than the filter is), read between the two nearest bins
  // where the column is narrower than a bin.
  const auto& m = FDense->Magnitudes();
  const double bin = FDense->BinWidth();
  auto at = [&](double f) {
    const double pos = std::clamp(f / bin, 0.0, double(m.size() - 1));
    const size_t k = std::min(static_cast<size_t>(pos), m.size() - 2);
    const double t = pos - double(k);
    return m[k] * (1 - t) + m[k + 1] * t;
  };
  const double lo = std::log(kMinFreq), hi = std::log(std::max(FFigures.Nyquist, kMinFreq * 2));
  for (int c = 0; c < columns; ++c) {
    const double f0 = std::exp(lo + (hi - lo) * std::max(0.0, c - 0.5) / (columns - 1));
    const double f1 = std::exp(lo + (hi - lo) * std::min(double(columns - 1), c + 0.5) / (columns - 1));
    double peak = std::max(at(f0), at(f1));
    const size_t k1 = std::min(m.size() - 1, static_cast<size_t>(f1 / bin));
    for (size_t k = static_cast<size_t>(std::ceil(f0 / bin)); k <= k1; ++k) peak = std::max(peak, m[k]);
    FCurve[size_t(c)] = ToDb(peak);
  }
  return FCurve;
}

void TResponseView::DrawLayers() {
  const qreal dpr = devicePixelRatioF();
  const QRectF r = PlotArea();
  FBackground = QImage(size() * dpr, QImage::Format_RGB32);
  FBackground.setDevicePixelRatio(dpr);
  FBackground.fill(palette().color(QPalette::Window));
  {
    QPainter p(&FBackground);
    p.setRenderHint(QPainter::Antialiasing, true);
    DrawBackground(p, r);
  }
  const QRect o = OverlayRect();
  FOverlay = QImage(o.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  FOverlay.setDevicePixelRatio(dpr);
  FOverlay.fill(Qt::transparent);
  {
    QPainter p(&FOverlay);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(-o.topLeft());
    DrawOverlay(p, r);
  }
  // Where the spectra's columns begin and end.
  const TPlotScale scale(r, FFigures.Nyquist);
  const int columns = std::max(1, int(r.width()));
  FColumnEdges.resize(size_t(columns) + 2);
  for (int c = 0; c <= columns + 1; ++c)
    FColumnEdges[size_t(c)] = std::exp(scale.Lo + (scale.Hi - scale.Lo) * (c - 0.5) / columns);
  FLayersValid = true;
  ++FLayerRedraws;
}

void TResponseView::DrawBackground(QPainter& p, const QRectF& r) {
  const QPalette& pal = palette();
  p.fillRect(r, Qt::white);
  const TPlotScale scale(r, FFigures.Nyquist);
  const double nyquist = FFigures.Nyquist;

  // The band: the stop band shaded; a deep notch also shows where it holds its depth, the
  // rest of the band being its transition zones.
  const double xl = std::clamp(scale.X(FFigures.Low), r.left(), r.right());
  const double xh = std::clamp(scale.X(FFigures.High), r.left(), r.right());
  const bool zone = FFigures.Deep && FFigures.StopHigh > FFigures.StopLow;
  p.fillRect(QRectF(QPointF(xl, r.top()), QPointF(xh, r.bottom())), zone ? QColor(255, 240, 196) : QColor(255, 222, 204));
  if (zone) {
    const double zl = std::clamp(scale.X(FFigures.StopLow), r.left(), r.right());
    const double zh = std::clamp(scale.X(FFigures.StopHigh), r.left(), r.right());
    p.fillRect(QRectF(QPointF(zl, r.top()), QPointF(zh, r.bottom())), QColor(255, 205, 186));
  }

  // Grid: decades and their 2 and 5 steps; every 10 dB.
  p.setFont(font());
  const QFontMetrics fm = fontMetrics();
  for (double decade = 10; decade <= nyquist; decade *= 10) {
    for (double step : {1.0, 2.0, 5.0}) {
      const double f = decade * step;
      if (f < kMinFreq || f > nyquist) continue;
      const double x = scale.X(f);
      p.setPen(QPen(QColor(215, 215, 215), 1));
      p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
      const QString t = f >= 1000 ? QString::number(f / 1000) + "k" : QString::number(f);
      p.setPen(pal.color(QPalette::WindowText));
      p.drawText(QPointF(x - fm.horizontalAdvance(t) / 2.0, r.bottom() + fm.ascent() + 4), t);
    }
  }
  for (int db = 0; db >= int(kMinDb); db -= 10) {
    const double y = scale.Y(db);
    p.setPen(QPen(db == 0 ? QColor(150, 150, 150) : QColor(215, 215, 215), 1));
    p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    const QString t = QString::number(db);
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QPointF(r.left() - 6 - fm.horizontalAdvance(t), y + fm.ascent() / 2.0 - 1), t);
  }
  p.drawText(QPointF(r.left() - 6 - fm.horizontalAdvance("dB"), r.top() - 4), "dB");
  const QString hz = "Hz";
  p.drawText(QPointF(r.right() - fm.horizontalAdvance(hz), r.bottom() + fm.ascent() + 6 + fm.height()), hz);

  // The figures, and what the lines are.
  p.setPen(pal.color(QPalette::WindowText));
  double y = 10 + fm.ascent();
  for (const QString& line : Lines()) {
    p.drawText(QPointF(12, y), line);
    y += fm.height() + 1;
  }
  double lx = r.right() - 8;
  auto legend = [&](const QString& text, QColor colour) {
    const double w = fm.horizontalAdvance(text);
    lx -= w;
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QPointF(lx, 10 + fm.ascent()), text);
    lx -= 22;
    p.setPen(QPen(colour, 2));
    p.drawLine(QPointF(lx, 10 + fm.ascent() / 2.0 + 1), QPointF(lx + 16, 10 + fm.ascent() / 2.0 + 1));
    lx -= 14;
  };
  if (FSpectrumShown) {
    legend("music after", kAfterColour);
    legend("music before", kBeforeColour);
  }
  legend("filter", kFilterColour);
}

void TResponseView::DrawOverlay(QPainter& p, const QRectF& r) {
  const TPlotScale scale(r, FFigures.Nyquist);
  p.setClipRect(r);
  // The response of the taps in use (grey while the filter is off).
  {
    const auto& curve = CurveDb();
    QPolygonF line;
    line.reserve(qsizetype(curve.size()));
    for (size_t c = 0; c < curve.size(); ++c)
      line << QPointF(r.left() + double(c) * r.width() / double(curve.size() - 1), scale.Y(curve[c]));
    p.setPen(QPen(FFigures.Enabled ? kFilterColour : QColor(140, 140, 140), 2,
                  FFigures.Enabled ? Qt::SolidLine : Qt::DashLine));
    p.drawPolyline(line);
  }
  // The band's edges.
  const double xl = std::clamp(scale.X(FFigures.Low), r.left(), r.right());
  const double xh = std::clamp(scale.X(FFigures.High), r.left(), r.right());
  p.setPen(QPen(QColor(200, 60, 30), 1, Qt::DashLine));
  p.drawLine(QPointF(xl, r.top()), QPointF(xl, r.bottom()));
  p.drawLine(QPointF(xh, r.top()), QPointF(xh, r.bottom()));
  p.setClipping(false);
  p.setPen(QPen(QColor(120, 120, 120), 1));
  p.drawRect(r);
}

void TResponseView::DrawSpectrum(QPainter& p, const TSpectrumAverager& s, const QColor& colour) {
  // Each column shows the loudest bin over the frequencies it covers.
  const QRectF r = PlotArea();
  const TPlotScale scale(r, FFigures.Nyquist);
  FLine.resize(FColumnEdges.size() - 1);
  for (size_t c = 0; c < FLine.size(); ++c)
    FLine[c] = QPointF(r.left() + double(c), scale.Y(s.LevelDb(FColumnEdges[c], FColumnEdges[c + 1])));
  // One device pixel wide: the painter draws such an antialiased line pixel by pixel, where a
  // wider one is stroked into a polygon and filled.
  QPen pen(colour, 1);
  pen.setCosmetic(true);
  p.setPen(pen);
  p.drawPolyline(FLine.data(), int(FLine.size()));
}

void TResponseView::paintEvent(QPaintEvent*) {
  ++FPaints;
  const qreal dpr = devicePixelRatioF();
  if (!FLayersValid || FBackground.devicePixelRatio() != dpr || FBackground.size() != size() * dpr) DrawLayers();
  FSpectrumMoved = false;
  // The painter keeps to what needs repainting (the plot alone, for a new spectrum).
  QPainter p(this);
  p.drawImage(0, 0, FBackground);
  if (FSpectrumShown) {
    p.save();
    p.setClipRect(PlotArea(), Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, true);
    DrawSpectrum(p, FBefore, kBeforeColour);
    DrawSpectrum(p, FAfter, kAfterColour);
    p.restore();
  }
  p.drawImage(OverlayRect().topLeft(), FOverlay);
}
