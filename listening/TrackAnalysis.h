// The analysis of one file: decoded as fast as the machine allows (never in real time, on
// the caller's thread and the decoder's own background thread), its spectrum measured in
// 1/12-octave bands over the whole track.
#pragma once

#include <atomic>
#include <string>

#include "listening/BandSpectrum.h"

enum class TAnalysisStatus { Analysed, Unreadable, Cancelled };

struct TTrackAnalysis {
  TAnalysisStatus Status = TAnalysisStatus::Unreadable;
  // Why an unreadable file could not be analysed ("No such file or directory",
  // "Could not determine type of stream.").
  std::string Reason;
  TTrackSpectrum Spectrum;
};

// Analyses the file named (UTF-8, as the player takes names); returns soon after cancel
// becomes true.
TTrackAnalysis AnalyseTrack(const std::string& name, const std::atomic<bool>& cancel);
