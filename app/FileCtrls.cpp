/*
 * Lists drives, folders and files in three linked controls and converts between paths, byte
 * strings and shown text. A choice flows one way: the drive box calls SetDirectory on its
 * directory list, which rebuilds itself and calls SetDirectory on its file list. The controls link
 * while their stored properties are read or, if the target does not exist yet, in Loaded. List
 * rows carry the original bytes of a name or path under PathRole, and paths are built from those,
 * not from the text on screen. Handlers for clicks and keys run through RunGuarded.
 */
#include "app/FileCtrls.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>
#include <QVariant>
#include <algorithm>

#include "app/Application.h"
#include "framework/SLExceptions.h"

namespace fs = std::filesystem;

namespace {
// An entry keeps its file or folder name as the system gave it (bytes on Linux, which need
// not be valid UTF-8); its text is only for the eye.
constexpr int PathRole = Qt::UserRole;

QByteArray BytesOf(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }
std::string StringOf(const QVariant& v) {
  const QByteArray b = v.toByteArray();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Ignores case first; names equal but for case, such as "Abba" and "abba", fall back to an exact
// comparison, so their order is fixed.
bool NameLess(const QString& a, const QString& b) {
  const int c = QString::compare(a, b, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

// Entries of a folder, sorted for the eye: shown text first, then the original bytes.
struct TEntry {
  QString Shown;
  std::string Name;
};
// Two different names can show the same text once bad bytes have become replacement characters;
// the bytes then decide, so the order does not depend on how the folder was read.
bool EntryLess(const TEntry& a, const TEntry& b) {
  if (a.Shown != b.Shown) return NameLess(a.Shown, b.Shown);
  return a.Name < b.Name;
}

// The files (folders = false) or subfolders of a folder, hidden ones left out. Unreadable
// folders and entries that vanish while they are read give what could be read.
std::vector<TEntry> FolderEntries(const fs::path& dir, bool folders) {
  std::vector<TEntry> entries;
  std::error_code ec;
  // The constructor and increment report errors in ec instead of throwing; an error ends the loop
  // and the entries gathered so far are kept.
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string text = PathText(name);
    if (text.empty() || text[0] == '.') continue;
    std::error_code sec;
    const fs::file_status st = fs::status(it->path(), sec);  // follows symbolic links
    if (sec) continue;
    if (folders ? !fs::is_directory(st) : !fs::is_regular_file(st)) continue;
    entries.push_back({ShownName(name), text});
  }
  std::sort(entries.begin(), entries.end(), EntryLess);
  return entries;
}
}  // namespace

fs::path PathOf(const std::string& text) {
#ifdef _WIN32
  // A path made from a plain std::string would be read in the system's narrow code page on
  // Windows; the char8_t form marks the bytes as UTF-8.
  return fs::path(std::u8string(text.begin(), text.end()));
#else
  return fs::path(text);
#endif
}

std::string PathText(const fs::path& path) {
#ifdef _WIN32
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
#else
  return path.native();
#endif
}

QString ShownName(const fs::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  // Bytes that are not UTF-8 show as replacement characters.
  return QString::fromUtf8(path.native().data(), static_cast<qsizetype>(path.native().size()));
#endif
}

fs::path AbsoluteFolder(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(PathOf(dir), ec);
  if (ec) p = PathOf(dir);
  fs::path c = fs::canonical(p, ec);
  if (!ec) return c;
  // Reached when the folder cannot be resolved, for instance because it does not exist. The text
  // alone is then tidied: "/music/old/../new/" becomes "/music/new/" here and "/music/new" after
  // the step below.
  p = p.lexically_normal();
  // No trailing separator, except for a root.
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p;
}

std::string ExtractFileName(const std::string& path) {
#ifdef _WIN32
  const auto pos = path.find_last_of("\\/:");
#else
  const auto pos = path.find_last_of('/');
#endif
  // A path without a separator comes back whole; one that ends in a separator gives an empty text.
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

void TComponentReference::Fail(const std::string& why) const { throw ESLException(FName + " " + why); }

// ---- TFileListBox ----

TFileListBox::TFileListBox(QWidget* parent, TLPStreamRoot*) : QListWidget(parent), TControlProperties(this) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFocusPolicy(Qt::StrongFocus);
  setUniformItemSizes(true);
  FDirectory = AbsoluteFolder(".");
  DefineProperty("Mask", [this](const TStoredValue& v) { SetMask(v.AsString()); });
  DefineProperty("ItemHeight", [this](const TStoredValue& v) { SetItemHeight(static_cast<int>(v.AsInteger())); });
  DefineEvent("OnDblClick", [this](const TNotifyEvent& h) { SetOnDblClick(h); });
  // The setters read the folder again on a change only, so the first listing has to be made here.
  Update();
}

void TFileListBox::SetMask(const std::string& mask) {
  if (mask == FMask) return;
  FMask = mask;
  Update();
}

void TFileListBox::SetDirectory(const std::string& dir) {
  const fs::path d = AbsoluteFolder(dir);
  if (d == FDirectory) return;
  FDirectory = d;
  Update();
}

void TFileListBox::SetItemHeight(int h) {
  FItemHeight = std::max(h, 1);
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(-1, FItemHeight));
}

void TFileListBox::Update() {
  // "*.mp3; *.wav" gives two expressions, the space trimmed away. An empty mask gives none, and
  // none_of over an empty set is true, so the list then stays empty.
  std::vector<QRegularExpression> masks;
  for (const QString& m : QString::fromStdString(FMask).split(';', Qt::SkipEmptyParts)) {
    const QString t = m.trimmed();
    // "*.*" stands for every file, also those without an extension.
    if (t == "*.*") masks.emplace_back(".*", QRegularExpression::DotMatchesEverythingOption);
    else
      masks.emplace_back(QRegularExpression::wildcardToRegularExpression(t),
                         QRegularExpression::CaseInsensitiveOption);
  }
  clear();
  for (const TEntry& e : FolderEntries(FDirectory, false)) {
    if (std::none_of(masks.begin(), masks.end(), [&](const QRegularExpression& re) { return re.match(e.Shown).hasMatch(); }))
      continue;
    auto* it = new QListWidgetItem(e.Shown, this);
    it->setData(PathRole, BytesOf(e.Name));
    it->setSizeHint(QSize(-1, FItemHeight));
  }
}

int TFileListBox::ItemIndex() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? -1 : row(sel.front());
}

