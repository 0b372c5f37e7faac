/*
 * Decodes one file and feeds its samples straight into a spectrum analyser, so the whole track is
 * never gathered here. The decoder's outcome then decides whether the result carries a spectrum, a
 * reason or neither.
 */
#include "listening/TrackAnalysis.h"

#include "platform/DSFileDecoder.h"

TTrackAnalysis AnalyseTrack(const std::string& name, const std::atomic<bool>& cancel) {
  TSpectrumAnalyser analyser;
  TDecodeHandlers handlers;
  // Both run on the decoder's streaming thread, one after the other.
  handlers.Format = [&analyser](int rate, int channels) { analyser.Start(rate, channels); };
  handlers.Block = [&analyser](const float* samples, size_t frames) { analyser.Add(samples, frames); };
  const TDecodeOutcome outcome = DSDecodeFile(name, handlers, cancel);
  TTrackAnalysis result;
  switch (outcome.Result) {
    case TDecodeResult::Finished:
      result.Status = TAnalysisStatus::Analysed;
      // Finish is called only after a complete decode, so a cancelled or failed one never yields a
      // partial spectrum.
      result.Spectrum = analyser.Finish();
      break;
    case TDecodeResult::Cancelled: result.Status = TAnalysisStatus::Cancelled; break;
    case TDecodeResult::Failed:
      result.Status = TAnalysisStatus::Unreadable;
      result.Reason = outcome.Reason;
      break;
  }
  return result;
}
