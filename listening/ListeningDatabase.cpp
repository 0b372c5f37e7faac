#include "listening/ListeningDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>
#include <atomic>

namespace {
QString NextConnectionName() {
  static std::atomic<int> serial{0};
  return QString("bandstop-listening-%1").arg(++serial);
}
}  // namespace

TListeningDatabase::TListeningDatabase() : FConnection(NextConnectionName()) {}

TListeningDatabase::~TListeningDatabase() { Close(); }

QString TListeningDatabase::DefaultPath() {
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("listening.sqlite");
}

void TListeningDatabase::SetError(const QSqlError& error) {
  FError = error.text();
  // SQLite's primary codes 5 (busy) and 6 (locked), also inside its extended codes.
  bool isNumber = false;
  const int code = error.nativeErrorCode().toInt(&isNumber) & 0xff;
  FBusy = isNumber && (code == 5 || code == 6);
}

bool TListeningDatabase::Open(const QString& path) {
  // SQLite answers "busy" at once, without its busy handler, where waiting could deadlock:
  // while another copy makes the file or switches it to write-ahead mode. That passes within
  // moments, so opening is tried again for as long as a statement would wait.
  QElapsedTimer waited;
  waited.start();
  while (!OpenOnce(path)) {
    if (!FBusy || waited.elapsed() >= BusyTimeoutMs) return false;
    QThread::msleep(5);
  }
  return true;
}

bool TListeningDatabase::OpenOnce(const QString& path) {
  Close();
  FPath = path;
  FError.clear();
  FBusy = false;
  if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
    FError = "Qt's SQLite driver is not installed";
    return false;
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  {
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", FConnection);
    db.setDatabaseName(path);
    // The driver's own busy handler, before any statement: the first one may find the file
    // held by another copy.
    db.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open()) {
      SetError(db.lastError());
      Close();
      return false;
    }
  }
  // A file that is not a database, or a damaged one, fails here rather than at a later write.
  QSqlQuery check(Database());
  if (!check.exec("PRAGMA quick_check") || !check.next() || check.value(0).toString() != "ok") {
    if (check.lastError().isValid())
      SetError(check.lastError());
    else
      FError = "the file is damaged (" + check.value(0).toString() + ")";
    check.finish();
    check = QSqlQuery();
    Close();
    return false;
  }
  check.finish();
  // Write-ahead logging lets a reader and a writer of two copies go on side by side; normal
  // syncing keeps the file whole at a power loss (at most the last transactions are lost).
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=NORMAL") ||
      !Exec(QString("PRAGMA busy_timeout=%1").arg(BusyTimeoutMs)) ||
      !Exec("CREATE TABLE IF NOT EXISTS schema (user TEXT PRIMARY KEY, version INTEGER NOT NULL)")) {
    Close();
    return false;
  }
  return true;
}

void TListeningDatabase::Close() {
  if (!QSqlDatabase::contains(FConnection)) return;
  {
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    if (db.isOpen()) db.close();
  }
  QSqlDatabase::removeDatabase(FConnection);
}

bool TListeningDatabase::IsOpen() const {
  return QSqlDatabase::contains(FConnection) && QSqlDatabase::database(FConnection, false).isOpen();
}

QSqlDatabase TListeningDatabase::Database() const { return QSqlDatabase::database(FConnection, false); }

bool TListeningDatabase::Exec(const QString& statement) {
  QSqlQuery q(Database());
  if (q.exec(statement)) return true;
  SetError(q.lastError());
  return false;
}

bool TListeningDatabase::Begin() {
  // IMMEDIATE takes the write lock at once, so that the busy time-out covers the whole
  // transaction instead of failing it halfway when another copy writes.
  return Exec("BEGIN IMMEDIATE");
}

bool TListeningDatabase::Commit() {
  if (Exec("COMMIT")) return true;
  Rollback();
  return false;
}

void TListeningDatabase::Rollback() {
  QSqlQuery q(Database());
  q.exec("ROLLBACK");
}

int TListeningDatabase::Version(const QString& user) {
  QSqlQuery q(Database());
  q.prepare("SELECT version FROM schema WHERE user = ?");
  q.addBindValue(user);
  if (!q.exec()) {
    SetError(q.lastError());
    return -1;
  }
  return q.next() ? q.value(0).toInt() : 0;
}

bool TListeningDatabase::Ensure(const QString& user, int version, const QStringList& statements) {
  if (!IsOpen()) return false;
  return Transaction([&] {
    const int have = Version(user);
    if (have < 0) return false;
    if (have >= version) return true;
    for (const QString& s : statements)
      if (!Exec(s)) return false;
    QSqlQuery q(Database());
    q.prepare("INSERT INTO schema (user, version) VALUES (?, ?) ON CONFLICT(user) DO UPDATE SET version = excluded.version");
    q.addBindValue(user);
    q.addBindValue(version);
    if (!q.exec()) {
      SetError(q.lastError());
      return false;
    }
    return true;
  });
}
