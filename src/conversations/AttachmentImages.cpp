/*
 * Decodes stored attachment pictures on a small private thread pool and hands them back through a
 * coroutine. read() resolves and decodes the copy in the pool, then caches the result if asked;
 * kept() looks in that cache under the same key and never waits. The worker gets copies of its
 * arguments and touches no member.
 */
#include "conversations/AttachmentImages.h"

#include "conversations/AttachmentFolder.h"

#include <QCoreApplication>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

AttachmentImages &AttachmentImages::shared() {
    static QPointer<AttachmentImages> one;
    if (!one)
        one = new AttachmentImages(QCoreApplication::instance());
    return *one;
}

AttachmentImages::AttachmentImages(QObject *parent)
    : QObject(parent)
    , kept_(keptKilobytes) {
    // Two at a time: a screen of photographs fills in soon without taking every core.
    pool_.setMaxThreadCount(2);
}

AttachmentImages::~AttachmentImages() = default;

QString AttachmentImages::key(const Source &source, QSize bound) {
    return QStringLiteral("%1/%2/%3@%4x%5")
        .arg(source.chats, source.conversation.toString(QUuid::WithoutBraces), source.file)
        .arg(bound.width())
        .arg(bound.height());
}

std::optional<AttachmentReader::Picture> AttachmentImages::kept(const Source &source,
                                                                QSize bound) const {
    // The cache owns its entries and a later insert may delete them, so a copy goes out, not the
    // pointer.
    if (const AttachmentReader::Picture *p = kept_.object(key(source, bound)))
        return *p;
    return std::nullopt;
}

QCoro::Task<AttachmentReader::Picture>
AttachmentImages::read(Source source, QSize bound, std::weak_ptr<const void> wanted, bool keep) {
    QPointer<AttachmentImages> self(this);
    QFuture<AttachmentReader::Picture> reading = QtConcurrent::run(&pool_, [source, bound, wanted] {
        if (wanted.expired())
            return AttachmentReader::Picture{};
        // Only a copy inside the conversation's own folder is ever read.
        const std::optional<QString> path =
            AttachmentFolder(source.chats, source.conversation).resolve(source.file);
        if (!path)
            return AttachmentReader::Picture{};
        return AttachmentReader::readPicture(*path, bound);
    });
    AttachmentReader::Picture picture = co_await reading;
    // This object may have been destroyed during the wait; the caller still gets its picture.
    if (self && keep && !picture.image.isNull()) {
        // Counted in kilobytes, at least 1: 256 by 256 pixels at 4 bytes each cost 256, so 64 of
        // them fill the cache.
        const qsizetype cost = std::max<qsizetype>(1, picture.image.sizeInBytes() / 1024);
        self->kept_.insert(key(source, bound), new AttachmentReader::Picture(picture), cost);
    }
    co_return picture;
}
