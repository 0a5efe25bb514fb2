#pragma once
// Which engine the app uses: our own child on this computer, an Ollama server elsewhere or
// an OpenAI-compatible server. It checks a server before anything switches, keeps the
// chosen address in the preferences and the token or API key in the system keyring (in
// memory only, until quit, where no keyring answers), and tells the engine manager where
// the engine is. Owned by the application's state; the settings window shows it.
#include "client/EngineEndpoint.h"
#include "core/CancelToken.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

class EngineManager;
class Keyring;

class ServerChoice : public QObject {
    Q_OBJECT
public:
    enum class Kind { thisComputer, ollama, openAI };
    Q_ENUM(Kind)

    // A certificate that is not trusted, as the user is asked about it.
    struct Certificate {
        QString host;
        int port = 0;
        QByteArray sha256;       // raw fingerprint
        QString fingerprintText; // "AB:CD:…"
    };

    // How a Connect ended.
    struct Outcome {
        bool connected = false;
        // One line: starts with "Connected" on success, else our sentence why not.
        QString sentence;
        // Set when the server's certificate is the reason: "Trust This Certificate" trusts it.
        std::optional<Certificate> untrusted;
    };

    ServerChoice(EngineManager &engine, Keyring &keyring, QObject *parent = nullptr);

    // The kind in use (stored; "This computer" by default).
    Kind kind() const { return kind_; }
    // The address last connected to for a kind of server; empty when none.
    QString address(Kind kind) const;
    // The token or API key known for a kind of server (from the keyring or typed this
    // session); empty when none. Shown only in a password field.
    QString secret(Kind kind) const { return secrets_.value(kind); }
    // False once the keyring said there is none: secrets are then kept until quit only.
    bool keyringAvailable() const { return keyringAvailable_; }
    bool isChecking() const { return checking_; }

    // At launch: reads the stored choice and its secret and, for a server elsewhere, points
    // the engine manager at it (which connects). Finishes when that is done.
    QCoro::Task<> restore();
    // "Connect": checks the server at `address` with `secret` (optional). Only on success
    // is the choice stored, the secret kept and the engine switched. A newer call or
    // cancelCheck() makes an older one end without switching (its outcome is not
    // connected and its sentence empty).
    QCoro::Task<Outcome> connectTo(Kind kind, QString address, QString secret);
    void cancelCheck();
    // Back to our own engine; it starts again when the user wants the server on.
    void useThisComputer();
    // Trusts a certificate for its host and port only; the next Connect then succeeds.
    void trust(const Certificate &certificate);

    // The plain-text warning for an address typed, or nothing: "The connection to <host>
    // is not encrypted." for http to a host that is not this computer.
    static std::optional<QString> encryptionWarning(const QString &address, Kind kind);

    static QString kindName(Kind kind); // the stored form
    static Kind kindFromName(const QString &name);

signals:
    void kindChanged();
    void keyringAvailableChanged();
    void checkingChanged();
    // A secret was read from the keyring or kept (the fields may fill in).
    void secretsChanged();

private:
    static EngineEndpoint::Api apiOf(Kind kind);
    static QString keyringName(Kind kind, const QString &address);
    void setChecking(bool on);
    void setKeyringAvailable(bool on);
    void setKind(Kind kind);

    EngineManager &engine_;
    Keyring &keyring_;
    Kind kind_ = Kind::thisComputer;
    QHash<Kind, QString> secrets_;
    bool keyringAvailable_ = true;
    bool checking_ = false;
    quint64 checkSerial_ = 0;
    CancelToken checkCancel_;
};
