/* Helpers shared by the local test servers: loopback ports, commands run to
 * their end, and server children that die with the test. */
#ifndef PARLOVI_TESTS_LOCALSERVER_H
#define PARLOVI_TESTS_LOCALSERVER_H

#include <sys/types.h>

#include <string>
#include <vector>

/* A loopback TCP port that nobody listens on now. */
int freeLoopbackPort();

/* Whether something accepts connections on 127.0.0.1:port. */
bool portAnswers(int port);

/* Waits up to ms for the port to answer while *child still runs; a child
 * that ended is reaped and *child set to -1, so that nobody signals a pid
 * that may have been reused. */
bool waitForPort(int port, pid_t *child, int ms);

/* Runs a command to its end; its exit status, or -1. */
int runCommand(const std::vector<std::string> &args);

/* A new private folder under /tmp, "" on failure. */
std::string makeTempDir(const char *prefix);
void removeTree(const std::string &dir);

/* Starts args in the foreground as a child that gets SIGTERM when the
 * thread that started it ends, so a crashed test leaves no server behind.
 * Its output goes to logPath. The child's pid, or -1. */
pid_t startServerChild(const std::vector<std::string> &args, const std::string &logPath);

/* SIGTERM to the child and waits for it. */
void stopServerChild(pid_t pid);

/* The whole of a small file, "" when it cannot be read. */
std::string readWholeFile(const std::string &path);

#endif
