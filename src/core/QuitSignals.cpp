/*
 * The handler does no more than write one byte into a socket pair; a notifier on the other end
 * reads it in the event loop and quits from there, outside signal context. The application object
 * must exist before install(), because it owns the notifier.
 */
#include "core/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace QuitSignals {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto n = ::write(pipeFds[0], &c, 1);
}
} // namespace

void install() {
    if (pipeFds[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(pipeFds[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(pipeFds[1], &c, 1);
        QCoreApplication::quit();
    });
    // The handlers are set last, so a signal can't reach onSignal() before both ends exist.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace QuitSignals
