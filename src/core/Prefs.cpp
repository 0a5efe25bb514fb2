/*
 * Keeps the user's preferences in one QSettings store, described by a table with a row for each
 * key. Getters go through read(), which answers with the row's default when nothing usable is
 * stored. Setters go through write() or remove(), which save the file before they emit change
 * signals. The first call of shared() moves values from former names before it hands out the
 * instance.
 */
#include "core/Prefs.h"

#include "core/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using K = Prefs::Key;

struct Entry {
    const char *name; // the key's name in the store
    K key;
    QMetaType::Type type;
    // A function rather than a value, because a QVariant cannot be part of a constexpr table.
    QVariant (*fallback)();
    void (Prefs::*signal)(); // the key's own change signal
};

// Every preference of the program: its stored name, type, default and change signal. The
// rows may come in any order; a row is found by its key, never by its place.
constexpr Entry entries[] = {
    {"serverWanted", K::serverWanted, QMetaType::Bool, [] { return QVariant(true); },
     &Prefs::serverWantedChanged},
    {"modelSettings", K::modelSettings, QMetaType::QByteArray,
     [] { return QVariant(QByteArray()); }, &Prefs::modelSettingsChanged},
    {"guideDone", K::guideDone, QMetaType::Bool, [] { return QVariant(false); },
     &Prefs::guideDoneChanged},
    {"showTrayIcon", K::showTrayIcon, QMetaType::Bool, [] { return QVariant(false); },
     &Prefs::showTrayIconChanged},
    {"port", K::port, QMetaType::Int, [] { return QVariant(0); }, &Prefs::portChanged},
    {"shareOnNetwork", K::shareOnNetwork, QMetaType::Bool, [] { return QVariant(false); },
     &Prefs::shareOnNetworkChanged},
    {"ownEnginePath", K::ownEnginePath, QMetaType::QString, [] { return QVariant(QString()); },
     &Prefs::ownEnginePathChanged},
    {"manualEnginePath", K::manualEnginePath, QMetaType::QString,
     [] { return QVariant(QString()); }, &Prefs::manualEnginePathChanged},
    {"githubAPI", K::githubAPI, QMetaType::QString,
     [] { return QVariant(QStringLiteral("https://api.github.com")); }, &Prefs::githubAPIChanged},
    {"serverKind", K::serverKind, QMetaType::QString,
     [] { return QVariant(QStringLiteral("thisComputer")); }, &Prefs::serverKindChanged},
    {"ollamaServerAddress", K::ollamaServerAddress, QMetaType::QString,
     [] { return QVariant(QString()); }, &Prefs::ollamaServerAddressChanged},
    {"openAIServerAddress", K::openAIServerAddress, QMetaType::QString,
     [] { return QVariant(QString()); }, &Prefs::openAIServerAddressChanged},
    {"trustedCertificates", K::trustedCertificates, QMetaType::QStringList,
     [] { return QVariant(QStringList()); }, &Prefs::trustedCertificatesChanged},
    {"windowGeometry", K::windowGeometry, QMetaType::QByteArray,
     [] { return QVariant(QByteArray()); }, &Prefs::windowGeometryChanged},
    {"selectedTab", K::selectedTab, QMetaType::QString,
     [] { return QVariant(QStringLiteral("models")); }, &Prefs::selectedTabChanged},
};

// Names a key was stored under before, with the key that took it over.
struct Renamed {
    const char *formerName;
    K key;
};
constexpr Renamed renamed[] = {
    {"showMenuBar", K::showTrayIcon},
};

// Compares the characters; == on the two pointers would compare addresses.
constexpr bool sameName(const char *a, const char *b) {
    return std::string_view(a) == std::string_view(b);
}

// No key and no name has two rows, and n rows hold the enum's values 0 to n-1, so each of
// those has exactly one; a value added past them without a row is caught by tst_core, which
// walks the enum.
constexpr bool tableIsSound() {
    constexpr auto n = std::size(entries);
    for (size_t i = 0; i < n; ++i) {
        if (static_cast<size_t>(entries[i].key) >= n)
            return false;
        for (size_t j = i + 1; j < n; ++j)
            if (entries[i].key == entries[j].key || sameName(entries[i].name, entries[j].name))
                return false;
    }
    // A former name that is also a present one would make migrateRenamedKeys() take a live value
    // out of the store at each start.
    for (const Renamed &r : renamed)
        for (const Entry &e : entries)
            if (sameName(r.formerName, e.name))
                return false;
    return true;
}
static_assert(tableIsSound(), "every Prefs::Key needs exactly one row with its own name");

