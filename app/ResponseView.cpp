#include "app/ResponseView.h"

#include <fftw3.h>

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/AudioTap.h"
#include "dsp/FIRResponse.h"
#include "filter/ALBandStop.h"
#include "filter/DeepNotchDesign.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The spectrum's frame (its FFT) and the stretch it averages over, seconds.
constexpr double kFrameSeconds = 1.0 / 12;
constexpr double kAverageSeconds = 0.33;
// Levels below this are "nothing" (an empty average, or a bin of pure silence).
constexpr double kSilenceDb = -200;

double ToDb(double magnitude) {
  return magnitude > 0 ? std::max(kResponseFloorDb, 20 * std::log10(magnitude)) : kResponseFloorDb;
}

// The taps from the first that is not 0 to the last one: a short design run centred in a
// longer filter has the same magnitude response, and measuring it costs far less.
std::vector<double> DesignSpan(const std::vector<double>& taps) {
  const auto first = std::find_if(taps.begin(), taps.end(), [](double t) { return t != 0; });
  const auto last = std::find_if(taps.rbegin(), taps.rend(), [](double t) { return t != 0; });
  if (first == taps.end()) return {};
  return std::vector<double>(first, last.base());
}

QString Hz(double f) { return QString::number(f, 'f', f < 100 ? 1 : 0) + " Hz"; }
QString Db(double db) { return QString::number(db, 'f', 1) + " dB"; }

}  // namespace

// ---- figures ----

TResponseFigures MeasureResponse(const TFilterSnapshot& s) {
  TTransformCache transforms;
  std::unique_ptr<TDenseResponse> dense;
  return MeasureResponse(s, transforms, dense);
}

TResponseFigures MeasureResponse(const TFilterSnapshot& s, TTransformCache& transforms,
                                 std::unique_ptr<TDenseResponse>& dense) {
  TResponseFigures f;
  dense.reset();
  f.Rate = s.SampleRate > 0 ? s.SampleRate : 44100;
  f.Nyquist = f.Rate / 2;
  f.Low = s.FreqLow;
  f.High = s.FreqHigh;
  f.Enabled = s.Enabled;
  f.Deep = s.Deep;
  // The design's own length: a short design may be run centred in a longer one, the
  // zeros around it changing nothing but the delay.
  const std::vector<double> taps = DesignSpan(s.Taps);
  f.TapCount = taps.size();
  if (taps.empty()) return f;
  f.CentreDepthDb = CentreDepthDb(taps, f.Low, f.High, f.Rate);
  f.LowEdgeDb = ResponseDb(taps, f.Low, f.Rate);
  f.HighEdgeDb = ResponseDb(taps, f.High, f.Rate);
  dense = std::make_unique<TDenseResponse>(taps, f.Rate, 8, &transforms);
  f.PeakDb = ToDb(dense->Peak(0, f.Nyquist).Magnitude);
  if (f.Deep) {
    // The zone the deep design holds its depth over follows from the band and the rate; the
    // depth over it is measured on the taps in use.
    const TDeepNotchDesign design = DesignDeepNotch(f.Low, f.High, f.Rate, 60, 0, &transforms);
    f.StopLow = design.StopLow;
    f.StopHigh = design.StopHigh;
    f.TargetDb = design.TargetDb;
    f.ZoneDepthDb = -ToDb(dense->Peak(f.StopLow, f.StopHigh).Magnitude);
  }
  return f;
}

std::vector<QString> FigureLines(const TResponseFigures& f) {
  std::vector<QString> lines;
  lines.push_back(QString("Band used: %1 to %2 (at %3 Hz)")
                      .arg(Hz(f.Low), Hz(f.High), QString::number(f.Rate, 'f', 0)));
  lines.push_back(QString("Depth at the centre (%1): %2").arg(Hz((f.Low + f.High) / 2), Db(f.CentreDepthDb)));
  if (f.Deep) {
    QString zone = QString("Deep notch, %1 taps: %2 from %3 to %4")
                       .arg(f.TapCount)
                       .arg(Db(f.ZoneDepthDb), Hz(f.StopLow), Hz(f.StopHigh));
    if (!f.DepthReached()) zone += QString(" (%1 needs more than the longest filter)").arg(Db(f.TargetDb));
    lines.push_back(zone);
  } else {
    lines.push_back(QString("Stored design, %1 taps; edges %2 and %3")
                        .arg(f.TapCount)
                        .arg(Db(f.LowEdgeDb), Db(f.HighEdgeDb)));
  }
  if (!f.Enabled) lines.push_back("Filter off: the sound passes unchanged");
  return lines;
}

