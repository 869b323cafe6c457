// hostcli: the host without a window, for scheduled exports and servers with
// no display. Loads a module as hostapp does, opens its screen under Qt's
// offscreen platform, types the fields, presses a button, and answers the
// questions on the console.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli.h"

namespace {

// Qt's own chatter (an offscreen window cannot be raised, ...) is no concern
// of an operator reading the run; its critical messages still show.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "hostcli: Qt: %s\n", msg.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("hostcli %s\n", DESK_VERSION);
    return host::kExitOk;
  }
  host::CliOptions options;
  std::string error;
  if (!host::ParseCli(args, options, error)) {
    std::fprintf(stderr, "hostcli: %s\n%s", error.c_str(), host::kCliUsage);
    return host::kExitBadArgs;
  }
  if (options.help) {
    std::fputs(host::kCliUsage, stdout);
    return host::kExitOk;
  }

  // No display is needed, nor used when there is one.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QuietQtMessages);
  QApplication app(argc, argv);
  app.setApplicationName("hostcli");

  bool terminal = isatty(STDERR_FILENO);
  host::Console console(stderr, terminal, options.quiet);
  std::istream* ask = terminal && isatty(STDIN_FILENO) ? &std::cin : nullptr;
  return host::RunCli(options, console, ask);
}
