/*
 * Downloads the latest Ollama release, checks and unpacks it, and swaps it in for the engine
 * folder in use. run() sets up one attempt and hands it to installSteps(), which works inside a
 * temporary folder and returns either the installed program or the first failure; run() then
 * stores the result or brings the old engine back, and clears up. The installer may be destroyed
 * while a step is awaited, so the steps reach it only through closures that check for it. A cancel
 * counts until the archive is unpacked and is ignored from then on.
 */
#include "engine/EngineInstaller.h"

#include "client/Friendly.h"
#include "client/OllamaClient.h"
#include "client/ReplyWatch.h"
#include "core/AppPaths.h"
#include "core/CancelToken.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/Process.h"
#include "core/SpeedMeter.h"
#include "engine/EngineManager.h"
#include "engine/FileDownloader.h"
#include "engine/ReleaseInfo.h"
#include "engine/UnpackedTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kLookupLimit = 20s;
constexpr std::chrono::milliseconds kDownloadIdle = 60s;
constexpr qsizetype kReleaseBodyCap = 16 * 1024 * 1024;
constexpr qint64 kSumListCap = 1024 * 1024;
// Progress reports come at most this often, apart from the final one.
constexpr qint64 kProgressEveryMs = 100;

const QByteArray kUserAgent = QByteArrayLiteral("Vantrel");

using Failure = std::unexpected<Error>;

Failure fail(const QString &message) {
    return Failure(SimpleError{message});
}

QString githubBase() {
    QString base = Prefs::shared().githubAPI().trimmed();
    if (base.isEmpty())
        base = QStringLiteral("https://api.github.com");
    // Callers append a path that begins with a slash, so all trailing ones are cut from the
    // setting.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base;
}

// Kept in a struct: g++ 12 fails on a task of Result<QByteArray>.
struct ReleaseBody {
    QByteArray bytes;
};

// GET of the latest release record: its body, or the failure as the user should read it.
QCoro::Task<Result<ReleaseBody>> fetchRelease(CancelToken cancel) {
    if (cancel.isCancelled())
        co_return Failure(TransportError::cancelled());
    QNetworkRequest request(
        QUrl(githubBase() + QStringLiteral("/repos/ollama/ollama/releases/latest")));
    request.setRawHeader("User-Agent", kUserAgent);
    request.setRawHeader("Accept", "application/vnd.github+json");
    // Turns off Qt's own transfer timeout, so that the watch below is what limits the wait.
    request.setTransferTimeout(0);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);

    OwnedReply reply(OllamaClient::network().get(request));
    ReplyWatch watch(reply.get(), {kLookupLimit, kLookupLimit}, cancel);
    const ReplyWatch::Body body = co_await watch.body(kReleaseBodyCap);

    // Asked first, because an aborted reply also looks like a transport failure and would be
    // reported as one.
    if (watch.cancelled())
        co_return Failure(TransportError::cancelled());
    if (watch.timedOut())
        co_return Failure(TransportError::timedOut());
    // Qt reports an HTTP error status as a network error too. Looking at the status before
    // transportFailure() lets these answers keep their own sentences.
    if (const std::optional<int> status = httpStatus(*reply)) {
        if (*status == 403 || *status == 429)
            co_return fail(
                EngineInstaller::tr("GitHub is limiting requests right now. Try again in a "
                                    "few minutes, or choose Ollama manually."));
        if (*status >= 400)
            co_return fail(EngineInstaller::tr("GitHub answered with error %1. Try again later, or "
                                               "choose Ollama manually.")
                               .arg(*status));
    }
    if (body.overflow)
        co_return ReleaseBody{}; // not a release record we can read: no assets
    if (auto t = watch.transportFailure())
        co_return Failure(*t);
    co_return ReleaseBody{body.bytes};
}

QNetworkRequest downloadRequest(const QUrl &url) {
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", kUserAgent);
    return request;
}

Result<void> moveFolder(const QString &from, const QString &to) {
    std::error_code ec;
    // A rename moves the whole folder in one step and copies nothing. It fails across file
    // systems, and then the source stays where it was.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), ec);
    if (ec)
        return fail(QString::fromStdString(ec.message()));
    return {};
}

QString tarProgram() {
    const QString usr = QStringLiteral("/usr/bin/tar");
    return QFileInfo(usr).isExecutable() ? usr : QStringLiteral("/bin/tar");
}

QString zstdMissingMessage() {
    return EngineInstaller::tr("Unpacking failed: the zstd program is needed to unpack Ollama. "
                               "Install the zstd package and try again.");
}

