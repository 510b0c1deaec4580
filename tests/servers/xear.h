/* What a window manager hears on the private X server (xvfb.h): a second
 * connection that listens on the root window for the _NET_WM_STATE
 * requests of the program's windows, for the tests of the urgency hint.
 * Link the test with xcb. */
#ifndef PARLOVI_TEST_XEAR_H
#define PARLOVI_TEST_XEAR_H

#include "internal.h"

#include <QWidget>

#include <xcb/xcb.h>

#include <map>
#include <optional>
#include <stdlib.h>
#include <string.h>

/* Keeps the attention each window asked for last. */
struct WindowManagerEar {
    xcb_connection_t *c = nullptr;
    xcb_atom_t state = 0, attention = 0;
    std::map<xcb_window_t, bool> demands;

    bool open()
    {
        c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c))
            return false;
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        state = atom("_NET_WM_STATE");
        attention = atom("_NET_WM_STATE_DEMANDS_ATTENTION");
        return state && attention;
    }
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    void read()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                auto *m = (xcb_client_message_event_t *)e;
                if (m->type == state &&
                    (m->data.data32[1] == attention || m->data.data32[2] == attention))
                    demands[m->window] = m->data.data32[0] == 1;
            }
            free(e);
        }
    }
    /* The frame's last request: true for attention asked, false withdrawn. */
    std::optional<bool> of(HWND frame)
    {
        read();
        xcb_window_t window = (xcb_window_t)pmWidget(frame)->window()->winId();
        auto found = demands.find(window);
        if (found != demands.end())
            return found->second;
        /* A window not yet mapped sets its state itself. */
        xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 32), nullptr);
        bool asked = false;
        if (r) {
            const xcb_atom_t *atoms = (const xcb_atom_t *)xcb_get_property_value(r);
            for (int i = 0; i < xcb_get_property_value_length(r) / 4; i++)
                asked |= atoms[i] == attention;
        }
        free(r);
        return asked ? std::optional<bool>(true) : std::nullopt;
    }
    ~WindowManagerEar()
    {
        if (c)
            xcb_disconnect(c);
    }
};

#endif