const Entry &entry(K key) {
    for (const Entry &e : entries)
        if (e.key == key)
            return e;
    // A key without a row must not get here: the compiler may assume this point is never reached.
    // Give a new key its row before using it.
    Q_UNREACHABLE();
    return entries[0];
}

QSettings &store() {
    static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantrel"),
                       QStringLiteral("Vantrel"));
    return s;
}

// Writes the settings out with the file the owner's only, whatever the umask: the settings'
// own write keeps the mode of a file that exists, so a new one is made private first.
void save() {
    const QString file = store().fileName();
    // open() creates no folders, so this has to come first.
    AppPaths::ensure(QFileInfo(file).absolutePath());
    const QByteArray native = QFile::encodeName(file);
    // O_EXCL makes this fail when the file exists, which is the usual case and no error; only a
    // missing file is created here, with mode 0600 from its first moment.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    // Writes now, where QSettings would otherwise wait for the event loop, and also takes in what
    // other processes changed in the file.
    store().sync();
    ::chmod(native.constData(), 0600); // a file from an older version, or one made anyway
}

} // namespace

Prefs::Prefs() {
    migrateRenamedKeys();
}

Prefs &Prefs::shared() {
    // The constructor runs the migration, so it is done before a value can be read through this
    // instance. The object is never deleted.
    static Prefs *instance = new Prefs;
    return *instance;
}

QString Prefs::name(Key key) {
    return QString::fromLatin1(entry(key).name);
}

QStringList Prefs::names() {
    QStringList out;
    for (const Entry &e : entries)
        out << QString::fromLatin1(e.name);
    return out;
}

// A value under the present name wins. With only showMenuBar stored as true, showTrayIcon becomes
// true; with both stored, showTrayIcon keeps its value and the former entry is just dropped.
void Prefs::migrateRenamedKeys() {
    for (const Renamed &r : renamed) {
        const QString former = QString::fromLatin1(r.formerName);
        if (!store().contains(former))
            continue;
        // Fetched before the removal, which would lose it.
        const QVariant value = store().value(former);
        store().remove(former);
        // The removal alone still has to reach the disk; in the other case write() saves both
        // steps at once.
        if (isStored(r.key))
            save();
        else
            write(r.key, value);
    }
}

// Tells a stored value from a default, which read() alone cannot: a stored false and an absent one
// look the same there.
bool Prefs::isStored(Key key) const {
    return store().contains(name(key));
}

QVariant Prefs::read(Key key) const {
    const Entry &e = entry(key);
    const QVariant v = store().value(name(key));
    // A stored value of the wrong type reads as the default.
    if (!v.isValid() || !v.canConvert(QMetaType(e.type)))
        return e.fallback();
    // A value loaded from the file may come back as text, while one set in this run keeps its
    // type; the conversion makes "8080" and 8080 read alike. canConvert() looks at the types only,
    // so text such as "abc" for an Int fails here and gives the default.
    QVariant converted = v;
    if (!converted.convert(QMetaType(e.type)))
        return e.fallback();
    return converted;
}

void Prefs::write(Key key, const QVariant &value) {
    // Both are taken before setValue(), which overwrites what they look at.
    const bool was = isStored(key);
    const QVariant before = read(key);
    store().setValue(name(key), value);
    save();
    // The first store of a key signals even when the value equals the default:
    // setServerWanted(true) on an empty store changes nothing that read() returns, yet it
    // notifies. Reading again compares converted values on both sides.
    if (!was || before != read(key))
        notify(key);
}

void Prefs::remove(Key key) {
    if (!isStored(key))
        return;
    const QVariant before = read(key);
    store().remove(name(key));
    save();
    // Unlike write(), this signals only when the value that read() returns changes: removing a
    // stored port of 0 is silent, since the default is 0 too.
    if (before != read(key))
        notify(key);
}

// The general signal goes out first, then the key's own; by then the new value is stored, so a
// slot that reads it gets the new one.
void Prefs::notify(Key key) {
    emit changed(key);
    emit(this->*entry(key).signal)();
}

bool Prefs::serverWanted() const {
    return read(Key::serverWanted).toBool();
}
void Prefs::setServerWanted(bool on) {
    write(Key::serverWanted, on);
}

QByteArray Prefs::modelSettings() const {
    return read(Key::modelSettings).toByteArray();
}
void Prefs::setModelSettings(const QByteArray &json) {
    write(Key::modelSettings, json);
}

