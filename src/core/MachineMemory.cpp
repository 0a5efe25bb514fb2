/*
 * Holds a memory size that starts as the physical figure and signals only real changes.
 */
#include "core/MachineMemory.h"

#include <unistd.h>

MachineMemory::MachineMemory(QObject *parent)
    : QObject(parent)
    , bytes_(physical()) {}

void MachineMemory::setBytes(quint64 bytes) {
    if (bytes_ == bytes)
        return;
    bytes_ = bytes;
    emit changed();
}

quint64 MachineMemory::physical() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf answers -1 on failure; 0 then stands for an unknown size.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<quint64>(pages) * static_cast<quint64>(pageSize);
}
