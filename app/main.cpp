// The program's entry point: module start-up, the media framework, the application
// object, the main window from its stored description, the message loop, and at the end
// everything destroyed in the reverse order of creation. `bandstop-player FILE` also plays
// FILE in its folder once the window is up.
#include <QIcon>
#include <QTimer>
#include <memory>

#include "app/Application.h"
#include "app/CommandLine.h"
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
  int result = 0;
  {
    // An error while the window is read is shown like any other, and the program ends.
    std::unique_ptr<TForm1> form;
    if (!RunGuarded([&] { form = std::make_unique<TForm1>(); })) return 1;
    form->show();
    // A file handed over on the command line plays once the window is up (Qt and GStreamer
    // have taken their own options out of argv by now).
    if (const auto file = CommandLineFile(argc, argv))
      QTimer::singleShot(0, form.get(), [&form, path = *file] { RunGuarded([&] { form->OpenFile(path); }); });
    result = TApplication::exec();
  }
  return result;
}
