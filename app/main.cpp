// The program's entry point: module start-up, the media framework, the application
// object, the settings kept between runs, the main window from its stored description with
// those settings applied, the message loop, and at the end everything destroyed in the
// reverse order of creation. `bandstop-player FILE` also plays FILE in its folder once the
// window is up.
#include <QIcon>
#include <QTimer>
#include <memory>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/KeptSettings.h"
#include "app/Unit1.h"
#include "dsp/LPIPPSLoader.h"
#include "platform/DSPlatform.h"

int main(int argc, char** argv) {
  // Module start-up: bind the signal primitives and register the window's classes.
  LoadSignalPrimitives();
  RegisterAppClasses();
  // The media framework that the player and the output build their pipelines on.
  DSPlatformInitialize(&argc, &argv);

  TApplication application(argc, argv);
#ifdef BANDSTOP_APP_ID
  // The desktop entry that describes this program: its name and icon stand for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral(BANDSTOP_APP_ID));
  QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(BANDSTOP_APP_ID)));
#endif
#ifndef BANDSTOP_APP_ID
#define BANDSTOP_APP_ID "org.example.BandstopPlayer"
#endif
  int result = 0;
  {
    // The settings kept between runs, under the desktop entry's names; they outlive the window.
    const auto names = TKeptSettings::NamesOf(QStringLiteral(BANDSTOP_APP_ID));
    TKeptSettings kept(names.Organisation, names.Program);
    // An error while the window is read is shown like any other, and the program ends.
    std::unique_ptr<TForm1> form;
    if (!RunGuarded([&] { form = std::make_unique<TForm1>(); })) return 1;
    // What was kept is applied before the window shows; with nothing kept it starts as ever.
    RunGuarded([&] { KeepWindowSettings(*form, kept); });
    form->show();
    // A file handed over on the command line plays once the window is up (Qt and GStreamer
    // have taken their own options out of argv by now).
    if (const auto file = CommandLineFile(argc, argv))
      QTimer::singleShot(0, form.get(), [&form, path = *file] { RunGuarded([&] { form->OpenFile(path); }); });
    result = TApplication::exec();
  }
  return result;
}
