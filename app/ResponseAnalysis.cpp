#include "app/ResponseAnalysis.h"

#include <fftw3.h>

#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cmath>
#include <utility>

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
  return MeasureSnapshot(s, transforms).Figures;
}

TMeasuredResponse MeasureSnapshot(TFilterSnapshot s, TTransformCache& transforms) {
  TMeasuredResponse measured;
  TResponseFigures& f = measured.Figures;
  f.Rate = s.SampleRate > 0 ? s.SampleRate : 44100;
  f.Nyquist = f.Rate / 2;
  f.Low = s.FreqLow;
  f.High = s.FreqHigh;
  f.Enabled = s.Enabled;
  f.Deep = s.Deep;
  // The design's own length: a short design may be run centred in a longer one, the
  // zeros around it changing nothing but the delay.
  const std::vector<double> taps = DesignSpan(s.Taps);
  measured.Snapshot = std::move(s);
  f.TapCount = taps.size();
  if (taps.empty()) return measured;
  f.CentreDepthDb = CentreDepthDb(taps, f.Low, f.High, f.Rate);
  f.LowEdgeDb = ResponseDb(taps, f.Low, f.Rate);
  f.HighEdgeDb = ResponseDb(taps, f.High, f.Rate);
  const auto dense = std::make_shared<const TDenseResponse>(taps, f.Rate, 8, &transforms);
  measured.Dense = dense;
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
  return measured;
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

// ---- measuring away from the window ----

TResponseMeasurer::TResponseMeasurer(QObject* receiver, TDone done)
    : TLPThread("ResponseMeasure", false), FDone(std::move(done)) {
  // Its posted calls run on the receiver's thread; they go with it when it is destroyed.
  moveToThread(receiver->thread());
}

TResponseMeasurer::~TResponseMeasurer() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
  }
  FWake.notify_one();
  WaitFor();
}

void TResponseMeasurer::Ask(TFilterSnapshot snapshot) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FWaiting = std::move(snapshot);
    start = !FStarted;
    FStarted = true;
  }
  if (start) Start();
  else FWake.notify_one();
}

void TResponseMeasurer::Execute() {
  for (;;) {
    TFilterSnapshot snapshot;
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FWake.wait(lock, [this] { return FStopping || FWaiting.has_value(); });
      if (FStopping) return;
      snapshot = std::move(*FWaiting);
      FWaiting.reset();
    }
    auto measured = std::make_shared<TMeasuredResponse>(MeasureSnapshot(std::move(snapshot), FTransforms));
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      post = !FFinished;  // one posted call hands on the latest result
      FFinished = std::move(measured);
    }
    if (post) QMetaObject::invokeMethod(this, "DeliverFinished", Qt::QueuedConnection);
  }
}

void TResponseMeasurer::DeliverFinished() {
  std::shared_ptr<TMeasuredResponse> measured;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    measured = std::move(FFinished);  // leaves it empty: the next result posts anew
  }
  if (measured) FDone(std::move(measured));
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
