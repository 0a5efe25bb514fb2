#include "core/Keyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <algorithm>

namespace {
Keyring *override_ = nullptr;
} // namespace

Keyring &Keyring::shared() {
    if (override_)
        return *override_;
    static SystemKeyring *system = new SystemKeyring;
    return *system;
}

void Keyring::setSharedForTesting(Keyring *keyring) {
    override_ = keyring;
}

// The system keyring: QtKeychain's jobs, awaited. A job is deleted by QtKeychain once it has
// told its end, so a caller that stops waiting leaves nothing behind.
namespace {
const QString serviceName = QStringLiteral("Vantrel");

// What answers for secrets on the session bus: the Secret Service, or KDE's wallet, which
// QtKeychain also speaks to.
const QStringList keyringBusNames = {
    QStringLiteral("org.freedesktop.secrets"),
    QStringLiteral("org.kde.kwalletd6"),
    QStringLiteral("org.kde.kwalletd5"),
    QStringLiteral("org.kde.kwalletd"),
};

QCoro::Task<QStringList> busNames(QDBusConnection bus, QString method) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    const QDBusReply<QStringList> reply = co_await bus.asyncCall(call);
    co_return reply.isValid() ? reply.value() : QStringList{};
}

bool anyKeyringIn(const QStringList &names) {
    return std::ranges::any_of(keyringBusNames,
                               [&](const QString &name) { return names.contains(name); });
}

// Whether a keyring runs on the session bus or would be started by it. The bus answers at
// once; without asking it, a desktop with no keyring only fails after libsecret's attempt
// to start one.
QCoro::Task<bool> keyringOnBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    // Each await in a statement of its own: with GCC 12 an await inside a condition crashed.
    const QStringList running = co_await busNames(bus, QStringLiteral("ListNames"));
    if (anyKeyringIn(running))
        co_return true;
    const QStringList startable = co_await busNames(bus, QStringLiteral("ListActivatableNames"));
    co_return anyKeyringIn(startable);
}

struct JobEnd {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

// Runs the job to its end. Its insecure fallback stays off: with no keyring QtKeychain
// would otherwise keep the secret in a plain settings file.
QCoro::Task<JobEnd> run(QKeychain::Job *job, QString name) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start(); // queued: the job starts once we wait
    co_await finished;
    // Read everything now: the job is deleted soon after it finished.
    JobEnd end{job->error(), job->errorString(), {}};
    if (auto *reading = qobject_cast<QKeychain::ReadPasswordJob *>(job))
        end.text = reading->textData();
    co_return end;
}

QCoro::Task<Keyring::Answer> answer(JobEnd end) {
    using Status = Keyring::Answer::Status;
    switch (end.error) {
    case QKeychain::NoError:
        co_return Keyring::Answer{Status::ok, end.text, {}};
    case QKeychain::EntryNotFound:
        co_return Keyring::Answer{Status::notFound, {}, {}};
    case QKeychain::NoBackendAvailable:
        co_return Keyring::Answer{Status::noKeyring, {}, {}};
    case QKeychain::OtherError: {
        // libsecret tells a missing Secret Service as a plain D-Bus failure.
        const bool onBus = co_await keyringOnBus();
        if (!onBus)
            co_return Keyring::Answer{Status::noKeyring, {}, {}};
        break;
    }
    default:
        break;
    }
    QString error = end.errorString;
    if (error.isEmpty())
        error = SystemKeyring::tr("The system keyring refused the request.");
    co_return Keyring::Answer{Status::failed, {}, error};
}
} // namespace

QCoro::Task<Keyring::Answer> SystemKeyring::read(QString name) {
    const bool onBus = co_await keyringOnBus();
    if (!onBus)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    const JobEnd end = co_await run(new QKeychain::ReadPasswordJob(serviceName), name);
    co_return co_await answer(end);
}

QCoro::Task<Keyring::Answer> SystemKeyring::write(QString name, QString secret) {
    const bool onBus = co_await keyringOnBus();
    if (!onBus)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    auto *job = new QKeychain::WritePasswordJob(serviceName);
    job->setTextData(secret);
    const JobEnd end = co_await run(job, name);
    co_return co_await answer(end);
}

QCoro::Task<Keyring::Answer> SystemKeyring::remove(QString name) {
    const bool onBus = co_await keyringOnBus();
    if (!onBus)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    const JobEnd end = co_await run(new QKeychain::DeletePasswordJob(serviceName), name);
    Answer a = co_await answer(end);
    if (a.status == Answer::Status::notFound)
        a = Answer{}; // removing what is not there leaves the keyring as asked
    co_return a;
}

QCoro::Task<Keyring::Answer> MemoryKeyring::read(QString name) {
    if (!available_)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    if (!secrets_.contains(name))
        co_return Answer{Answer::Status::notFound, {}, {}};
    co_return Answer{Answer::Status::ok, secrets_.value(name), {}};
}
QCoro::Task<Keyring::Answer> MemoryKeyring::write(QString name, QString secret) {
    if (!available_)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    secrets_.insert(name, secret);
    co_return Answer{};
}
QCoro::Task<Keyring::Answer> MemoryKeyring::remove(QString name) {
    if (!available_)
        co_return Answer{Answer::Status::noKeyring, {}, {}};
    secrets_.remove(name);
    co_return Answer{};
}
