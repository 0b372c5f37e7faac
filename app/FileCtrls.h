// The linked file-system controls of the window: a drive box (mounted volumes; drive
// letters on Windows, mount points elsewhere) drives a directory list (the path from the
// root down to the current folder, then its subfolders; a double click opens one), which
// drives a file list (the files of the folder that match a mask, without regard to case).
// All three start at the process's current directory.
#pragma once

#include <QComboBox>
#include <QListWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Controls.h"

class TFileListBox;
class TDirectoryListBox;

// Paths are texts in the system's own form: on Linux the bytes of the file names, which need
// not be valid UTF-8 (so they never pass through a QString), on Windows UTF-8.
std::filesystem::path PathOf(const std::string& text);
std::string PathText(const std::filesystem::path& path);
// A name or path as shown: bytes that are not UTF-8 become replacement characters.
QString ShownName(const std::filesystem::path& path);
// A folder made absolute and canonical (symbolic links resolved where it exists).
std::filesystem::path AbsoluteFolder(const std::string& dir);

// The last part of a path: what follows the last directory separator (on Windows also a
// drive colon).
std::string ExtractFileName(const std::string& path);

// Resolves a stored reference to another object of the same description, when it exists.
class TComponentReference {
 public:
  TComponentReference(TLPStreamRoot* root, std::string what) : FRoot(root), FWhat(std::move(what)) {}
  void SetName(const std::string& name) { FName = name; }
  const std::string& Name() const { return FName; }
  // The named object as T, nullptr when it does not exist (yet); a wrong class raises.
  template <typename T>
  T* Find() const {
    if (FName.empty() || !FRoot) return nullptr;
    TLPStreamable* obj = FRoot->FindChild(FName);
    if (!obj) return nullptr;
    T* t = dynamic_cast<T*>(obj);
    if (!t) Fail("is not a " + FWhat);
    return t;
  }
  [[noreturn]] void Fail(const std::string& why) const;

 private:
  TLPStreamRoot* FRoot;
  std::string FWhat;
  std::string FName;
};

class TFileListBox : public QListWidget, public TControlProperties {
  Q_OBJECT
 public:
  explicit TFileListBox(QWidget* parent = nullptr, TLPStreamRoot* root = nullptr);
  std::string ClassName() const override { return "TFileListBox"; }
  // Semicolon-separated wildcard masks, "*.*" by default.
  const std::string& Mask() const { return FMask; }
  void SetMask(const std::string& mask);
  // The folder listed, absolute.
  std::string Directory() const { return PathText(FDirectory); }
  void SetDirectory(const std::string& dir);
  // The full path of the selected entry, or empty when no entry is selected.
  std::string FileName() const;
  // The full paths of every entry, in the list's order.
  std::vector<std::string> FileNames() const;
  // The row of the selected entry, -1 when none.
  int ItemIndex() const;
  // Selects the entry of a file name as the folder gives it (no folder part); false when the
  // list does not show it.
  bool SelectFile(const std::string& name);
  void SetItemIndex(int index);
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int h);
  // Reads the folder again.
  void Update();
  // Called on every double click in the list, whether or not it hit an entry, and on Enter
  // while an entry is selected.
  void SetOnDblClick(TNotifyEvent handler) { FOnDblClick = std::move(handler); }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  std::filesystem::path FDirectory;
  std::string FMask = "*.*";
  int FItemHeight = 16;
  TNotifyEvent FOnDblClick;
};

class TDirectoryListBox : public QListWidget, public TControlProperties {
  Q_OBJECT
 public:
  explicit TDirectoryListBox(QWidget* parent = nullptr, TLPStreamRoot* root = nullptr);
  std::string ClassName() const override { return "TDirectoryListBox"; }
  std::string Directory() const { return PathText(FDirectory); }
  // Opens a folder (made absolute and canonical); the linked file list follows.
  void SetDirectory(const std::string& dir);
  TFileListBox* FileList() const { return FFileList; }
  void SetFileList(TFileListBox* list);
  // The folder an entry stands for.
  std::string ItemPath(int row) const;
  int ItemHeight() const { return FItemHeight; }
  void SetItemHeight(int h);
  void Loaded() override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Rebuild();
  std::filesystem::path FDirectory;
  TFileListBox* FFileList = nullptr;
  TComponentReference FFileListRef;
  int FItemHeight = 16;
};

class TDriveComboBox : public QComboBox, public TControlProperties {
  Q_OBJECT
 public:
  explicit TDriveComboBox(QWidget* parent = nullptr, TLPStreamRoot* root = nullptr);
  std::string ClassName() const override { return "TDriveComboBox"; }
  // The root of the chosen volume ("/" or a mount point; "C:/" on Windows).
  std::string Drive() const;
  // Chooses the volume; the linked directory list opens the volume's root.
  void SetDrive(const std::string& root);
  // Shows the volume as chosen without opening it (the directory list is elsewhere on it).
  void ShowDrive(const std::string& root);
  // The volume that holds a path.
  static std::string DriveOf(const std::string& path);
  TDirectoryListBox* DirList() const { return FDirList; }
  void SetDirList(TDirectoryListBox* list) { FDirList = list; }
  void Loaded() override;

 private:
  void Fill();
  TDirectoryListBox* FDirList = nullptr;
  TComponentReference FDirListRef;
  bool FFilling = false;
};
