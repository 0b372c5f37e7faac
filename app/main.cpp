// The program's entry point: module start-up, the media framework, the application
// object, the settings kept between runs, the main window from its stored description with
// those settings applied, the message loop, and at the end everything destroyed in the
// reverse order of creation. `bandstop-player FILE...` also plays the files in their folders,
// one after another, once the window is up; --help and --version print and end; an unknown
// option is an error (status 2).
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/KeptSettings.h"
#include "app/Unit1.h"
#include "dsp/LPIPPSLoader.h"
#include "platform/DSPlatform.h"

#ifndef BANDSTOP_VERSION
#define BANDSTOP_VERSION "unknown"
#endif

int main(int argc, char** argv) {
  // Module start-up: bind the signal primitives and register the window's classes.
  LoadSignalPrimitives();
  RegisterAppClasses();
  // The media framework that the player and the output build their pipelines on.
  DSPlatformInitialize(&argc, &argv);
  // Help and version need no window (nor a display).
  const char* program = argc > 0 && argv[0] ? argv[0] : "bandstop-player";
  if (const TCommandLine early = ParseCommandLine(argc, argv); early.Action == TCommandLine::TAction::Help) {
    std::fputs(CommandLineHelp(program).c_str(), stdout);
    return 0;
  } else if (early.Action == TCommandLine::TAction::Version) {
    std::fputs(CommandLineVersion(BANDSTOP_VERSION).c_str(), stdout);
    return 0;
  }

  TApplication application(argc, argv);
  // What is left once Qt has taken its own options.
  const TCommandLine line = ParseCommandLine(argc, argv);
  if (line.Action == TCommandLine::TAction::Error) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, line.Error.c_str(), program);
    return 2;
  }
#ifdef BANDSTOP_APP_ID
  // The desktop entry that describes this program: its name and icon stand for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral(BANDSTOP_APP_ID));
  // Settings and data go where the desktop keeps them for this program: "org.example" and
  // "BandstopPlayer" of "org.example.BandstopPlayer".
  {
    const QString id = QStringLiteral(BANDSTOP_APP_ID);
    const qsizetype dot = id.lastIndexOf('.');
    QCoreApplication::setOrganizationName(dot > 0 ? id.left(dot) : id);
    QCoreApplication::setApplicationName(dot > 0 ? id.mid(dot + 1) : id);
  }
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
    // The files handed over on the command line play in turn once the window is up.
    if (!line.Files.empty())
      QTimer::singleShot(0, form.get(), [&form, &line] { form->Playback()->PlayFiles(line.Files); });
    result = TApplication::exec();
  }
  return result;
}
