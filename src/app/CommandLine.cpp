/*
 * Decides from the process arguments whether the program prints something and exits or starts
 * normally. handle() decodes argv and passes it to answer(), which builds the texts and the exit
 * code with QCommandLineParser; handle() then prints whichever texts are filled. Qt's own options
 * are registered from a table merely so that the parser accepts them, since their values are not
 * looked at here. The outcomes are tested in a fixed order: parse error, help, version, stray
 * argument.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Options Qt's GUI application takes for itself, with whether each takes a value; hidden
// from --help.
struct QtOption {
    const char *name;
    // True makes the parser consume the next argument as well. Without it, "-platform xcb" would
    // leave "xcb" as a positional argument and be refused with code 2.
    bool value;
};
constexpr QtOption qtOptions[] = {
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"style", true},         {"stylesheet", true},
    {"session", true},       {"display", true},
    {"geometry", true},      {"qwindowgeometry", true},
    {"qwindowicon", true},   {"qwindowtitle", true},
    {"name", true},          {"title", true},
    {"reverse", false},      {"widgetcount", false},
    {"nograb", false},       {"dograb", false},
    {"sync", false},
};

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

namespace CommandLine {

std::optional<Answer> answer(const QStringList &arguments, const QString &version) {
    if (arguments.size() <= 1)
        return std::nullopt;
    const QString program =
        arguments.isEmpty() ? QStringLiteral("vantrel") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    // Reads "-style" as the long option "style" instead of the letters s, t, y, l, e. "-h" and
    // "-v" still work because those names are registered too.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QCoreApplication::translate(
        "CommandLine",
        "Vantrel runs large language models on this computer, or on a server of yours "
        "elsewhere, without a terminal."));
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")},
        QCoreApplication::translate("CommandLine", "Show this help and exit."));
    const QCommandLineOption versionOption(
        {QStringLiteral("v"), QStringLiteral("version")},
        QCoreApplication::translate("CommandLine", "Show the version and exit."));
    parser.addOption(help);
    parser.addOption(versionOption);
    for (const QtOption &o : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.value)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // parse() just reports failure, whereas process() would print and end the process itself. An
    // unknown option or a missing value ends up here.
    if (!parser.parse(arguments))
        return Answer{
            2,
            {},
            parser.errorText() + QLatin1Char('\n') +
                QCoreApplication::translate("CommandLine", "Try “%1 --help” for the options.")
                    .arg(program) +
                QLatin1Char('\n')};
    // Tested before the version, so "--help --version" shows the help.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Without an application object Qt cannot name the program in the usage line.
        text.replace(QLatin1String("<executable_name>"), program);
        // With an application object the usage line carries the first argument as typed, so a full
        // path is cut down to the file name here.
        if (QCoreApplication::instance() && !QCoreApplication::arguments().isEmpty())
            text.replace(QCoreApplication::arguments().constFirst(), program);
        return Answer{0, text, {}};
    }
    if (parser.isSet(versionOption))
        return Answer{0, QStringLiteral("Vantrel ") + version + QLatin1Char('\n'), {}};
    // Values of Qt's options are already consumed, so "vantrel foo" gets here with "foo". The
    // first leftover is the one named.
    if (!parser.positionalArguments().isEmpty())
        return Answer{
            2,
            {},
            QCoreApplication::translate("CommandLine", "Unknown argument “%1”.")
                    .arg(parser.positionalArguments().first()) +
                QLatin1Char('\n') +
                QCoreApplication::translate("CommandLine", "Try “%1 --help” for the options.")
                    .arg(program) +
                QLatin1Char('\n')};
    return std::nullopt;
}

std::optional<int> handle(int argc, char **argv, const QString &version) {
    if (argc <= 1)
        return std::nullopt; // the usual start pays nothing here
    // argv[0] stays in the list: the parser skips the first element, and answer() takes the
    // program name from it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<Answer> a = answer(arguments, version);
    if (!a)
        return std::nullopt;
    if (!a->out.isEmpty())
        print(stdout, a->out);
    if (!a->err.isEmpty())
        print(stderr, a->err);
    // A contained 0 still tells the caller to exit; an empty optional is what means start.
    return a->exitCode;
}

} // namespace CommandLine
