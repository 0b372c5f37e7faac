/*
 * Switches the output's input between the filter and the tone source; FRouted stays true through
 * the wait for the tone's stream to end, until LinkFilter clears it.
 */
#include "app/ToneRoute.h"

#include "filter/ALBandStop.h"
#include "output/ALDSAudioOut.h"
#include "player/ALDSAudioPlayer.h"
#include "tones/ToneSource.h"

namespace {
constexpr int PollMs = 10;
}

TToneRoute::TToneRoute(TALDSAudioPlayer& player, TALBandStop& filter, TALDSAudioOut& output, TToneSource& tone)
    : FPlayer(player), FFilter(filter), FOutput(output), FTone(tone) {
  FWait.setInterval(PollMs);
  connect(&FWait, &QTimer::timeout, this, [this] {
    // Ticks are counted, not clock time: the link is forced at the 300th (3000 / 10).
    FWaitedMs += PollMs;
    if (!FTone.Streaming() || FWaitedMs >= MostWaitMs) LinkFilter();
  });
}

TToneRoute::~TToneRoute() {
  if (FRouted) {
    FTone.Stop();
    LinkFilter();
  }
}

void TToneRoute::RouteTone() {
  FWait.stop();
  // A pending link back leaves FRouted true, so stopping the wait is enough to keep the tone
  // linked.
  if (FRouted) return;
  // The music ends its stream through the filter to the output.
  FPlayer.Stop();
  unsigned rate = FOutput.AudioOutputDevice().DeviceRate();
  if (rate < 32000) rate = FallbackRate;  // the finder's pitches reach 12.7 kHz
  FToneRate = rate;
  FTone.SetSampleRate(rate);
  FTone.OutputPin().Connect(&FOutput.InputPin());
  FRouted = true;
}

void TToneRoute::RestoreMusic() {
  // A repeated call during the wait must not zero FWaitedMs, which would put off the limit.
  if (!FRouted || FWait.isActive()) return;
  FTone.Stop();
  FWaitedMs = 0;
  if (!FTone.Streaming())
    LinkFilter();
  else
    FWait.start();
}

void TToneRoute::LinkFilter() {
  FWait.stop();
  FFilter.OutputPin()->Connect(&FOutput.InputPin());
  FRouted = false;
}
