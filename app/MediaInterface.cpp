/*
 * Lets other programs on the session bus steer playback and follow it. Connect builds the object
 * with its two adaptors and registers it; reads of what plays pass from the player adaptor to
 * TMediaInterface, which works out the answer from the playback controls at that moment. Commands
 * go through Later, which queues them on the event loop. State changes reach clients through
 * Announce, which compares with the values it saw last.
 */
#include "app/MediaInterface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <filesystem>

#include "app/Application.h"
#include "app/FileCtrls.h"
#include "app/PlaybackControls.h"

namespace {
const char* const PlayerInterface = "org.mpris.MediaPlayer2.Player";
}

std::unique_ptr<TMediaInterface> TMediaInterface::Connect(TPlaybackControls& controls) {
  // No session bus (a plain console, a service, a test run): nothing to answer.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  QString service = ServiceBase;
  // A second copy takes a name of its own, as the interface asks of several instances.
  if (bus.interface() && bus.interface()->isServiceRegistered(service))
    service += QString(".instance%1").arg(QCoreApplication::applicationPid());
  // The constructor is private, so make_unique cannot be used; the adaptors created next belong to
  // media as their parent and are deleted with it.
  std::unique_ptr<TMediaInterface> media(new TMediaInterface(controls, service));
  new TMediaRootAdaptor(media.get());
  new TMediaPlayerAdaptor(media.get());
  // The object goes up before the name, so a client that sees the name appear finds the object in
  // place.
  if (!bus.registerObject(ObjectPath, media.get(), QDBusConnection::ExportAdaptors)) return nullptr;
  if (!bus.registerService(service)) {
    bus.unregisterObject(ObjectPath);
    return nullptr;
  }
  return media;
}

TMediaInterface::TMediaInterface(TPlaybackControls& controls, QString service)
    : FControls(controls), FService(std::move(service)) {
  connect(&FControls, &TPlaybackControls::StateChanged, this, [this] { Announce(); });
}

TMediaInterface::~TMediaInterface() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.unregisterService(FService);
  bus.unregisterObject(ObjectPath);
}

QString TMediaInterface::PlaybackStatus() const {
  switch (FControls.Status()) {
    case TPlaybackControls::TStatus::Playing: return "Playing";
    case TPlaybackControls::TStatus::Paused: return "Paused";
    default: return "Stopped";
  }
}

QVariantMap TMediaInterface::Metadata() const {
  QVariantMap m;
  const std::string file = FControls.CurrentFile();
  if (file.empty()) {
    // Clients expect an object path here even when nothing plays, so the interface's own NoTrack
    // path stands in.
    m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    return m;
  }
  // An index below zero becomes 0, as a minus sign is not allowed in a D-Bus object path.
  const int index = FControls.PlayList().Current();
  m["mpris:trackid"] =
      QVariant::fromValue(QDBusObjectPath(QString("/org/bandstop_player/track/%1").arg(index < 0 ? 0 : index)));
  QString title = ShownName(PathOf(file).filename());
  // The check ignores case: Song.MP3 is shown as Song, while Song.ogg keeps its ending.
  if (title.endsWith(".mp3", Qt::CaseInsensitive)) title.chop(4);
  m["xesam:title"] = title;
  m["xesam:url"] = QUrl::fromLocalFile(ShownName(PathOf(file))).toString();
  return m;
}

qlonglong TMediaInterface::Position() const { return FControls.PositionUs(); }
bool TMediaInterface::CanGoNext() const { return FControls.PlayList().HasNext(); }
bool TMediaInterface::CanGoPrevious() const { return FControls.PlayList().HasPrevious(); }
bool TMediaInterface::CanPlay() const {
  return FControls.Status() != TPlaybackControls::TStatus::Stopped || !FControls.PlayList().CurrentFile().empty();
}

void TMediaInterface::Announce() {
  // Position is left out because it moves all the time; the interface expects clients to read it
  // instead.
  QVariantMap now;
  now["PlaybackStatus"] = PlaybackStatus();
  now["Metadata"] = Metadata();
  now["CanGoNext"] = CanGoNext();
  now["CanGoPrevious"] = CanGoPrevious();
  now["CanPlay"] = CanPlay();
  QVariantMap changed;
  // FLastPlayer starts empty and yields an invalid value for each key, so the first call sends all
  // five.
  for (auto it = now.cbegin(); it != now.cend(); ++it)
    if (FLastPlayer.value(it.key()) != it.value()) changed[it.key()] = it.value();
  FLastPlayer = now;
  if (changed.isEmpty()) return;
  // Qt does not send this signal for adaptor properties, so it is built by hand; the empty last
  // argument lists properties invalidated without a value.
  QDBusMessage signal =
      QDBusMessage::createSignal(ObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  signal << QString(PlayerInterface) << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

TMediaRootAdaptor::TMediaRootAdaptor(TMediaInterface* parent) : QDBusAbstractAdaptor(parent), FOwner(parent) {}

QString TMediaRootAdaptor::DesktopEntry() const { return QGuiApplication::desktopFileName(); }

void TMediaRootAdaptor::Raise() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isWindow() && w->isVisible() && !w->parentWidget()) {
      w->raise();
      w->activateWindow();
      break;
    }
}

TMediaPlayerAdaptor::TMediaPlayerAdaptor(TMediaInterface* parent) : QDBusAbstractAdaptor(parent), FOwner(parent) {}

// The call is answered at once and the command runs from the event loop, so that an error
// box (a file that cannot be played, reported as a double click reports it) never holds
// the caller's reply back.
void TMediaPlayerAdaptor::Later(void (TPlaybackControls::*command)()) {
  // FOwner is the timer's context object, so a command still queued when it is destroyed is
  // dropped.
  QTimer::singleShot(0, FOwner, [owner = FOwner, command] { RunGuarded([&] { (owner->Controls().*command)(); }); });
}
void TMediaPlayerAdaptor::Next() { Later(&TPlaybackControls::Next); }
void TMediaPlayerAdaptor::Previous() { Later(&TPlaybackControls::Previous); }
void TMediaPlayerAdaptor::Pause() { Later(&TPlaybackControls::Pause); }
void TMediaPlayerAdaptor::PlayPause() { Later(&TPlaybackControls::PlayPause); }
void TMediaPlayerAdaptor::Stop() { Later(&TPlaybackControls::Stop); }
void TMediaPlayerAdaptor::Play() { Later(&TPlaybackControls::Play); }