bool Prefs::guideDone() const {
    return read(Key::guideDone).toBool();
}
void Prefs::setGuideDone(bool done) {
    write(Key::guideDone, done);
}

bool Prefs::showTrayIcon() const {
    return read(Key::showTrayIcon).toBool();
}
void Prefs::setShowTrayIcon(bool on) {
    write(Key::showTrayIcon, on);
}

// The number as stored, without the range check of port(); 0 when none is set.
int Prefs::storedPort() const {
    return read(Key::port).toInt();
}
int Prefs::port() const {
    const int p = storedPort();
    // 0 and numbers such as 70000 give the default port, while storedPort() still shows them.
    return p >= 1 && p <= 65535 ? p : defaultPort;
}
void Prefs::setPort(int port) {
    write(Key::port, port);
}

bool Prefs::shareOnNetwork() const {
    return read(Key::shareOnNetwork).toBool();
}
void Prefs::setShareOnNetwork(bool on) {
    write(Key::shareOnNetwork, on);
}

QString Prefs::ownEnginePath() const {
    return read(Key::ownEnginePath).toString();
}
void Prefs::setOwnEnginePath(const QString &path) {
    // Removing instead of storing an empty text keeps isStored() false for a path that is not set.
    if (path.isEmpty())
        remove(Key::ownEnginePath);
    else
        write(Key::ownEnginePath, path);
}

QString Prefs::manualEnginePath() const {
    return read(Key::manualEnginePath).toString();
}
void Prefs::setManualEnginePath(const QString &path) {
    if (path.isEmpty())
        remove(Key::manualEnginePath);
    else
        write(Key::manualEnginePath, path);
}

QString Prefs::githubAPI() const {
    return read(Key::githubAPI).toString();
}
void Prefs::setGithubAPI(const QString &base) {
    // An empty text, if stored, would be read back as empty; removing the entry brings the default
    // address back.
    if (base.isEmpty())
        remove(Key::githubAPI);
    else
        write(Key::githubAPI, base);
}

QString Prefs::serverKind() const {
    const QString kind = read(Key::serverKind).toString();
    // The two remote kinds must match exactly, case included; other text in the store reads as
    // this computer.
    if (kind == QLatin1String("ollama") || kind == QLatin1String("openAI"))
        return kind;
    return QStringLiteral("thisComputer");
}
void Prefs::setServerKind(const QString &kind) {
    write(Key::serverKind, kind);
}

QString Prefs::ollamaServerAddress() const {
    return read(Key::ollamaServerAddress).toString();
}
void Prefs::setOllamaServerAddress(const QString &address) {
    if (address.isEmpty())
        remove(Key::ollamaServerAddress);
    else
        write(Key::ollamaServerAddress, address);
}

QString Prefs::openAIServerAddress() const {
    return read(Key::openAIServerAddress).toString();
}
void Prefs::setOpenAIServerAddress(const QString &address) {
    if (address.isEmpty())
        remove(Key::openAIServerAddress);
    else
        write(Key::openAIServerAddress, address);
}

QStringList Prefs::trustedCertificates() const {
    return read(Key::trustedCertificates).toStringList();
}
void Prefs::setTrustedCertificates(const QStringList &entries) {
    // As with the empty paths, an empty list leaves no entry behind.
    if (entries.isEmpty())
        remove(Key::trustedCertificates);
    else
        write(Key::trustedCertificates, entries);
}

QByteArray Prefs::windowGeometry() const {
    return read(Key::windowGeometry).toByteArray();
}
void Prefs::setWindowGeometry(const QByteArray &geometry) {
    // write() saves the file even for an equal value, so an unchanged geometry is stopped here.
    if (geometry != windowGeometry())
        write(Key::windowGeometry, geometry);
}

QString Prefs::selectedTab() const {
    return read(Key::selectedTab).toString();
}
void Prefs::setSelectedTab(const QString &tab) {
    // The second test lets the default be stored: on an empty store "models" equals selectedTab()
    // already, but choosing it must still leave an entry.
    if (tab != selectedTab() || !isStored(Key::selectedTab))
        write(Key::selectedTab, tab);
}

void Prefs::clearAllForTesting() {
    // Key by key first, because remove() signals the values that change; clear() then drops names
    // that have no row, without a signal.
    for (const Entry &e : entries)
        remove(e.key);
    store().clear();
    store().sync();
}
