#pragma once
// Secrets (a server's token or API key) by name, in the system keyring (the Secret Service,
// through QtKeychain). Nothing here ever writes a secret to a file, a log or an error text.
// The interface is the seam: tests install a MemoryKeyring.
#include <QHash>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class Keyring : public QObject {
    Q_OBJECT
public:
    struct Answer {
        enum class Status {
            ok,
            notFound,  // read: nothing is stored under the name
            noKeyring, // no keyring answers (no Secret Service on this desktop)
            failed,    // the keyring answered with an error; `error` says which (no secret)
        };
        Status status = Status::ok;
        QString secret; // read only
        QString error;
        bool ok() const { return status == Status::ok; }
    };

    using QObject::QObject;

    virtual QCoro::Task<Answer> read(QString name) = 0;
    virtual QCoro::Task<Answer> write(QString name, QString secret) = 0;
    virtual QCoro::Task<Answer> remove(QString name) = 0;

    // The system keyring, unless a test installed another one (not owned; nullptr puts the
    // system keyring back).
    static Keyring &shared();
    static void setSharedForTesting(Keyring *keyring);
};

// The system keyring: the Secret Service (or KDE's wallet) through QtKeychain, service name
// "Vantrel", never its plain-file fallback. It asks the session bus first, so a desktop with
// no keyring answers noKeyring at once rather than after a D-Bus time-out.
class SystemKeyring : public Keyring {
    Q_OBJECT
public:
    using Keyring::Keyring;
    QCoro::Task<Answer> read(QString name) override;
    QCoro::Task<Answer> write(QString name, QString secret) override;
    QCoro::Task<Answer> remove(QString name) override;
};

// A keyring in memory, for tests: `setAvailable(false)` plays a desktop without one.
class MemoryKeyring : public Keyring {
    Q_OBJECT
public:
    using Keyring::Keyring;
    QCoro::Task<Answer> read(QString name) override;
    QCoro::Task<Answer> write(QString name, QString secret) override;
    QCoro::Task<Answer> remove(QString name) override;
    void setAvailable(bool on) { available_ = on; }
    QHash<QString, QString> contents() const { return secrets_; }

private:
    bool available_ = true;
    QHash<QString, QString> secrets_;
};
