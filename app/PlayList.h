// Files played one after another: once a file has been heard to its end (the player has
// decoded it and the output has played its last block), the next one of the list opens. A
// file that cannot be played is reported as any other and the list goes on; a file the user
// chooses meanwhile ends the list. The files given on the command line play this way, and a
// folder's files can be handed to it the same way.
//
// Main thread. While a list is playing, it looks at the player and the output every 50 ms;
// otherwise it costs nothing.
#pragma once

#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TALDSAudioPlayer;
class TALDSAudioOut;

class TPlayList : public QObject {
 public:
  // open: plays one file as the window does (its errors are shown by the caller's guard).
  using TOpen = std::function<void(const std::string& path)>;
  TPlayList(TALDSAudioPlayer& player, TALDSAudioOut& output, TOpen open, QObject* parent = nullptr);

  // Opens the first file now; the others follow in turn. Replaces a list in progress.
  void Play(const std::vector<std::string>& files);
  // Forgets the files still to come; what plays goes on.
  void Clear();
  // Files still to come.
  const std::deque<std::string>& Pending() const { return FPending; }

 private:
  void OpenNext();
  void Check();

  TALDSAudioPlayer& FPlayer;
  TALDSAudioOut& FOutput;
  TOpen FOpen;
  std::deque<std::string> FPending;
  std::string FCurrent;  // the player's file name for the file of the list that plays
  QTimer FWatch;
};
