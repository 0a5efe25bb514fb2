#pragma once
// The on-disk form of one conversation: a pretty-printed UTF-8 JSON object with its members
// in ascending name order, dates as "2025-03-01T09:30:00Z", upper-case UUIDs. Pure
// functions, safe to call from any thread.
#include "conversations/Conversation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace ConversationFile {

// The file's bytes. None when the conversation cannot be written as JSON (a speed that is
// not a finite number).
std::optional<QByteArray> encode(const Conversation &conversation);

// Strict reading: a missing required member, a wrong JSON type or an unreadable date or
// UUID anywhere (also inside one message) gives none. Unknown members are ignored. A
// message's optional "attachments" is read leniently instead: a member that is no list is
// ignored, an entry that breaks a rule below is dropped, and at most `maxAttachments`
// entries are kept.
std::optional<Conversation> decode(QByteArrayView bytes);

// The bounds of a message's attachments as read.
inline constexpr qsizetype maxAttachments = 10;
inline constexpr qsizetype maxAttachmentName = 1024; // UTF-16 units of the shown name
inline constexpr qsizetype maxAttachmentType = 255;  // of the mime type
inline constexpr qsizetype maxAttachmentFile = 255;  // UTF-8 bytes of the stored file's name

// A name that stays inside the folder it is looked up in: not empty, at most
// maxAttachmentFile bytes, no "/", "\\", control character or leading dot (so neither "."
// nor "..").
bool isPlainFileName(QStringView name);

// "<UPPER-CASE-UUID>.json".
QString fileName(const QUuid &id);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case.
QString uuidText(const QUuid &id);

// The 36-character form, upper or lower case; nothing else.
std::optional<QUuid> parseUuid(QStringView text);

// UTC to the whole second with the suffix Z; the fraction is dropped.
QString dateText(const QDateTime &date);

// "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; no fraction. The result is
// the same instant in UTC.
std::optional<QDateTime> parseDate(QStringView text);

// The shortest decimal text that reads back as the same double. None for NaN or infinity.
std::optional<QByteArray> numberText(double value);

} // namespace ConversationFile
