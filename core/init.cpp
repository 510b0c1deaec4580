/* The program's entry. Everything else of the start is in the core
 * library, where the tests can run it too. */
#include "startup.h"

#include <stdlib.h>

int main(void)
{
    /* Before anything else: Qt's GLib dispatcher would iterate GLib's
     * default context together with thread 1 and deadlock it. */
    setenv("QT_NO_GLIB", "1", 1);
    return parloviMain();
}
