/* What the tests' recording windows note of libpurple's objects, read
 * while thread 1 waits in a handshake or under the libpurple lock. */
#ifndef PARLOVI_TESTS_PURPLETEXT_H
#define PARLOVI_TESTS_PURPLETEXT_H

#include <purple.h>

#include <string>

/* A text a message carried; "(null)" for none. */
inline std::string str(const char *s)
{
    return s ? s : "(null)";
}

/* "buddy NAME", "group NAME", or "other". */
inline std::string nodeText(PurpleBlistNode *node)
{
    if (PURPLE_BLIST_NODE_IS_BUDDY(node))
        return std::string("buddy ") + purple_buddy_get_name((PurpleBuddy *)node);
    if (PURPLE_BLIST_NODE_IS_GROUP(node))
        return std::string("group ") + purple_group_get_name((PurpleGroup *)node);
    return "other";
}

#endif
