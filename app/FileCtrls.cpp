#include "app/FileCtrls.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QStyle>
#include <algorithm>

#include "app/Application.h"
#include "framework/SLExceptions.h"

namespace {
constexpr int PathRole = Qt::UserRole;

QString Absolute(const std::string& dir) {
  QFileInfo fi(QString::fromStdString(dir));
  QString p = fi.canonicalFilePath();
  if (p.isEmpty()) p = QDir::cleanPath(fi.absoluteFilePath());
  return p;
}

bool NameLess(const QString& a, const QString& b) {
  const int c = QString::compare(a, b, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}
}  // namespace

std::string ExtractFileName(const std::string& path) {
#ifdef _WIN32
  const auto pos = path.find_last_of("\\/:");
#else
  const auto pos = path.find_last_of('/');
#endif
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

void TComponentReference::Fail(const std::string& why) const { throw ESLException(FName + " " + why); }

// ---- TFileListBox ----

TFileListBox::TFileListBox(QWidget* parent, TLPStreamRoot*) : QListWidget(parent), TControlProperties(this) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFocusPolicy(Qt::StrongFocus);
  setUniformItemSizes(true);
  FDirectory = Absolute(QDir::currentPath().toStdString());
  DefineProperty("Mask", [this](const TStoredValue& v) { SetMask(v.AsString()); });
  DefineProperty("ItemHeight", [this](const TStoredValue& v) { SetItemHeight(static_cast<int>(v.AsInteger())); });
  DefineEvent("OnDblClick", [this](const TNotifyEvent& h) { SetOnDblClick(h); });
  Update();
}

void TFileListBox::SetMask(const std::string& mask) {
  if (mask == FMask) return;
  FMask = mask;
  Update();
}

void TFileListBox::SetDirectory(const std::string& dir) {
  const QString d = Absolute(dir);
  if (d == FDirectory) return;
  FDirectory = d;
  Update();
}

void TFileListBox::SetItemHeight(int h) {
  FItemHeight = std::max(h, 1);
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(-1, FItemHeight));
}

void TFileListBox::Update() {
  std::vector<QRegularExpression> masks;
  for (const QString& m : QString::fromStdString(FMask).split(';', Qt::SkipEmptyParts)) {
    const QString t = m.trimmed();
    // "*.*" stands for every file, also those without an extension.
    if (t == "*.*") masks.emplace_back(".*", QRegularExpression::DotMatchesEverythingOption);
    else
      masks.emplace_back(QRegularExpression::wildcardToRegularExpression(t),
                         QRegularExpression::CaseInsensitiveOption);
  }
  QStringList names;
  const QFileInfoList entries = QDir(FDirectory).entryInfoList(QDir::Files, QDir::NoSort);
  for (const QFileInfo& fi : entries) {
    const QString name = fi.fileName();
    if (std::any_of(masks.begin(), masks.end(), [&](const QRegularExpression& re) { return re.match(name).hasMatch(); }))
      names << name;
  }
  std::sort(names.begin(), names.end(), NameLess);
  clear();
  for (const QString& n : names) {
    auto* it = new QListWidgetItem(n, this);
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
  return QDir::toNativeSeparators(QDir(FDirectory).filePath(item(i)->text())).toStdString();
}

void TFileListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidget::mouseDoubleClickEvent(e);
  if (FOnDblClick) RunGuarded([this] { FOnDblClick(this); });
}

// ---- TDirectoryListBox ----

TDirectoryListBox::TDirectoryListBox(QWidget* parent, TLPStreamRoot* root)
    : QListWidget(parent), TControlProperties(this), FFileListRef(root, "file list box") {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFocusPolicy(Qt::StrongFocus);
  FDirectory = Absolute(QDir::currentPath().toStdString());
  DefineProperty("FileList", [this](const TStoredValue& v) {
    FFileListRef.SetName(v.AsString());
    if (auto* f = FFileListRef.Find<TFileListBox>()) SetFileList(f);
  });
  DefineProperty("ItemHeight", [this](const TStoredValue& v) { SetItemHeight(static_cast<int>(v.AsInteger())); });
  Rebuild();
}

