/* A bare libpurple client beside the burst benchmark: the same libpurple,
 * no window, a GLib loop. Signs in as the account of its arguments (user
 * folder, JID, password, server port, burst size) and prints "ready" once
 * signed on. For each burst of numbered messages "burst NNNN STAMP" (STAMP:
 * the sender's CLOCK_MONOTONIC seconds) it prints, at the last one,
 *   "burst FIRST-SEND-TO-LAST-RECEIVED-MS MEDIAN-SEND-TO-RECEIVED-MS IN-ORDER"
 * Ends at the end of its standard input. */
#include "xmppserver.h"

#include <purple.h>

#include <glib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Passed both to purple_core_init and to purple_account_set_enabled: libpurple keeps the enabled
// flag per UI name, so the two must agree or the account never signs in.
const char UI[] = "bareburst";

GMainLoop *mainLoop;
int burstSize;
// Send-to-received times in seconds. Until the burst is complete they stand in order of arrival,
// and the size is also the number the next message should carry.
std::vector<double> latencies;
double firstStamp;
bool inOrder = true;

// CLOCK_MONOTONIC is one clock for all processes of the machine, so a stamp taken in the sender's
// process can be subtracted from a time taken here.
double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* [SECTION] The GLib event loop for libpurple */

struct Watch {
    PurpleInputFunction function;
    gpointer data;
};

gboolean watchReady(GIOChannel *channel, GIOCondition condition, gpointer data)
{
    Watch *watch = (Watch *)data;
    int purpleCondition = 0;
    // A hang-up or an error also counts as readable, so that libpurple's handler runs and learns
    // of it from its own read.
    if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))
        purpleCondition |= PURPLE_INPUT_READ;
    if (condition & (G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL))
        purpleCondition |= PURPLE_INPUT_WRITE;
    watch->function(watch->data, g_io_channel_unix_get_fd(channel),
                    (PurpleInputCondition)purpleCondition);
    // TRUE keeps the watch; it ends when libpurple passes its id to g_source_remove.
    return TRUE;
}

// The GLib source owns the Watch and frees it with g_free when the source is removed, so libpurple
// has only the id to keep.
guint addInput(gint fd, PurpleInputCondition condition, PurpleInputFunction function, gpointer data)
{
    Watch *watch = g_new0(Watch, 1);
    watch->function = function;
    watch->data = data;
    int glibCondition = 0;
    if (condition & PURPLE_INPUT_READ)
        glibCondition |= G_IO_IN | G_IO_HUP | G_IO_ERR;
    if (condition & PURPLE_INPUT_WRITE)
        glibCondition |= G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL;
    GIOChannel *channel = g_io_channel_unix_new(fd);
    guint id = g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, (GIOCondition)glibCondition,
                                   watchReady, watch, g_free);
    // The source holds its own reference to the channel. Dropping this one does not close the
    // descriptor, which stays libpurple's.
    g_io_channel_unref(channel);
    return id;
}

// Filled by position. Timeouts and inputs are both GLib sources, so g_source_remove serves for
// either.
PurpleEventLoopUiOps eventLoopOps = {
    g_timeout_add, g_source_remove, addInput, g_source_remove, NULL, g_timeout_add_seconds,
    NULL, NULL, NULL,
};

/* [SECTION] The burst */

void signedOn(PurpleConnection *, gpointer)
{
    printf("ready\n");
    // Into a pipe, standard output is buffered in blocks; without the flush the reader would go on
    // waiting for the line.
    fflush(stdout);
}

// Collects one latency per numbered message and reports when burstSize of them are in. The count
// decides, not the number, so a lost message leaves the burst open and nothing is printed.
void receivedIm(PurpleAccount *, char *, char *message, PurpleConversation *, PurpleMessageFlags,
                gpointer)
{
    double now = monotonicSeconds();
    const char *at = message ? strstr(message, "burst ") : NULL;
    int number;
    double stamp;
    if (!at || sscanf(at, "burst %d %lf", &number, &stamp) != 2)
        return;
    // The span starts at the send time of the first message to arrive, whatever its number.
    if (latencies.empty())
        firstStamp = stamp;
    // Numbers 0, 2, 1 arrive at sizes 0, 1, 2: the 2 meets size 1 and clears the flag, which stays
    // cleared until the next burst.
    if (number != (int)latencies.size())
        inOrder = false;
    latencies.push_back(now - stamp);
    if ((int)latencies.size() < burstSize)
        return;
    // Sorting loses the order of arrival, which is no longer needed here. For 1000 values the
    // median is element 500, the upper of the middle two.
    std::sort(latencies.begin(), latencies.end());
    printf("burst %.1f %.2f %d\n", (now - firstStamp) * 1000, latencies[latencies.size() / 2] * 1000,
           inOrder ? 1 : 0);
    fflush(stdout);
    // clear() keeps the reserved capacity, so the next burst does not allocate while it is timed.
    latencies.clear();
    inOrder = true;
}

gboolean inputEnded(GIOChannel *channel, GIOCondition, gpointer)
{
    char buffer[256];
    // The bytes are thrown away but must be read, or the watch would fire again at once. Zero or
    // an error ends the loop.
    ssize_t got = read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    if (got > 0)
        return TRUE;
    g_main_loop_quit(mainLoop);
    return FALSE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: bareburst USER-FOLDER JID PASSWORD PORT BURST-SIZE\n");
        return 2;
    }
    burstSize = atoi(argv[5]);
    latencies.reserve((size_t)burstSize);
    mainLoop = g_main_loop_new(NULL, FALSE);
    // The user folder and the event loop must be in place before purple_core_init, which uses
    // both.
    purple_util_set_user_dir(argv[1]);
    purple_debug_set_enabled(FALSE);
    purple_eventloop_set_ui_ops(&eventLoopOps);
    if (!purple_core_init(UI)) {
        fprintf(stderr, "bareburst:  libpurple did not start\n");
        return 1;
    }
    purple_set_blist(purple_blist_new());
    purple_prefs_set_bool("/purple/network/map_ports", FALSE);
    purple_prefs_set_bool("/purple/network/auto_ip", FALSE);
    purple_prefs_set_string("/purple/network/public_ip", "127.0.0.1");
    purple_prefs_set_string("/purple/network/stun_server", "");
    // Only its address matters: it identifies the owner of the signal connections.
    static int handle;
    purple_signal_connect(purple_connections_get_handle(), "signed-on", &handle,
                          PURPLE_CALLBACK(signedOn), NULL);
    purple_signal_connect(purple_conversations_get_handle(), "received-im-msg", &handle,
                          PURPLE_CALLBACK(receivedIm), NULL);
    PurpleAccount *account = purple_account_new(argv[2], "prpl-jabber");
    purple_account_set_password(account, argv[3]);
    // A setting without text is the numeric one and takes the port from the command line.
    for (const XmppAccountSetting &s : xmppAccountSettings)
        if (s.text)
            purple_account_set_string(account, s.key, s.text);
        else
            purple_account_set_int(account, s.key, atoi(argv[4]));
    purple_accounts_add(account);
    // The available status is made active first, so that enabling the account signs it in. The
    // signals are connected by then, and "signed-on" cannot be missed.
    purple_savedstatus_activate(purple_savedstatus_new(NULL, PURPLE_STATUS_AVAILABLE));
    purple_account_set_enabled(account, UI, TRUE);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), inputEnded, NULL);
    g_io_channel_unref(input);
    g_main_loop_run(mainLoop);
    purple_core_quit();
    g_main_loop_unref(mainLoop);
    return 0;
}
