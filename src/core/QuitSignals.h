#pragma once
// SIGTERM, SIGINT and SIGHUP quit the application through the normal quit path, so the
// engine child gets its termination request as it does for "Quit".
namespace QuitSignals {
void install();
}
