#include "app/PlayList.h"

#include "app/Application.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"

TPlayList::TPlayList(TALDSAudioPlayer& player, TALDSAudioOut& output, TOpen open, QObject* parent)
    : QObject(parent), FPlayer(player), FOutput(output), FOpen(std::move(open)) {
  FWatch.setInterval(50);
  connect(&FWatch, &QTimer::timeout, this, [this] { Check(); });
}

void TPlayList::Play(const std::vector<std::string>& files) {
  FPending.assign(files.begin(), files.end());
  OpenNext();
}

void TPlayList::Clear() {
  FPending.clear();
  FWatch.stop();
}

void TPlayList::OpenNext() {
  if (FPending.empty()) {
    FWatch.stop();
    return;
  }
  const std::string path = FPending.front();
  FPending.pop_front();
  // A file that cannot be played shows its error; the next one follows all the same.
  RunGuarded([&] { FOpen(path); });
  FCurrent = FPlayer.FileName();
  if (FPending.empty())
    FWatch.stop();
  else
    FWatch.start();
}

void TPlayList::Check() {
  // The user chose another file: the list has ended.
  if (FPlayer.FileName() != FCurrent) {
    Clear();
    return;
  }
  // Still decoding, or the output still plays the file's last blocks.
  if (FPlayer.Playing() || FOutput.StreamActive()) return;
  OpenNext();
}
