/* Program start and shutdown. */
#ifndef STARTUP_H
#define STARTUP_H

/* The whole life of thread 1: starts the memory checker, libpurple and the
 * GUI thread in the current directory, runs the GLib loop until the GUI
 * has ended and libpurple has quit, and reports the leaks. 0 after a
 * normal end, -1 after a failure, which is logged. */
int parloviMain(void);

/* GUI thread: a log line's or progress report's text whose window went
 * before it arrived is freed as the message is dropped. */
void freeTextsOfDroppedMessages(void);

extern const char preferredFont[15];
extern const char fallbackFont[];

#endif