// One run's shared facts. `report` and `alive` reach the manager only while it exists.
struct InstallRun {
    QString work;
    // The cancel closure works on its own copy of this token while the steps check this one, so
    // copies have to share one flag.
    CancelToken cancel;
    std::function<bool()> alive;
    std::function<void(InstallStatus)> report;
    std::function<bool()> reportsWanted;  // the run is still the current one
    std::function<void()> pastCancelling; // from here on a cancel changes nothing
    QString previousEngine; // where the earlier engine folder was moved aside, if anywhere
    bool engineReplaced = false;
};

struct Installed {
    QString program;
    QString version;
};

bool stopRequested(const InstallRun &run) {
    // Asked after an awaited step and before its result is read, so that a cancel during a failing
    // step is reported as a cancel and not as that failure.
    return run.cancel.isCancelled() || !run.alive();
}

QString progressText(qint64 written, qint64 total, double speed) {
    QString text;
    if (total >= 1) {
        // Worked out in floating point, so the product cannot overflow. The fraction is cut off,
        // so 999 of 1000 shows 99, and receiving more than announced stays at 100.
        const qint64 percent =
            std::min<qint64>(100, qint64(double(written) * 100.0 / double(total)));
        text = EngineInstaller::tr("%1% · %2 of %3")
                   .arg(QLocale().toString(percent), Fmt::bytes(written), Fmt::bytes(total));
    } else {
        // Nothing announced: the amount so far alone reads better than "of 0 bytes".
        text = Fmt::bytes(written);
    }
    if (speed > 0)
        text += QStringLiteral(" · ") + Fmt::speed(speed);
    return text;
}