// ---- spectrum ----

struct TSpectrumAverager::TPlan {
  explicit TPlan(size_t n)
      : In(fftw_alloc_real(n)), Out(fftw_alloc_complex(n / 2 + 1)),
        Plan(fftw_plan_dft_r2c_1d(static_cast<int>(n), In, Out, FFTW_ESTIMATE)) {}
  ~TPlan() {
    fftw_destroy_plan(Plan);
    fftw_free(Out);
    fftw_free(In);
  }
  double* In;
  fftw_complex* Out;
  fftw_plan Plan;
};

TSpectrumAverager::TSpectrumAverager(size_t size) : FFixedSize(size) {}

TSpectrumAverager::~TSpectrumAverager() = default;

void TSpectrumAverager::Reset(int rate) {
  FRate = rate;
  FPending.clear();
  FNext = 0;
  FCount = 0;
  if (rate <= 0) return;  // nothing until a rate is known
  size_t size = FFixedSize;
  if (size == 0) {
    size = 256;
    while (rate > 0 && double(size) < rate * kFrameSeconds) size *= 2;
  }
  if (size != FSize || !FPlan) {
    FSize = size;
    FPlan = std::make_unique<TPlan>(size);
    FWindow.resize(size);
    for (size_t n = 0; n < size; ++n) FWindow[n] = 0.5 - 0.5 * std::cos(2 * kPi * double(n) / double(size));
    FPending.reserve(size);
  }
  const size_t hop = FSize / 2;
  const size_t frames = std::max<size_t>(1, size_t(std::ceil(kAverageSeconds * rate / double(hop))));
  FFrames.assign(frames, std::vector<double>(FSize / 2 + 1, 0.0));
  FPower.assign(FSize / 2 + 1, 0.0);
}

size_t TSpectrumAverager::Add(const float* samples, size_t n) {
  if (FRate <= 0 || !FPlan) return 0;
  const size_t hop = FSize / 2;
  size_t frames = 0;
  while (n > 0) {
    const size_t take = std::min(n, FSize - FPending.size());
    FPending.insert(FPending.end(), samples, samples + take);
    samples += take;
    n -= take;
    if (FPending.size() < FSize) break;
    for (size_t i = 0; i < FSize; ++i) FPlan->In[i] = FPending[i] * FWindow[i];
    fftw_execute(FPlan->Plan);
    std::vector<double>& slot = FFrames[FNext];
    for (size_t k = 0; k < slot.size(); ++k)
      slot[k] = FPlan->Out[k][0] * FPlan->Out[k][0] + FPlan->Out[k][1] * FPlan->Out[k][1];
    FNext = (FNext + 1) % FFrames.size();
    ++FCount;
    ++frames;
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<long>(hop));
  }
  if (frames > 0) {
    // The mean of the frames there are (fewer than the ring holds just after a reset).
    const size_t have = size_t(std::min<uint64_t>(FCount, FFrames.size()));
    std::fill(FPower.begin(), FPower.end(), 0.0);
    for (size_t f = 0; f < have; ++f)
      for (size_t k = 0; k < FPower.size(); ++k) FPower[k] += FFrames[f][k];
    for (double& p : FPower) p /= double(have);
  }
  return frames;
}

double TSpectrumAverager::LevelDb(double f0, double f1) const {
  if (FCount == 0 || FRate <= 0) return kSilenceDb;
  const double bin = BinWidth();
  const size_t last = FPower.size() - 1;
  auto index = [&](double f) { return static_cast<size_t>(std::clamp(f / bin, 0.0, double(last))); };
  size_t k0 = static_cast<size_t>(std::ceil(std::clamp(f0 / bin, 0.0, double(last))));
  size_t k1 = index(f1);
  if (k1 < k0) k0 = k1 = index((f0 + f1) / 2 + bin / 2);  // no bin inside: the nearest
  double p = 0;
  for (size_t k = k0; k <= k1; ++k) p = std::max(p, FPower[k]);
  // A sine of amplitude A at a bin gives |X| = A * sum(w) / 2, and sum(w) = size / 2.
  const double scale = 4.0 / double(FSize);
  return p > 0 ? std::max(kSilenceDb, 10 * std::log10(p * scale * scale)) : kSilenceDb;
}

