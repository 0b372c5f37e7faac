// The desktop's media controls: the program answers the freedesktop media-player interface
// (MPRIS 2) on the session bus, as org.mpris.MediaPlayer2.bandstop_player, so that media keys
// and the desktop's media widgets reach it: play, pause, play/pause, stop, next, previous,
// and what plays (its title, file and position). Where there is no session bus the program
// goes on without it and says nothing.
//
// Main thread. Built only where Qt has D-Bus (BANDSTOP_MEDIA_INTERFACE).
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>

class TPlaybackControls;

class TMediaInterface : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* ServiceBase = "org.mpris.MediaPlayer2.bandstop_player";

  // On the session bus, or nullptr where there is none (or the name cannot be had).
  static std::unique_ptr<TMediaInterface> Connect(TPlaybackControls& controls);
  ~TMediaInterface() override;

  const QString& ServiceName() const { return FService; }
  TPlaybackControls& Controls() { return FControls; }

  // What the interface's properties say now.
  QString PlaybackStatus() const;
  QVariantMap Metadata() const;
  qlonglong Position() const;
  bool CanGoNext() const;
  bool CanGoPrevious() const;
  bool CanPlay() const;

 private:
  TMediaInterface(TPlaybackControls& controls, QString service);
  // Sends PropertiesChanged for what differs from the last time.
  void Announce();

  TPlaybackControls& FControls;
  QString FService;
  QVariantMap FLastPlayer;
};

// org.mpris.MediaPlayer2
class TMediaRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
 public:
  explicit TMediaRootAdaptor(TMediaInterface* parent);
  bool CanQuit() const { return false; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return "Bandstop Player"; }
  QString DesktopEntry() const;
  QStringList SupportedUriSchemes() const { return {"file"}; }
  QStringList SupportedMimeTypes() const { return {"audio/mpeg"}; }
 public slots:
  void Raise();
  void Quit() {}

 private:
  TMediaInterface* FOwner;
};

// org.mpris.MediaPlayer2.Player
class TMediaPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)
 public:
  explicit TMediaPlayerAdaptor(TMediaInterface* parent);
  QString PlaybackStatus() const { return FOwner->PlaybackStatus(); }
  double Rate() const { return 1.0; }
  void SetRate(double) {}
  QVariantMap Metadata() const { return FOwner->Metadata(); }
  double Volume() const { return 1.0; }
  void SetVolume(double) {}
  qlonglong Position() const { return FOwner->Position(); }
  bool CanGoNext() const { return FOwner->CanGoNext(); }
  bool CanGoPrevious() const { return FOwner->CanGoPrevious(); }
  bool CanPlay() const { return FOwner->CanPlay(); }
  bool CanPause() const { return true; }
  bool CanSeek() const { return false; }
  bool CanControl() const { return true; }
 public slots:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}
 signals:
  void Seeked(qlonglong position);

 private:
  void Later(void (TPlaybackControls::*command)());
  TMediaInterface* FOwner;
};
