// Lifetime helper for tst_lifetime: starts a long-running child through runProcess and
// waits; the test kills this helper and checks that the child went with it.
#include "core/Process.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString pidFile = app.arguments().value(1);
    QTimer::singleShot(0, &app, [pidFile] {
        QStringList arguments;
        arguments << QStringLiteral("-c")
                  << QStringLiteral("echo $$ > '%1.part' && mv '%1.part' '%1' && exec sleep 300")
                         .arg(pidFile);
        runProcess(QStringLiteral("/bin/sh"), arguments);
    });
    return app.exec();
}
