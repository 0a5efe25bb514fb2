#include "core/Prefs.h"

#include <QSettings>

#include <array>

namespace {

struct Entry {
    Prefs::Key key;
    const char *name;
    QMetaType::Type type;
    QVariant (*fallback)();
};

// Every preference of the program, with its stored type and its default.
const std::array<Entry, 9> &table() {
    using K = Prefs::Key;
    static const std::array<Entry, 9> entries{{
        {K::serverWanted, "serverWanted", QMetaType::Bool, [] { return QVariant(true); }},
        {K::modelSettings, "modelSettings", QMetaType::QByteArray,
         [] { return QVariant(QByteArray()); }},
        {K::guideDone, "guideDone", QMetaType::Bool, [] { return QVariant(false); }},
        {K::showMenuBar, "showMenuBar", QMetaType::Bool, [] { return QVariant(false); }},
        {K::port, "port", QMetaType::Int, [] { return QVariant(0); }},
        {K::shareOnNetwork, "shareOnNetwork", QMetaType::Bool, [] { return QVariant(false); }},
        {K::ownEnginePath, "ownEnginePath", QMetaType::QString, [] { return QVariant(QString()); }},
        {K::manualEnginePath, "manualEnginePath", QMetaType::QString,
         [] { return QVariant(QString()); }},
        {K::githubAPI, "githubAPI", QMetaType::QString,
         [] { return QVariant(QStringLiteral("https://api.github.com")); }},
    }};
    return entries;
}

const Entry &entry(Prefs::Key key) {
    return table()[static_cast<size_t>(key)];
}

QSettings &store() {
    static QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantrel"),
                       QStringLiteral("Vantrel"));
    return s;
}

} // namespace

Prefs::Prefs() = default;

Prefs &Prefs::shared() {
    static Prefs *instance = new Prefs;
    return *instance;
}

QString Prefs::name(Key key) {
    return QString::fromLatin1(entry(key).name);
}

bool Prefs::isStored(Key key) const {
    return store().contains(name(key));
}

QVariant Prefs::read(Key key) const {
    const Entry &e = entry(key);
    const QVariant v = store().value(name(key));
    // A stored value of the wrong type reads as the default.
    if (!v.isValid() || !v.canConvert(QMetaType(e.type)))
        return e.fallback();
    QVariant converted = v;
    if (!converted.convert(QMetaType(e.type)))
        return e.fallback();
    return converted;
}

void Prefs::write(Key key, const QVariant &value) {
    const bool was = isStored(key);
    const QVariant before = read(key);
    store().setValue(name(key), value);
    store().sync();
    if (!was || before != read(key))
        notify(key);
}

void Prefs::remove(Key key) {
    if (!isStored(key))
        return;
    const QVariant before = read(key);
    store().remove(name(key));
    store().sync();
    if (before != read(key))
        notify(key);
}

void Prefs::notify(Key key) {
    emit changed(key);
    switch (key) {
    case Key::serverWanted:
        emit serverWantedChanged();
        break;
    case Key::modelSettings:
        emit modelSettingsChanged();
        break;
    case Key::guideDone:
        emit guideDoneChanged();
        break;
    case Key::showMenuBar:
        emit showMenuBarChanged();
        break;
    case Key::port:
        emit portChanged();
        break;
    case Key::shareOnNetwork:
        emit shareOnNetworkChanged();
        break;
    case Key::ownEnginePath:
        emit ownEnginePathChanged();
        break;
    case Key::manualEnginePath:
        emit manualEnginePathChanged();
        break;
    case Key::githubAPI:
        emit githubAPIChanged();
        break;
    }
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

bool Prefs::showMenuBar() const {
    return read(Key::showMenuBar).toBool();
}
void Prefs::setShowMenuBar(bool on) {
    write(Key::showMenuBar, on);
}

int Prefs::storedPort() const {
    return read(Key::port).toInt();
}
int Prefs::port() const {
    const int p = storedPort();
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
    if (base.isEmpty())
        remove(Key::githubAPI);
    else
        write(Key::githubAPI, base);
}

void Prefs::clearAllForTesting() {
    for (const Entry &e : table())
        remove(e.key);
    store().clear();
    store().sync();
}
