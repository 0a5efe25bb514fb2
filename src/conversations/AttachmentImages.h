#pragma once
// The pictures of conversations' stored images, read on two threads of their own (never the
// window's, nor Qt's global pool, which paints): the thumbnails of sent messages, kept while
// they take little memory, and whole pictures for the viewer. One for the application and
// owned by it, so a message view may go while its picture is read: a read nobody wants any
// more by the time a thread takes it is skipped.
#include "conversations/AttachmentReader.h"

#include <QCache>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AttachmentImages : public QObject {
    Q_OBJECT
public:
    // The application's, made at the first call.
    static AttachmentImages &shared();

    explicit AttachmentImages(QObject *parent = nullptr);
    ~AttachmentImages() override;

    // A stored copy: `file` in the folder of `conversation` inside `chats`.
    struct Source {
        QString chats;
        QUuid conversation;
        QString file;
        bool operator==(const Source &) const = default;
    };

    // Reads the copy, resolved inside its conversation's folder only, to fit in `bound`
    // pixels (AttachmentReader::readPicture). Nothing when it is gone or no image, or when
    // `wanted` has expired before a thread takes it. A picture read with `keep` is kept for
    // the next call with the same source and bound.
    QCoro::Task<AttachmentReader::Picture> read(Source source, QSize bound,
                                                std::weak_ptr<const void> wanted, bool keep);
    // What read() kept for `source` at `bound`, without waiting.
    std::optional<AttachmentReader::Picture> kept(const Source &source, QSize bound) const;

    // How much memory the kept thumbnails may take.
    static constexpr int keptKilobytes = 16 * 1024;

private:
    static QString key(const Source &source, QSize bound);

    QCache<QString, AttachmentReader::Picture> kept_;
    QThreadPool pool_; // last: destroyed first, once the running reads have ended
};
