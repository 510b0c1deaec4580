/* The socket layer over POSIX sockets. */
#include "pmsocket.h"

#include "pmlog.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

int sock_init(void)
{
    /* A classic socket layer reports a vanished peer as an error of the
     * write; POSIX raises SIGPIPE, whose default ends the process. The
     * program's own pair and libpurple's connections are written for the
     * error. */
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        pmLog("Sockets:  cannot ignore SIGPIPE: %s.\n", strerror(errno));
        return -1;
    }
    return 0;
}

int soclose(int socket)
{
    return close(socket);
}