// ---- view ----

namespace {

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

// An antialiased line one pixel wide through the points, drawn into an opaque picture within
// `clip` (Wu's method: each step along the line's longer axis covers the two pixels beside
// it by how near they lie). Coordinates are in the picture's pixels, whose centres lie at
// half-pixel positions as with the painter. Drawn by hand because the spectra's lines are
// most of what a new spectrum costs, and this is several times quicker than the painter's
// antialiased lines of the same width.
void DrawThinPolyline(QImage& image, const QRect& clip, const std::vector<QPointF>& points, QRgb colour) {
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const int red = qRed(colour), green = qGreen(colour), blue = qBlue(colour);
  auto plot = [&](int x, int y, double coverage) {
    if (coverage <= 0 || x < clip.left() || x > clip.right() || y < clip.top() || y > clip.bottom()) return;
    QRgb& pixel = reinterpret_cast<QRgb*>(bits + y * stride)[x];
    const int a = static_cast<int>(std::min(coverage, 1.0) * 256);
    auto mix = [a](int from, int to) { return from + (((to - from) * a) >> 8); };
    pixel = qRgb(mix(qRed(pixel), red), mix(qGreen(pixel), green), mix(qBlue(pixel), blue));
  };
  for (size_t i = 1; i < points.size(); ++i) {
    double x0 = points[i - 1].x() - 0.5, y0 = points[i - 1].y() - 0.5;
    double x1 = points[i].x() - 0.5, y1 = points[i].y() - 0.5;
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    if (steep) {
      std::swap(x0, y0);
      std::swap(x1, y1);
    }
    if (x0 > x1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const double gradient = x1 > x0 ? (y1 - y0) / (x1 - x0) : 1;
    // The ends cover their pixels by how much of the pixel the line reaches into; the next
    // piece's start covers the rest.
    const int first = static_cast<int>(std::floor(x0 + 0.5)), last = static_cast<int>(std::floor(x1 + 0.5));
    for (int x = first; x <= last; ++x) {
      const double y = y0 + gradient * (x - x0);
      double reach = 1;
      if (x == first) reach = std::min(reach, first + 0.5 - x0);
      if (x == last) reach = std::min(reach, x1 - (last - 0.5));
      if (first == last) reach = x1 - x0;
      const int row = static_cast<int>(std::floor(y));
      const double below = y - row;
      if (steep) {
        plot(row, x, (1 - below) * reach);
        plot(row + 1, x, below * reach);
      } else {
        plot(x, row, (1 - below) * reach);
        plot(x, row + 1, below * reach);
      }
    }
  }
}

// The plot's picture is made anew in strips of this many columns.
constexpr int kStripPixels = 32;

}  // namespace

TResponseView::TResponseView(TALBandStop& filter, QWidget* parent)
    : QWidget(parent, Qt::Window), FFilter(filter), FTransforms(std::make_unique<TTransformCache>()) {
  setWindowTitle("Filter response");
  setObjectName("ResponseView");
  setMinimumSize(480, 300);
  resize(720, 420);
  setAttribute(Qt::WA_OpaquePaintEvent);
  FTimer.setInterval(kPollMs);
  connect(&FTimer, &QTimer::timeout, this, &TResponseView::Poll);
  FTapBefore = std::make_shared<TAudioTap>();
  FTapAfter = std::make_shared<TAudioTap>();
  FScratch.resize(FTapBefore->Capacity());
  TakeSnapshot(FFilter.Snapshot());
}

TResponseView::~TResponseView() { Detach(); }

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
  FPlot = QImage();
  FOverlay.clear();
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
  FPlotValid = false;
  update();
}

void TResponseView::Poll() {
  TFilterSnapshot s = FFilter.Snapshot();
  if (!FHaveSnapshot || s.Serial != FShown.Serial || s.Enabled != FShown.Enabled) TakeSnapshot(std::move(s));
  // A new spectrum repaints the plot alone, where its lines were or are; the still parts
  // come from their pictures.
  if (FAttached && ReadTaps()) {
    if (FLayersValid && FPlotValid) update(ComposePlot(false));
    else update(OverlayRect());
  }
}