void TDirectoryListBox::Loaded() {
  if (!FFileList && !FFileListRef.Name().empty()) {
    auto* f = FFileListRef.Find<TFileListBox>();
    if (!f) FFileListRef.Fail("does not exist");
    SetFileList(f);
  }
}

void TDirectoryListBox::SetFileList(TFileListBox* list) {
  FFileList = list;
  if (FFileList) FFileList->SetDirectory(Directory());
}

void TDirectoryListBox::SetDirectory(const std::string& dir) {
  const QString d = Absolute(dir);
  if (d != FDirectory) {
    FDirectory = d;
    Rebuild();
  }
  if (FFileList) FFileList->SetDirectory(Directory());
}

void TDirectoryListBox::SetItemHeight(int h) {
  FItemHeight = std::max(h, 1);
  for (int i = 0; i < count(); ++i) item(i)->setSizeHint(QSize(-1, FItemHeight));
}

std::string TDirectoryListBox::ItemPath(int r) const {
  if (r < 0 || r >= count()) return {};
  return item(r)->data(PathRole).toString().toStdString();
}

void TDirectoryListBox::Rebuild() {
  clear();
  // The path from the root down to the current folder, each level indented a little more.
  QStringList chain;
  QDir d(FDirectory);
  for (;;) {
    chain.prepend(d.absolutePath());
    if (d.isRoot() || !d.cdUp()) break;
  }
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  int level = 0;
  for (const QString& p : chain) {
    const QString name = level == 0 ? QDir::toNativeSeparators(p) : QFileInfo(p).fileName();
    auto* it = new QListWidgetItem(open, QString(level * 2, ' ') + name, this);
    it->setData(PathRole, p);
    it->setSizeHint(QSize(-1, FItemHeight));
    ++level;
  }
  setCurrentRow(count() - 1);
  QStringList subs = QDir(FDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
  std::sort(subs.begin(), subs.end(), NameLess);
  for (const QString& s : subs) {
    auto* it = new QListWidgetItem(closed, QString(level * 2, ' ') + s, this);
    it->setData(PathRole, QDir(FDirectory).filePath(s));
    it->setSizeHint(QSize(-1, FItemHeight));
  }
}

void TDirectoryListBox::mouseDoubleClickEvent(QMouseEvent* e) {
  QListWidgetItem* it = e->button() == Qt::LeftButton ? itemAt(e->position().toPoint()) : nullptr;
  if (!it) {
    QListWidget::mouseDoubleClickEvent(e);
    return;
  }
  const std::string path = it->data(PathRole).toString().toStdString();
  RunGuarded([&] { SetDirectory(path); });
}

void TDirectoryListBox::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && currentItem()) {
    const std::string path = currentItem()->data(PathRole).toString().toStdString();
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
  QStorageInfo info(QString::fromStdString(path));
  QString r = info.isValid() ? info.rootPath() : QString();
  if (r.isEmpty()) r = QDir(Absolute(path)).rootPath();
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
  const QString current = QString::fromStdString(DriveOf(QDir::currentPath().toStdString()));
  if (!roots.contains(current)) roots << current;
  std::sort(roots.begin(), roots.end(), NameLess);
  for (const QString& r : roots) addItem(QDir::toNativeSeparators(r), r);
  setCurrentIndex(findData(current));
  FFilling = false;
}

std::string TDriveComboBox::Drive() const { return currentData().toString().toStdString(); }

void TDriveComboBox::SetDrive(const std::string& root) {
  const QString r = QString::fromStdString(root);
  int i = findData(r);
  if (i < 0) {
    FFilling = true;
    addItem(QDir::toNativeSeparators(r), r);
    FFilling = false;
    i = count() - 1;
  }
  setCurrentIndex(i);
  if (FDirList) FDirList->SetDirectory(root);
}
