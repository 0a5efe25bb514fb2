#include "core/Process.h"

#include <QProcess>
#include <qcoro/qcoroprocess.h>

#include <memory>

QCoro::Task<Result<ProcessResult>> runProcess(QString program, QStringList arguments,
                                              std::optional<QProcessEnvironment> environment) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    if (environment)
        process->setProcessEnvironment(*environment);
    // Drain as the child writes so a chatty program never blocks on a full pipe.
    auto collected = std::make_shared<QByteArray>();
    QProcess *p = process.get();
    QObject::connect(p, &QProcess::readyRead, p, [p, collected] { *collected += p->readAll(); });

    p->start(program, arguments);
    const bool started = co_await qCoro(*p).waitForStarted(-1);
    if (!started)
        co_return std::unexpected(Error{SimpleError{p->errorString()}});
    if (p->state() != QProcess::NotRunning)
        co_await qCoro(*p).waitForFinished(-1);
    *collected += p->readAll();
    ProcessResult result;
    result.status = p->exitCode();
    result.output = QString::fromUtf8(*collected);
    co_return result;
}
