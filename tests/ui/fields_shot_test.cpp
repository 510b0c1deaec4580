// Pictures under Xvfb of the form window with every kind of entry and of
// the plug-ins window listing a plug-in; PNG files in the test's working
// folder (the build folder).
#include "internal.h"
#include "platform/pmtest.h"

#include "forms.h"
#include "ipc.h"
#include "plugins.h"
#include "debug.h"
#include "memorycheck.h"
#include "pmcolor.h"
#include "pmlistbox.h"
#include "purplelock.h"
#include "ui.h"
#include "windowstacks.h"

#include <purple.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include "servers/screenshot.h"
#include "ui/formfields.h"
#include "servers/xvfb.h"

extern char **environ;

namespace {

::testing::Environment *const xvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

class Shot : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        initializeMemoryChecker(debugf);
        HAB hab = pmTestHab();
        ASSERT_TRUE(initWindowStacks(hab));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ipc_socks), 0);
    }
    void SetUp() override
    {
        if (!XvfbEnvironment::running)
            GTEST_SKIP() << "Xvfb is not available";
    }
};

// A room's settings as a server would ask them: a heading, text, a
// password, a number, a check box, a choice, a list, a long text and a
// note; the required name left empty, so OK is grey.
TEST_F(Shot, FieldsForm)
{
    FieldsForm *form = allocFieldsForm(0, "Room Settings", "Configure the room",
                                       "Fields marked as required must be filled in.", "_Save",
                                       "_Cancel");
    addField(form, FORM_HEADING, "General");
    addField(form, FORM_STRING, "Room name")->required = TRUE;
    FormField *secret = addField(form, FORM_STRING, "Password");
    secret->masked = TRUE;
    secret->text = copy("hunter2");
    addField(form, FORM_INTEGER, "Most members")->number = 30;
    addField(form, FORM_BOOLEAN, "Keep a history")->number = 1;
    FormField *who = addField(form, FORM_CHOICE, "Who may talk");
    who->items = copyItems({"Everyone", "Members", "Moderators"});
    who->itemCount = 3;
    who->number = 1;
    FormField *langs = addField(form, FORM_LIST, "Languages");
    langs->multiple = TRUE;
    langs->items = copyItems({"English", "Esperanto", "Français", "Deutsch"});
    langs->itemCount = 4;
    langs->selected = (BYTE *)checkedCalloc(4, 1);
    langs->selected[1] = 1;
    FormField *about = addField(form, FORM_STRING, "Description");
    about->multiline = TRUE;
    about->text = copy("A room to practise in.\nEvery level is welcome.");
    addField(form, FORM_LABEL, "Changes take effect at once.");
    HWND result = 0;
    form->result = &result;
    HEV done = 0;
    DosCreateEventSem(NULL, &done, 0, FALSE);
    createFieldsWindow(form, done);
    DosCloseEventSem(done);
    ASSERT_NE(result, 0u);
    settleForShot();
    std::string path = shoot(result, "fields-form.png");
    EXPECT_GT(colours(path), 3) << path << " is blank";
    WinPostMsg(WinWindowFromID(result, FID_CLIENT), WM_CLOSE, MPFROMLONG(REQUEST_WITHDRAWN), 0);
    pmPump(50);
}

// One plug-in known to libpurple, chosen: its details and the Load and
// Preferences buttons.
TEST_F(Shot, PluginsWindow)
{
    static PurplePluginInfo info;
    info.magic = PURPLE_PLUGIN_MAGIC;
    info.major_version = PURPLE_MAJOR_VERSION;
    info.minor_version = PURPLE_MINOR_VERSION;
    info.type = PURPLE_PLUGIN_STANDARD;
    info.id = (char *)"core-example-carbons";
    info.name = (char *)"XMPP Message Carbons";
    info.version = (char *)"0.2.3";
    info.summary = (char *)"Shows the lines your other clients send.";
    info.author = (char *)"A. Developer <dev@example.org>";
    info.homepage = (char *)"https://example.org/carbons";
    PurplePlugin *plugin;
    {
        PurpleLockGuard lock;
        plugin = purple_plugin_new(FALSE, NULL);
        plugin->info = &info;
        ASSERT_TRUE(purple_plugin_register(plugin));
    }
    HWND frame = createPluginsWindow();
    ASSERT_NE(frame, 0u);
    settleForShot();
    std::string path = shoot(frame, "plugins-window.png");
    EXPECT_GT(colours(path), 3) << path << " is blank";
    WinDestroyWindow(frame);
    pmPump(50);
}

} // namespace