// Takes the run by reference, so the caller must keep it until the task ends; run() does so by
// awaiting it. A failure returns straight away and cleans nothing up: what has to be undone is
// recorded in the run for the caller.
QCoro::Task<Result<Installed>> installSteps(InstallRun &run) {
    // The release and its asset.
    const Result<ReleaseBody> release = co_await fetchRelease(run.cancel);
    if (stopRequested(run))
        co_return Failure(TransportError::cancelled());
    if (!release)
        co_return Failure(release.error());

    // The first two entries are used by index below, so this list needs at least two, with the
    // zstd archive first.
    const QStringList archives = ReleaseInfo::linuxArchives(QSysInfo::currentCpuArchitecture());
    const bool haveZstd = !QStandardPaths::findExecutable(QStringLiteral("zstd")).isEmpty();
    // Without zstd an older-style gzip archive is the one we can unpack.
    const QStringList preference = haveZstd ? archives : QStringList{archives[1], archives[0]};
    const std::optional<ReleaseInfo::Asset> asset =
        ReleaseInfo::findFirstAsset(release->bytes, preference);
    if (!asset)
        co_return fail(EngineInstaller::tr("The Linux download (%1) was not found in the latest "
                                           "Ollama release. You can choose Ollama manually.")
                           .arg(archives[0]));
    // Without zstd this name can still be chosen, when the release has no gzip archive, hence the
    // test below.
    const bool zstdArchive = asset->name.endsWith(QLatin1String(".zst"));
    if (zstdArchive && !haveZstd)
        co_return fail(zstdMissingMessage()); // found out before a long download, not after
    const std::optional<ReleaseInfo::Asset> sumList =
        ReleaseInfo::findAsset(release->bytes, QStringLiteral("sha256sum.txt"));
    // A size below 1 means it is not known. The first room check, the download limit and the
    // comparison with the received size are then left out.
    const qint64 size = asset->size;

    // Room for the archive, the unpacked tree and the old engine beside it.
    if (const std::optional<qint64> free = AppPaths::freeBytes(AppPaths::appDir());
        free && size >= 1) {
        // Three times a size above a third of the maximum would overflow, so the need is capped
        // there. An archive of 2 GB asks for 6 GB. When the free space cannot be read, the check
        // is skipped.
        const qint64 needed = size > std::numeric_limits<qint64>::max() / 3
                                  ? std::numeric_limits<qint64>::max()
                                  : 3 * size;
        if (*free < needed)
            co_return fail(EngineInstaller::tr(
                               "Not enough free disk space to install Ollama (needs about %1).")
                               .arg(Fmt::bytes(needed)));
    }

    run.report(InstallStatus{EngineInstaller::tr("Starting download…"), std::nullopt});

    // The published checksums, when the release has them.
    std::optional<QByteArray> expectedDigest;
    // A release without a list is still installed. The digest then stays unset, and the archive is
    // only checked for its size.
    if (sumList) {
        const QString sumPath = run.work + QStringLiteral("/sha256sum.txt");
        FileDownloader sums(sumPath);
        sums.setIdleTimeout(kDownloadIdle);
        const Result<void> got = co_await sums.download(downloadRequest(sumList->url), run.cancel);
        if (stopRequested(run))
            co_return Failure(TransportError::cancelled());
        // Without the list the archive could not be checked, so it is not fetched at all.
        QFile f(sumPath);
        if (!got || !f.open(QIODevice::ReadOnly))
            co_return fail(EngineInstaller::tr("The checksum list for this release could not be "
                                               "downloaded. Please try again."));
        expectedDigest = ReleaseInfo::checksumFor(f.read(kSumListCap), asset->name);
    }

    // The archive.
    const QString archive = run.work + u'/' + asset->name;
    {
        FileDownloader downloader(archive);
        downloader.setIdleTimeout(kDownloadIdle);
        // The size in the release record is also the most the download may take.
        if (size >= 1)
            downloader.setSizeLimit(size);
        if (expectedDigest)
            downloader.computeDigest(QCryptographicHash::Sha256);
        // Meter and timer keep their values between calls. They are shared pointers because a
        // std::function has to be copyable, and its copies must go on using the same ones.
        auto meter = std::make_shared<SpeedMeter>();
        auto sinceReport = std::make_shared<QElapsedTimer>();
        downloader.onProgress = [&run, meter, sinceReport, size](qint64 written, qint64 expected) {
            if (!run.reportsWanted())
                return;
            meter->update(written);
            // The length the download announces goes before the one in the release record.
            const qint64 total = expected >= 1 ? expected : size;
            // A view redraw per network packet would be wasted work.
            const bool last = total >= 1 && written >= total;
            // The timer is not valid before the first call, so the first report goes out at once.
            // The last one passes too, otherwise the bar could stop short of its end.
            if (sinceReport->isValid() && sinceReport->elapsed() < kProgressEveryMs && !last)
                return;
            sinceReport->start();
            std::optional<double> fraction;
            if (total >= 1)
                fraction = std::min(1.0, double(written) / double(total));
            run.report(InstallStatus{progressText(written, total, meter->speed()), fraction});
        };
        const Result<void> got =
            co_await downloader.download(downloadRequest(asset->url), run.cancel);
        if (stopRequested(run))
            co_return Failure(TransportError::cancelled());
        if (!got)
            co_return Failure(got.error());

        // Nothing downloaded runs before it proved complete (and intact, when we can tell).
        struct stat st {};
        // Looks at the file on disk and not at the counts of the downloader, so what is checked is
        // what tar will read.
        if (::stat(QFile::encodeName(archive).constData(), &st) != 0)
            co_return fail(EngineInstaller::withReason(
                EngineInstaller::tr("The downloaded file could not be read."), errno));
        if (!S_ISREG(st.st_mode))
            co_return fail(EngineInstaller::withReason(
                EngineInstaller::tr("The downloaded file could not be read."), EISDIR));
        const qint64 received = qint64(st.st_size);
        // An empty file is refused even when the expected size is unknown.
        if (received == 0 || (size >= 1 && received != size))
            co_return fail(EngineInstaller::tr("The download is incomplete (%1 of %2). Please try "
                                               "again.")
                               .arg(Fmt::bytes(received), Fmt::bytes(size)));
        // toHex() writes lower-case digits, so the expected digest has to be in lower case as
        // well.
        if (expectedDigest && downloader.digest().toHex() != *expectedDigest)
            co_return fail(EngineInstaller::tr("The download is damaged (its checksum does not "
                                               "match). Please try again."));
    }

    // Unpacking; tar recognises gzip and zstd by itself. Its messages are read in English.
    run.report(InstallStatus{EngineInstaller::tr("Unpacking…"), std::nullopt});
    QProcessEnvironment tarEnvironment = QProcessEnvironment::systemEnvironment();
    tarEnvironment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const auto unpackFailure = [&](const ProcessResult &tar) {
        // zstd was found earlier, yet tar may still fail to start it. Its wording for that is
        // matched in English, which is why the locale is set above.
        if (zstdArchive && tar.output.contains(QLatin1String("zstd: Cannot exec")))
            return fail(zstdMissingMessage());
        // Only the last 200 characters are shown, as the error that stopped tar usually stands at
        // the end of its output.
        return fail(
            EngineInstaller::tr("Unpacking failed: %1").arg(tar.output.trimmed().right(200)));
    };

    // What the archive unpacks to, from its own list, before anything is written.
    const Result<ProcessResult> listed = co_await runProcess(
        tarProgram(), UnpackedTree::listArguments(archive), tarEnvironment, run.cancel);
    if (stopRequested(run))
        co_return Failure(TransportError::cancelled());
    if (!listed)
        co_return Failure(listed.error());
    if (listed->status != 0)
        co_return unpackFailure(*listed);
    const std::optional<qint64> unpackedSize = UnpackedTree::listedSize(listed->output);
    if (!unpackedSize)
        co_return fail(EngineInstaller::tr("Unpacking failed: the list of files in the download "
                                           "could not be read."));
    // A second check with the real unpacked size. The archive and the old engine already take up
    // their space by now, so only the new tree has to fit.
    if (const std::optional<qint64> free = AppPaths::freeBytes(AppPaths::appDir());
        free && *free < *unpackedSize)
        co_return fail(
            EngineInstaller::tr("Not enough free disk space to install Ollama (needs about %1).")
                .arg(Fmt::bytes(*unpackedSize)));

    // Lies inside the work folder, so a failed or cancelled unpacking is removed together with it.
    const QString unpack = run.work + QStringLiteral("/unpacked");
    AppPaths::ensure(unpack);
    const Result<ProcessResult> tar = co_await runProcess(
        tarProgram(), UnpackedTree::extractArguments(archive, unpack), tarEnvironment, run.cancel);
    if (stopRequested(run))
        co_return Failure(TransportError::cancelled());
    if (!tar)
        co_return Failure(tar.error());
    if (tar->status != 0)
        co_return unpackFailure(*tar);
    // The last point at which a cancel still leaves everything as it was.
    if (stopRequested(run))
        co_return Failure(TransportError::cancelled());
    // No co_await stands between the check above and this call, so no cancel can come in from the
    // event loop in between. Afterwards cancel() returns without doing anything.
    run.pastCancelling();

    // Nothing that leads outside stays; the program is one of the archive's own files.
    if (!UnpackedTree::secure(unpack))
        co_return fail(EngineInstaller::tr("Unpacking failed: the unpacked files could not be "
                                           "checked."));
    // The path is relative to the unpacked folder, so it still holds after that folder has been
    // moved to its final place.
    const std::optional<QString> relative = UnpackedTree::findProgram(unpack);
    if (!relative)
        co_return fail(EngineInstaller::tr("The download did not contain the ollama program."));

    // Into place: the old engine goes aside first, so a failure can bring it back.
    run.report(InstallStatus{EngineInstaller::tr("Installing…"), std::nullopt});
    AppPaths::ensure(AppPaths::appDir());
    const QString engineDir = AppPaths::engineDir();
    // exists() follows links and is false for a link whose target is gone. Such a link would still
    // be in the way of the move, so it is asked about separately.
    if (QFileInfo::exists(engineDir) || QFileInfo(engineDir).isSymLink()) {
        const QString aside = run.work + QStringLiteral("/previous");
        if (auto moved = moveFolder(engineDir, aside); !moved)
            co_return Failure(moved.error());
        run.previousEngine = aside;
    }
    // Set before the move, so that a failure of the move itself also brings the old engine back.
    // If moving the old folder aside fails, this stays false and that folder is left untouched.
    run.engineReplaced = true;
    if (auto moved = moveFolder(unpack, engineDir); !moved)
        co_return Failure(moved.error());

    const QString program = QFileInfo(engineDir + u'/' + *relative).absoluteFilePath();
    if (!UnpackedTree::findProgram(engineDir))
        co_return fail(EngineInstaller::tr("The installed engine could not be found."));
    // The result is a system error code, with 0 for success.
    if (const int code = UnpackedTree::makeExecutable(engineDir, *relative); code != 0)
        co_return fail(EngineInstaller::withReason(
            EngineInstaller::tr("The engine program could not be made executable."), code));

    run.report(InstallStatus{EngineInstaller::tr("Checking that it runs…"), std::nullopt});
    const Result<QString> version = co_await EngineManager::verify(program);
    // A cancel no longer counts here, only whether the installer still exists. If it is gone, this
    // failure makes run() put the old engine back.
    if (!run.alive())
        co_return Failure(TransportError::cancelled());
    if (!version)
        co_return Failure(version.error());
    co_return Installed{program, *version};
}

