/* Links: handing an address to the desktop's default handler (the web
 * browser, the mail program). GUI thread only. */
#ifndef PM_URI_H
#define PM_URI_H

#include "pmtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* TRUE when the desktop took the address. Only web, mail and XMPP
 * addresses are handed on (http, https, ftp, mailto, xmpp): an address
 * from outside must not open local files or run programs. */
BOOL WinOpenUri(PCSZ uri);
/* TRUE when WinOpenUri would hand the address on. */
BOOL WinIsOpenableUri(PCSZ uri);

#ifdef __cplusplus
}
#endif

#endif
