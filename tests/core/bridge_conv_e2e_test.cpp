// Desktop notices from the real thread 1 to a notification service on a
// private session bus (a dbus-daemon of the test's own, on a socket in a
// folder of its own, stopped by the test): a line the GUI hands over
// reaches the service with its sender and the start of its text as plain
// text, escaped where the service reads markup; nothing at all, and no
// wait, when there is no bus or no service on it, or the setting is off.
// Not a test for the thread checker: GDBus hands messages between its
// worker thread and thread 1 under GLib's own futexes, which it cannot see.
/* GDBus before Qt, whose "signals" would rename its fields. */
#include <gio/gio.h>

#include "e2eenv.h"
#include "thread1.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

std::string userDir;
std::string busDir;

void pump()
{
    pmPump(2);
}

bool until(const std::function<bool()> &done, int ms = 10000)
{
    return thread1::pumpUntil(done, pump, ms);
}

/* [SECTION] The private bus */

pid_t busPid = -1;

std::string busAddress()
{
    return "unix:path=" + busDir + "/bus";
}

/* dbus-daemon on the folder's socket; it ends with the test even when the
 * test dies first. */
bool startBus()
{
    const char *daemon = "/usr/bin/dbus-daemon";
    const char *setpriv = "/usr/bin/setpriv";
    if (access(daemon, X_OK) != 0 || access(setpriv, X_OK) != 0)
        return false;
    std::string address = "--address=" + busAddress();
    const char *argv[] = {setpriv, "--pdeathsig", "TERM", daemon, "--session", "--nofork",
                          "--nopidfile", address.c_str(), nullptr};
    if (posix_spawn(&busPid, setpriv, nullptr, nullptr, (char **)argv, environ) != 0)
        return false;
    std::string socket = busDir + "/bus";
    struct stat st;
    for (int i = 0; i < 200 && stat(socket.c_str(), &st) != 0; i++)
        usleep(10000);
    return stat(socket.c_str(), &st) == 0;
}

void stopBus()
{
    if (busPid > 0) {
        kill(busPid, SIGTERM);
        waitpid(busPid, nullptr, 0);
    }
    busPid = -1;
}

/* [SECTION] The notification service */

struct Notice {
    std::string summary, body;
    guint32 replaces;
};

const char serviceXml[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "</interface></node>";

/* The service on a thread and GLib context of its own, owning the name on
 * the private bus; it reads markup in the body when markup says so. */
class Service {
public:
    explicit Service(bool markup) : markup(markup) {}
    bool start()
    {
        std::atomic<int> state{0};
        running = std::thread([this, &state] {
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            GError *error = nullptr;
            GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
                busAddress().c_str(),
                (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(serviceXml, nullptr);
            static const GDBusInterfaceVTable table = {called, nullptr, nullptr, {}};
            guint object = bus ? g_dbus_connection_register_object(
                                     bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                     &table, this, nullptr, nullptr)
                               : 0;
            GVariant *reply = object ? g_dbus_connection_call_sync(
                                           bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "RequestName",
                                           g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                           nullptr, nullptr)
                                     : nullptr;
            state = reply ? 1 : -1;
            if (reply)
                g_variant_unref(reply);
            if (error)
                g_error_free(error);
            while (reply && !stopping)
                g_main_context_iteration(context, FALSE), usleep(2000);
            if (object)
                g_dbus_connection_unregister_object(bus, object);
            if (bus) {
                g_dbus_connection_close_sync(bus, nullptr, nullptr);
                g_object_unref(bus);
            }
            g_dbus_node_info_unref(info);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        while (state == 0)
            usleep(1000);
        return state == 1;
    }
    ~Service()
    {
        stopping = true;
        if (running.joinable())
            running.join();
    }
    std::vector<Notice> notices()
    {
        std::lock_guard<std::mutex> hold(lock);
        return received;
    }

private:
    static void called(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *method, GVariant *parameters, GDBusMethodInvocation *call,
                       gpointer data)
    {
        Service *self = (Service *)data;
        if (strcmp(method, "GetCapabilities") == 0) {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&caps, "s", "body");
            if (self->markup)
                g_variant_builder_add(&caps, "s", "body-markup");
            g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &caps));
            return;
        }
        const char *summary = nullptr, *text = nullptr;
        guint32 replaces = 0, id;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", nullptr, &replaces, nullptr, &summary,
                      &text, nullptr, nullptr, nullptr);
        {
            std::lock_guard<std::mutex> hold(self->lock);
            self->received.push_back({summary, text, replaces});
            id = replaces ? replaces : (guint32)self->received.size() + 100;
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
    }
    bool markup;
    std::atomic<bool> stopping{false};
    std::thread running;
    std::mutex lock;
    std::vector<Notice> received;
};

/* [SECTION] The environment */

class NoticeEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        HAB hab;
        ASSERT_TRUE(openTestGui(&hab));
        ASSERT_TRUE(enterUserDir(hab, "notices", &userDir));
        char tmpl[] = "/tmp/parlovi-bus.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        busDir = tmpl;
        /* No desktop's bus: neither the address nor the runtime folder's. */
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", busDir.c_str(), 1);
        ASSERT_TRUE(thread1::start(userDir, false, pump));
    }
    void TearDown() override
    {
        thread1::stop(pump);
        stopBus();
        closeIni();
        removeTree(userDir);
        removeTree(busDir);
        expectNoLeaks();
    }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new NoticeEnvironment);