// Puts the earlier engine folder back after a failed replacement.
void restorePrevious(const InstallRun &run) {
    const QString engineDir = AppPaths::engineDir();
    // The target is emptied first because a rename cannot replace a folder that has files in it.
    // When there was no earlier engine, nothing is moved back and the folder is simply gone.
    QDir(engineDir).removeRecursively();
    QFile::remove(engineDir); // in case it was a file or a link
    if (!run.previousEngine.isEmpty())
        (void)moveFolder(run.previousEngine, engineDir);
}

} // namespace

EngineInstaller::EngineInstaller(QObject *parent)
    : QObject(parent) {}

QString EngineInstaller::withReason(const QString &sentence, int code) {
    // The system's words, unless the common mapping has a sentence of its own (a full disk).
    const QString raw = QString::fromLocal8Bit(std::strerror(code));
    const QString friendly = Friendly::text(raw);
    // An unchanged text means there is no friendlier sentence for it. "The file could not be
    // read." with "Is a directory" then becomes "The file could not be read: Is a directory."
    if (friendly != raw)
        return sentence + u' ' + friendly;
    QString stem = sentence;
    if (stem.endsWith(u'.'))
        stem.chop(1);
    return tr("%1: %2.").arg(stem, raw);
}

void EngineInstaller::installLatest() {
    // A status is present exactly while a run is going on, so a second request during it is
    // ignored.
    if (status_)
        return;
    run(++serial_);
}

