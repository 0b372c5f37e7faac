// The folder analysis with its kept results: files found in the cache are not decoded again,
// a changed file is; files that cannot be read are reported with the reason and never stop
// the rest; a cancel stops the workers and nothing is handed over after it.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "listening/AnalysisCache.h"
#include "listening/FolderAnalysis.h"
#include "tests/listening/ListeningFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::PumpUntil;

std::string FreshDir(const std::string& name) {
  const std::string dir = testsupport::ScratchDir() + "/" + name;
  fs::create_directories(dir);
  return dir;
}

std::string ToneMp3(const std::string& path, double freq, double seconds = 3, int rate = 44100) {
  return listeningtest::MakeToneMp3(path, testsupport::ToneSpec{{freq}, seconds, rate, 2, 0.2});
}

// The band a tone lands in.
int BandOf(double freq) {
  int b = 0;
  while (BandHighEdge(b, 44100) <= freq) ++b;
  return b;
}

int LoudestBand(const TTrackSpectrum& s) {
  return int(std::max_element(s.BandPower.begin(), s.BandPower.end()) - s.BandPower.begin());
}

// Runs an analysis of names to its end (or until timeoutMs).
bool RunToEnd(TFolderAnalysis& analysis, const std::vector<std::string>& names, int timeoutMs = 60000) {
  QSignalSpy finished(&analysis, &TFolderAnalysis::Finished);
  analysis.Start(names);
  return PumpUntil([&] { return finished.count() > 0; }, timeoutMs) && finished.count() == 1 &&
         !finished[0][0].toBool();
}

TEST(AnalysisCache, KeepsASpectrumForTheFileAsItWas) {
  const std::string dir = FreshDir("cache_unit");
  const QString db = QString::fromStdString(dir + "/kept.sqlite");
  // Any bytes make a name on Linux: kept exactly.
  const std::string name = dir + "/caf\xe9 \xff.mp3";
  TTrackSpectrum s;
  s.SampleRate = 32000;
  s.Channels = 1;
  s.Seconds = 12.5;
  for (int b = 0; b < BandCount(32000); ++b) s.BandPower.push_back(1.0 / (b + 1));
  s.HighestBand = 100;
  const TFileStamp stamp{1234, 5678};
  {
    TAnalysisCache cache(db);
    ASSERT_TRUE(cache.IsOpen()) << cache.LastError().toStdString();
    EXPECT_FALSE(cache.Find(name, stamp));
    ASSERT_TRUE(cache.Store(name, stamp, s)) << cache.LastError().toStdString();
  }
  // Another connection, as the next run of the program would have.
  TAnalysisCache cache(db);
  const std::optional<TTrackSpectrum> kept = cache.Find(name, stamp);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->SampleRate, 32000);
  EXPECT_EQ(kept->Channels, 1);
  EXPECT_DOUBLE_EQ(kept->Seconds, 12.5);
  EXPECT_EQ(kept->HighestBand, 100);
  EXPECT_EQ(kept->BandPower, s.BandPower);
  for (const TFileStamp& other : {TFileStamp{1235, 5678}, TFileStamp{1234, 5679}, TFileStamp{}})
    EXPECT_FALSE(cache.Find(name, other)) << other.Size << " " << other.Modified;
  EXPECT_FALSE(cache.Find(dir + "/caf\xe9 .mp3", stamp));
  // A new state replaces the old one.
  ASSERT_TRUE(cache.Store(name, TFileStamp{99, 1}, s));
  EXPECT_FALSE(cache.Find(name, stamp));
  EXPECT_TRUE(cache.Find(name, TFileStamp{99, 1}));
}

