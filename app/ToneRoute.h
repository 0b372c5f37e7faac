// The pitch finder's way to the loudspeakers: its tone source takes the filter's place at the
// output's input while it plays (the notch would cut the very pitch being matched) and gives
// it back afterwards.
//
// Playing the tone first stops the music (the player's stop ends the stream through the
// filter, so the filter's output pin keeps no start to replay). The output's input is then
// moved to the tone source: a sink moved from one source to another hears no stop, and the
// tone source has no stream to replay yet. Giving it back waits until the tone's stream has
// ended (the fade and the tail of silence are queued at the output, which plays them out),
// then moves the output's input back to the filter, whose output pin still has nothing to
// replay: the chain is as it was, and the next file plays through the filter as before. A
// file started meanwhile is announced to the output by the filter's pin as the link comes back.
#pragma once

#include <QObject>
#include <QTimer>

class TALDSAudioPlayer;
class TALBandStop;
class TALDSAudioOut;
class TToneSource;

class TToneRoute : public QObject {
  Q_OBJECT
 public:
  // The rate a tone is made at when the device does not say what it plays at.
  static constexpr unsigned FallbackRate = 48000;
  // How long the link back waits at most for the tone's stream to end.
  static constexpr int MostWaitMs = 3000;

  // All four must outlive this object.
  TToneRoute(TALDSAudioPlayer& player, TALBandStop& filter, TALDSAudioOut& output, TToneSource& tone);
  // Gives the output back to the filter at once.
  ~TToneRoute() override;

  // Stops the music and links the tone source to the output, its rate set to the device's.
  // Does nothing when it is linked already (a link back under way is called off).
  void RouteTone();
  // Fades the tone out and links the filter to the output once its stream has ended.
  void RestoreMusic();

  bool ToneRouted() const { return FRouted; }
  bool Restoring() const { return FWait.isActive(); }
  // The rate the tone source was given (0 before the first link).
  unsigned ToneRate() const { return FToneRate; }

 private:
  void LinkFilter();

  TALDSAudioPlayer& FPlayer;
  TALBandStop& FFilter;
  TALDSAudioOut& FOutput;
  TToneSource& FTone;
  bool FRouted = false;
  unsigned FToneRate = 0;
  QTimer FWait;
  int FWaitedMs = 0;
};
