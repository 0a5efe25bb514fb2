#pragma once
// The command line: --help and --version are answered on the terminal before any window,
// display, engine or data folder is touched; an unknown option is refused with exit code 2.
// Qt's own options (-platform, -style, -session, …) pass through to the application.
#include <QString>
#include <QStringList>

#include <optional>

namespace CommandLine {

struct Answer {
    int exitCode = 0;
    QString out; // for standard output
    QString err; // for standard error
};

// What the arguments (argv[0] first) ask for: an answer to print before exiting, or nothing
// when the program is to start as usual. Pure: prints nothing itself.
std::optional<Answer> answer(const QStringList &arguments, const QString &version);

// Reads argv and, when it holds an answer, prints it; returns the exit code then.
std::optional<int> handle(int argc, char **argv, const QString &version);

} // namespace CommandLine
