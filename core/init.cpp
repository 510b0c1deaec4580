/* The program's entry. Everything else of the start is in the core
 * library, where the tests can run it too. */
#include "startup.h"

#include <stdlib.h>

int main(void)
{
    /* Before anything else: Qt's GLib dispatcher would iterate GLib's
     * default context together with thread 1 and deadlock it. */
    setenv("QT_NO_GLIB", "1", 1);
    /* The XMPP plug-in starts GStreamer's device monitor as it loads, which
     * opens every sound card, camera and Vulkan driver (with LLVM) on the
     * machine: some 60 MiB and most of the start. The program has no voice
     * or video, so GStreamer gets no plug-ins. */
    setenv("GST_REGISTRY_DISABLE", "yes", 1);
    return parloviMain();
}
