/* Thread 1's side of failed connections: the report to the session
 * manager, reconnecting after a connection is lost, the sign-in limit
 * held while a sign-in waits for the user, and registering a new account
 * on its server. Thread 1 only, under the
 * libpurple lock. */
#ifndef PARLOVI_SIGNIN_H
#define PARLOVI_SIGNIN_H

#include "parlovi.h"

#include <purple.h>

/* libpurple preference: the first wait in seconds before a lost
 * connection is tried again; each further attempt waits twice as long, up
 * to RECONNECT_LONGEST_WAIT, give or take a fifth. */
#define RECONNECT_FIRST_PREF "/parlovi/reconnect_first_wait"
#define RECONNECT_FIRST_DEFAULT 8
#define RECONNECT_LONGEST_WAIT 600

/* The account signed in: a later loss through a network error is
 * reconnected. */
void signinConnected(PurpleAccount *account);

/* libpurple's report of a failed connection: decides whether thread 1
 * tries again by itself and tells the session manager (WM_ACCOUNTFAILED). */
void signinFailed(PurpleConnection *gc, PurpleConnectionError reason, const char *text);

/* The user signs the account in or out, or removes it: no attempt of
 * thread 1's own follows. TRUE when one was waiting, which the session
 * manager is then told has ended. */
BOOL signinStopReconnecting(PurpleAccount *account);

/* A request of libpurple's for the account opened or closed (by its
 * handle): while any is open, the sign-in's time limit does not run. A
 * request for no account (the certificate question) holds every sign-in
 * under way as it opens. */
void signinRequestOpened(PurpleAccount *account, void *handle);
void signinRequestClosed(void *handle);
/* Whether a request of the account is open. */
BOOL signinWaitsForUser(PurpleAccount *account);

/* Asks the server to create the account (purple_account_register). The
 * server's form, when it sends one, starts with the account's user name
 * and password in its standard "username" and "password" entries; the
 * password the user sends in it becomes the account's once the server
 * has taken it. */
void signinRegister(PurpleAccount *account);
/* A form of libpurple's for the account is shown or answered (ok FALSE:
 * cancelled). */
void signinRegistrationForm(PurpleAccount *account, PurpleRequestFields *fields);
void signinRegistrationAnswered(PurpleAccount *account, PurpleRequestFields *fields, BOOL ok);

/* libpurple quits: every wait ends, nothing is kept. */
void signinShutdown(void);

#endif