/* A line of sender's as the conversation window hands it over. */
void notify(const char *sender, const char *html)
{
    ipcSendCommand(IPC_NOTIFY_LINE, 2, (uintptr_t)checkedStrdup(sender),
                   (uintptr_t)checkedStrdup(html));
}

/* Thread 1 runs a task at once after the notice: it did not wait. */
void expectThread1Free()
{
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(thread1::run([] {}, pump, 2000));
    EXPECT_LT(timer.elapsed(), 500) << "thread 1 waited for the desktop";
}

void setNotices(bool on)
{
    ipcSendCommand(IPC_SET_CONV_PREF, 2, (uintptr_t)CONV_PREF_NOTIFY, (uintptr_t)on);
    thread1::run([] {}, pump);
}

/* In order: no bus at all, a bus without the service, the service. */
TEST(DesktopNotice, NothingAndNoWaitWithoutBusOrService)
{
    notify("bob", "no bus here");
    expectThread1Free();
    ASSERT_TRUE(startBus()) << "no private dbus-daemon";
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress().c_str(), 1);
    notify("bob", "no service there");
    expectThread1Free();
    /* The bus's answer that nobody serves the name comes meanwhile. */
    until([] { return false; }, 500);
    /* The service that comes later gets only what came after it. */
    Service service(true);
    ASSERT_TRUE(service.start());
    notify("bob", "now it is there");
    ASSERT_TRUE(until([&] { return !service.notices().empty(); }));
    usleep(100000);
    pump();
    ASSERT_EQ(service.notices().size(), 1u);
    EXPECT_EQ(service.notices()[0].body, "now it is there");
}

TEST(DesktopNotice, SenderAndTheStartOfTheLineAsPlainText)
{
    std::string longLine;
    for (int i = 0; i < 30; i++)
        longLine += "word ";
    const struct {
        bool markup;
        const char *sender, *html;
        std::string body;
    } cases[] = {
        {true, "Bob <b>", "a <b>bold</b> &lt;i&gt;claim&lt;/i&gt; &amp; more",
         "a bold &lt;i&gt;claim&lt;/i&gt; &amp; more"},
        {false, "Bob <b>", "a <b>bold</b> &lt;i&gt;claim&lt;/i&gt; &amp; more",
         "a bold <i>claim</i> & more"},
        {false, "carol", longLine.c_str(), longLine.substr(0, 120) + "\xE2\x80\xA6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        /* A service of another kind: thread 1 asks it again once the bus
         * has seen the last go. */
        Service service(c.markup);
        ASSERT_TRUE(service.start());
        notify(c.sender, c.html);
        ASSERT_TRUE(until([&] { return !service.notices().empty(); }));
        EXPECT_EQ(service.notices()[0].summary, c.sender);
        EXPECT_EQ(service.notices()[0].body, c.body);
    }
}

/* A burst of one sender's lines is one notice that changes, ending on the
 * last line; another sender's is a notice of its own. */
TEST(DesktopNotice, BurstOfOneSenderIsOneNoticeThatChanges)
{
    Service service(true);
    ASSERT_TRUE(service.start());
    for (int i = 1; i <= 20; i++)
        notify("dan", ("line " + std::to_string(i)).c_str());
    ASSERT_TRUE(until([&] {
        std::vector<Notice> got = service.notices();
        return !got.empty() && got.back().body == "line 20";
    }));
    notify("eve", "mine");
    ASSERT_TRUE(until([&] { return service.notices().back().summary == "eve"; }));
    std::vector<Notice> got = service.notices();
    EXPECT_LT(got.size(), 20u) << "one notice per line";
    guint32 first = 0;
    for (size_t i = 0; i + 1 < got.size(); i++) {
        EXPECT_EQ(got[i].summary, "dan");
        if (i == 0)
            first = got[i].replaces ? got[i].replaces : 101;
        else
            EXPECT_EQ(got[i].replaces, first) << got[i].body << " is a notice of its own";
    }
    EXPECT_EQ(got.back().replaces, 0u) << "another sender's notice replaced dan's";
}

TEST(DesktopNotice, NoneWhenTheSettingIsOff)
{
    Service service(true);
    ASSERT_TRUE(service.start());
    setNotices(false);
    notify("bob", "unseen");
    expectThread1Free();
    usleep(200000);
    EXPECT_TRUE(service.notices().empty());
    setNotices(true);
    notify("bob", "seen");
    ASSERT_TRUE(until([&] { return !service.notices().empty(); }));
    EXPECT_EQ(service.notices()[0].body, "seen");
}

} // namespace
