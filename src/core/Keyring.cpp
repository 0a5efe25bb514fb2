#include "core/Keyring.h"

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

// Placeholder until the QtKeychain path is built: no keyring answers.
QCoro::Task<Keyring::Answer> SystemKeyring::read(QString) {
    co_return Answer{Answer::Status::noKeyring, {}, {}};
}
QCoro::Task<Keyring::Answer> SystemKeyring::write(QString, QString) {
    co_return Answer{Answer::Status::noKeyring, {}, {}};
}
QCoro::Task<Keyring::Answer> SystemKeyring::remove(QString) {
    co_return Answer{Answer::Status::noKeyring, {}, {}};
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
