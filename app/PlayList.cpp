/*
 * Steps an index through a list of files, storing the new state before Changed() so that the
 * handler already reads the new current file.
 */
#include "app/PlayList.h"

void TPlayList::SetFiles(std::vector<std::string> files, int current, bool alwaysPlaysOn) {
  FFiles = std::move(files);
  FAlwaysPlaysOn = alwaysPlaysOn;
  // An index outside the list, such as 3 for three files, becomes -1, from which MoveNext goes to
  // entry 0.
  FCurrent = current >= 0 && current < static_cast<int>(FFiles.size()) ? current : -1;
  Changed();
}

std::string TPlayList::CurrentFile() const {
  return FCurrent >= 0 && FCurrent < static_cast<int>(FFiles.size()) ? FFiles[static_cast<size_t>(FCurrent)]
                                                                      : std::string();
}

std::string TPlayList::MoveNext() {
  if (!HasNext()) return {};
  ++FCurrent;
  Changed();
  return CurrentFile();
}

std::string TPlayList::MovePrevious() {
  if (!HasPrevious()) return {};
  --FCurrent;
  Changed();
  return CurrentFile();
}