void EngineInstaller::cancel() {
    // Once the new engine is being put into place the run finishes as it is.
    if (!status_ || !abort_ || !cancellable_)
        return;
    // After this the run's own reports are dropped, as they check the token. A late progress
    // report therefore cannot replace the text set below.
    abort_();
    // Shown at once; the run ends its child and clears up right after.
    setStatus(InstallStatus{tr("Cancelling…"), std::nullopt});
}

void EngineInstaller::setStatus(std::optional<InstallStatus> s) {
    if (status_ == s)
        return;
    status_ = std::move(s);
    emit statusChanged();
}

QCoro::Task<> EngineInstaller::run(quint64 serial) {
    // The coroutine can outlive the installer, so after the await below members are used only once
    // this pointer has been checked.
    QPointer<EngineInstaller> self(this);
    InstallRun run;
    // A fresh name for each run, so leftovers of an earlier one cannot get mixed in.
    run.work =
        AppPaths::tempDir() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    run.alive = [self] { return !self.isNull(); };
    run.reportsWanted = [self, serial, cancel = run.cancel] {
        return self && self->serial_ == serial && self->status_.has_value() &&
               !cancel.isCancelled();
    };
    run.report = [self, serial, cancel = run.cancel](InstallStatus status) {
        // The serial ties a report to its run, so one that arrives late cannot change the status
        // of a newer run.
        if (self && self->serial_ == serial && self->status_ && !cancel.isCancelled())
            self->setStatus(std::move(status));
    };
    run.pastCancelling = [self, serial] {
        if (self && self->serial_ == serial)
            self->cancellable_ = false;
    };
    // cancel() needs this flag, abort_ and a status. The first two are set before anything is
    // announced, so a listener can cancel at once.
    cancellable_ = true;
    abort_ = [cancel = run.cancel] { cancel.cancel(); };

    emit began();
    setStatus(InstallStatus{tr("Looking up the latest Ollama…"), std::nullopt});
    AppPaths::ensure(run.work);

    const Result<Installed> outcome = co_await installSteps(run);

    if (outcome && self) {
        // Written only after the program has proved to run, and before the signal, so that
        // listeners already find the new path in the settings.
        Prefs::shared().setOwnEnginePath(outcome->program);
        Prefs::shared().remove(Prefs::Key::manualEnginePath);
        emit installed(outcome->program, outcome->version);
    } else {
        // Also reached when the installation succeeded but the installer is gone: nobody would
        // record the new program, so the old one returns. This must come before the work folder is
        // deleted, since the old engine lies in it.
        if (run.engineReplaced)
            restorePrevious(run);
        if (self) {
            // Only a cancellation that the token confirms is called one. Other failures show their
            // own message.
            if (!outcome && run.cancel.isCancelled() && isCancellation(outcome.error()))
                emit failed(tr("Installation cancelled."));
            else if (!outcome)
                emit failed(Friendly::message(outcome.error()));
        }
    }

    // Runs for each outcome and removes the archive, the checksum list and any unpacked files.
    // After a success this is also where the earlier engine is deleted.
    QDir(run.work).removeRecursively();
    // Checked again because a slot connected to the signals above may have destroyed the
    // installer. Clearing the status is what allows the next installation to start.
    if (self && serial_ == serial) {
        abort_ = nullptr;
        setStatus(std::nullopt);
    }
}
