// qb::quitOnSignals: makes the standalone application quit cleanly on SIGTERM, SIGINT and SIGHUP (what session
// managers, service managers and Ctrl-C send): the app saves its state and settings and exits with status 0, exactly as
// when its window is closed. A second signal of the same kind ends the program at once, the way it would without the
// handler.
//
// Message thread; call once the message manager runs (the plugin-creation hook does). Later calls do nothing. The
// signal handler itself only writes one byte to a pipe (async-signal-safe); the quit is asked for on the message
// thread.
#pragma once

namespace qb
{
void quitOnSignals();
}