void TFileListBox::SetItemIndex(int index) {
  if (index < 0 || index >= count()) {
    clearSelection();
    setCurrentRow(-1);
    return;
  }
  setCurrentRow(index);
}

std::string TFileListBox::FileName() const {
  const int i = ItemIndex();
  if (i < 0) return {};
  return PathText(FDirectory / PathOf(StringOf(item(i)->data(PathRole))));
}

std::vector<std::string> TFileListBox::FileNames() const {
  std::vector<std::string> names;
  for (int i = 0; i < count(); ++i) names.push_back(PathText(FDirectory / PathOf(StringOf(item(i)->data(PathRole)))));
  return names;
}

bool TFileListBox::SelectFile(const std::string& name) {
  for (int i = 0; i < count(); ++i) {
    // Compares the stored bytes, so the case must match: "song.mp3" does not find "Song.mp3".
    if (StringOf(item(i)->data(PathRole)) != name) continue;
    SetItemIndex(i);
    scrollToItem(item(i));
    return true;
  }
  return false;
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidget::mouseDoubleClickEvent(e);
  if (FOnDblClick) RunGuarded([this] { FOnDblClick(this); });
}

void TFileListBox::keyPressEvent(QKeyEvent* e) {
  // Enter plays the selected file, as a double click does.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && ItemIndex() >= 0) {
    // Enter is used up here even when no handler is set, so the base class does not see it.
    if (FOnDblClick) RunGuarded([this] { FOnDblClick(this); });
    return;
  }
  QListWidget::keyPressEvent(e);
}

// ---- TDirectoryListBox ----

TDirectoryListBox::TDirectoryListBox(QWidget* parent, TLPStreamRoot* root)
    : QListWidget(parent), TControlProperties(this), FFileListRef(root, "file list box") {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFocusPolicy(Qt::StrongFocus);
  FDirectory = AbsoluteFolder(".");
  DefineProperty("FileList", [this](const TStoredValue& v) {
    // The file list may stand later in the description. The name is kept, and when Find gives
    // nullptr Loaded tries again.
    FFileListRef.SetName(v.AsString());
    if (auto* f = FFileListRef.Find<TFileListBox>()) SetFileList(f);
  });
  DefineProperty("ItemHeight", [this](const TStoredValue& v) { SetItemHeight(static_cast<int>(v.AsInteger())); });
  Rebuild();
}

void TDirectoryListBox::Loaded() {
  if (!FFileList && !FFileListRef.Name().empty()) {
    auto* f = FFileListRef.Find<TFileListBox>();
    // By now the named list has to exist, so a name that still finds nothing raises instead of
    // leaving the controls unlinked.
    if (!f) FFileListRef.Fail("does not exist");
    SetFileList(f);
  }
}

void TDirectoryListBox::SetFileList(TFileListBox* list) {
  FFileList = list;
  if (FFileList) FFileList->SetDirectory(Directory());
}

void TDirectoryListBox::SetDirectory(const std::string& dir) {
  const fs::path d = AbsoluteFolder(dir);
  if (d != FDirectory) {
    FDirectory = d;
    Rebuild();
  }
  // Runs even when the folder is unchanged, since the file list may have been set to another
  // folder on its own.
  if (FFileList) FFileList->SetDirectory(Directory());
}

void TDirectoryListBox::SetItemHeight(int h) {
  FItemHeight = std::max(h, 1);
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(-1, FItemHeight));
}

std::string TDirectoryListBox::ItemPath(int r) const {
  if (r < 0 || r >= count()) return {};
  return StringOf(item(r)->data(PathRole));
}

