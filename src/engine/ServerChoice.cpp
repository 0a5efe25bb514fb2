/*
 * Switches the app between its own engine and a remote server, keeping the preferences, the
 * keyring and the secrets in memory in step. restore() applies the stored choice without a check
 * of its own, while connectTo() checks the server first and then stores and switches. Both
 * suspend, so state may change under them: restore() compares kind_ afterwards, and connectTo()
 * compares checkSerial_, which cancelCheck(), useThisComputer() and a newer connectTo() raise.
 */
#include "engine/ServerChoice.h"

#include "client/CertificateTrust.h"
#include "client/ServerCheck.h"
#include "core/Keyring.h"
#include "core/Prefs.h"
#include "engine/EngineManager.h"

#include <QPointer>

ServerChoice::ServerChoice(EngineManager &engine, Keyring &keyring, QObject *parent)
    : QObject(parent)
    , engine_(engine)
    , keyring_(keyring)
    , kind_(kindFromName(Prefs::shared().serverKind())) {}

QString ServerChoice::kindName(Kind kind) {
    switch (kind) {
    case Kind::ollama:
        return QStringLiteral("ollama");
    case Kind::openAI:
        return QStringLiteral("openAI");
    case Kind::thisComputer:
        break;
    }
    return QStringLiteral("thisComputer");
}

// An unknown or empty name gives thisComputer, so an unreadable preference falls back to our own
// engine.
ServerChoice::Kind ServerChoice::kindFromName(const QString &name) {
    if (name == QLatin1String("ollama"))
        return Kind::ollama;
    if (name == QLatin1String("openAI"))
        return Kind::openAI;
    return Kind::thisComputer;
}

EngineEndpoint::Api ServerChoice::apiOf(Kind kind) {
    return kind == Kind::openAI ? EngineEndpoint::Api::openAI : EngineEndpoint::Api::ollama;
}

// The address is part of the entry's name, so restore() finds a secret only under the exact text
// that connectTo() stored, which is the trimmed address.
QString ServerChoice::keyringName(Kind kind, const QString &address) {
    return kindName(kind) + QLatin1Char(' ') + address;
}

QString ServerChoice::address(Kind kind) const {
    switch (kind) {
    case Kind::ollama:
        return Prefs::shared().ollamaServerAddress();
    case Kind::openAI:
        return Prefs::shared().openAIServerAddress();
    case Kind::thisComputer:
        break;
    }
    return {};
}

std::optional<QString> ServerChoice::encryptionWarning(const QString &address, Kind kind) {
    const auto url = ServerAddress::parse(address, apiOf(kind));
    // An address that does not parse gives no warning; connectTo() reports that error itself.
    if (!url || url->scheme() != QLatin1String("http") ||
        EngineEndpoint::isLoopbackHost(url->host()))
        return std::nullopt;
    return tr("The connection to %1 is not encrypted.").arg(url->host());
}

QCoro::Task<> ServerChoice::restore() {
    QPointer<ServerChoice> self(this);
    // kind_ can change during the keyring read, so the rest works on this copy and compares it at
    // the end.
    const Kind kind = kind_;
    if (kind == Kind::thisComputer)
        co_return;
    const QString stored = address(kind);
    const auto url = ServerAddress::parse(stored, apiOf(kind));
    // Falling back also overwrites the stored kind, so the next launch starts with our own engine.
    if (!url) {
        useThisComputer();
        co_return;
    }
    const Keyring::Answer answer = co_await keyring_.read(keyringName(kind, stored));
    if (!self)
        co_return;
    if (answer.status == Keyring::Answer::Status::noKeyring)
        setKeyringAvailable(false);
    // A secret already in memory, for example from a connectTo() that finished during the read, is
    // not replaced by the keyring's.
    if (answer.ok() && secrets_.value(kind).isEmpty()) {
        secrets_.insert(kind, answer.secret);
        emit secretsChanged();
    }
    if (kind_ != kind)
        co_return; // the user chose again meanwhile
    EngineEndpoint endpoint = EngineEndpoint::remote(*url, apiOf(kind));
    if (const QString secret = secrets_.value(kind); !secret.isEmpty())
        endpoint = endpoint.withBearerToken(secret);
    engine_.useServer(endpoint);
}