TEST(FolderAnalysis, DecodesOnlyWhatTheCacheDoesNotHave) {
  const std::string dir = FreshDir("cached");
  const QString db = QString::fromStdString(dir + "/kept.sqlite");
  const std::vector<std::string> names = {ToneMp3(dir + "/a.mp3", 440), ToneMp3(dir + "/b.mp3", 2500),
                                          ToneMp3(dir + "/c.mp3", 6000)};
  TAnalysisCache cache(db);
  ASSERT_TRUE(cache.IsOpen());
  std::vector<TTrackSpectrum> first;
  {
    TFolderAnalysis analysis(&cache);
    ASSERT_TRUE(RunToEnd(analysis, names));
    EXPECT_EQ(analysis.Decoded(), 3u);
    for (int i = 0; i < 3; ++i) {
      const TTrackResult& r = analysis.Result(i);
      ASSERT_EQ(r.Status, TAnalysisStatus::Analysed) << r.Name << ": " << r.Reason;
      EXPECT_FALSE(r.FromCache);
      first.push_back(r.Spectrum);
    }
    EXPECT_EQ(LoudestBand(first[0]), BandOf(440));
    EXPECT_EQ(LoudestBand(first[1]), BandOf(2500));
  }

  // The next run (a cache of its own on the same file, as the next start of the program has).
  TAnalysisCache again(db);
  TFolderAnalysis second(&again);
  ASSERT_TRUE(RunToEnd(second, names));
  EXPECT_EQ(second.Decoded(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(second.Result(i).FromCache);
    EXPECT_EQ(second.Result(i).Spectrum.BandPower, first[size_t(i)].BandPower);
    EXPECT_NEAR(second.Result(i).Spectrum.Seconds, 3.0, 0.01);
  }

  // b.mp3 becomes another tune: analysed again, the others not.
  ToneMp3(names[1], 1000, 4);
  fs::last_write_time(names[1], fs::last_write_time(names[1]) + std::chrono::seconds(2));
  TFolderAnalysis third(&again);
  ASSERT_TRUE(RunToEnd(third, names));
  EXPECT_EQ(third.Decoded(), 1u);
  EXPECT_FALSE(third.Result(1).FromCache);
  EXPECT_EQ(LoudestBand(third.Result(1).Spectrum), BandOf(1000));
  EXPECT_NEAR(third.Result(1).Spectrum.Seconds, 4.0, 0.01);
  EXPECT_TRUE(third.Result(0).FromCache);
  EXPECT_TRUE(third.Result(2).FromCache);
}

TEST(FolderAnalysis, ReportsFilesThatCannotBeReadAndGoesOn) {
  const std::string dir = FreshDir("bad");
  const std::string good1 = ToneMp3(dir + "/good1.mp3", 2500);
  const std::string good2 = ToneMp3(dir + "/good2.mp3", 700);
  auto write = [](const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  std::string noise(64 * 1024, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  const std::string random = write(dir + "/random.mp3", noise);
  const std::string text = write(dir + "/text.mp3", "This is not music.\n");
  const std::string empty = write(dir + "/empty.mp3", "");
  const std::string missing = dir + "/missing.mp3";
  const std::string folder = dir + "/folder.mp3";
  fs::create_directories(folder);
  // The first half of an MP3: what it has is analysed.
  const std::string whole = ToneMp3(dir + "/whole.src", 2500, 4);
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string truncated = write(dir + "/truncated.mp3", bytes.substr(0, bytes.size() / 2));
  // A WAV that calls itself an MP3 goes the general decoder's way.
  const std::string wav = dir + "/wave.mp3";
  fs::rename(testsupport::MakeWav(dir + "/wave.wav", testsupport::ToneSpec{{2500}, 2.0, 22050, 1, 0.2}), wav);

  const std::vector<std::string> names = {random, good1, text, empty, missing, truncated, folder, wav, good2};
  TFolderAnalysis analysis(nullptr);
  analysis.SetWorkers(2);
  QSignalSpy done(&analysis, &TFolderAnalysis::TrackDone);
  ASSERT_TRUE(RunToEnd(analysis, names));
  EXPECT_EQ(done.count(), int(names.size()));
  EXPECT_EQ(analysis.DoneCount(), int(names.size()));
  for (const std::string& name : {random, text, empty, missing, folder}) {
    const TTrackResult& r = analysis.Result(int(std::find(names.begin(), names.end(), name) - names.begin()));
    EXPECT_EQ(r.Status, TAnalysisStatus::Unreadable) << name;
    EXPECT_FALSE(r.Reason.empty()) << name;
  }
  for (const std::string& name : {good1, good2, truncated, wav}) {
    const TTrackResult& r = analysis.Result(int(std::find(names.begin(), names.end(), name) - names.begin()));
    EXPECT_EQ(r.Status, TAnalysisStatus::Analysed) << name << ": " << r.Reason;
  }
  EXPECT_NEAR(analysis.Result(5).Spectrum.Seconds, 2.0, 0.3);
  EXPECT_EQ(analysis.Result(7).Spectrum.SampleRate, 22050);
  EXPECT_EQ(analysis.Result(4).Reason, "No such file or directory");
}

TEST(FolderAnalysis, CancelStopsTheWorkersAndHandsNothingOverAfter) {
  const std::string dir = FreshDir("cancel");
  std::vector<std::string> names;
  const std::string first = ToneMp3(dir + "/0.mp3", 1000, 20);
  names.push_back(first);
  for (int i = 1; i < 12; ++i) {
    names.push_back(dir + "/" + std::to_string(i) + ".mp3");
    fs::copy_file(first, names.back());
  }
  TFolderAnalysis analysis(nullptr);
  analysis.SetWorkers(2);
  QSignalSpy done(&analysis, &TFolderAnalysis::TrackDone);
  QSignalSpy finished(&analysis, &TFolderAnalysis::Finished);

  // At once, while the first files decode.
  analysis.Start(names);
  EXPECT_TRUE(analysis.Running());
  analysis.Cancel();
  EXPECT_FALSE(analysis.Running());
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished[0][0].toBool());
  testsupport::PumpFor(300);
  EXPECT_EQ(done.count(), 0);
  EXPECT_EQ(analysis.DoneCount(), 0);

  // After the first file is done: the rest is left undone.
  done.clear();
  finished.clear();
  analysis.Start(names);
  ASSERT_TRUE(PumpUntil([&] { return done.count() > 0; }, 60000));
  analysis.Cancel();
  const int handed = done.count();
  ASSERT_EQ(finished.count(), 1);
  EXPECT_TRUE(finished[0][0].toBool());
  testsupport::PumpFor(300);
  EXPECT_EQ(done.count(), handed);
  EXPECT_LT(analysis.DoneCount(), int(names.size()));
  int undone = 0;
  for (int i = 0; i < analysis.Total(); ++i) undone += analysis.Result(i).Done ? 0 : 1;
  EXPECT_EQ(undone, int(names.size()) - analysis.DoneCount());
  EXPECT_EQ(finished.count(), 1);

  // And a new run goes to the end.
  EXPECT_TRUE(RunToEnd(analysis, names));
  EXPECT_EQ(analysis.DoneCount(), int(names.size()));
}

}  // namespace
