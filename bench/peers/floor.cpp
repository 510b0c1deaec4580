/* The floor for a first window: libpurple's core start with the fewest UI
 * operations it takes, then one bare Qt window, in one thread. Qt's GLib
 * dispatcher runs libpurple's sources. Data in the current directory, as
 * the program keeps it. It links nothing of the program's (not even the
 * core's GLib input adapter), so that it loads only what any client must. */
#include <QApplication>
#include <QWidget>

#include <glib.h>
#include <purple.h>

#define FLOOR_UI "floor"

struct FloorInput {
    PurpleInputFunction function;
    gpointer data;
};

static gboolean floorInputReady(GIOChannel *source, GIOCondition condition, gpointer data)
{
    FloorInput *input = (FloorInput *)data;
    int cond = 0;
    if (condition & (G_IO_IN | G_IO_HUP | G_IO_ERR))
        cond |= PURPLE_INPUT_READ;
    if (condition & (G_IO_OUT | G_IO_HUP | G_IO_ERR))
        cond |= PURPLE_INPUT_WRITE;
    input->function(input->data, g_io_channel_unix_get_fd(source), (PurpleInputCondition)cond);
    return TRUE;
}

static guint floorInputAdd(gint fd, PurpleInputCondition cond, PurpleInputFunction function,
                           gpointer data)
{
    FloorInput *input = g_new(FloorInput, 1);
    input->function = function;
    input->data = data;
    int watch = 0;
    if (cond & PURPLE_INPUT_READ)
        watch |= G_IO_IN | G_IO_HUP | G_IO_ERR;
    if (cond & PURPLE_INPUT_WRITE)
        watch |= G_IO_OUT | G_IO_HUP | G_IO_ERR | G_IO_NVAL;
    GIOChannel *channel = g_io_channel_unix_new(fd);
    guint id = g_io_add_watch_full(channel, G_PRIORITY_DEFAULT, (GIOCondition)watch,
                                   floorInputReady, input, g_free);
    g_io_channel_unref(channel);
    return id;
}

static PurpleEventLoopUiOps floorLoopOps = {
    g_timeout_add, g_source_remove, floorInputAdd, g_source_remove, NULL,
    g_timeout_add_seconds, NULL, NULL, NULL,
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    purple_util_set_user_dir(".");
    purple_eventloop_set_ui_ops(&floorLoopOps);
    if (!purple_core_init(FLOOR_UI))
        return 1;
    QWidget window;
    window.setWindowTitle("Floor");
    window.resize(640, 480);
    window.show();
    int status = app.exec();
    purple_core_quit();
    return status;
}
