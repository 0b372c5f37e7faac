// The program's own database: one SQLite file in its data folder, opened through Qt SQL's
// SQLite driver. It holds tables of several users (the listening log, later the analyses of
// files), each with a version of its own in the table "schema", so that each can make and
// move on its tables without the others. The file is opened in write-ahead mode with a busy
// time-out, so that two running copies of the program can share it; every change is a
// transaction.
//
// Main thread (one connection per object; a connection is used by the thread that opened it).
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

class TListeningDatabase {
 public:
  // How long a statement waits for another copy of the program that holds the file: a copy
  // holds it for well under a millisecond per write, and a write that waits holds up the
  // window meanwhile.
  static constexpr int BusyTimeoutMs = 500;

  TListeningDatabase();
  ~TListeningDatabase();
  TListeningDatabase(const TListeningDatabase&) = delete;
  TListeningDatabase& operator=(const TListeningDatabase&) = delete;

  // The file in the program's data folder (QStandardPaths::AppDataLocation).
  static QString DefaultPath();

  // Opens (or makes) the file and checks that it is a database this program can use. False,
  // with the reason in Error(), when it cannot be opened, is not a database or is damaged.
  bool Open(const QString& path);
  void Close();
  bool IsOpen() const;
  const QString& Path() const { return FPath; }
  const QString& Error() const { return FError; }
  // Whether the last failure was another copy holding the file (SQLite's busy or locked),
  // which passes, rather than a fault of the file.
  bool Busy() const { return FBusy; }

  // The version a user's tables have in this file (0 when they have none yet).
  int Version(const QString& user);
  // Brings a user's tables to `version`: when they are older, runs `statements` in one
  // transaction and records the version. False with Error() on failure (nothing changed).
  bool Ensure(const QString& user, int version, const QStringList& statements);

  // The connection, for the users' own statements.
  QSqlDatabase Database() const;
  // Runs fn inside one transaction, committed when it returns true and rolled back
  // otherwise; false with Error() when the transaction failed.
  template <typename F>
  bool Transaction(F&& fn) {
    if (!Begin()) return false;
    if (!fn()) {
      Rollback();
      return false;
    }
    return Commit();
  }
  // Records a failure of a user's statement.
  void SetError(const QSqlError& error);

 private:
  bool OpenOnce(const QString& path);
  bool Exec(const QString& statement);
  bool Begin();
  bool Commit();
  void Rollback();

  QString FConnection;
  QString FPath;
  QString FError;
  bool FBusy = false;
};