void TDirectoryListBox::Rebuild() {
  clear();
  // The path from the root down to the current folder, each level indented a little more.
  std::vector<fs::path> chain;
  // For /home/me/music the chain is /, /home, /home/me and /home/me/music at levels 0 to 3,
  // indented by 0, 2, 4 and 6 spaces; the subfolders follow at level 4 with 8. The test for a
  // parent equal to the path itself keeps the loop from running forever.
  for (fs::path p = FDirectory;; p = p.parent_path()) {
    chain.insert(chain.begin(), p);
    if (!p.has_relative_path() || p.parent_path() == p) break;  // the root
  }
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  int level = 0;
  for (const fs::path& p : chain) {
    const QString name = level == 0 ? QDir::toNativeSeparators(ShownName(p)) : ShownName(p.filename());
    auto* it = new QListWidgetItem(open, QString(level * 2, ' ') + name, this);
    it->setData(PathRole, BytesOf(PathText(p)));
    it->setSizeHint(QSize(-1, FItemHeight));
    ++level;
  }
  // The last row is the current folder at this moment; once subfolders are added below, count() -
  // 1 would be a different row.
  setCurrentRow(count() - 1);
  for (const TEntry& e : FolderEntries(FDirectory, true)) {
    auto* it = new QListWidgetItem(closed, QString(level * 2, ' ') + e.Shown, this);
    it->setData(PathRole, BytesOf(PathText(FDirectory / PathOf(e.Name))));
    it->setSizeHint(QSize(-1, FItemHeight));
  }
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidgetItem* it = e->button() == Qt::LeftButton ? itemAt(e->position().toPoint()) : nullptr;
  if (!it) {
    QListWidget::mouseDoubleClickEvent(e);
    return;
  }
  // Copied before the call: SetDirectory can rebuild the list, and clear() deletes the item this
  // pointer refers to.
  const std::string path = StringOf(it->data(PathRole));
  RunGuarded([&] { SetDirectory(path); });
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentItem()) {
    const std::string path = StringOf(currentItem()->data(PathRole));
    RunGuarded([&] { SetDirectory(path); });
    return;
  }
  QListWidget::keyPressEvent(e);
}

// ---- TDriveComboBox ----

TDriveComboBox::TDriveComboBox(QWidget* parent, TLPStreamRoot* root)
    : QComboBox(parent), TControlProperties(this), FDirListRef(root, "directory list box") {
  setFocusPolicy(Qt::StrongFocus);
  DefineProperty("DirList", [this](const TStoredValue& v) {
    FDirListRef.SetName(v.AsString());
    if (auto* d = FDirListRef.Find<TDirectoryListBox>()) SetDirList(d);
  });
  Fill();
  // Qt emits activated for a choice by the user, not for setCurrentIndex, so Fill and ShowDrive do
  // not open a folder. Choosing the volume already shown does emit it and leads back to its root.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (FFilling) return;
    const std::string root = itemData(index).toString().toStdString();
    RunGuarded([&] { SetDrive(root); });
  });
}

void TDriveComboBox::Loaded() {
  if (!FDirList && !FDirListRef.Name().empty()) {
    auto* d = FDirListRef.Find<TDirectoryListBox>();
    if (!d) FDirListRef.Fail("does not exist");
    SetDirList(d);
  }
}

std::string TDriveComboBox::DriveOf(const std::string& path) {
  // Asked of the nearest folder on the path whose name Qt can hold (one that is not UTF-8
  // cannot be), which is on the same volume unless a volume is mounted on such a folder.
  fs::path p = AbsoluteFolder(path);
  while (p.has_relative_path() && ShownName(p).toUtf8() != BytesOf(PathText(p))) p = p.parent_path();
  QStorageInfo info(ShownName(p));
  QString r = info.isValid() ? info.rootPath() : QString();
  // When Qt knows no volume for the path, its root stands in: "/" on Linux.
  if (r.isEmpty()) r = ShownName(p.root_path());
  return r.toStdString();
}

void TDriveComboBox::Fill() {
  FFilling = true;
  clear();
  QStringList roots;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    const QString r = v.rootPath();
    if (v.isValid() && v.isReady() && QFileInfo(r).isDir() && !roots.contains(r)) roots << r;
  }
  const QString current = QString::fromStdString(DriveOf("."));
  // The volume of the process's folder may be missing among the mounted ones that pass the test;
  // adding it makes findData below succeed.
  if (!roots.contains(current)) roots << current;
  std::sort(roots.begin(), roots.end(), NameLess);
  // The shown text has the system's separators, while the item data keeps Qt's form, which
  // findData and Drive use.
  for (const QString& r : roots) addItem(QDir::toNativeSeparators(r), r);
  setCurrentIndex(findData(current));
  FFilling = false;
}

std::string TDriveComboBox::Drive() const { return currentData().toString().toStdString(); }

void TDriveComboBox::SetDrive(const std::string& root) {
  ShowDrive(root);
  if (FDirList) FDirList->SetDirectory(root);
}

void TDriveComboBox::ShowDrive(const std::string& root) {
  const QString r = QString::fromStdString(root);
  int i = findData(r);
  // A volume mounted after Fill ran is added at the end, outside the sorted order.
  if (i < 0) {
    FFilling = true;
    addItem(QDir::toNativeSeparators(r), r);
    FFilling = false;
    i = count() - 1;
  }
  setCurrentIndex(i);
}
