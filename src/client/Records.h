/*
 * Value types whose members start empty, zero or false; the defaulted operator== compares member
 * by member, so one differing field makes two records unequal.
 */
#pragma once
// Plain records read from the engine's answers.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct InstalledModel {
    QString name;
    qint64 size = 0;
    QString family;
    QString parameterSize;
    QString quantization;
    bool operator==(const InstalledModel &) const = default;
};

struct LoadedModel {
    QString name;
    qint64 size = 0;
    bool operator==(const LoadedModel &) const = default;
};

struct ModelDetails {
    QString parameters;
    // An empty optional keeps "no length known" apart from a length of 0.
    std::optional<qint64> contextLength;
    QString quantization;
    QString family;
    QString parameterSize;
    QString license;
    QStringList capabilities;
    bool operator==(const ModelDetails &) const = default;
};

// One line of a pull stream.
struct PullProgress {
    QString status;
    // No digest and an empty digest compare unequal.
    std::optional<QString> digest;
    qint64 total = 0;
    qint64 completed = 0;
    bool operator==(const PullProgress &) const = default;
};

// One line of a chat stream.
struct ChatChunk {
    QString content;
    QString thinking;
    bool done = false;
    // Both figures stay 0 until set, so test evalDuration before dividing by it.
    qint64 evalCount = 0;
    qint64 evalDuration = 0; // nanoseconds
    bool operator==(const ChatChunk &) const = default;
};
