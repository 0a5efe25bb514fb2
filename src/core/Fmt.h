#pragma once
// Texts for byte counts, speeds and remaining times, shared by every message.
#include <QString>

namespace Fmt {

// Decimal file-size style: "0 bytes", "1 byte", "980 KB", "12.4 MB", "1.21 GB".
QString bytes(qint64 count);

// bytes(truncated v) + "/s".
QString speed(double bytesPerSecond);

// "59 s left", "1 min left", "1.5 h left".
QString eta(double seconds);

} // namespace Fmt
