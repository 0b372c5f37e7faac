// Bad and awkward input, each double-clicked in the real window: what can be decoded plays,
// anything else shows one error box in the program's own words and the next file plays; no
// case hangs, crashes or leaves a thread behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <fstream>
#include <random>

#include "app/Application.h"
#include "framework/SLExceptions.h"
#include "tests/faults/FaultRig.h"

namespace {

using namespace faults;
using testsupport::Recorder;
using testsupport::ToneSpec;

constexpr char kUndecodable[] = "Can't connect audio sample grabber input pin. - 0 - 0";

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An ID3v2.3 tag with a title frame, followed by an ID3v1 tag, and no audio at all.
std::string Id3Only() {
  const std::string title = std::string("\0", 1) + "Only tags here";
  std::string frame = "TIT2";
  const uint32_t n = static_cast<uint32_t>(title.size());
  frame += std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  frame += std::string(2, '\0') + title;
  const uint32_t tagSize = static_cast<uint32_t>(frame.size());
  std::string tag = "ID3";
  tag += std::string{char(3), char(0), char(0)};
  tag += std::string{char((tagSize >> 21) & 0x7f), char((tagSize >> 14) & 0x7f), char((tagSize >> 7) & 0x7f),
                     char(tagSize & 0x7f)};
  tag += frame;
  std::string v1 = "TAG" + std::string("Only tags here").append(27, '\0');
  v1.resize(128, '\0');
  return tag + v1;
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::path(testsupport::ScratchDir()) / "bad-input";
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir);
    // Two good files to play after each case, and a longer one to damage.
    testsupport::MakeMp3((dir / "good-a.mp3").string(), ToneSpec{{1000}, 3.0});
    testsupport::MakeMp3((dir / "good-b.mp3").string(), ToneSpec{{700}, 3.0});
    testsupport::MakeMp3((dir / "source.tmp").string(), ToneSpec{{1000, 3000}, 6.0});
    testsupport::MakeWav((dir / "wave-src.wav").string(), ToneSpec{{1200}, 3.0});
  }

  void SetUp() override {
    FAULTS_NEED_SOUND();
    sink = testsupport::DefaultSink();
    ASSERT_FALSE(sink.empty());
  }

  // Makes a window on the folder, warms it up with one good file, and takes the thread
  // count with everything idle as the baseline.
  void OpenWindow() {
    window = std::make_unique<Window>(dir);
    ASSERT_TRUE(window->exposed);
    ASSERT_TRUE(PlaysThenStops("good-a.mp3"));
    testsupport::PumpFor(300);
    baseline = ThreadCount();
  }

  // Double-clicks a file, checks that sound reaches the sink, then stops the player.
  ::testing::AssertionResult PlaysThenStops(const std::string& name) {
    Recorder rec(testsupport::MonitorOf(sink), (dir / (name + ".rec.wav")).string());
    if (!rec.Start()) return ::testing::AssertionFailure() << "recorder: " << rec.Error();
    const int boxesBefore = boxes.Texts.size();
    if (!window->DoubleClick(name)) return ::testing::AssertionFailure() << name << " is not listed";
    const bool sound = SoundArrives(rec);
    const std::string state = ChainState(*window->form) + ", recorded " + std::to_string(rec.RecordedBytes()) + " bytes";
    window->form->player1->Stop();
    rec.Stop();
    if (boxes.Texts.size() != boxesBefore)
      return ::testing::AssertionFailure() << name << " showed an error box: " << boxes.Texts.back().toStdString();
    if (!sound) return ::testing::AssertionFailure() << "no sound reached the sink for " << name << " (" << state << ")";
    if (window->Label2() != name) return ::testing::AssertionFailure() << "Label2 shows " << window->Label2();
    return ::testing::AssertionSuccess();
  }

  static fs::path dir;
  std::string sink;
  ErrorBoxes boxes;
  std::unique_ptr<Window> window;
  int baseline = 0;
};
fs::path BadInput::dir;

struct Case {
  const char* name;                      // the entry in the file list
  std::function<void(const fs::path&)> make;
  bool plays;                            // decodable audio: it must reach the sink
  std::string error;                     // else: the text of the one error box
  std::string cause;                     // and the line in plain words under it
};

