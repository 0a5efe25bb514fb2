/*
 * Keeps the autostart entry in step with the launch-at-login setting, using the file itself as the
 * stored state. Reading accepts either of two file names, the current and the former one; writing
 * goes to the current name and then clears the former. Failures come back as a text, and an empty
 * optional means success.
 */
#include "app/LaunchAtLogin.h"

#include "core/AtomicWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace LaunchAtLogin {

namespace {
constexpr qint64 largestEntry = 64 * 1024;

// True when the [Desktop Entry] group says Hidden=true.
bool markedHidden(const QByteArray &text) {
    bool inMain = false;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            // Any other group header switches this off again, so a Hidden key in a later action
            // group has no effect.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain || !line.startsWith("Hidden"))
            continue;
        const qsizetype eq = line.indexOf('=');
        // The whole key is compared because the prefix test also lets through names such as
        // "HiddenFoo". Spaces around "=" are allowed, and the first Hidden key in the group
        // decides.
        if (eq > 0 && line.left(eq).trimmed() == "Hidden")
            return line.mid(eq + 1).trimmed() == "true";
    }
    return false;
}
} // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/" VANTREL_APP_ID ".desktop");
}

QString formerEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/vantrel.desktop");
}

namespace {
bool entryEnabled(const QString &path) {
    QFile f(path);
    // Links are followed, so a link to a regular file counts, while a folder or a dangling link
    // does not.
    if (!QFileInfo(f).isFile())
        return false;
    // The desktop would still start an entry we cannot read back.
    if (!f.open(QIODevice::ReadOnly))
        return true;
    return !markedHidden(f.read(largestEntry));
}

// Removes the file or link at `path`; absent on success (or when there is none).
std::optional<QString> removeEntry(const QString &path) {
    const QFileInfo info(path);
    // exists() is false for a link whose target is gone, so isSymLink() is needed to have such a
    // link removed as well.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile f(path);
    if (!f.remove())
        return f.errorString();
    return std::nullopt;
}
} // namespace

bool isEnabled() {
    return entryEnabled(entryPath()) || entryEnabled(formerEntryPath());
}

std::optional<QString> migrateFormerEntry() {
    const QFileInfo former(formerEntryPath());
    if (!former.exists() && !former.isSymLink())
        return std::nullopt;
    // One the user turned off (Hidden=true) stays off: it simply goes.
    if (entryEnabled(formerEntryPath()) && !entryEnabled(entryPath()))
        if (auto failure = setEnabled(true))
            return failure;
    // After a successful setEnabled(true) the former entry is already gone and this finds nothing.
    // It does the work when the former entry was hidden or the current one was already enabled.
    return removeEntry(formerEntryPath());
}

QString execQuoted(const QString &program) {
    // Inside double quotes, ", `, $ and \ take a backslash; then the string value rules
    // double every backslash, and % is written %%.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // Must follow the loop so that the added backslashes are doubled too: "$" becomes "\$" and
    // then "\\$", and a single backslash ends up as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QByteArray entryText(const QString &program) {
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=Vantrel\n"
                                  "Comment=Run language models on this computer with Ollama\n"
                                  "Icon=" VANTREL_APP_ID "\n"
                                  "Exec=");
    text += execQuoted(program);
    text += QStringLiteral("\nTerminal=false\n"
                           "X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

std::optional<QString> setEnabled(bool on) {
    const QString path = entryPath();
    if (!on) {
        // The former entry counts as enabled too, so both must go. If this removal fails, the
        // current entry is left untouched.
        if (auto failure = removeEntry(formerEntryPath()))
            return failure;
        return removeEntry(path);
    }
    const QString folder = QFileInfo(path).path();
    // mkpath() also succeeds when the folder is already there, so an existing path after a failure
    // is reported as something other than a folder.
    if (!QDir().mkpath(folder)) {
        if (QFileInfo::exists(folder))
            return QCoreApplication::translate("LaunchAtLogin", "%1 is not a folder.").arg(folder);
        return QCoreApplication::translate("LaunchAtLogin", "The folder %1 could not be made.")
            .arg(folder);
    }
    const QByteArray text = entryText(QCoreApplication::applicationFilePath());
    AtomicWrite::Options options;
    options.throughLinks = true;
    if (const auto written = AtomicWrite::write(path, text, options); !written)
        return written.error().reason();
    // Removed after the new entry is written, so a failed write leaves the former entry working.
    return removeEntry(formerEntryPath());
}

} // namespace LaunchAtLogin
