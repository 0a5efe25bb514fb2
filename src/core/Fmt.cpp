/*
 * Turns byte counts, speeds and remaining times into translated texts for the user. speed() brings
 * its double into integer range through truncated() and leaves the unit to bytes(), while eta()
 * picks seconds, minutes or hours itself.
 */
#include "core/Fmt.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <limits>

namespace Fmt {

namespace {
qint64 truncated(double v) {
    if (!std::isfinite(v))
        return 0;
    // As a double the maximum becomes 2^63, one past the largest qint64, so equality has to be
    // caught too.
    if (v >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    if (v <= static_cast<double>(std::numeric_limits<qint64>::min()))
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(v);
}
} // namespace

QString bytes(qint64 count) {
    const QLocale locale;
    const qint64 magnitude = count < 0 ? -count : count;
    if (magnitude < 1000)
        return QCoreApplication::translate("Fmt", "%Ln byte(s)", nullptr, int(count));
    static const char *units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count);
    // Starts below the first unit; at least one division follows, since the magnitude is 1000 or
    // more here.
    int unit = -1;
    while (std::abs(value) >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // KB without decimals, MB with one, GB and above with two; trailing zeros dropped.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    // Rounding can reach the next unit: 999999 bytes are 999.999 KB, round to 1000 KB and become 1
    // MB.
    if (std::abs(rounded) >= 1000.0 && unit < 5) {
        rounded /= 1000.0;
        ++unit;
    }
    QString text = locale.toString(rounded, 'f', unit == 0 ? 0 : unit == 1 ? 1 : 2);
    // Zeros go only after a decimal point; otherwise 980 KB would turn into 98 KB.
    if (text.contains(locale.decimalPoint())) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(locale.decimalPoint()))
            text.chop(locale.decimalPoint().size());
    }
    return text + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString speed(double bytesPerSecond) {
    return QCoreApplication::translate("Fmt", "%1/s").arg(bytes(truncated(bytesPerSecond)));
}

QString eta(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Cut, not rounded: 59.9 gives 59 s and 3599 gives 59 min.
    if (seconds < 60)
        return QCoreApplication::translate("Fmt", "%1 s left").arg(truncated(seconds));
    if (seconds < 3600)
        return QCoreApplication::translate("Fmt", "%1 min left").arg(truncated(seconds / 60));
    return QCoreApplication::translate("Fmt", "%1 h left")
        .arg(QLocale().toString(seconds / 3600, 'f', 1));
}

} // namespace Fmt