// What a name that is no regular file shows.
std::string NotRegular(const fs::path& p) { return "Can't open file : " + p.string() + " . - 2147942622 - 800700DE"; }

void CopyPrefix(const fs::path& from, const fs::path& to, double fraction) {
  std::string b = ReadBytes(from);
  b.resize(static_cast<size_t>(b.size() * fraction));
  WriteBytes(to, b);
}

TEST_F(BadInput, EachFilePlaysOrShowsOneErrorAndTheNextFilePlays) {
  const fs::path mp3 = dir / "source.tmp";
  const std::vector<Case> cases = {
      {"empty.mp3", [](const fs::path& p) { WriteBytes(p, ""); }, false, kUndecodable, SCauseEmptyFile},
      {"random.mp3",
       [](const fs::path& p) {
         std::mt19937 rng(7);
         std::string b(200000, '\0');
         for (char& c : b) c = static_cast<char>(rng());
         WriteBytes(p, b);
       },
       false, kUndecodable, SCauseNotAudio},
      {"half.mp3", [&](const fs::path& p) { CopyPrefix(mp3, p, 0.5); }, true, "", ""},
      {"garbage-middle.mp3",
       [&](const fs::path& p) {
         std::string b = ReadBytes(mp3);
         std::mt19937 rng(11);
         for (size_t i = b.size() / 3; i < b.size() * 2 / 3; ++i) b[i] = static_cast<char>(rng());
         WriteBytes(p, b);
       },
       true, "", ""},
      {"tags-only.mp3", [](const fs::path& p) { WriteBytes(p, Id3Only()); }, false, kUndecodable, SCauseNotAudio},
      {"wave.mp3", [&](const fs::path& p) { fs::copy_file(dir / "wave-src.wav", p); }, true, "", ""},
      {"text.mp3",
       [](const fs::path& p) { WriteBytes(p, "These are notes about a song, not a song.\nSecond line.\n"); }, false,
       kUndecodable, SCauseNotAudio},

      {"with some spaces.mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
      {"quotes 'single' \"double\".mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
      {"dollar $HOME $(true).mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
      {"semi;colon; ls.mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
      {"Grüße ñandú Ünïcode 音楽.mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
      {"-leading-dash.mp3", [&](const fs::path& p) { fs::copy_file(mp3, p); }, true, "", ""},
  };
  for (const Case& c : cases) c.make(dir / c.name);
  OpenWindow();
  if (HasFatalFailure()) return;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.Clear();
    const std::string before = window->Label2();
    if (c.plays) {
      EXPECT_TRUE(PlaysThenStops(c.name));
    } else {
      ASSERT_TRUE(window->DoubleClick(c.name)) << "not listed";
      testsupport::PumpUntil([&] { return !boxes.Texts.isEmpty(); }, 3000);
      testsupport::PumpFor(300);  // a second box would show by now
      ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
      EXPECT_EQ(boxes.Texts.front().toStdString(), c.error);
      EXPECT_EQ(boxes.Causes.front().toStdString(), c.cause);
      EXPECT_TRUE(boxes.Critical.front());
      EXPECT_EQ(window->Label2(), before) << "the label changed although nothing plays";
      EXPECT_FALSE(window->form->player1->Playing());
      boxes.Clear();
    }
    EXPECT_TRUE(PlaysThenStops(c.plays ? "good-b.mp3" : "good-a.mp3")) << "the next file after the case";
    EXPECT_TRUE(ThreadsBackTo(baseline)) << ThreadCount() << " threads, " << baseline << " before: "
                                         << ThreadNames();
  }
}

// A pipe or a device is not listed; handed over by name (the command line, "Open with") it
// is reported as no regular file without being opened (a pipe would wait for a writer), and
// the program goes on.
TEST_F(BadInput, ANameThatIsNoRegularFileIsNeverOpened) {
  const fs::path pipe = dir / "pipe.mp3", device = dir / "device.mp3";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", device);
  OpenWindow();
  if (HasFatalFailure()) return;
  EXPECT_EQ(window->Row("pipe.mp3"), -1);
  EXPECT_EQ(window->Row("device.mp3"), -1);
  Heartbeat beat;
  for (const fs::path& p : {pipe, device}) {
    SCOPED_TRACE(p.filename().string());
    boxes.Clear();
    beat.Reset();
    EXPECT_FALSE(RunGuarded([&] { window->form->OpenFile(p.string()); }));
    testsupport::PumpFor(300);
    EXPECT_LT(beat.MaxGapMs(), 2000) << "the window hung";
    ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
    EXPECT_EQ(boxes.Texts.front().toStdString(), NotRegular(p));
    EXPECT_EQ(boxes.Causes.front().toStdString(), SCauseNotRegularFile);
    boxes.Clear();
    EXPECT_TRUE(PlaysThenStops("good-b.mp3")) << "the next file";
  }
  fs::remove(pipe);
  fs::remove(device);
}

TEST_F(BadInput, AFolderNamedLikeAnMp3IsNotOfferedAndCannotPlay) {
  fs::create_directories(dir / "folder.mp3");
  OpenWindow();
  if (HasFatalFailure()) return;
  const auto entries = window->Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "folder.mp3"), 0) << "a folder is listed as a file";
  // Given to the player all the same (as a stored name would be), it reports the file as
  // unopenable instead of hanging in the decoder.
  const std::string path = (dir / "folder.mp3").string();
  window->form->player1->Stop();
  window->form->player1->SetFileName(path);
  EXPECT_FALSE(RunGuarded([&] { window->form->player1->Start(); }));
  testsupport::PumpFor(200);
  ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  EXPECT_EQ(boxes.Texts.front().toStdString(), "Can't open file : " + path + " . - 2147942402 - 80070002");
  boxes.Clear();
  EXPECT_TRUE(PlaysThenStops("good-b.mp3"));
  EXPECT_TRUE(ThreadsBackTo(baseline)) << ThreadNames();
}

TEST_F(BadInput, AFileDeletedAfterListingShowsItsPathInTheError) {
  fs::copy_file(dir / "source.tmp", dir / "vanishing.mp3", fs::copy_options::overwrite_existing);
  OpenWindow();
  if (HasFatalFailure()) return;
  ASSERT_GE(window->Row("vanishing.mp3"), 0);
  fs::remove(dir / "vanishing.mp3");
  const std::string before = window->Label2();
  ASSERT_TRUE(window->DoubleClick("vanishing.mp3"));
  testsupport::PumpUntil([&] { return !boxes.Texts.isEmpty(); }, 3000);
  testsupport::PumpFor(300);
  ASSERT_EQ(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  EXPECT_EQ(boxes.Texts.front().toStdString(),
            "Can't open file : " + (dir / "vanishing.mp3").string() + " . - 2147942402 - 80070002");
  EXPECT_EQ(window->Label2(), before);
  boxes.Clear();
  EXPECT_TRUE(PlaysThenStops("good-b.mp3"));
  EXPECT_TRUE(ThreadsBackTo(baseline)) << ThreadNames();
}

TEST_F(BadInput, AFileTruncatedWhilePlayingEndsWithoutHangAndTheNextPlays) {
  fs::copy_file(dir / "source.tmp", dir / "shrinking.mp3", fs::copy_options::overwrite_existing);
  OpenWindow();
  if (HasFatalFailure()) return;
  Recorder rec(testsupport::MonitorOf(sink), (dir / "shrinking.rec.wav").string());
  ASSERT_TRUE(rec.Start()) << rec.Error();
  ASSERT_TRUE(window->DoubleClick("shrinking.mp3"));
  ASSERT_TRUE(SoundArrives(rec));
  testsupport::PumpFor(500);
  // Cut the file down to a tenth while the decoder is further on.
  ASSERT_EQ(truncate((dir / "shrinking.mp3").c_str(), static_cast<off_t>(fs::file_size(dir / "source.tmp") / 10)),
            0);
  // The player stops by itself at the (new) end of the file, well before the 6 s the file
  // had; the window keeps serving events meanwhile.
  EXPECT_TRUE(testsupport::PumpUntil([&] { return !window->form->player1->Playing(); }, 8000))
      << "still playing after the file was cut";
  EXPECT_TRUE(SoundStops(rec));
  rec.Stop();
  EXPECT_LE(boxes.Texts.size(), 1) << boxes.Texts.join(" | ").toStdString();
  boxes.Clear();
  EXPECT_TRUE(PlaysThenStops("good-b.mp3"));
  EXPECT_TRUE(ThreadsBackTo(baseline)) << ThreadNames();
}

}  // namespace