QCoro::Task<ServerChoice::Outcome> ServerChoice::connectTo(Kind kind, QString address,
                                                           QString secret) {
    QPointer<ServerChoice> self(this);
    const quint64 serial = ++checkSerial_;
    if (kind == Kind::thisComputer) {
        useThisComputer();
        co_return Outcome{true, {}, std::nullopt};
    }
    const auto url = ServerAddress::parse(address, apiOf(kind));
    if (!url)
        co_return Outcome{false, url.error(), std::nullopt};
    EngineEndpoint endpoint = EngineEndpoint::remote(*url, apiOf(kind));
    secret = secret.trimmed();
    if (!secret.isEmpty())
        endpoint = endpoint.withBearerToken(secret);
    setChecking(true);
    const CancelToken cancel;
    checkCancel_ = cancel;
    const ServerCheck::Result result = co_await ServerCheck::check(endpoint, cancel);
    // An outdated call leaves before setChecking(false), because the flag then belongs to
    // whichever call raised the serial.
    if (!self || serial != checkSerial_)
        co_return Outcome{};
    setChecking(false);
    Outcome outcome;
    outcome.sentence = result.sentence;
    // The certificate is handed out only when it can be trusted; otherwise the caller gets the
    // sentence alone.
    if (result.outcome == ServerCheck::Outcome::untrusted && result.certificate &&
        result.certificate->trustable)
        outcome.untrusted =
            Certificate{result.certificate->host, result.certificate->port,
                        result.certificate->sha256, result.certificate->fingerprintText()};
    if (result.outcome != ServerCheck::Outcome::connected)
        co_return outcome;
    outcome.connected = true;

    // Stored only now that the server answered.
    const QString stored = address.trimmed();
    if (kind == Kind::ollama)
        Prefs::shared().setOllamaServerAddress(stored);
    else
        Prefs::shared().setOpenAIServerAddress(stored);
    // Done before the keyring is awaited, so the secret is usable in this session even if the
    // keyring refuses it. An empty one replaces an older secret.
    secrets_.insert(kind, secret);
    emit secretsChanged();
    setKind(kind);
    engine_.useServer(endpoint);
    // One await per statement: GCC 12 miscompiles an await inside a conditional expression.
    Keyring::Answer kept;
    // Without a secret the old entry is removed, or restore() would bring it back at the next
    // launch.
    if (secret.isEmpty())
        kept = co_await keyring_.remove(keyringName(kind, stored));
    else
        kept = co_await keyring_.write(keyringName(kind, stored), secret);
    if (!self)
        co_return outcome;
    // Failures other than a missing keyring leave the flag alone, and the outcome stays connected
    // since the engine has already switched.
    if (kept.status == Keyring::Answer::Status::noKeyring)
        setKeyringAvailable(false);
    else if (kept.ok())
        setKeyringAvailable(true);
    co_return outcome;
}

// Raising the serial makes a waiting connectTo() end with an empty outcome even if its check has
// already succeeded.
void ServerChoice::cancelCheck() {
    ++checkSerial_;
    checkCancel_.cancel();
    setChecking(false);
}

void ServerChoice::useThisComputer() {
    ++checkSerial_;
    checkCancel_.cancel();
    setChecking(false);
    setKind(Kind::thisComputer);
    // The choice is stored by now; an engine that is already our own child is neither replaced nor
    // restarted.
    if (!engine_.isRemote())
        return;
    engine_.useOwnChild();
    if (Prefs::shared().serverWanted())
        engine_.start();
}

void ServerChoice::trust(const Certificate &certificate) {
    CertificateTrust::trust(certificate.host, certificate.port, certificate.sha256);
}

void ServerChoice::setChecking(bool on) {
    if (checking_ == on)
        return;
    checking_ = on;
    emit checkingChanged();
}

void ServerChoice::setKeyringAvailable(bool on) {
    if (keyringAvailable_ == on)
        return;
    keyringAvailable_ = on;
    emit keyringAvailableChanged();
}

void ServerChoice::setKind(Kind kind) {
    // Written before the comparison: an unknown stored name loads as thisComputer, so kind_ can be
    // equal while the stored text still needs replacing.
    Prefs::shared().setServerKind(kindName(kind));
    if (kind_ == kind)
        return;
    kind_ = kind;
    emit kindChanged();
}
