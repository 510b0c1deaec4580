/* The socket layer. The program makes its connected pair of stream sockets
 * with the system's own socketpair(AF_UNIX, SOCK_STREAM, 0, fds), declared
 * by <sys/socket.h>, which this header brings in, and reads and writes them
 * with read and write; only starting the layer and closing a socket have
 * names of their own. */
#ifndef PM_SOCKET_H
#define PM_SOCKET_H

#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when sockets are usable. A write to a socket whose peer has gone then
 * fails with EPIPE instead of ending the process with SIGPIPE. */
int sock_init(void);
/* close(2): 0, or -1 with errno. */
int soclose(int socket);

#ifdef __cplusplus
}
#endif

#endif