void TResponseView::TakeSnapshot(TFilterSnapshot snapshot) {
  FShown = std::move(snapshot);
  FHaveSnapshot = true;
  FFigures = MeasureResponse(FShown, *FTransforms, FDense);
  FCurveWidth = -1;
  LayersStale();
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
    FQuietMs += kPollMs;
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
  // Room for the figures' lines (four at most) and the unit above the level scale.
  const int lines = 4;
  const double top = 10 + lines * (fontMetrics().height() + 1) + fontMetrics().height() + 4;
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
  // What lies over the spectra, drawn once on a clear picture; only its pixels are kept.
  const QRect o = OverlayRect();
  QImage overlay(o.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  overlay.setDevicePixelRatio(dpr);
  overlay.fill(Qt::transparent);
  {
    QPainter p(&overlay);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(-o.topLeft());
    DrawOverlay(p, r);
  }
  FOverlay.assign(size_t((overlay.width() + kStripPixels - 1) / kStripPixels), {});
  for (int y = 0; y < overlay.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(overlay.constScanLine(y));
    for (int x = 0; x < overlay.width(); ++x)
      if (qAlpha(row[x]) != 0)
        FOverlay[size_t(x / kStripPixels)].push_back({y, size_t(y) * size_t(overlay.width()) + size_t(x), row[x]});
  }
  FPlot = QImage(overlay.size(), QImage::Format_RGB32);
  FPlot.setDevicePixelRatio(dpr);
  // Where the spectra's columns begin and end.
  const TPlotScale scale(r, FFigures.Nyquist);
  const int columns = std::max(1, int(r.width()));
  FColumnEdges.resize(size_t(columns) + 2);
  for (int c = 0; c <= columns + 1; ++c)
    FColumnEdges[size_t(c)] = std::exp(scale.Lo + (scale.Hi - scale.Lo) * (c - 0.5) / columns);
  FLayersValid = true;
  FPlotValid = false;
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

void TResponseView::SpectrumLine(const TSpectrumAverager& s, std::vector<QPointF>& line) const {
  // Each column shows the loudest bin over the frequencies it covers.
  const QRectF r = PlotArea();
  const QRect o = OverlayRect();
  const qreal dpr = FPlot.devicePixelRatio();
  const TPlotScale scale(r, FFigures.Nyquist);
  const size_t columns = FColumnEdges.size() - 2;
  line.resize(columns + 1);
  for (size_t c = 0; c <= columns; ++c)
    line[c] = QPointF((r.left() + double(c) - o.left()) * dpr,
                      (scale.Y(s.LevelDb(FColumnEdges[c], FColumnEdges[c + 1])) - o.top()) * dpr);
}

QRegion TResponseView::ComposePlot(bool whole) {
  const QRect o = OverlayRect();
  const qreal dpr = FPlot.devicePixelRatio();
  const int width = FPlot.width(), height = FPlot.height();
  const int strips = (width + kStripPixels - 1) / kStripPixels;
  // The rows each strip's lines will cover: a piece of a line lies between its two points,
  // and its antialiasing reaches a pixel further.
  if (FSpectrumShown) {
    SpectrumLine(FBefore, FLineBefore);
    SpectrumLine(FAfter, FLineAfter);
  } else {
    FLineBefore.clear();
    FLineAfter.clear();
  }
  FNewRows.assign(size_t(strips), {height, -1});
  const int reach = int(std::ceil(dpr)) + 1;
  for (const auto* line : {&FLineBefore, &FLineAfter})
    for (const QPointF& point : *line) {
      const int x = int(std::floor(point.x())), y = int(std::floor(point.y()));
      for (int strip = std::max(0, (x - reach) / kStripPixels); strip <= std::min(strips - 1, (x + reach) / kStripPixels);
           ++strip) {
        auto& rows = FNewRows[size_t(strip)];
        rows = {std::min(rows.first, y - 2), std::max(rows.second, y + 2)};
      }
    }
  if (whole || FDrawnRows.size() != FNewRows.size()) FDrawnRows.assign(size_t(strips), {0, height - 1});

  // The background back where the old lines were and the new ones go.
  const int left = int(std::lround(o.left() * dpr)), top = int(std::lround(o.top() * dpr));
  const int columnsThere = std::min(width, FBackground.width() - left), rowsThere = std::min(height, FBackground.height() - top);
  QRegion changed;
  std::vector<std::pair<int, int>>& made = FDrawnRows;  // from here on: the rows made anew
  for (int strip = 0; strip < strips; ++strip) {
    auto& rows = made[size_t(strip)];
    rows = {std::max(0, std::min(rows.first, FNewRows[size_t(strip)].first)),
            std::min(rowsThere - 1, std::max(rows.second, FNewRows[size_t(strip)].second))};
    const int x0 = strip * kStripPixels, x1 = std::min(columnsThere, x0 + kStripPixels);
    if (rows.first > rows.second || x0 >= x1) continue;
    for (int y = rows.first; y <= rows.second; ++y)
      std::memcpy(FPlot.scanLine(y) + size_t(x0) * sizeof(QRgb),
                  FBackground.constScanLine(top + y) + size_t(left + x0) * sizeof(QRgb), size_t(x1 - x0) * sizeof(QRgb));
    const QRectF device(x0, rows.first, x1 - x0, rows.second - rows.first + 1);
    changed += QRectF(device.topLeft() / dpr, device.size() / dpr).toAlignedRect().translated(o.topLeft());
  }
  // Then the lines, inside the plot as the painter's clip to it would leave them.
  const QRectF area = PlotArea().translated(-o.topLeft());
  const QRect clip = QRect(QPoint(int(std::floor(area.left() * dpr)), int(std::floor(area.top() * dpr))),
                           QPoint(int(std::ceil(area.right() * dpr)) - 1, int(std::ceil(area.bottom() * dpr)) - 1)) &
                     FPlot.rect();
  DrawThinPolyline(FPlot, clip, FLineBefore, kBeforeColour.rgb());
  DrawThinPolyline(FPlot, clip, FLineAfter, kAfterColour.rgb());
  // And what lies over them, where it was made anew.
  QRgb* pixels = reinterpret_cast<QRgb*>(FPlot.bits());
  for (size_t strip = 0; strip < FOverlay.size() && strip < made.size(); ++strip) {
    const auto& over = FOverlay[strip];
    const auto [first, last] = made[strip];
    auto it = std::lower_bound(over.begin(), over.end(), first, [](const TOverlayPixel& p, int row) { return p.Row < row; });
    for (; it != over.end() && it->Row <= last; ++it) {
      // A premultiplied pixel over an opaque one.
      const int keep = 255 - qAlpha(it->Pixel);
      QRgb& under = pixels[it->At];
      auto channel = [keep](int o, int u) { return o + (u * keep + 127) / 255; };
      under = qRgb(channel(qRed(it->Pixel), qRed(under)), channel(qGreen(it->Pixel), qGreen(under)),
                   channel(qBlue(it->Pixel), qBlue(under)));
    }
  }
  FDrawnRows.swap(FNewRows);
  FPlotValid = true;
  return changed;
}

void TResponseView::paintEvent(QPaintEvent* e) {
  ++FPaints;
  if (!FLayersValid || FBackground.size() != size() * devicePixelRatioF() ||
      FBackground.devicePixelRatio() != devicePixelRatioF())
    DrawLayers();
  if (!FPlotValid) ComposePlot(true);
  // Qt limits the painter to what needs repainting: a new spectrum repaints where its lines
  // were and are.
  QPainter p(this);
  const QRect o = OverlayRect();
  if (!o.contains(e->rect())) {
    p.drawImage(0, 0, FBackground);
    p.drawImage(o.topLeft(), FPlot);
    return;
  }
  // Inside the plot: one copy per rectangle, each a plain copy of rows (the painter would
  // hand a copy through a region to its worker threads, waking them for every repaint).
  const qreal dpr = FPlot.devicePixelRatio();
  for (const QRect& piece : e->region()) {
    p.setClipRect(piece);
    const QRect from = piece.translated(-o.topLeft());
    p.drawImage(piece.topLeft(), FPlot,
                QRectF(from.topLeft() * dpr, from.size() * dpr).toAlignedRect() & FPlot.rect());
  }
}
