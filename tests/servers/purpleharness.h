/* Running the whole program in a test: parloviMain in a child process, in a
 * data folder of its own, with a driver thread in that child that plays the
 * user. The driver reaches the GUI thread and thread 1 through onGuiThread
 * and onThread1 and waits with waitUntil; the parent gets the exit status
 * and standard output, where every log line goes.
 *
 * What runs inside the child on the program's threads is in
 * harnessthreads.h. */
#ifndef PARLOVI_TESTS_PURPLEHARNESS_H
#define PARLOVI_TESTS_PURPLEHARNESS_H

#include "localserver.h"
#include "xmppserver.h"

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/* [SECTION] The program in a child */

struct ProgramRun {
    int status = -1;  /* exit status, 128 + signal, or -1 when it was not run */
    bool timedOut = false;
    std::string log;  /* standard output and standard error */
};

/* What the parent does when the child asks: the reply to one request
 * line. Servers and peers are the parent's: it started them and it reaps
 * them. */
using ParentHandler = std::function<std::string(const std::string &request)>;

/* Forks; the child enters dir, sends its output to dir/"stdout.log",
 * starts driver on a thread of its own and ends with programMain's result.
 * While it runs the parent answers its askParent requests with handler. A
 * child still running after limitMs is killed (timedOut). The folder is
 * the caller's. */
ProgramRun runProgramChild(const std::string &dir, int (*programMain)(void),
                           const std::function<void()> &driver, const ParentHandler &handler,
                           int limitMs = 120000);

/* In the child: one request line to the parent and its reply, "" when the
 * parent is gone. */
std::string askParent(const std::string &request);

/* Polls test every 10 ms for up to ms on the calling thread. */
bool waitUntil(const std::function<bool()> &test, int ms);

/* The first line of text that contains what, "" when none does. */
std::string lineWith(const std::string &text, const std::string &what);

/* Whether the lines appear in text in this order. *missing gets the first
 * one that does not. */
bool linesInOrder(const std::string &text, const std::vector<std::string> &lines,
                  std::string *missing);

/* [SECTION] Server faults, by the server's pid */

/* SIGKILL to prosody and reaps it; restartProsody brings it back. */
void killProsody();
/* SIGSTOP and SIGCONT: the server keeps its sockets but answers nothing. */
void pauseProsody();
void resumeProsody();

/* [SECTION] An XMPP peer that takes files: accepts every offer over an
 * in-band stream and saves the file in folder. Besides the lines of
 * XmppPeer it prints "offered NAME" and "received NAME SIZE"; it sends its
 * presence to buddy too, whom libpurple needs to see before it sends.
 * Besides "send" and "quit" it takes "subscribe JID", which asks JID for
 * its presence, and prints "subscribed". */
bool startFilePeer(XmppPeer *peer, const ServerUser &user, const std::string &resource,
                   const std::string &folder, const std::string &buddy);
/* SIGKILL to the peer: it vanishes without a goodbye. */
void killPeer(XmppPeer *peer);

#endif
