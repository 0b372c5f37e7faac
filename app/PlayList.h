// The files that play one after another: a list (the MP3 files of a folder in the file
// list's order, or files given on the command line) and the one of them that plays. The
// player asks it for the file after one that has played to its end (TALDSAudioPlayer's
// OnNextFile), so that the next one follows in the same stream; next and previous (the
// desktop's media controls) move through it too.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TPlayList {
 public:
  // The list and the file of it that plays now (-1: none of them yet). A list that always
  // plays on (files given together) goes on to its next file whatever PlayOn says.
  void SetFiles(std::vector<std::string> files, int current, bool alwaysPlaysOn = false);
  const std::vector<std::string>& Files() const { return FFiles; }
  int Current() const { return FCurrent; }
  // The file that plays now, empty when none does.
  std::string CurrentFile() const;

  // Whether the end of a file goes on to the next one.
  bool PlayOn() const { return FPlayOn; }
  void SetPlayOn(bool on) { FPlayOn = on; }

  bool HasNext() const { return FCurrent + 1 < static_cast<int>(FFiles.size()); }
  bool HasPrevious() const { return FCurrent > 0 && !FFiles.empty(); }
  // Moves to the next (previous) file and returns it; empty, and the list stays, when there
  // is none.
  std::string MoveNext();
  std::string MovePrevious();
  // For the player at the end of a file: the next file when play on is switched on.
  std::string FileAfterEnd() { return FPlayOn || FAlwaysPlaysOn ? MoveNext() : std::string(); }

  // Called whenever the current file changes (also by SetFiles).
  void SetOnCurrentChanged(std::function<void()> handler) { FOnCurrentChanged = std::move(handler); }

 private:
  void Changed() {
    if (FOnCurrentChanged) FOnCurrentChanged();
  }
  std::vector<std::string> FFiles;
  int FCurrent = -1;
  bool FPlayOn = false;
  bool FAlwaysPlaysOn = false;
  std::function<void()> FOnCurrentChanged;
};
